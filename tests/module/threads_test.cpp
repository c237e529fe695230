// Worker threads: none unless asked for, how a caller asks, and the same bits, the same host
// calls and the same clean-up on cancel for every thread count.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buffers/buffer_store.h"
#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "module/host_progress.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "platform/thread_pool_system.h"
#include "platform/thread_pool.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_side_limit.h"
#include "quellix/quellix_threads.h"
#include "removal/remove_patterns.h"
#include "ui/dialog_state.h"
#include "ui/preview.h"
#include "test_support.h"

namespace {

// The context each case hands to the passes it calls; a case sets its thread count.
RunContext gCase;
void SetCaseThreads(int32_t n) { gCase.threads = n; }

constexpr int32_t kThreadCounts[] = {2, 3, 16};

// Threads of this process, as the kernel lists them.
int TasksOfThisProcess() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

// Sets or clears QUELLIX_THREADS for its lifetime, and forgets any request made meanwhile.
class ThreadsEnvironment {
 public:
  explicit ThreadsEnvironment(const char* value) {
    if (const char* old = std::getenv("QUELLIX_THREADS")) old_ = old;
    if (value)
      ::setenv("QUELLIX_THREADS", value, 1);
    else
      ::unsetenv("QUELLIX_THREADS");
  }
  ~ThreadsEnvironment() {
    if (old_)
      ::setenv("QUELLIX_THREADS", old_->c_str(), 1);
    else
      ::unsetenv("QUELLIX_THREADS");
    ForgetThreadRequest();
    SetCaseThreads(1);
  }

 private:
  std::optional<std::string> old_;
};

// A picture with a strong diagonal screen and a weak horizontal one over smooth shapes and
// noise, so that the mask has notches and no sample sits on a flat level.
std::vector<uint8_t> Picture(int w, int h, int channels, int bytesPerSample, uint32_t seed) {
  std::vector<uint8_t> bytes(size_t(w) * h * channels * bytesPerSample);
  const double full = bytesPerSample == 2 ? 32768.0 : 255.0;
  uint32_t noise = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 0.5 + 0.2 * std::sin(x * 0.013 + c) * std::cos(y * 0.009) +
                         0.12 * std::cos(2 * M_PI * (x + y) / 7.3) + 0.04 * std::cos(2 * M_PI * x / 5.1) +
                         0.05 * (double(noise >> 16) / 65536.0 - 0.5);
        const double s = std::fmin(std::fmax(v, 0.0), 1.0) * full;
        const size_t i = (size_t(y) * w + x) * channels + c;
        if (bytesPerSample == 1) {
          bytes[i] = uint8_t(s);
        } else {
          const uint16_t u = uint16_t(s);
          std::memcpy(&bytes[2 * i], &u, 2);
        }
      }
  return bytes;
}

// ---- no thread without a request; how a request is made ----

TEST(ThreadRequest, WithoutARequestARunCreatesNoThread) {
  ThreadsEnvironment unset(nullptr);
  PrivateTempFolder folder("quellix-threads");
  TLAPI_Instance inst{};
  ASSERT_EQ(TLAPI_CreateInstance(&inst), 0);
  std::vector<uint8_t> pixels = Picture(301, 203, 3, 1, 5);
  TLAPI_Image im{301, 203, TLAPI_RGB8, {}, pixels.data()};
  const int tasks = TasksOfThisProcess();
  const int32_t started = StartedPoolThreads();
  ASSERT_GT(tasks, 0);
  EXPECT_EQ(TLAPI_Process(&inst, &im, nullptr), 0);
  EXPECT_EQ(TasksOfThisProcess(), tasks);
  EXPECT_EQ(StartedPoolThreads(), started);
  TLAPI_FreeInstance(&inst);
}

