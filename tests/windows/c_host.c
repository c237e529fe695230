/* A filter host of our own in plain C, built for Windows (mingw-w64, run under Wine) and for
 * Linux from this one source. It finds and loads the module as an image editor does, builds
 * the published filter record, calls the selectors in a host's order, serves the rectangles
 * the module asks for, and writes the document after the run to a raw file, so that the two
 * systems' results can be compared byte for byte.
 *
 *   c_host --module M --case NAME --out FILE --temp DIR [--threads N] [--expect-workers N]
 *   c_host --module M --info      the entry point (and on Windows the property list)
 *   c_host --list                 the names of the cases
 *   c_host --system-dll NAME...   Windows: each DLL is one the loader finds among the system's
 *
 * Exit status 0 when every check held, 1 when one failed (said on stderr), 2 for bad use.
 * Only the loader, the temporary folder and the thread count differ per system. */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700 /* realpath, setenv, dlopen */
#endif

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quellix/host_api.h"
#include "quellix/quellix_threads.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

/* ---------------------------------------------------------------------------------------- */
/* Failures                                                                                  */

static int gFailures = 0;
static const char* gCaseName = "";

static void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "c_host: case %s: ", gCaseName);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  ++gFailures;
}

static void* Allocate(size_t bytes) {
  void* p = calloc(1, bytes ? bytes : 1);
  if (!p) {
    fprintf(stderr, "c_host: out of memory (%zu bytes)\n", bytes);
    exit(1);
  }
  return p;
}

#define FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))

enum {
  kNoErr = 0,
  kParamErr = -50,
  kMemFullErr = -108,
  kUserCanceledErr = -128
};

/* The filter's recorded parameters, in the order it records them: acceptance ('long'), notch
 * radius and low frequency protection ('doub'). */
static const uint32_t kFilterKeys[3] = {FOURCC('e', 'p', 's', 'T'), FOURCC('N', 'o', 'R', 'd'),
                                        FOURCC('L', 'F', 'c', 't')};

static const char kPreferencesName[] = "Plug-In Preferences.xyz";
/* What the module promises to save: its 4096-byte block and 48 texts of 1024 bytes. */
static const long kPreferencesSize = 4096 + 48 * 1024;

/* ---------------------------------------------------------------------------------------- */
/* Loader shim: the module's entry points, the temporary folder, the process's thread count  */

typedef struct Module {
  PluginMainProc pluginMain;
  QuellixSetThreadsProc setThreads; /* null when the module has no such export */
  char entryName[64];
  char name[256];     /* from the property list, Windows only */
  char category[256]; /* likewise */
  uint32_t modeFlags; /* the 'mode' property's 16 flags, mode 0 in bit 15; Windows only */
  int haveModeFlags;
#if defined(_WIN32)
  HMODULE library;
#else
  void* library;
#endif
} Module;

#if defined(_WIN32)

static wchar_t* Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  wchar_t* wide = Allocate(sizeof(wchar_t) * (size_t)(n > 0 ? n : 1));
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, n);
  return wide;
}

static uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void CopyPascal(char* out, size_t room, const uint8_t* data, uint32_t length) {
  size_t n = length ? data[0] : 0;
  if (n + 1 > length) n = length ? length - 1 : 0;
  if (n + 1 > room) n = room - 1;
  memcpy(out, data + 1, n);
  out[n] = '\0';
}

typedef struct PiplScan {
  Module* module;
  int filters;   /* property lists of kind '8BFM' */
  char problem[200];
} PiplScan;

/* One property list as a Windows host reads it: a 16-bit 1, the list's version 0 and its
 * count, then per property vendor, key, id and length (32 bits each, in the file's byte
 * order) and the data, padded to four bytes. */
static int DecodePipl(const uint8_t* p, DWORD size, PiplScan* scan) {
  Module* m = scan->module;
  if (size < 10 || p[0] != 1 || p[1] != 0) {
    snprintf(scan->problem, sizeof scan->problem, "a property list that does not start with 1");
    return 0;
  }
  const uint32_t version = ReadU32(p + 2), count = ReadU32(p + 6);
  if (version != 0) {
    snprintf(scan->problem, sizeof scan->problem, "property list version %u", (unsigned)version);
    return 0;
  }
  uint32_t kind = 0;
  char entry[64] = "";
  size_t at = 10;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 16 > size) {
      snprintf(scan->problem, sizeof scan->problem, "property %u of %u runs past the resource", (unsigned)i,
               (unsigned)count);
      return 0;
    }
    const uint32_t vendor = ReadU32(p + at), key = ReadU32(p + at + 4), length = ReadU32(p + at + 12);
    const uint8_t* data = p + at + 16;
    if (length > size - at - 16) {
      snprintf(scan->problem, sizeof scan->problem, "property %u's data runs past the resource", (unsigned)i);
      return 0;
    }
    if (vendor != FOURCC('8', 'B', 'I', 'M')) {
      snprintf(scan->problem, sizeof scan->problem, "property %u of vendor %08x", (unsigned)i, (unsigned)vendor);
      return 0;
    }
    if (key == FOURCC('k', 'i', 'n', 'd') && length >= 4) kind = ReadU32(data);
    if (key == FOURCC('8', '6', '6', '4')) {
      const size_t n = strnlen((const char*)data, length);
      if (n == length || n >= sizeof entry) {
        snprintf(scan->problem, sizeof scan->problem, "an entry point name without its end");
        return 0;
      }
      memcpy(entry, data, n + 1);
    }
    if (key == FOURCC('n', 'a', 'm', 'e')) CopyPascal(m->name, sizeof m->name, data, length);
    if (key == FOURCC('c', 'a', 't', 'g')) CopyPascal(m->category, sizeof m->category, data, length);
    if (key == FOURCC('m', 'o', 'd', 'e') && length >= 2) {
      m->modeFlags = (uint32_t)data[0] << 8 | data[1];
      m->haveModeFlags = 1;
    }
    at += 16 + ((length + 3u) & ~3u);
  }
  if (kind != FOURCC('8', 'B', 'F', 'M')) return 1; /* another kind of plug-in: not ours to run */
  ++scan->filters;
  snprintf(m->entryName, sizeof m->entryName, "%s", entry);
  return 1;
}

static BOOL CALLBACK OnePipl(HMODULE h, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  PiplScan* scan = (PiplScan*)context;
  HRSRC found = FindResourceW(h, name, type);
  HGLOBAL loaded = found ? LoadResource(h, found) : NULL;
  const uint8_t* bytes = loaded ? (const uint8_t*)LockResource(loaded) : NULL;
  const DWORD size = found ? SizeofResource(h, found) : 0;
  if (!bytes) {
    snprintf(scan->problem, sizeof scan->problem, "a property list that the system would not load");
    return FALSE;
  }
  return DecodePipl(bytes, size, scan) ? TRUE : FALSE;
}

