// The programs' side of the image-file layer: opens the library on first use and forwards
// the functions of document.h and picture_text.h to it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "end_signals.h"
#include "file_layer.h"
#include "module_lookup.h"
#include "picture_text.h"

namespace quellix {

namespace {

struct Opened {
  const FileLayer* layer = nullptr;
  LayerLoad how = LayerLoad::Failed;
  std::string error;
};

bool FileProblem(const std::string& why) {
  return why.find("cannot open shared object file") != std::string::npos ||
         why.find("invalid ELF header") != std::string::npos || why.find("wrong ELF class") != std::string::npos;
}

bool MemoryShort(const std::string& why) {
  return why.find("map segment") != std::string::npos || why.find("annot allocate memory") != std::string::npos;
}

bool Limited(int resource) {
  struct rlimit r {};
  return ::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
}

// A number from a line "Key:   value" of a /proc status file; -1 when it has none.
long long StatusField(const char* path, const char* key) {
  std::FILE* f = std::fopen(path, "re");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) {
      value = std::strtoll(line + n, nullptr, 10);
      break;
    }
  std::fclose(f);
  return value;
}

// Tasks (threads) of this real user, which the process limit counts; -1 when they cannot be counted.
long long TasksOfUser() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  const long long uid = ::getuid();
  long long tasks = 0;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string status = std::string("/proc/") + e->d_name + "/status";
    if (StatusField(status.c_str(), "Uid:") != uid) continue;  // gone meanwhile: -1, not counted
    tasks += std::max(1LL, StatusField(status.c_str(), "Threads:"));
  }
  ::closedir(proc);
  return tasks;
}

// Whether a limit is near enough for the load to meet it: far above what the load takes (some
// 500 MiB of address space, a few threads) the trial in a child, which costs a second load, is
// left out.
bool NearLimits() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    constexpr unsigned long long kRoom = 2ull << 30;
    const long long kib = StatusField("/proc/self/status", "VmSize:");
    if (kib < 0 || r.rlim_cur < (unsigned long long)kib * 1024 + kRoom) return true;
  }
  if (::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    constexpr unsigned long long kRoom = 256;
    const long long tasks = TasksOfUser();
    if (tasks < 0 || r.rlim_cur < (unsigned long long)tasks + kRoom) return true;
  }
  return false;
}

// Under an address-space or process limit, some of the 250 libraries' initialisers crash,
// throw or abort when memory or threads run out (log4cplus starts a thread as it loads, and
// an allocation goes unchecked). A child tries the load first, with this process's memory and
// limits less a margin (the child itself takes one of the processes), so that a load near a
// limit is refused here rather than half done. false when the child ran short; a file that
// cannot be opened is left to this process, whose dlerror() then says why.
bool LoadFitsInLimits(const std::string& path) {
  if (!NearLimits()) return true;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);  // its dying words
    // Neither the program's terminate handler nor its handler of an initialiser's exception
    // may end the child: either could exit with the status that means "no such file".
    std::set_terminate([] { ::_exit(2); });
    constexpr size_t kMargin = size_t(64) << 20;
    if (::mmap(nullptr, kMargin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) == MAP_FAILED)
      ::_exit(2);
    try {
      if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    // Only a file that cannot be opened at all is left to the parent: no initialiser has run
    // then. Any other failure came part of the way, where the parent could hang.
    const char* why = ::dlerror();
    ::_exit(why && FileProblem(why) ? 1 : 2);
  }
  // A library whose threads could not all start may wait for them for ever (log4cplus's pool,
  // under OpenVDB): a child that has not finished in many times a load's time (a fraction of a
  // second) is taken to have run short too.
  constexpr int kPatienceMs = 10000;
  int status = 0;
  for (int waited = 0;; waited += 10) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) break;
    if (got < 0 && errno != EINTR) return false;
    if (waited >= kPatienceMs) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

// The library's writes ask the program's gate, whenever the program sets it.
bool GateStopped() {
  const auto stopped = CurrentReplacementGate().stopped;
  return stopped && stopped();
}

void GatePlaced() {
  if (const auto placed = CurrentReplacementGate().placed) placed();
}