TEST(ThreadRequest, EnvironmentIsReadAtEachRunAndTheExportWins) {
  struct Case {
    const char* variable;
    std::optional<int32_t> exported;  // QuellixSetThreads before resolving
    int32_t threads;
  };
  const int32_t cores = ResolveRequestedThreads() == 1 ? [] {
    ThreadsEnvironment all("0");
    return ResolveRequestedThreads();
  }()
                                                       : 0;
  // A count above the processors is capped there: more would cost memory for the same bytes.
  const auto upTo = [cores](int32_t n) { return std::min(n, cores); };
  const Case cases[] = {
      {nullptr, {}, 1},  {"", {}, 1},    {"1", {}, 1},             {"5", {}, upTo(5)}, {"0", {}, cores},
      {"-3", {}, 1},     {"4x", {}, 1},  {" 4", {}, 1},            {"99999999999999999999", {}, cores},
      {"100000", {}, cores},             {"6", 2, upTo(2)},        {"6", 1, 1},
      {nullptr, 7, upTo(7)},             {"3", 0, cores},          {"3", 1000, cores},
      {nullptr, 100000, cores},
  };
  ASSERT_GE(cores, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.variable ? c.variable : "(unset)") << " / "
                                    << (c.exported ? std::to_string(*c.exported) : "none"));
    ThreadsEnvironment env(c.variable);
    if (c.exported) {
      EXPECT_EQ(QuellixSetThreads(*c.exported), 0);
    }
    EXPECT_EQ(ResolveRequestedThreads(), c.threads);
  }
  // A refused request changes nothing: the variable still decides.
  ThreadsEnvironment env("4");
  EXPECT_EQ(QuellixSetThreads(-1), 2);
  EXPECT_EQ(ResolveRequestedThreads(), upTo(4));
  EXPECT_EQ(QuellixSetThreads(3), 0);
  EXPECT_EQ(QuellixSetThreads(-7), 2);
  EXPECT_EQ(ResolveRequestedThreads(), upTo(3));
}

TEST(ThreadRequest, ARequestedRunUsesThePoolAndEndsOnTheCallersCount) {
  ThreadsEnvironment three("3");
  PrivateTempFolder folder("quellix-threads");
  TLAPI_Instance inst{};
  ASSERT_EQ(TLAPI_CreateInstance(&inst), 0);
  std::vector<uint8_t> pixels = Picture(301, 203, 1, 1, 5);
  TLAPI_Image im{301, 203, TLAPI_GRAY8, {}, pixels.data()};
  EXPECT_EQ(TLAPI_Process(&inst, &im, nullptr), 0);
  const int32_t threeHere = ResolveRequestedThreads();  // 3, or the processors when fewer
  EXPECT_EQ(threeHere, std::min(3, ProcessorsAvailable()));
  EXPECT_GE(StartedPoolThreads(), threeHere - 1);
  TLAPI_FreeInstance(&inst);
}

// ---- the same bits for every thread count ----

// A value that depends only on its place.
float Sample(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t v = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return float(v % 65536u) * (255.0f / 65536.0f) - 100.0f;
}

struct TransformCase {
  uint32_t w, h;
  bool forward, highPrecision;
};

// The transformed buffer and, after the mask, the masked one.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> TransformWith(int32_t threads, const TransformCase& c) {
  ResetBufferStore();
  SetCaseThreads(threads);
  BufferId id = 0, mask = 0;
  EXPECT_EQ(CreateBuffer("FFTbuf", c.w, c.h, 8, &id), 0);
  EXPECT_EQ(CreateBuffer("mask", c.w, c.h, 1, &mask), 0);
  auto* v = reinterpret_cast<float*>(BufferRecordOf(id).data);
  for (uint32_t y = 0; y < c.h; ++y)
    for (uint32_t x = 0; x < c.w; ++x) {
      v[2 * (size_t(y) * c.w + x)] = Sample(x, y, 1);
      v[2 * (size_t(y) * c.w + x) + 1] = Sample(y, x, 2);
      BufferRecordOf(mask).data[size_t(y) * c.w + x] = uint8_t(Sample(x, y, 3) > 100 ? x * 7 + y : 0);
    }
  const int32_t status = c.forward ? ForwardTransform2D(id, false, c.highPrecision, &gCase, 0, 0, 0)
                                   : InverseTransform2D(id, false, c.highPrecision, &gCase, 0, 0, 0);
  EXPECT_EQ(status, 0);
  const size_t bytes = size_t(c.w) * c.h * 8;
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> out;
  out.first.assign(BufferRecordOf(id).data, BufferRecordOf(id).data + bytes);
  EXPECT_EQ(ApplySpectrumMask(id, mask, gCase.threads), 0);
  out.second.assign(BufferRecordOf(id).data, BufferRecordOf(id).data + bytes);
  SetCaseThreads(1);
  FlushBuffers();
  return out;
}