static int OpenModule(const char* path, Module* m) {
  memset(m, 0, sizeof *m);
  wchar_t* given = Wide(path);
  wchar_t wide[MAX_PATH];
  const DWORD full = GetFullPathNameW(given, MAX_PATH, wide, NULL);
  free(given);
  if (full == 0 || full >= MAX_PATH) {
    fprintf(stderr, "c_host: %s: no such path\n", path);
    return 0;
  }
  /* As hosts scan a plug-in folder: resources only, no code run. */
  HMODULE data = LoadLibraryExW(wide, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!data) {
    fprintf(stderr, "c_host: %s: cannot open for its resources (error %lu)\n", path, GetLastError());
    return 0;
  }
  PiplScan scan = {m, 0, ""};
  const BOOL listed = EnumResourceNamesW(data, L"PiPL", OnePipl, (LONG_PTR)&scan);
  const DWORD why = listed ? 0 : GetLastError();
  FreeLibrary(data);
  if (scan.problem[0]) {
    fprintf(stderr, "c_host: %s: %s\n", path, scan.problem);
    return 0;
  }
  if (!listed && scan.filters == 0) {
    fprintf(stderr, "c_host: %s: no property list (error %lu)\n", path, why);
    return 0;
  }
  if (scan.filters != 1 || m->entryName[0] == '\0') {
    fprintf(stderr, "c_host: %s: %d filter property lists, entry point \"%s\"\n", path, scan.filters,
            m->entryName);
    return 0;
  }
  m->library = LoadLibraryW(wide);
  if (!m->library) {
    fprintf(stderr, "c_host: %s: LoadLibrary failed (error %lu)\n", path, GetLastError());
    return 0;
  }
  /* Through void (*)(void), the one function type a cast may change into any other. */
  m->pluginMain = (PluginMainProc)(void (*)(void))GetProcAddress(m->library, m->entryName);
  m->setThreads = (QuellixSetThreadsProc)(void (*)(void))GetProcAddress(m->library, "QuellixSetThreads");
  if (!m->pluginMain) {
    fprintf(stderr, "c_host: %s: no export %s\n", path, m->entryName);
    return 0;
  }
  return 1;
}

static void CloseModule(Module* m) {
  if (m->library) FreeLibrary(m->library);
  m->library = NULL;
}

/* GetTempPathW reads TMP first: the module's preferences go where the caller says. */
static int SetTempFolder(const char* dir) {
  wchar_t* wide = Wide(dir);
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(wide, MAX_PATH, full, NULL);
  free(wide);
  if (n == 0 || n >= MAX_PATH) return 0;
  return SetEnvironmentVariableW(L"TMP", full) && SetEnvironmentVariableW(L"TEMP", full);
}

static int ProcessThreads(void) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 t;
  t.dwSize = sizeof t;
  int n = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == self) ++n;
  CloseHandle(snap);
  return n;
}

/* Whether the loader finds a DLL among the system's alone (API sets among them), as it must
 * every DLL the module imports: a host folder holds no runtime of ours. */
static int SystemDlls(int count, char** names) {
  int missing = 0;
  for (int i = 0; i < count; ++i) {
    wchar_t* wide = Wide(names[i]);
    HMODULE h = LoadLibraryExW(wide, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    free(wide);
    if (h) {
      printf("%s\tsystem\n", names[i]);
      FreeLibrary(h);
    } else {
      printf("%s\tnot found (error %lu)\n", names[i], GetLastError());
      ++missing;
    }
  }
  return missing ? 1 : 0;
}

#else /* POSIX */

static int OpenModule(const char* path, Module* m) {
  memset(m, 0, sizeof *m);
  m->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!m->library) {
    fprintf(stderr, "c_host: %s: %s\n", path, dlerror());
    return 0;
  }
  /* The Linux module's property list sits in an ELF section; the entry point is by name. */
  snprintf(m->entryName, sizeof m->entryName, "PluginMain");
  void* entry = dlsym(m->library, m->entryName);
  void* threads = dlsym(m->library, "QuellixSetThreads");
  memcpy(&m->pluginMain, &entry, sizeof entry);
  memcpy(&m->setThreads, &threads, sizeof threads);
  if (!m->pluginMain) {
    fprintf(stderr, "c_host: %s: no export %s\n", path, m->entryName);
    return 0;
  }
  return 1;
}

static void CloseModule(Module* m) {
  if (m->library) dlclose(m->library);
  m->library = NULL;
}

static int SetTempFolder(const char* dir) {
  char full[4096];
  if (!realpath(dir, full)) return 0;
  return setenv("TMPDIR", full, 1) == 0;
}

static int ProcessThreads(void) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  for (struct dirent* e; (e = readdir(d)) != NULL;)
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

#endif

/* ---------------------------------------------------------------------------------------- */
/* Cases                                                                                     */

typedef enum { kNoSelection, kEllipse } SelectionKind;
typedef enum { kPlain, kRecordPlay, kCancel, kPassThrough } CaseKind;

typedef struct Case {
  const char* name;
  int16_t mode;
  int32_t depth;
  int16_t planes;
  int32_t width, height;
  VRect filterRect;  /* all zero: the whole document */
  SelectionKind selection;
  int big;           /* bigDocumentData supplied: the module is to use the 32-bit fields */
  CaseKind kind;
} Case;

/* Small documents, each a few seconds under Wine; the 32-bit coordinate case filters a strip
 * that lies beyond what 16 bits can address. */
static const Case kCases[] = {
    {"gray8", plugInModeGrayScale, 8, 1, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"gray16", plugInModeGray16, 16, 1, 320, 240, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"rgb8", plugInModeRGBColor, 8, 3, 400, 300, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"rgb16", plugInModeRGB48, 16, 3, 360, 240, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"rgba8", plugInModeRGBColor, 8, 4, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"rgba16", plugInModeRGB48, 16, 4, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kPlain},
    {"selection", plugInModeRGBColor, 8, 3, 480, 320, {0, 0, 0, 0}, kEllipse, 0, kPlain},
    {"rect32", plugInModeGrayScale, 8, 1, 33400, 220, {10, 33000, 210, 33300}, kNoSelection, 1, kPlain},
    {"large", plugInModeRGBColor, 8, 3, 1200, 900, {0, 0, 0, 0}, kNoSelection, 1, kPlain},
    {"gray32", plugInModeGrayScale, 32, 1, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kPassThrough},
    {"record_play", plugInModeGray16, 16, 1, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kRecordPlay},
    {"cancel", plugInModeRGBColor, 8, 3, 300, 200, {0, 0, 0, 0}, kNoSelection, 0, kCancel},
};
enum { kCaseCount = (int)(sizeof kCases / sizeof kCases[0]) };