Opened Open() {
  Opened o;
  const std::string path = FindProgramPart(kFileLayerFileName);
  // Nothing here does linear algebra: one BLAS thread, the caller's own, unless asked otherwise.
  const bool chosen = std::getenv("OPENBLAS_NUM_THREADS") != nullptr;
  if (!chosen) ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
  if (!LoadFitsInLimits(path)) {
    if (!chosen) ::unsetenv("OPENBLAS_NUM_THREADS");
    o.how = LayerLoad::NoMemory;
    o.error = Limited(RLIMIT_AS) ? "out of memory loading the image-file libraries"
                                 : "out of threads loading the image-file libraries (too low a process limit)";
    return o;
  }
  void* handle = nullptr;
  std::string text;
  try {
    // Threads started as the libraries load (log4cplus's) inherit the mask: the ending
    // signals stay with the program's main thread.
    EndSignalsHeld held;
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) text = ::dlerror();
  } catch (...) {  // an initialiser's std::system_error or bad_alloc: memory ran short after all
    text = "Cannot allocate memory";
  }
  if (!chosen) ::unsetenv("OPENBLAS_NUM_THREADS");
  if (!handle) {
    const bool memory = MemoryShort(text);
    o.how = memory ? LayerLoad::NoMemory : LayerLoad::Failed;
    o.error = memory ? "out of memory loading the image-file libraries" : "cannot load the image-file library " + text;
    return o;
  }
  using Entry = const FileLayer* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "quellix_file_layer"));
  const FileLayer* layer = entry ? entry() : nullptr;
  if (!layer || layer->size != sizeof(FileLayer)) {
    o.error = "cannot load the image-file library " + path + ": it belongs to another build of Quellix";
    return o;
  }
  layer->setReplacementGate({&GateStopped, &GatePlaced});
  AlsoRemoveTemporariesFrom(layer->removeTemporariesFromSignal);
  o.layer = layer;
  o.how = LayerLoad::Loaded;
  return o;
}

const Opened& Layer() {
  static const Opened opened = Open();
  return opened;
}

FileError Unavailable(std::string& error) {
  error = Layer().error;
  return Layer().how == LayerLoad::NoMemory ? FileError::NoMemory : FileError::Unreadable;
}

}  // namespace

LayerLoad LoadFileLayer(std::string& error) {
  error = Layer().error;
  return Layer().how;
}

FileError LoadDocument(const std::string& path, const LoadLimits& limits, Document& doc, std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->loadDocument(path, limits, doc, error);
  return Unavailable(error);
}

FileError SaveDocument(const std::string& path, const Document& doc, const std::vector<uint8_t>& pixels,
                       std::vector<std::string>& warnings, std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->saveDocument(path, doc, pixels, warnings, error);
  const FileError e = Unavailable(error);
  return e == FileError::NoMemory ? e : FileError::Unwritable;
}

FileError LoadDocumentPages(const std::string& path, const LoadLimits& limits, std::vector<Document>& pages,
                            std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->loadDocumentPages(path, limits, pages, error);
  return Unavailable(error);
}

FileError SaveDocumentPages(const std::string& path, const std::vector<PageToWrite>& pages,
                            std::vector<std::string>& warnings, std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->saveDocumentPages(path, pages, warnings, error);
  const FileError e = Unavailable(error);
  return e == FileError::NoMemory ? e : FileError::Unwritable;
}

bool OutputHoldsPages(const std::string& path, const Document& doc) {
  const FileLayer* l = Layer().layer;
  return l && l->outputHoldsPages(path, doc);
}

FileError LoadMask(const std::string& path, int width, int height, std::vector<uint8_t>& mask, std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->loadMask(path, width, height, mask, error);
  return Unavailable(error);
}

bool KnownOutputFormat(const std::string& format) {
  const FileLayer* l = Layer().layer;
  return l && l->knownOutputFormat(format);
}

std::string ExtensionForFormat(const std::string& format) {
  const FileLayer* l = Layer().layer;
  return l ? l->extensionForFormat(format) : std::string();
}

bool DrawText(uint8_t* rgb, int width, int height, int x, int y, const std::string& text, int size,
              const std::string& fontFile, const float ink[3], std::string& error) {
  if (const FileLayer* l = Layer().layer) return l->drawText(rgb, width, height, x, y, text, size, fontFile, ink, error);
  error = Layer().error;
  return false;
}

}  // namespace quellix
