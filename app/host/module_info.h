// The module's property list and terminology, read from the module file, and the
// decision whether the module accepts a document.
#pragma once
#include <cstdint>
#include <string>

#include "quellix/plugin_resources.h"

namespace quellix {

// Reads the resources record from the module's ELF section without loading the module.
// False with `error` set when the file is no module or carries no usable record.
bool ReadModuleResources(const std::string& path, QxPlugInResources& out, std::string& error);

// "qxKn" from 'qxKn'.
std::string FourCCText(uint32_t code);

// The document family bit (qxMode...) of a host mode.
uint32_t ModeFamilyBit(int16_t imageMode);
// "RGBMode", "Gray16Mode", ... as the enabling condition names them.
const char* ModeConditionName(int16_t imageMode);
// A reader's name: "8-bit RGB", "16-bit Lab", ...
std::string DescribeMode(int16_t imageMode, int depth);

// Why the module hands a document of this mode and depth back unchanged (it filters one or
// three channels of 8 or 16 bits), or "" when it filters it.
std::string PassThroughReason(int16_t imageMode, int depth);

// True when the property list accepts a document of this mode and depth; otherwise
// `why` says, in words, which documents it takes instead.
bool ModuleAcceptsDocument(const QxPropertyList& pipl, int16_t imageMode, int depth, int width,
                           int height, std::string& why);

// Evaluates an enabling condition: terms "in (PSHOP_ImageMode, NameMode, ...)" and
// "PSHOP_ImageDepth == N" joined by "||". False with `error` set when it cannot be read.
bool EvaluateEnableCondition(const std::string& condition, int16_t imageMode, int depth, bool& result,
                             std::string& error);

}  // namespace quellix