/* The abortProc answers true from this call on in the cancel case. */
enum { kAbortAtCall = 3 };

/* ---------------------------------------------------------------------------------------- */
/* The document                                                                              */

typedef struct Document {
  int32_t width, height, planes, bytes;
  uint8_t* source;  /* as the run found it; input rows come from here */
  uint8_t* target;  /* the document as the run leaves it; output rows are committed here */
  uint8_t* mask;    /* one byte per pixel, or null without a selection */
} Document;

static size_t DocBytes(const Document* d) {
  return (size_t)d->width * (size_t)d->height * (size_t)d->planes * (size_t)d->bytes;
}

static int32_t Triangle(int32_t v, int32_t period) {
  const int32_t r = ((v % period) + period) % period;
  return r < period / 2 ? r : period - r;
}

/* A value 0..1000: a diagonal gradient per plane under a coarse dot screen, as a halftone
 * print scanned would give, in integers so that both systems make the same picture. */
static int32_t Picture(int32_t x, int32_t y, int32_t plane, int32_t w, int32_t h) {
  const int32_t base = 150 + (int32_t)((int64_t)x * 400 / w) + (int32_t)((int64_t)y * 250 / h) - plane * 60;
  const int32_t dots = Triangle(x + 2 * y, 7) * Triangle(3 * x - y + 1000 * 7, 9) * 10;  /* 0..120 */
  const int32_t ripple = Triangle(x * 5 + plane * 3, 11) * 6;                           /* 0..30 */
  int32_t v = base + dots + ripple;
  return v < 0 ? 0 : v > 1000 ? 1000 : v;
}

/* Transparency: opaque, except a fully transparent band and a band fading out. */
static int32_t Opacity(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (x >= w / 8 && x < w / 4) return 0;
  if (y < h / 4) return (int32_t)((int64_t)x * 1000 / w);
  return 1000;
}

/* A soft-edged ellipse of selected pixels, 0..255. */
static uint8_t Selected(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int64_t cx = w / 2, cy = h / 2, rx = w * 3 / 8, ry = h * 3 / 8;
  const int64_t d = ((x - cx) * (x - cx) * 10000) / (rx * rx) + ((y - cy) * (y - cy) * 10000) / (ry * ry);
  if (d <= 8100) return 255;
  if (d >= 12100) return 0;
  return (uint8_t)((12100 - d) * 255 / 4000);
}

static void PutSample(uint8_t* at, int32_t bytes, int32_t value1000) {
  if (bytes == 1) {
    at[0] = (uint8_t)(value1000 * 255 / 1000);
  } else if (bytes == 2) {
    const uint16_t v = (uint16_t)(value1000 * 32768 / 1000);
    memcpy(at, &v, 2);
  } else {
    const float f = (float)value1000 / 1000.0f;
    memcpy(at, &f, 4);
  }
}

static void MakeDocument(const Case* c, Document* d) {
  d->width = c->width;
  d->height = c->height;
  d->planes = c->planes;
  d->bytes = c->depth / 8;
  d->source = Allocate(DocBytes(d));
  d->target = Allocate(DocBytes(d));
  d->mask = NULL;
  const int32_t colours = c->mode == plugInModeGrayScale || c->mode == plugInModeGray16 ? 1 : 3;
  for (int32_t y = 0; y < d->height; ++y)
    for (int32_t x = 0; x < d->width; ++x)
      for (int32_t p = 0; p < d->planes; ++p) {
        uint8_t* at = d->source + (((size_t)y * d->width + x) * d->planes + p) * d->bytes;
        PutSample(at, d->bytes, p < colours ? Picture(x, y, p, d->width, d->height) : Opacity(x, y, d->width, d->height));
      }
  memcpy(d->target, d->source, DocBytes(d));
  if (c->selection == kEllipse) {
    d->mask = Allocate((size_t)d->width * d->height);
    for (int32_t y = 0; y < d->height; ++y)
      for (int32_t x = 0; x < d->width; ++x) d->mask[(size_t)y * d->width + x] = Selected(x, y, d->width, d->height);
  }
}

static void FreeDocument(Document* d) {
  free(d->source);
  free(d->target);
  free(d->mask);
}

/* ---------------------------------------------------------------------------------------- */
/* Handles: a master pointer in front of its block, as the interface's handles are           */

enum { kHandleMagic = 0x51484E44 }; /* 'QHND' */

typedef struct HostHandle {
  char* block;              /* what a Handle points to */
  uint32_t magic;
  int32_t size;
  struct HostHandle* next;  /* the live handles */
} HostHandle;

static HostHandle* gLiveHandles = NULL;

static HostHandle* HandleOf(Handle h) {
  if (!h) return NULL;
  for (HostHandle* k = gLiveHandles; k; k = k->next)
    if ((Handle)&k->block == h && k->magic == kHandleMagic) return k;
  return NULL;
}

static Handle HostNewHandle(int32_t size) {
  if (size < 0) return NULL;
  HostHandle* k = Allocate(sizeof *k);
  k->block = Allocate((size_t)size);
  k->magic = kHandleMagic;
  k->size = size;
  k->next = gLiveHandles;
  gLiveHandles = k;
  return (Handle)&k->block;
}

static int gBadHandleCalls = 0;

static void HostDisposeHandle(Handle h) {
  for (HostHandle** at = &gLiveHandles; *at; at = &(*at)->next)
    if ((Handle) & (*at)->block == h) {
      HostHandle* k = *at;
      *at = k->next;
      free(k->block);
      free(k);
      return;
    }
  if (h) ++gBadHandleCalls;
}

static int32_t HostHandleSize(Handle h) {
  HostHandle* k = HandleOf(h);
  if (!k) ++gBadHandleCalls;
  return k ? k->size : 0;
}

static OSErr HostSetHandleSize(Handle h, int32_t size) {
  HostHandle* k = HandleOf(h);
  if (!k || size < 0) {
    ++gBadHandleCalls;
    return kParamErr;
  }
  char* grown = realloc(k->block, size ? (size_t)size : 1);
  if (!grown) return kMemFullErr;
  if (size > k->size) memset(grown + k->size, 0, (size_t)(size - k->size));
  k->block = grown;
  k->size = size;
  return kNoErr;
}

static Ptr HostLockHandle(Handle h, Boolean moveHigh) {
  (void)moveHigh;
  HostHandle* k = HandleOf(h);
  if (!k) ++gBadHandleCalls;
  return k ? k->block : NULL;
}

static void HostUnlockHandle(Handle h) {
  if (!HandleOf(h)) ++gBadHandleCalls;
}