TEST(ThreadsGiveTheSameBits, TransformsAndMask) {
  const TransformCase cases[] = {
      {1024, 1024, true, true}, {1024, 1024, false, false}, {2048, 512, true, false},
      {256, 2048, false, true}, {16, 64, true, false},      {8, 8, false, false},
      // the longest lines, those of images over 7500 pixels on a side
      {16384, 16, true, true},  {16, 16384, false, false},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.forward ? " forward" : " inverse")
                                    << (c.highPrecision ? " double" : " float"));
    const auto one = TransformWith(1, c);
    for (int32_t t : kThreadCounts) {
      const auto many = TransformWith(t, c);
      EXPECT_TRUE(many.first == one.first) << t << " threads, transform";
      EXPECT_TRUE(many.second == one.second) << t << " threads, mask";
    }
  }
}

// Several buffers transformed as one stream of work, forward and then back with a mask
// applied to each row on the way in, against one buffer at a time with the mask as a pass of
// its own, on one thread; and the run's fused mask-and-invert against the same.
struct SeveralCase {
  uint32_t w, h;
  int32_t count;
};

void FillSeveral(const BufferId* ids, int32_t count, const SeveralCase& c, BufferId mask) {
  for (int32_t b = 0; b < count; ++b) {
    auto* v = reinterpret_cast<float*>(BufferRecordOf(ids[b]).data);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        v[2 * (size_t(y) * c.w + x)] = Sample(x, y, 10 + uint32_t(b));
        v[2 * (size_t(y) * c.w + x) + 1] = Sample(y, x, 20 + uint32_t(b));
      }
  }
  for (uint32_t y = 0; y < c.h; ++y)
    for (uint32_t x = 0; x < c.w; ++x)
      BufferRecordOf(mask).data[size_t(y) * c.w + x] = uint8_t(Sample(x, y, 3) > 90 ? x * 5 + y : 0);
}

std::vector<uint8_t> Contents(const BufferId* ids, int32_t count) {
  std::vector<uint8_t> out;
  for (int32_t b = 0; b < count; ++b) {
    const BufferRecord& r = BufferRecordOf(ids[b]);
    out.insert(out.end(), r.data, r.data + size_t(r.width) * r.height * 8);
  }
  return out;
}

