/*
 * Opens the module library, finds its entry points and creates instances whose parameter text is
 * already filled in. LoadModule has to succeed before an Instance is created, since Create calls
 * through the pointers it sets. An Instance keeps only a reference to its Module, so the Module
 * must outlive it: the destructor here closes the library whose code the instance's own destructor
 * calls.
 */
#include "direct_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "interrupts.h"
#include "module_library.h"
#include "param_text.h"
#include "quellix/quellix_ext.h"
#include "quellix/quellix_side_limit.h"

namespace quellix::direct {

Module::~Module() {
  if (handle) ::dlclose(handle);
}

std::optional<std::string> LoadModule(const std::filesystem::path& path, Module& m) {
  std::string error;
  m.handle = OpenModuleLibrary(path, error);
  if (!m.handle) return "cannot load module " + path.string() + ": " + error;
  m.create = ModuleSymbol<TLAPI_CreateInstanceProc>(m.handle, "TLAPI_CreateInstance");
  m.free = ModuleSymbol<TLAPI_FreeInstanceProc>(m.handle, "TLAPI_FreeInstance");
  m.process = ModuleSymbol<TLAPI_ProcessProc>(m.handle, "TLAPI_Process");
  m.stream = ModuleSymbol<TLAPI_ProcessStreamProc>(m.handle, "TLAPI_ProcessStream");
  if (!m.create || !m.free || !m.process || !m.stream)
    return path.string() + " lacks the direct-call exports";
  // Null here is no failure by itself; main turns it into one only under --auto.
  m.processAuto = ModuleSymbol<QuellixProcessAutoProc>(m.handle, "QuellixProcessAuto");
  // Optional: a module that has it stops a running stream before its next frame.
  gRequestStop = ModuleSymbol<QuellixRequestStopProc>(m.handle, "QuellixRequestStop");
  // Scans beyond the first 7500 pixels, where the module can take them.
  m.sideLimit = RequestModuleSideLimit(m.handle, QUELLIX_LARGEST_SIDE_LIMIT);
  return std::nullopt;
}

bool Instance::Create(int acceptance, double radius, double protection) {
  if (module.create(&record) != 0 || !record.paramText) return false;
  live = true;
  // The capacity bounds the copy, so a long text cannot run past the module's buffer.
  std::snprintf(record.paramText, record.paramTextCapacity, "%s",
                CallerParamText(acceptance, radius, protection).c_str());
  return true;
}

}  // namespace quellix::direct
