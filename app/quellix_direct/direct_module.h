// The module as quellix-direct drives it: its direct-call exports and one instance of it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "quellix/direct_api.h"
#include "quellix/quellix_auto.h"

namespace quellix::direct {

struct Module {
  void* handle = nullptr;
  TLAPI_CreateInstanceProc create = nullptr;
  TLAPI_FreeInstanceProc free = nullptr;
  TLAPI_ProcessProc process = nullptr;
  TLAPI_ProcessStreamProc stream = nullptr;
  int32_t sideLimit = 7500;  // pixels on either side the module takes: 16000 once it agreed
  QuellixProcessAutoProc processAuto = nullptr;  // optional: older modules lack it
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

// Loads the module and finds its exports, or says why it cannot.
std::optional<std::string> LoadModule(const std::filesystem::path& path, Module& m);

// Owns one instance of the module with the three parameters already in its text.
struct Instance {
  const Module& module;
  TLAPI_Instance record{};
  bool live = false;
  explicit Instance(const Module& m) : module(m) {}
  ~Instance() {
    if (live) module.free(&record);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  bool Create(int acceptance, double radius, double protection);
};

}  // namespace quellix::direct