// forward, then masked inverse; `together` through the shared stream, else one by one.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> SeveralWith(int32_t threads, const SeveralCase& c,
                                                                  bool together) {
  ResetBufferStore();
  BufferId ids[3] = {0, 0, 0}, mask = 0;
  for (int32_t b = 0; b < c.count; ++b) EXPECT_EQ(CreateBuffer("tile", c.w, c.h, 8, &ids[b]), 0);
  EXPECT_EQ(CreateBuffer("mask", c.w, c.h, 1, &mask), 0);
  FillSeveral(ids, c.count, c, mask);
  SetCaseThreads(threads);
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> out;
  if (together) {
    int besides = 0;
    auto count = [](void* n) { ++*static_cast<int*>(n); };
    EXPECT_EQ(TransformSeveral2D(true, ids, c.count, nullptr, count, &besides, gCase.threads), 0);
    out.first = Contents(ids, c.count);
    struct Rows {
      const uint8_t* mask;
      uint32_t w;
    } rows{BufferRecordOf(mask).data, c.w};
    const RowPrelude prelude{[](void* k, int32_t, uint32_t y, float* row) {
                               const Rows& r = *static_cast<const Rows*>(k);
                               ApplyByteMaskRow(row, r.mask + size_t(y) * r.w, r.w);
                             },
                             &rows};
    EXPECT_EQ(TransformSeveral2D(false, ids, c.count, &prelude, count, &besides, gCase.threads), 0);
    EXPECT_EQ(besides, 2) << "beside runs once per call";
    out.second = Contents(ids, c.count);
    // The run's path: one buffer, the mask through the inverse transform's rows.
    EXPECT_EQ(InverseTransform2DAfterRows(ids[0], false, false, &gCase, 0, 0, 0, &prelude), 0);
    const std::vector<uint8_t> again = Contents(ids, 1);
    out.second.insert(out.second.end(), again.begin(), again.end());
  } else {
    for (int32_t b = 0; b < c.count; ++b) EXPECT_EQ(ForwardTransform2D(ids[b], false, false, &gCase, 0, 0, 0), 0);
    out.first = Contents(ids, c.count);
    for (int32_t b = 0; b < c.count; ++b) {
      EXPECT_EQ(ApplySpectrumMask(ids[b], mask, gCase.threads), 0);
      EXPECT_EQ(InverseTransform2D(ids[b], false, false, &gCase, 0, 0, 0), 0);
    }
    out.second = Contents(ids, c.count);
    EXPECT_EQ(ApplySpectrumMask(ids[0], mask, gCase.threads), 0);
    EXPECT_EQ(InverseTransform2D(ids[0], false, false, &gCase, 0, 0, 0), 0);
    const std::vector<uint8_t> again = Contents(ids, 1);
    out.second.insert(out.second.end(), again.begin(), again.end());
  }
  SetCaseThreads(1);
  FlushBuffers();
  return out;
}

TEST(ThreadsGiveTheSameBits, SeveralBuffersAsOneStreamAndMaskedRows) {
  const SeveralCase cases[] = {{1024, 1024, 3}, {256, 64, 2}, {64, 512, 3}, {8, 8, 1}, {16, 2048, 3}};
  for (const SeveralCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.w << "x" << c.h);
    const auto alone = SeveralWith(1, c, false);
    for (int32_t t : {1, 2, 3, 16}) {
      const auto together = SeveralWith(t, c, true);
      EXPECT_TRUE(together.first == alone.first) << t << " threads, forward";
      EXPECT_TRUE(together.second == alone.second) << t << " threads, masked inverse";
    }
  }
}

TEST(TransformSeveral, RefusesWhatItCannotTransformAndLeavesTheBuffers) {
  ResetBufferStore();
  BufferId a = 0, b = 0, odd = 0, gray = 0;
  ASSERT_EQ(CreateBuffer("a", 64, 64, 8, &a), 0);
  ASSERT_EQ(CreateBuffer("b", 64, 32, 8, &b), 0);
  ASSERT_EQ(CreateBuffer("odd", 48, 64, 8, &odd), 0);
  ASSERT_EQ(CreateBuffer("gray", 64, 64, 1, &gray), 0);
  for (BufferId id : {a, b, odd}) {
    auto* v = reinterpret_cast<float*>(BufferRecordOf(id).data);
    for (size_t i = 0; i < size_t(BufferRecordOf(id).width) * BufferRecordOf(id).height * 2; ++i) v[i] = float(i % 13);
  }
  const std::vector<uint8_t> before = Contents(&a, 1);
  struct Case {
    const char* what;
    std::vector<BufferId> ids;
    int32_t count;
  };
  const Case cases[] = {
      {"shapes differ", {a, b}, 2},     {"side not a power of two", {a, odd}, 2},
      {"not complex", {a, gray}, 2},   {"the same buffer twice", {a, a}, 2},
      {"no buffer", {a}, 0},           {"more than eight", {a, a, a, a, a, a, a, a, a}, 9},
      {"freed id", {a, 77}, 2},
  };
  SetCaseThreads(4);
  for (const Case& c : cases) {
    int besides = 0;
    EXPECT_EQ(TransformSeveral2D(true, c.ids.data(), c.count, nullptr, [](void* n) { ++*static_cast<int*>(n); },
                                 &besides, gCase.threads),
              -50)
        << c.what;
    EXPECT_EQ(besides, 1) << c.what << ": beside runs when the call fails too";
    EXPECT_TRUE(Contents(&a, 1) == before) << c.what;
  }
  // Work memory refused, at each of the allocations the call makes.
  for (long n = 1; n <= 8; ++n) {
    const long blocks = LiveBlocks();
    FailNthAllocation(n);
    const BufferId ids[1] = {a};
    const int32_t status = TransformSeveral2D(true, ids, 1, nullptr, nullptr, nullptr, gCase.threads);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), blocks) << "allocation " << n;
    if (status == 0) break;  // past the last allocation: the transform ran
    EXPECT_EQ(status, -108) << "allocation " << n;
    EXPECT_TRUE(Contents(&a, 1) == before) << "allocation " << n;
  }
  SetCaseThreads(1);
  FlushBuffers();
}