static void HostRecoverSpace(int32_t size) { (void)size; }

static int LiveHandles(void) {
  int n = 0;
  for (HostHandle* k = gLiveHandles; k; k = k->next) ++n;
  return n;
}

/* ---------------------------------------------------------------------------------------- */
/* Descriptors: a handle holds its items as a plain array                                    */

enum { kMaxItems = 8 };
static const uint32_t kTypeLong = FOURCC('l', 'o', 'n', 'g');
static const uint32_t kTypeDouble = FOURCC('d', 'o', 'u', 'b');

typedef struct DescItem {
  uint32_t key, type;
  int32_t integer;
  double real;
} DescItem;

typedef struct DescList {
  int count;
  DescItem items[kMaxItems];
} DescList;

typedef struct ReadToken {
  DescList list;
  int next;
} ReadToken;

static int gDescriptorMisuse = 0;  /* calls a host would refuse: wrong type, no current key */
static int gKeysAskedOk = 0;       /* the module named the filter's three keys when it opened */

static Handle DescriptorHandle(const DescList* list) {
  Handle h = HostNewHandle((int32_t)sizeof *list);
  memcpy(*h, list, sizeof *list);
  return h;
}

static int ReadDescriptorHandle(Handle h, DescList* out) {
  HostHandle* k = HandleOf(h);
  if (!k || k->size != (int32_t)sizeof *out) return 0;
  memcpy(out, k->block, sizeof *out);
  return 1;
}

static PIReadDescriptor HostOpenRead(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys) {
  /* Nothing recorded: no reader, as hosts answer. */
  if (!descriptor) return NULL;
  ReadToken* t = Allocate(sizeof *t);
  if (!ReadDescriptorHandle(descriptor, &t->list)) {
    free(t);
    ++gDescriptorMisuse;
    return NULL;
  }
  /* The filter's three keys, each once, and no other before the closing 0. */
  int seen[3] = {0, 0, 0}, others = 0, i = 0;
  for (; keys && keys[i] != 0 && i < 64; ++i) {
    int known = 0;
    for (int k = 0; k < 3; ++k)
      if (keys[i] == kFilterKeys[k]) known = ++seen[k];
    others += !known;
  }
  gKeysAskedOk = keys && keys[i] == 0 && seen[0] == 1 && seen[1] == 1 && seen[2] == 1 && others == 0;
  return (PIReadDescriptor)t;
}

static OSErr HostCloseRead(PIReadDescriptor token) {
  free(token);
  return kNoErr;
}

static Boolean HostGetKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
  ReadToken* t = (ReadToken*)token;
  if (!t || t->next >= t->list.count) return 0;
  const DescItem* item = &t->list.items[t->next++];
  if (key) *key = item->key;
  if (type) *type = item->type;
  if (flags) *flags = 0;
  return 1;
}

static const DescItem* CurrentItem(PIReadDescriptor token, uint32_t type) {
  ReadToken* t = (ReadToken*)token;
  if (!t || t->next == 0 || t->list.items[t->next - 1].type != type) {
    ++gDescriptorMisuse;
    return NULL;
  }
  return &t->list.items[t->next - 1];
}

static OSErr HostGetInteger(PIReadDescriptor token, int32_t* value) {
  const DescItem* item = CurrentItem(token, kTypeLong);
  if (!item || !value) return kParamErr;
  *value = item->integer;
  return kNoErr;
}

static OSErr HostGetFloat(PIReadDescriptor token, double* value) {
  const DescItem* item = CurrentItem(token, kTypeDouble);
  if (!item || !value) return kParamErr;
  *value = item->real;
  return kNoErr;
}

static PIWriteDescriptor HostOpenWrite(void) { return (PIWriteDescriptor)Allocate(sizeof(DescList)); }

static OSErr Put(PIWriteDescriptor token, DescItem item) {
  DescList* list = (DescList*)token;
  if (!list || list->count >= kMaxItems) {
    ++gDescriptorMisuse;
    return kParamErr;
  }
  list->items[list->count++] = item;
  return kNoErr;
}

static OSErr HostPutInteger(PIWriteDescriptor token, DescriptorKeyID key, int32_t value) {
  DescItem item = {key, kTypeLong, value, 0.0};
  return Put(token, item);
}

static OSErr HostPutFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
  if (!value) return kParamErr;
  DescItem item = {key, kTypeDouble, 0, *value};
  return Put(token, item);
}

static Handle gClosedDescriptor = NULL;  /* the last descriptor the module closed */

static OSErr HostCloseWrite(PIWriteDescriptor token, PIDescriptorHandle* out) {
  DescList* list = (DescList*)token;
  if (!list || !out) {
    ++gDescriptorMisuse;
    free(list);
    return kParamErr;
  }
  *out = gClosedDescriptor = DescriptorHandle(list);
  free(list);
  return kNoErr;
}

/* ---------------------------------------------------------------------------------------- */
/* One run: the record, advanceState and the callbacks                                       */

typedef struct Session {
  const Case* c;
  Document* doc;
  FilterRecord fr;
  BigDocumentStruct big;
  PlatformData platform;
  HandleProcs handles;
  ReadDescriptorProcs reads;
  WriteDescriptorProcs writes;
  PIDescriptorParameters desc;
  VRect filterRect;
  VRect lastOut;
  int lastOutLo, lastOutHi;
  uint8_t* inBuf;
  uint8_t* outBuf;
  int64_t rowsCommitted;
  int protocolErrors;
  int progressCalls, abortCalls, continueCalls;
  int32_t lastDone, lastTotal;
  int abortAt;  /* 0: never */
} Session;

static Session* gSession = NULL;

static int Empty(VRect r) { return r.bottom <= r.top || r.right <= r.left; }

static VRect Current(const Session* s, Rect r16, VRect r32) {
  if (s->fr.bigDocumentData && s->big.PluginUsing32BitCoordinates) return r32;
  VRect r = {r16.top, r16.left, r16.bottom, r16.right};
  return r;
}

static void Protocol(Session* s, const char* what) {
  if (s->protocolErrors++ == 0) Fail("the module broke the host protocol: %s", what);
}

static int Within(VRect inner, VRect outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}

static int Inside(const Session* s, VRect r) {
  const VRect whole = {0, 0, s->doc->height, s->doc->width};
  return Within(r, whole);
}

static uint8_t* Gather(const Session* s, const uint8_t* image, VRect r, int lo, int hi, uint8_t* buf) {
  const Document* d = s->doc;
  const size_t n = (size_t)(hi - lo + 1) * d->bytes, px = (size_t)d->planes * d->bytes;
  free(buf);
  buf = Allocate((size_t)(r.bottom - r.top) * (size_t)(r.right - r.left) * n);
  uint8_t* o = buf;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x, o += n)
      memcpy(o, image + ((size_t)y * d->width + x) * px + (size_t)lo * d->bytes, n);
  return buf;
}

