// Helpers shared by the test files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <random>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// A folder of the test's own, made the platform's temporary folder while it lives (TMPDIR;
// on Windows TMP and TEMP, which GetTempPathW reads), so that a preferences file written
// there is private to the test.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const char* prefix) {
#if defined(_WIN32)
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int i = 0; i < 16 && path_.empty() && !ec; ++i) {
      const std::string name = std::string(prefix) + "-" + std::to_string(random());  // UTF-8
      const std::filesystem::path p = base / std::filesystem::path(std::u8string(name.begin(), name.end()));
      if (std::filesystem::create_directory(p, ec)) path_ = p;
    }
    // The C runtime passes these on to the process's environment, which the system reads.
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      const wchar_t* old = _wgetenv(name);
      saved_.push_back({name, old != nullptr, old ? std::wstring(old) : std::wstring()});
      _wputenv_s(name, path_.wstring().c_str());
    }
#else
    std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    if (const char* old = std::getenv("TMPDIR")) old_ = old, hadOld_ = true;
    ::setenv("TMPDIR", path_.c_str(), 1);
#endif
  }
  ~PrivateTempFolder() {
#if defined(_WIN32)
    for (const Saved& s : saved_) _wputenv_s(s.name, s.had ? s.value.c_str() : L"");
#else
    if (hadOld_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
#endif
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
#if defined(_WIN32)
  struct Saved {
    const wchar_t* name;
    bool had;
    std::wstring value;
  };
  std::vector<Saved> saved_;
#else
  std::string old_;
  bool hadOld_ = false;
#endif
};

#if defined(_WIN32)
// Holds a file open as another program might, reading and sharing reads only: while it lives
// nobody may write, replace or delete the file. (tests/support/files_win32.cpp)
class FileHeldOpen {
 public:
  explicit FileHeldOpen(const std::filesystem::path& path);
  ~FileHeldOpen();
  FileHeldOpen(const FileHeldOpen&) = delete;
  FileHeldOpen& operator=(const FileHeldOpen&) = delete;
  bool held() const;

 private:
  void* handle_;
};
#endif

// Makes `link` a symbolic link to `target`; false where the system makes none (Windows
// without the privilege or developer mode, Wine).
#if defined(_WIN32)
bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);
#else
inline bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}
#endif

// Whether two paths name the same file or folder (volume and file index on Windows, where
// the C++ library's equivalent() cannot tell).
#if defined(_WIN32)
bool SameFileOrFolder(const std::filesystem::path& a, const std::filesystem::path& b);
#else
inline bool SameFileOrFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}
#endif

// The built module, loaded as its callers load it (dlopen, LoadLibraryW), and its exports.
#if defined(_WIN32)
void* LoadModuleLibrary(const std::string& path);
void* ModuleSymbol(void* module, const char* name);
void UnloadModuleLibrary(void* module);
std::string ModuleLoadError();
#else
inline void* LoadModuleLibrary(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
inline void* ModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }
inline void UnloadModuleLibrary(void* module) { ::dlclose(module); }
inline std::string ModuleLoadError() {
  const char* e = ::dlerror();
  return e ? e : "";
}
#endif

// A path from UTF-8 text, and back: the module's paths are UTF-8 on every system.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