// A caller that flushes subnormal numbers to zero (as some hosts do) gets the same bits on
// every thread count: the workers take over its floating-point modes.
TEST(ThreadsGiveTheSameBits, UnderTheCallersFloatingPointModes) {
  auto run = [](int32_t threads) {
    ResetBufferStore();
    SetCaseThreads(threads);
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("FFTbuf", 256, 256, 8, &id), 0);
    auto* v = reinterpret_cast<float*>(BufferRecordOf(id).data);
    for (size_t i = 0; i < 2 * 256 * 256; ++i) v[i] = (i % 3 ? 1e-39f : 1e-36f) * float(i % 17);
    EXPECT_EQ(InverseTransform2D(id, false, false, &gCase, 0, 0, 0), 0);
    std::vector<uint8_t> out(BufferRecordOf(id).data, BufferRecordOf(id).data + 256 * 256 * 8);
    SetCaseThreads(1);
    FlushBuffers();
    return out;
  };
  run(16);  // the helpers start under the default modes (a new thread inherits its creator's)
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // flush to zero, denormals are zero
  const std::vector<uint8_t> one = run(1);
  for (int32_t t : kThreadCounts) EXPECT_TRUE(run(t) == one) << t << " threads";
  _mm_setcsr(saved);
}

// A process forked after its pool started (the command's workers are) still runs on threads
// and gets the same bits; it must not wait for helpers it does not have.
TEST(ThreadsGiveTheSameBits, InAChildForkedAfterThePoolStarted) {
  const TransformCase c{512, 512, true, false};
  const auto one = TransformWith(1, c);
  ASSERT_TRUE(TransformWith(3, c) == one);
  ASSERT_GE(StartedPoolThreads(), 2);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a child that waits for helpers it lacks ends here
    _exit(TransformWith(4, c) == one && StartedPoolThreads() == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whole runs through the direct-call interface, at default values and with a wide acceptance.
TEST(ThreadsGiveTheSameBits, WholeRuns) {
  PrivateTempFolder folder("quellix-threads");
  struct Case {
    int32_t w, h, format;
    const char* text;
  };
  const char* defaults = "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n";
  const char* wide = "<long>epsT,95\r\n<doub>NoRd,3.000000\r\n<doub>LFct,20.000000\r\n";
  const Case cases[] = {
      {1000, 777, TLAPI_GRAY8, defaults},    {333, 771, TLAPI_RGB8, wide},
      {517, 333, TLAPI_GRAY16, wide},        {301, 771, TLAPI_RGB16_HALF, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
    const int channels = (c.format == TLAPI_GRAY8 || c.format == TLAPI_GRAY16) ? 1 : 3;
    const int bytes = std::abs(c.format) / channels;
    const std::vector<uint8_t> input = Picture(c.w, c.h, channels, bytes, 77);
    std::vector<uint8_t> first;
    for (int32_t t : {1, 2, 3, 16}) {
      ThreadsEnvironment env(std::to_string(t).c_str());
      TLAPI_Instance inst{};
      ASSERT_EQ(TLAPI_CreateInstance(&inst), 0);
      std::strcpy(inst.paramText, c.text);
      std::vector<uint8_t> pixels = input;
      TLAPI_Image im{c.w, c.h, c.format, {}, pixels.data()};
      EXPECT_EQ(TLAPI_Process(&inst, &im, nullptr), 0) << t << " threads";
      TLAPI_FreeInstance(&inst);
      if (t == 1) {
        first = pixels;
        EXPECT_FALSE(first == input) << "the run changed the picture";
      } else {
        EXPECT_TRUE(pixels == first) << t << " threads";
      }
    }
  }
}

// A run over the default limit, at N = 16384 with spectrum pixels of 32 x 32 coefficients,
// each wider than a column block: the cheapest such image, a strip of two rows.
TEST(ThreadsGiveTheSameBits, WholeRunAt16384) {
  PrivateTempFolder folder("quellix-threads");
  ASSERT_EQ(QuellixSetSideLimit(16000), 0);
  const int32_t w = 7501, h = 2;
  const std::vector<uint8_t> input = Picture(w, h, 1, 1, 5);
  std::vector<uint8_t> first;
  for (int32_t t : {1, 16}) {
    ThreadsEnvironment env(std::to_string(t).c_str());
    TLAPI_Instance inst{};
    ASSERT_EQ(TLAPI_CreateInstance(&inst), 0);
    std::strcpy(inst.paramText, "<long>epsT,95\r\n<doub>NoRd,3.000000\r\n<doub>LFct,20.000000\r\n");
    std::vector<uint8_t> pixels = input;
    TLAPI_Image im{w, h, TLAPI_GRAY8, {}, pixels.data()};
    EXPECT_EQ(TLAPI_Process(&inst, &im, nullptr), 0) << t << " threads";
    TLAPI_FreeInstance(&inst);
    if (t == 1) {
      first = pixels;
      EXPECT_FALSE(first == input) << "the run changed the picture";
    } else {
      EXPECT_TRUE(pixels == first) << t << " threads";
    }
  }
  EXPECT_EQ(QuellixSetSideLimit(7500), 0);
}

// ---- host calls and cancel ----

struct HostLog {
  std::vector<std::pair<int32_t, int32_t>> progress;  // (done, total)
  int abortAtQuery = 0;                               // 1 = the first query; 0 never
  int queries = 0;
};
HostLog* gLog = nullptr;
void LogProgress(int32_t done, int32_t total) { gLog->progress.emplace_back(done, total); }
uint8_t AnswerAbort() { return ++gLog->queries == gLog->abortAtQuery ? 1 : 0; }

class HostRunThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBufferStore();
    std::memset(&host_, 0, sizeof host_);
    host_.progressProc = LogProgress;
    host_.abortProc = AnswerAbort;
    gPicInfo.filterrecord = &host_;
    gPicInfo.hostrun = true;
    InitParamRecord(&record_);
    AddLongParam(&record_, kKeyAcceptance, 0, 100, 0);
    AddDoubleParam(&record_, kKeyNotchRadius, 1.0f, 16.0f, 0.0f);
    AddDoubleParam(&record_, kKeyProtection, 1.0f, 128.0f, 0.0f);
    params_ = NewHandle(kFilterParamsBytes);
    ASSERT_NE(params_, nullptr);
    float* p = FilterParamsData(params_);
    p[kAcceptance] = 80;
    p[kNotchRadius] = 4;
    p[kLowFrequencyProtection] = 10;
  }
  void TearDown() override {
    gPicInfo.hostrun = false;
    gPicInfo.filterrecord = nullptr;
    gLog = nullptr;
    FlushBuffers();
    DisposeHandle(params_);
  }
  // A run over the picture with `threads`; the picture comes back in `pixels`.
  // With failAt, that allocation of the run fails.
  int32_t Run(int32_t threads, HostLog& log, std::vector<uint8_t>& pixels, int w, int h, int bpp,
              long failAt = 0) {
    ThreadsEnvironment env(std::to_string(threads).c_str());
    gLog = &log;
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("main", uint32_t(w), uint32_t(h), uint32_t(bpp), &id), 0);
    std::memcpy(BufferRecordOf(id).data, pixels.data(), pixels.size());
    FailNthAllocation(failAt);
    const ProgressSink progress = HostProgressSink(&gPicInfo);
    const int32_t status = RemovePatterns(id, params_, EntryRunContext(&progress));
    FailNthAllocation(0);
    std::memcpy(pixels.data(), BufferRecordOf(id).data, pixels.size());
    FreeBuffer(id);
    return status;
  }
  FilterRecord host_{};
  ParamRecord record_{};
  LocalHandle params_ = nullptr;
};

