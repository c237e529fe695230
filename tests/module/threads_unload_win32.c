/* The module as a Windows host loads it: a picture filtered through the direct-call interface
 * on one thread and on four gives the same bytes, and FreeLibrary and the process exit that
 * follow return although helper threads exist (joining them under the loader lock hangs).
 * Usage: threads_unload_win32 MODULE.8bf */
#include <windows.h>
#include <tlhelp32.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quellix/direct_api.h"
#include "quellix/quellix_threads.h"

enum { kWidth = 517, kHeight = 389, kChannels = 3 };
static const char kParams[] = "<long>epsT,95\r\n<doub>NoRd,3.000000\r\n<doub>LFct,20.000000\r\n";

static volatile LONG gStep;
static const char* const kSteps[] = {"start", "first load", "one-thread run", "unload without helpers",
                                     "second load", "four-thread run", "unload with helpers",
                                     "third load", "four-thread run after reload", "last unload"};

/* Ends the process when a step hangs. TerminateProcess, not ExitProcess: the hung thread may
 * hold the loader lock, which ExitProcess needs. */
static DWORD WINAPI Watchdog(LPVOID unused) {
  (void)unused;
  Sleep(45000);
  fprintf(stderr, "FAIL: hung in step '%s'\n", kSteps[gStep]);
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

static double Seconds(void) {
  LARGE_INTEGER now, rate;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&rate);
  return (double)now.QuadPart / (double)rate.QuadPart;
}

static void Step(int step) {
  static double last;
  const double now = Seconds();
  if (gStep > 0) printf("  %-30s %7.3f s\n", kSteps[gStep], now - last);
  last = now;
  gStep = step;
}

/* The processors this process may run on: the module starts no more workers than these. */
static int Processors(void) {
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++n;
  return n > 0 ? n : 1;
}

/* Threads of this process. Counted just before and after a run, so that threads the system
 * starts or ends on its own (a loader's workers) have little time to change the count. */
static int Threads(void) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e;
  int n = 0;
  if (snap == INVALID_HANDLE_VALUE) return -1;
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

/* A diagonal screen and a weaker horizontal one over smooth shapes and noise. */
static void Picture(unsigned char* p) {
  unsigned noise = 5;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < kChannels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        double v = 0.5 + 0.2 * sin(x * 0.013 + c) * cos(y * 0.009) + 0.12 * cos(6.2831853 * (x + y) / 7.3) +
                   0.04 * cos(6.2831853 * x / 5.1) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        *p++ = (unsigned char)(v * 255.0);
      }
}

static int gFailures;
#define CHECK(cond, ...)                     \
  do {                                       \
    if (!(cond)) {                           \
      fprintf(stderr, "FAIL: " __VA_ARGS__); \
      fputc('\n', stderr);                   \
      ++gFailures;                           \
    }                                        \
  } while (0)

typedef struct Module {
  HMODULE handle;
  TLAPI_CreateInstanceProc create;
  TLAPI_FreeInstanceProc release;
  TLAPI_ProcessProc process;
  QuellixSetThreadsProc setThreads;
} Module;

static int Load(const wchar_t* path, Module* m) {
  m->handle = LoadLibraryW(path);
  if (m->handle == NULL) return 0;
  m->create = (TLAPI_CreateInstanceProc)(void (*)(void))GetProcAddress(m->handle, "TLAPI_CreateInstance");
  m->release = (TLAPI_FreeInstanceProc)(void (*)(void))GetProcAddress(m->handle, "TLAPI_FreeInstance");
  m->process = (TLAPI_ProcessProc)(void (*)(void))GetProcAddress(m->handle, "TLAPI_Process");
  m->setThreads = (QuellixSetThreadsProc)(void (*)(void))GetProcAddress(m->handle, "QuellixSetThreads");
  return m->create && m->release && m->process && m->setThreads;
}

