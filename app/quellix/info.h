// --info: the module's property list and terminology, as the module file holds them.
#pragma once
#include "module_loader.h"

namespace quellix::program {

void PrintInfo(const Module& m);

}  // namespace quellix::program