TEST_F(HostRunThreads, ProgressCallsAndResultAreThoseOfOneThread) {
  const std::vector<uint8_t> input = Picture(611, 397, 3, 2, 9);
  HostLog one;
  std::vector<uint8_t> expected = input;
  ASSERT_EQ(Run(1, one, expected, 611, 397, 6), 0);
  ASSERT_GT(one.progress.size(), 100u);
  for (int32_t t : kThreadCounts) {
    HostLog many;
    std::vector<uint8_t> pixels = input;
    ASSERT_EQ(Run(t, many, pixels, 611, 397, 6), 0);
    EXPECT_TRUE(many.progress == one.progress) << t << " threads";
    EXPECT_EQ(many.queries, one.queries) << t << " threads";
    EXPECT_TRUE(pixels == expected) << t << " threads";
  }
}

// Cancels at queries in the analysis pass, in the first filtering transform's row pass and in
// its column pass: the run stops at that query, leaves the picture and frees every block.
TEST_F(HostRunThreads, ACancelDuringAParallelPassStopsThereAndFreesEverything) {
  const std::vector<uint8_t> input = Picture(700, 451, 1, 1, 3);
  HostLog full;
  std::vector<uint8_t> scratch = input;
  ASSERT_EQ(Run(1, full, scratch, 700, 451, 1), 0);
  // One gray channel: the analysis transform, then the forward and inverse filtering ones,
  // with equally many queries each; the row passes come before the column passes.
  ASSERT_EQ(full.queries % 3, 0);
  const int per = full.queries / 3;
  const long baseBlocks = LiveBlocks();
  for (const int at : {per / 4, per + per / 4, per + 3 * per / 4, 3 * per}) {
    for (int32_t t : {1, 3, 16}) {
      SCOPED_TRACE(testing::Message() << "query " << at << ", " << t << " threads");
      HostLog log;
      log.abortAtQuery = at;
      std::vector<uint8_t> pixels = input;
      EXPECT_EQ(Run(t, log, pixels, 700, 451, 1), -128);
      EXPECT_EQ(log.queries, at) << "no query after the cancel";
      EXPECT_EQ(log.progress.size(), size_t(at));
      EXPECT_TRUE(pixels == input);
      EXPECT_EQ(LiveBlocks(), baseBlocks);
      EXPECT_EQ(LiveBufferCount(), 0);
    }
  }
}