/* A sample of the output row onto the document: where a selection is, blended by the mask
 * value, as a host masks a filter's output. */
static void Blend(uint8_t* dst, const uint8_t* out, int32_t bytes, uint32_t m) {
  if (m == 255) {
    memcpy(dst, out, (size_t)bytes);
  } else if (bytes == 1) {
    dst[0] = (uint8_t)((out[0] * m + dst[0] * (255 - m) + 127) / 255);
  } else if (bytes == 2) {
    uint16_t a, b;
    memcpy(&a, out, 2);
    memcpy(&b, dst, 2);
    const uint16_t v = (uint16_t)((a * m + b * (255 - m) + 127) / 255);
    memcpy(dst, &v, 2);
  } else {
    float a, b;
    memcpy(&a, out, 4);
    memcpy(&b, dst, 4);
    const float v = b + (a - b) * ((float)m / 255.0f);
    memcpy(dst, &v, 4);
  }
}

static void Commit(Session* s) {
  const VRect r = s->lastOut;
  if (Empty(r)) return;
  Document* d = s->doc;
  const size_t px = (size_t)d->planes * d->bytes;
  const uint8_t* o = s->outBuf;
  for (int32_t y = r.top; y < r.bottom; ++y, ++s->rowsCommitted)
    for (int32_t x = r.left; x < r.right; ++x) {
      const size_t i = (size_t)y * d->width + x;
      const uint32_t m = d->mask ? d->mask[i] : 255;
      for (int p = s->lastOutLo; p <= s->lastOutHi; ++p, o += d->bytes)
        if (m) Blend(d->target + i * px + (size_t)p * d->bytes, o, d->bytes, m);
    }
  memset(&s->lastOut, 0, sizeof s->lastOut);
}

static OSErr Serve(Session* s) {
  Commit(s);
  FilterRecord* fr = &s->fr;
  const Rect zero16 = {0, 0, 0, 0};
  if (fr->bigDocumentData && s->big.PluginUsing32BitCoordinates &&
      (memcmp(&fr->inRect, &zero16, sizeof zero16) || memcmp(&fr->outRect, &zero16, sizeof zero16) ||
       memcmp(&fr->maskRect, &zero16, sizeof zero16)))
    Protocol(s, "a 16-bit rectangle written after the module chose the 32-bit ones");
  const VRect in = Current(s, fr->inRect, s->big.inRect32);
  const VRect out = Current(s, fr->outRect, s->big.outRect32);
  const VRect mask = Current(s, fr->maskRect, s->big.maskRect32);
  fr->inData = fr->outData = fr->maskData = NULL;
  if ((!Empty(in) && !Inside(s, in)) || (!Empty(out) && !Inside(s, out)) || (!Empty(mask) && !Inside(s, mask))) {
    Protocol(s, "a rectangle outside the document");
    return kParamErr;
  }
  /* The property list promises no writing outside the filter rectangle. */
  if (!Empty(out) && !Within(out, s->filterRect)) {
    Protocol(s, "output rows outside the filter rectangle");
    return kParamErr;
  }
  const int P = s->doc->planes, B = s->doc->bytes;
  if (!Empty(in)) {
    if (fr->inLoPlane < 0 || fr->inLoPlane > fr->inHiPlane || fr->inHiPlane >= P) {
      Protocol(s, "input planes outside the document");
      return kParamErr;
    }
    s->inBuf = Gather(s, s->doc->source, in, fr->inLoPlane, fr->inHiPlane, s->inBuf);
    fr->inData = s->inBuf;
    fr->inColumnBytes = (fr->inHiPlane - fr->inLoPlane + 1) * B;
    fr->inRowBytes = (in.right - in.left) * fr->inColumnBytes;
    fr->inPlaneBytes = B;
  }
  if (!Empty(out)) {
    if (fr->outLoPlane < 0 || fr->outLoPlane > fr->outHiPlane || fr->outHiPlane >= P) {
      Protocol(s, "output planes outside the document");
      return kParamErr;
    }
    /* Output rows start as the document is: what the module leaves alone stays. */
    s->outBuf = Gather(s, s->doc->target, out, fr->outLoPlane, fr->outHiPlane, s->outBuf);
    fr->outData = s->outBuf;
    fr->outColumnBytes = (fr->outHiPlane - fr->outLoPlane + 1) * B;
    fr->outRowBytes = (out.right - out.left) * fr->outColumnBytes;
    fr->outPlaneBytes = B;
    s->lastOut = out;
    s->lastOutLo = fr->outLoPlane;
    s->lastOutHi = fr->outHiPlane;
  }
  if (!Empty(mask)) {
    if (!s->doc->mask) {
      Protocol(s, "mask rows asked for without a selection");
      return kParamErr;
    }
    fr->maskData = s->doc->mask + (size_t)mask.top * s->doc->width + mask.left;
    fr->maskRowBytes = s->doc->width;
  }
  return kNoErr;
}

static OSErr HostAdvanceState(void) { return Serve(gSession); }

static void HostProgress(int32_t done, int32_t total) {
  Session* s = gSession;
  if (total <= 0 || done < 0 || done > total) {
    Fail("progress %d of %d", (int)done, (int)total);
  } else if (s->progressCalls > 0 && (int64_t)done * s->lastTotal < (int64_t)s->lastDone * total) {
    Fail("progress went back from %d/%d to %d/%d", (int)s->lastDone, (int)s->lastTotal, (int)done, (int)total);
  }
  ++s->progressCalls;
  s->lastDone = done;
  s->lastTotal = total;
}

static Boolean HostAbort(void) {
  Session* s = gSession;
  ++s->abortCalls;
  return s->abortAt > 0 && s->abortCalls >= s->abortAt;
}

static int16_t Clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

/* Filter cases of the interface: flat image, or a layer whose transparency may be edited. */
enum { kFilterCaseFlatNoSelection = 1, kFilterCaseFlatWithSelection = 2, kFilterCaseEditableTransparencyNoSelection = 4 };