/* The picture filtered with `threads`; the status of the run. */
static int32_t Filter(const Module* m, int32_t threads, unsigned char* pixels) {
  TLAPI_Instance inst;
  TLAPI_Image im;
  int32_t status;
  memset(&inst, 0, sizeof inst);
  if (m->setThreads(threads) != 0) return -1;
  if (m->create(&inst) != 0) return -2;
  strcpy(inst.paramText, kParams);
  memset(&im, 0, sizeof im);
  im.width = kWidth;
  im.height = kHeight;
  im.format = TLAPI_RGB8;
  im.pixels = pixels;
  Picture(pixels);
  status = m->process(&inst, &im, NULL);
  m->release(&inst);
  return status;
}

/* A temporary folder of the test's own, so that the module's preferences file stays there. */
static void PrivateTemp(wchar_t* dir, size_t size) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  _snwprintf(dir, size, L"%lsquellix-unload-%lu", base, GetCurrentProcessId());
  CreateDirectoryW(dir, NULL);
  SetEnvironmentVariableW(L"TEMP", dir);
  SetEnvironmentVariableW(L"TMP", dir);
  _wputenv_s(L"TEMP", dir);
  _wputenv_s(L"TMP", dir);
}

static void RemoveFolder(const wchar_t* dir) {
  wchar_t pattern[MAX_PATH + 4], file[2 * MAX_PATH];
  WIN32_FIND_DATAW found;
  HANDLE find;
  _snwprintf(pattern, MAX_PATH + 4, L"%ls\\*", dir);
  find = FindFirstFileW(pattern, &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      _snwprintf(file, 2 * MAX_PATH, L"%ls\\%ls", dir, found.cFileName);
      DeleteFileW(file);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir);
}

int wmain(int argc, wchar_t** argv) {
  const size_t bytes = (size_t)kWidth * kHeight * kChannels;
  unsigned char* input = malloc(bytes);
  unsigned char* one = malloc(bytes);
  unsigned char* four = malloc(bytes);
  wchar_t temp[MAX_PATH], name[MAX_PATH];
  Module m;
  int before;
  const double start = Seconds();
  if (argc != 2 || !input || !one || !four) {
    fprintf(stderr, "usage: threads_unload_win32 MODULE\n");
    return 2;
  }
  PrivateTemp(temp, MAX_PATH);
  CloseHandle(CreateThread(NULL, 0, Watchdog, NULL, 0, NULL));
  Picture(input);

  Step(1);
  if (!Load(argv[1], &m)) {
    fprintf(stderr, "FAIL: cannot load %ls or find its exports (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  GetModuleFileNameW(m.handle, name, MAX_PATH);
  Step(2);
  before = Threads();
  CHECK(Filter(&m, 1, one) == 0, "one-thread run");
  CHECK(Threads() == before, "a one-thread run started threads: %d, before %d", Threads(), before);
  CHECK(memcmp(one, input, bytes) != 0, "the run left the picture as it was");
  Step(3);
  FreeLibrary(m.handle);
  CHECK(GetModuleHandleW(name) == NULL, "a module that started no thread stays loaded after FreeLibrary");

  Step(4);
  if (!Load(argv[1], &m)) return 1;
  Step(5);
  before = Threads();
  CHECK(Filter(&m, 4, four) == 0, "four-thread run");
  const int helpers = (Processors() < 4 ? Processors() : 4) - 1; /* the caller's thread is the fourth */
  CHECK(Threads() == before + helpers, "four-thread run: %d threads, %d before, %d helpers expected", Threads(),
        before, helpers);
  CHECK(memcmp(four, one, bytes) == 0, "four threads give other bytes than one");
  Step(6);
  FreeLibrary(m.handle);

  Step(7);
  if (!Load(argv[1], &m)) return 1;
  Step(8);
  before = Threads();
  CHECK(Filter(&m, 4, four) == 0, "four-thread run after a reload");
  CHECK(Threads() == before, "a reloaded module started helpers again: %d threads, %d before", Threads(), before);
  CHECK(memcmp(four, one, bytes) == 0, "four threads after a reload give other bytes than one");
  Step(9);
  FreeLibrary(m.handle);
  Step(0);

  RemoveFolder(temp);
  free(input);
  free(one);
  free(four);
  printf("%s in %.3f s; the process now exits with the helpers parked\n", gFailures ? "failed" : "passed",
         Seconds() - start);
  fflush(stdout);
  return gFailures ? 1 : 0;
}