// Work memory that fails for any thread's rows or scratch ends the run with -108 before the
// picture (one channel, written once at the end) is touched, as it does with one thread.
// Every allocation of a run on threads is made to fail in turn: the run either ends with
// -108 and the picture untouched, or (where a step has a way that needs less memory) gives
// the result a run without failures gives; every block is freed either way.
TEST_F(HostRunThreads, EveryFailedAllocationWithThreadsEndsTheRunUntouched) {
  gPicInfo.hostrun = false;
  const std::vector<uint8_t> input = Picture(90, 70, 1, 2, 4);
  HostLog log;
  const long baseBlocks = LiveBlocks();
  auto failuresWith = [&](int32_t threads) {
    std::vector<uint8_t> expected = input;
    const long before = AllocationAttempts();
    EXPECT_EQ(Run(threads, log, expected, 90, 70, 2), 0);
    const long allocations = AllocationAttempts() - before;
    int failures = 0;
    for (long k = 1; k <= allocations; ++k) {
      std::vector<uint8_t> pixels = input;
      const int32_t status = Run(threads, log, pixels, 90, 70, 2, k);
      EXPECT_EQ(LiveBlocks(), baseBlocks) << threads << " threads, allocation " << k;
      if (status == 0) {
        EXPECT_TRUE(pixels == expected) << threads << " threads, allocation " << k;
        continue;
      }
      EXPECT_EQ(status, -108) << threads << " threads, allocation " << k;
      EXPECT_TRUE(pixels == input) << threads << " threads, allocation " << k;
      ++failures;
    }
    return failures;
  };
  EXPECT_GT(failuresWith(3), failuresWith(1)) << "the threads' own rows and scratch were among them";
}

}  // namespace