static void BuildRecord(Session* s, const Case* c, Document* doc, int16_t playInfo, Handle descriptor) {
  memset(s, 0, sizeof *s);
  s->c = c;
  s->doc = doc;
  FilterRecord* fr = &s->fr;
  VRect r = c->filterRect;
  if (Empty(r)) {
    VRect whole = {0, 0, doc->height, doc->width};
    r = whole;
  }
  s->filterRect = r;
  fr->serialNumber = 0;
  fr->abortProc = HostAbort;
  fr->progressProc = HostProgress;
  fr->parameters = NULL;
  Point size = {Clamp16(doc->height), Clamp16(doc->width)};
  fr->imageSize = fr->wholeSize = size;
  fr->planes = (int16_t)doc->planes;
  Rect r16 = {Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right)};
  fr->filterRect = r16;
  PSRGBColor white = {65535, 65535, 65535}, black = {0, 0, 0};
  fr->background = white;
  fr->foreground = black;
  fr->maxSpace = 1 << 30;
  fr->bufferSpace = 1 << 30;
  fr->maxSpace64 = fr->bufferSpace64 = (int64_t)1 << 32;
  fr->isFloating = 0;
  fr->haveMask = doc->mask != NULL;
  fr->autoMask = 1;
  fr->maskRowBytes = doc->width;
  fr->backColor[0] = fr->backColor[1] = fr->backColor[2] = 255;
  fr->hostSig = FOURCC('Q', 'x', 'C', 'h');
  fr->imageMode = c->mode;
  fr->depth = c->depth;
  fr->imageHRes = fr->imageVRes = 72 << 16;
  fr->platformData = &s->platform;
  s->handles.handleProcsVersion = kCurrentHandleProcsVersion;
  s->handles.numHandleProcs = kCurrentHandleProcsCount;
  s->handles.newProc = HostNewHandle;
  s->handles.disposeProc = HostDisposeHandle;
  s->handles.getSizeProc = HostHandleSize;
  s->handles.setSizeProc = HostSetHandleSize;
  s->handles.lockProc = HostLockHandle;
  s->handles.unlockProc = HostUnlockHandle;
  s->handles.recoverSpaceProc = HostRecoverSpace;
  s->handles.disposeRegularHandleProc = HostDisposeHandle;
  fr->handleProcs = &s->handles;
  const int transparency = doc->planes > (c->mode == plugInModeGrayScale || c->mode == plugInModeGray16 ? 1 : 3);
  fr->filterCase = (int16_t)(transparency ? kFilterCaseEditableTransparencyNoSelection
                             : doc->mask  ? kFilterCaseFlatWithSelection
                                          : kFilterCaseFlatNoSelection);
  fr->inLayerPlanes = fr->outLayerPlanes = (int16_t)(doc->planes - transparency);
  fr->inTransparencyMask = fr->outTransparencyMask = (int16_t)transparency;
  fr->inColumnBytes = fr->outColumnBytes = doc->planes * doc->bytes;
  fr->inPlaneBytes = fr->outPlaneBytes = doc->bytes;
  fr->advanceState = HostAdvanceState;
  s->reads.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
  s->reads.numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
  s->reads.openReadDescriptorProc = HostOpenRead;
  s->reads.closeReadDescriptorProc = HostCloseRead;
  s->reads.getKeyProc = HostGetKey;
  s->reads.getIntegerProc = HostGetInteger;
  s->reads.getFloatProc = HostGetFloat;
  s->writes.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
  s->writes.numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
  s->writes.openWriteDescriptorProc = HostOpenWrite;
  s->writes.closeWriteDescriptorProc = HostCloseWrite;
  s->writes.putIntegerProc = HostPutInteger;
  s->writes.putFloatProc = HostPutFloat;
  s->desc.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
  s->desc.playInfo = playInfo;
  s->desc.recordInfo = plugInDialogNone;  /* the module is to say it records as optional */
  s->desc.descriptor = descriptor;
  s->desc.readDescriptorProcs = &s->reads;
  s->desc.writeDescriptorProcs = &s->writes;
  fr->descriptorParameters = &s->desc;
  if (c->big) {
    VPoint size32 = {doc->height, doc->width};
    s->big.imageSize32 = s->big.wholeSize32 = size32;
    s->big.filterRect32 = r;
    fr->bigDocumentData = &s->big;
  }
}

/* The about box's record, a different block from the filter record: hosts pass it with the
 * about selector, and the module must not take it for a filter record. */
typedef struct AboutRecordShape {
  int32_t serialNumber;
  TestAbortProc abortProc;
  ProgressProc progressProc;
  Handle parameters;
  void* platformData;
  void* sSPBasic;
  void* plugInRef;
  char reserved[244];
} AboutRecordShape;

static int gCallbacksInAbout = 0;
static Boolean AboutAbort(void) {
  ++gCallbacksInAbout;
  return 0;
}
static void AboutProgress(int32_t done, int32_t total) {
  (void)done;
  (void)total;
  ++gCallbacksInAbout;
}

static void CallAbout(const Module* m, intptr_t* data) {
  PlatformData platform = {0};
  AboutRecordShape about, before;
  memset(&about, 0, sizeof about);
  about.abortProc = AboutAbort;
  about.progressProc = AboutProgress;
  about.platformData = &platform;
  memcpy(&before, &about, sizeof about);
  int16_t result = 0x1234;
  m->pluginMain(filterSelectorAbout, (FilterRecord*)(void*)&about, data, &result);
  if (memcmp(&before, &about, sizeof about) != 0) Fail("the about selector changed the about record");
  if (result != 0x1234 && result != 0) Fail("the about selector answered %d", (int)result);
  if (gCallbacksInAbout) Fail("the about selector called the host %d times", gCallbacksInAbout);
}

/* Prepare, start, continue while rectangles are asked for, finish: the result of the run. */
static int16_t RunSelectors(const Module* m, Session* s, intptr_t* data, int recording) {
  gSession = s;
  int16_t result = 0;
  if (recording) {
    m->pluginMain(filterSelectorParameters, &s->fr, data, &result);
    if (result != 0) return result;
  }
  m->pluginMain(filterSelectorPrepare, &s->fr, data, &result);
  if (result != 0) return result;
  if (s->c->big && !s->big.PluginUsing32BitCoordinates)
    Fail("the module did not switch to 32-bit coordinates in prepare");
  m->pluginMain(filterSelectorStart, &s->fr, data, &result);
  /* Each continue must be served at least a row; bounded so that a module asking for ever
   * cannot hang the host. */
  for (int64_t guard = (int64_t)s->doc->height * 3 + 3; result == 0; --guard) {
    const int wanted = !Empty(Current(s, s->fr.inRect, s->big.inRect32)) ||
                       !Empty(Current(s, s->fr.outRect, s->big.outRect32)) ||
                       !Empty(Current(s, s->fr.maskRect, s->big.maskRect32));
    if (!wanted) break;
    if (guard <= 0) {
      Protocol(s, "rectangles asked for without end");
      break;
    }
    result = Serve(s);
    if (result == 0) {
      ++s->continueCalls;
      m->pluginMain(filterSelectorContinue, &s->fr, data, &result);
    }
  }
  Commit(s);
  if (result == 0) m->pluginMain(filterSelectorFinish, &s->fr, data, &result);
  free(s->inBuf);
  free(s->outBuf);
  s->inBuf = s->outBuf = NULL;
  gSession = NULL;
  return result;
}