namespace {

// The dialog's tile: bands of rows on threads fill the proxies as one thread does, for
// proxies written in place, and with one written row by row (its shape differs).
TEST(ThreadsGiveTheSameBits, PreviewTile) {
  auto tile = [](int32_t threads, uint32_t bpp, bool oddProxy) {
    ResetBufferStore();
    gDialog = FilterDialogState{};
    FilterDialogState& d = gDialog;
    BufferId image = 0;
    EXPECT_EQ(CreateBuffer("main", 301, 203, bpp, &image), 0);
    const std::vector<uint8_t> pixels = Picture(301, 203, 3, int(bpp / 3), 11);
    std::memcpy(BufferRecordOf(image).data, pixels.data(), pixels.size());
    d.imageId = image;
    d.imageWidth = 301;
    d.imageHeight = 203;
    d.imageBpp = int32_t(bpp);
    d.channels = 3;
    d.previewWidth = 564;
    d.previewHeight = 497;
    d.viewOriginX = 7;
    d.viewOriginY = 3;
    d.tileMarginX = (1024 - 564) / 2;
    d.tileMarginY = (1024 - 497) / 2;
    d.previewOn = true;
    d.rowBytes = 301 * 6 * 4;
    d.extendedRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
    d.conversionRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
    d.complexRow = static_cast<uint8_t*>(AllocateBlock(24576));
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(CreateBuffer("proxy", 1024, c == 2 && oddProxy ? 700 : 1024, 8, &d.proxy[c]), 0);
    EXPECT_EQ(CreateBuffer("PROXY", 564, 497, 3, &d.proxyView), 0);
    const long blocks = LiveBlocks();
    d.threads = threads;
    RunTileStage();
    EXPECT_EQ(LiveBlocks(), blocks) << "the threads' rows are released";
    std::vector<uint8_t> out;
    for (int c = 0; c < 3; ++c) {
      const BufferRecord& r = BufferRecordOf(d.proxy[c]);
      out.insert(out.end(), r.data, r.data + size_t(r.width) * r.height * 8);
    }
    for (uint8_t* p : {d.extendedRow, d.conversionRow, d.complexRow}) ReleaseBlock(p);
    gDialog = FilterDialogState{};
    FlushBuffers();
    return out;
  };
  for (bool oddProxy : {false, true})
    for (uint32_t bpp : {3u, 6u}) {
      const std::vector<uint8_t> one = tile(1, bpp, oddProxy);
      for (int32_t t : kThreadCounts)
        EXPECT_TRUE(tile(t, bpp, oddProxy) == one) << bpp << " bytes per pixel, " << t << " threads";
    }
}

}  // namespace