/* ---------------------------------------------------------------------------------------- */
/* Output: a small header, then the document's samples as the run left them                  */

enum { kHeaderBytes = 192, kOutItems = 4 };

typedef struct Outcome {
  int16_t status;
  int runs;
  int progressCalls, abortCalls, continueCalls;
  int32_t lastDone, lastTotal;
  int64_t rowsCommitted;
  int16_t imageMode;
  DescList recorded;
} Outcome;

static void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static void Le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

/* Field offsets are read back by compare_hosts.py, which names the field that differs. */
static int WriteOutcome(const char* path, const Document* d, const Outcome* o) {
  uint8_t h[kHeaderBytes];
  memset(h, 0, sizeof h);
  memcpy(h, "QXHO", 4);
  Le32(h + 4, 1);
  Le32(h + 8, (uint32_t)d->width);
  Le32(h + 12, (uint32_t)d->height);
  Le32(h + 16, (uint32_t)d->planes);
  Le32(h + 20, (uint32_t)d->bytes);
  Le32(h + 24, (uint32_t)(int32_t)o->imageMode);
  Le32(h + 28, (uint32_t)(int32_t)o->status);
  Le32(h + 32, (uint32_t)o->runs);
  Le32(h + 36, (uint32_t)o->progressCalls);
  Le32(h + 40, (uint32_t)o->lastDone);
  Le32(h + 44, (uint32_t)o->lastTotal);
  Le32(h + 48, (uint32_t)o->abortCalls);
  Le32(h + 52, (uint32_t)o->continueCalls);
  Le64(h + 56, (uint64_t)o->rowsCommitted);
  Le32(h + 64, (uint32_t)o->recorded.count);
  for (int i = 0; i < o->recorded.count && i < kOutItems; ++i) {
    const DescItem* it = &o->recorded.items[i];
    uint8_t* p = h + 68 + 24 * i;
    uint64_t bits;
    memcpy(&bits, &it->real, 8);
    Le32(p, it->key);
    Le32(p + 4, it->type);
    Le32(p + 8, (uint32_t)it->integer);
    Le64(p + 16, bits);
  }
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "c_host: cannot write %s\n", path);
    return 0;
  }
  /* Samples in this machine's order, little-endian on both systems tested. */
  const int ok = fwrite(h, 1, sizeof h, f) == sizeof h && fwrite(d->target, 1, DocBytes(d), f) == DocBytes(d);
  return fclose(f) == 0 && ok;
}

/* ---------------------------------------------------------------------------------------- */
/* Checks after a run                                                                        */

static long PreferencesSize(const char* temp) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", temp, kPreferencesName);
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fclose(f);
  return n;
}

static void RemovePreferences(const char* temp) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", temp, kPreferencesName);
  remove(path);
}

/* The three keys of the filter, in its order and types. */
static void CheckRecorded(const DescList* d) {
  if (d->count != 3) {
    Fail("%d keys recorded, not epsT, NoRd, LFct", d->count);
    return;
  }
  for (int i = 0; i < 3; ++i)
    if (d->items[i].key != kFilterKeys[i] || d->items[i].type != (i == 0 ? kTypeLong : kTypeDouble))
      Fail("recorded key %d is %08x of type %08x", i, (unsigned)d->items[i].key, (unsigned)d->items[i].type);
}

static int SameValues(const DescList* a, const DescList* b) {
  if (a->count != b->count) return 0;
  for (int i = 0; i < a->count; ++i)
    if (a->items[i].key != b->items[i].key || a->items[i].type != b->items[i].type ||
        a->items[i].integer != b->items[i].integer || memcmp(&a->items[i].real, &b->items[i].real, 8) != 0)
      return 0;
  return 1;
}

static int DocumentChanged(const Document* d) { return memcmp(d->source, d->target, DocBytes(d)) != 0; }

static void TakeSession(Outcome* o, const Session* s, int16_t status) {
  o->status = status;
  ++o->runs;
  o->progressCalls += s->progressCalls;
  o->abortCalls += s->abortCalls;
  o->continueCalls += s->continueCalls;
  o->lastDone = s->lastDone;
  o->lastTotal = s->lastTotal;
  o->rowsCommitted += s->rowsCommitted;
  o->imageMode = s->fr.imageMode;
}

/* The descriptor the module left in the record, if it closed one, copied out and released. */
static int TakeRecorded(Session* s, DescList* out) {
  memset(out, 0, sizeof *out);
  Handle h = s->desc.descriptor;
  const int ours = h && h == gClosedDescriptor;
  if (h && !ours) Fail("the record's descriptor is not one the module closed");
  if (ours) ReadDescriptorHandle(h, out);
  if (h) HostDisposeHandle(h);
  s->desc.descriptor = NULL;
  gClosedDescriptor = NULL;
  return ours;
}

static int RunCase(const Module* m, const Case* c, const char* outPath, const char* temp) {
  intptr_t data = 0;  /* the module's own word, kept by the host between its calls */
  Document doc;
  MakeDocument(c, &doc);
  Outcome o;
  memset(&o, 0, sizeof o);
  Session s;
  CallAbout(m, &data);

  if (c->kind == kRecordPlay) {
    /* First a run recorded without any values (as when the filter is first chosen), then
     * the values an action holds played back silently, then that run's record played. */
    BuildRecord(&s, c, &doc, plugInDialogSilent, NULL);
    int16_t status = RunSelectors(m, &s, &data, 1);
    TakeSession(&o, &s, status);
    DescList first;
    if (status != 0) Fail("the recording run ended with %d", (int)status);
    if (!TakeRecorded(&s, &first)) Fail("the recording run recorded nothing");
    CheckRecorded(&first);
    if (s.desc.recordInfo != plugInDialogOptional) Fail("recordInfo %d after recording", (int)s.desc.recordInfo);
    uint8_t* defaults = Allocate(DocBytes(&doc));
    memcpy(defaults, doc.target, DocBytes(&doc));

    DescList played = {3, {{kFilterKeys[0], kTypeLong, 85, 0.0},
                           {kFilterKeys[1], kTypeDouble, 0, 3.0},
                           {kFilterKeys[2], kTypeDouble, 0, 24.0}}};
    DescList second, third;
    for (int pass = 0; pass < 2; ++pass) {
      memcpy(doc.target, doc.source, DocBytes(&doc));
      BuildRecord(&s, c, &doc, plugInDialogDontDisplay, DescriptorHandle(pass == 0 ? &played : &second));
      gKeysAskedOk = 0;
      status = RunSelectors(m, &s, &data, 0);
      TakeSession(&o, &s, status);
      if (status != 0) Fail("play %d ended with %d", pass + 1, (int)status);
      if (!gKeysAskedOk) Fail("play %d: the module did not name its keys when it opened the descriptor", pass + 1);
      if (!TakeRecorded(&s, pass == 0 ? &second : &third)) Fail("play %d recorded nothing", pass + 1);
    }
    if (!SameValues(&played, &second)) Fail("the values played did not come back in the record");
    if (!SameValues(&second, &third)) Fail("playing the record back recorded other values");
    if (memcmp(defaults, doc.target, DocBytes(&doc)) == 0) Fail("the values played changed nothing in the result");
    free(defaults);
    o.recorded = third;
  } else {
    RemovePreferences(temp);
    BuildRecord(&s, c, &doc, plugInDialogSilent, NULL);
    s.abortAt = c->kind == kCancel ? kAbortAtCall : 0;
    const int16_t status = RunSelectors(m, &s, &data, 0);
    TakeSession(&o, &s, status);
    const int recorded = TakeRecorded(&s, &o.recorded);
    if (c->kind == kCancel) {
      if (status != kUserCanceledErr) Fail("cancelled run ended with %d, not %d", (int)status, kUserCanceledErr);
      if (s.abortCalls < kAbortAtCall) Fail("abortProc was asked only %d times", s.abortCalls);
      /* The host's undo keeps the document as it was: nothing may have come back. */
      if (s.rowsCommitted != 0 || DocumentChanged(&doc)) Fail("a cancelled run wrote into the document");
      if (recorded) Fail("a cancelled run recorded parameters");
      if (PreferencesSize(temp) != -1) Fail("a cancelled run saved the preferences");
    } else {
      if (status != 0) Fail("the run ended with %d", (int)status);
      if (!recorded) Fail("the run recorded nothing");
      CheckRecorded(&o.recorded);
      if (s.progressCalls == 0 && c->kind == kPlain) Fail("no progress was reported");
      const long prefs = PreferencesSize(temp);
      if (prefs != kPreferencesSize) Fail("preferences file of %ld bytes, not %ld", prefs, kPreferencesSize);
      if (c->kind == kPassThrough) {
        if (DocumentChanged(&doc)) Fail("a 32-bit document did not come back unchanged");
        if (s.fr.imageMode != plugInModeGray32) Fail("imageMode %d, not rewritten to 32-bit gray", (int)s.fr.imageMode);
      } else if (!DocumentChanged(&doc)) {
        Fail("the filter changed nothing");
      }
    }
  }
  if (gDescriptorMisuse) Fail("%d descriptor calls a host would refuse", gDescriptorMisuse);
  if (gBadHandleCalls) Fail("%d calls with handles the host never made", gBadHandleCalls);
  if (LiveHandles() != 0) Fail("%d handles left unreleased", LiveHandles());
  const int written = WriteOutcome(outPath, &doc, &o);
  FreeDocument(&doc);
  return written;
}

/* ---------------------------------------------------------------------------------------- */

static void Usage(void) {
  fprintf(stderr,
          "usage: c_host --module M --case NAME --out FILE --temp DIR [--threads N] [--expect-workers N]\n"
          "       c_host --module M --info\n"
          "       c_host --list\n"
          "       c_host --system-dll NAME...\n");
}

int main(int argc, char** argv) {
  const char *module = NULL, *caseName = NULL, *out = NULL, *temp = NULL;
  int threads = -1, expectWorkers = 0, info = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--system-dll") == 0) {
#if defined(_WIN32)
      return SystemDlls(argc - i - 1, argv + i + 1);
#else
      fprintf(stderr, "c_host: --system-dll is for Windows\n");
      return 2;
#endif
    } else if (strcmp(a, "--list") == 0) {
      for (int k = 0; k < kCaseCount; ++k) printf("%s\n", kCases[k].name);
      return 0;
    } else if (strcmp(a, "--info") == 0) {
      info = 1;
    } else if (v && strcmp(a, "--module") == 0) {
      module = argv[++i];
    } else if (v && strcmp(a, "--case") == 0) {
      caseName = argv[++i];
    } else if (v && strcmp(a, "--out") == 0) {
      out = argv[++i];
    } else if (v && strcmp(a, "--temp") == 0) {
      temp = argv[++i];
    } else if (v && strcmp(a, "--threads") == 0) {
      threads = atoi(argv[++i]);
    } else if (v && strcmp(a, "--expect-workers") == 0) {
      expectWorkers = atoi(argv[++i]);
    } else {
      Usage();
      return 2;
    }
  }
  if (!module || (!info && (!caseName || !out || !temp))) {
    Usage();
    return 2;
  }
  const Case* c = NULL;
  for (int k = 0; !info && k < kCaseCount; ++k)
    if (strcmp(kCases[k].name, caseName) == 0) c = &kCases[k];
  if (!info && !c) {
    fprintf(stderr, "c_host: no case %s\n", caseName);
    return 2;
  }
  gCaseName = c ? c->name : "info";
  if (temp && !SetTempFolder(temp)) {
    fprintf(stderr, "c_host: cannot use %s as the temporary folder\n", temp);
    return 2;
  }

  Module m;
  if (!OpenModule(module, &m)) return 1;
  if (info) {
    printf("entry point\t%s\n", m.entryName);
#if defined(_WIN32)
    printf("name\t%s\ncategory\t%s\n", m.name, m.category);
#endif
    CloseModule(&m);
    return 0;
  }
#if defined(_WIN32)
  /* A host offers a filter only for the modes its property list names (16-bit modes by
   * their 8-bit counterparts; depths go by the enable expression, not read here). */
  const int16_t base = c->mode == plugInModeGray16 ? plugInModeGrayScale : c->mode == plugInModeRGB48 ? plugInModeRGBColor : c->mode;
  if (!m.haveModeFlags || !(m.modeFlags & (0x8000u >> base))) Fail("the property list does not offer mode %d", (int)base);
#endif
  if (threads >= 0) {
    if (!m.setThreads) {
      Fail("the module has no QuellixSetThreads");
      CloseModule(&m);
      return 1;
    }
    if (m.setThreads(threads) != 0) Fail("QuellixSetThreads(%d) refused", threads);
  }
  const int threadsBefore = ProcessThreads();
  const int written = RunCase(&m, c, out, temp);
  const int started = ProcessThreads() - threadsBefore;
  /* The pool's helpers stay parked until the module is unloaded. */
  if (c->kind != kPassThrough && expectWorkers > 1 && started < expectWorkers - 1)
    Fail("%d threads started for %d workers (the caller's own is one of them)", started, expectWorkers);
  CloseModule(&m);
  if (!written) return 1;
  return gFailures ? 1 : 0;
}
