// Two-dimensional transforms: centred spectra, agreement with FFTW, round trips, progress
// and cancellation, and failure without side effects.
#include "fft/transform2d.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/host_progress.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "platform/thread_pool.h"

namespace {

using cfloat = std::complex<float>;

// A sample in [0, 255) that depends only on its place, so big buffers need no copy to compare.
float Sample(uint32_t x, uint32_t y, uint32_t salt) {
  // Unsigned products wrap by definition, so the hash is the same everywhere. The low 16 bits
  // times 255/65536 fit a float exactly, with a maximum just under 255.
  uint32_t v = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return float(v % 65536u) * (255.0f / 65536.0f);
}

// Every test starts with a reset store, and teardown withdraws an armed allocation failure before
// flushing, even after a failed ASSERT.
class Transform2DTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBufferStore(); }
  void TearDown() override {
    FailNthAllocation(0);
    FlushBuffers();
  }

  BufferId Make(uint32_t w, uint32_t h) {
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("FFTbuf", w, h, 8, &id), 0);
    return id;
  }
  static cfloat* Pixels(BufferId id) { return reinterpret_cast<cfloat*>(BufferRecordOf(id).data); }
  // The imaginary part hashes the exchanged coordinates with another salt, so it is not a copy of
  // the real part. The same salt always gives the same contents, which lets tests fill two buffers
  // alike.
  static void FillRandom(BufferId id, uint32_t salt, bool complexValues = false) {
    const BufferRecord& r = BufferRecordOf(id);
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x)
        Pixels(id)[y * r.width + x] = {Sample(x, y, salt), complexValues ? Sample(y, x, salt + 7) : 0.0f};
  }
};

// Runs without reporting and without a run context, so the three progress numbers are left at
// zero.
int32_t Forward(BufferId id, bool highPrecision) {
  return ForwardTransform2D(id, false, highPrecision, nullptr, 0, 0, 0);
}
int32_t Inverse(BufferId id, bool highPrecision) {
  return InverseTransform2D(id, false, highPrecision, nullptr, 0, 0, 0);
}

// ---- spectra known in closed form ----

struct KnownCase {
  const char* name;
  uint32_t side;
  bool highPrecision;
};

class KnownSpectrumTest : public Transform2DTest, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(KnownSpectrumTest, ImpulsesAndConstant) {
  const auto [name, n, hp] = GetParam();
  const BufferId id = Make(n, n);
  // The first impulse sets a single pixel and relies on a new buffer being zero. The pointer is
  // kept for all three checks, since the transforms leave their result in the same storage.
  cfloat* px = Pixels(id);

  // Impulse at the origin: flat spectrum of ones.
  px[0] = 1.0f;
  ASSERT_EQ(Forward(id, hp), 0);
  for (uint32_t i = 0; i < n * n; ++i) ASSERT_LT(std::abs(px[i] - cfloat(1.0f)), 1e-6f) << name << " at " << i;

  // Impulse at the centre: (-1)^(x+y).
  ASSERT_EQ(ClearBuffer(id), 0);
  px[(n / 2) * n + n / 2] = 1.0f;
  ASSERT_EQ(Forward(id, hp), 0);
  // Moving the impulse by n/2 multiplies coefficient u by (-1)^u. Centring shifts the index by
  // n/2, which is even for sides 8 and 256, so the sign can be read straight from x + y.
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x)
      ASSERT_LT(std::abs(px[y * n + x] - cfloat((x + y) % 2 ? -1.0f : 1.0f)), 1e-6f) << x << "," << y;

  // Constant c: w·h·c at the centre, nothing elsewhere.
  const float c = 3.25f;
  for (uint32_t i = 0; i < n * n; ++i) px[i] = c;
  ASSERT_EQ(Forward(id, hp), 0);
  // For side 8 this is 64 * 3.25 = 208. The tolerance scales with it, because rounding errors grow
  // with the sum.
  const float dc = float(n) * float(n) * c;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const cfloat expected = (x == n / 2 && y == n / 2) ? cfloat(dc) : cfloat(0.0f);
      ASSERT_LT(std::abs(px[y * n + x] - expected), 1e-6f * dc) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, KnownSpectrumTest,
                         ::testing::Values(KnownCase{"float8", 8, false}, KnownCase{"double8", 8, true},
                                           KnownCase{"float256", 256, false},
                                           KnownCase{"double256", 256, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- agreement with FFTW ----

struct FftwCase {
  uint32_t w, h;
  bool highPrecision;
  bool complexInput;
  double tolerance;  // RMS error relative to the RMS coefficient
};

class FftwAgreementTest : public Transform2DTest, public ::testing::WithParamInterface<FftwCase> {};

// Compares against a double precision reference computed from the same input, copied out before
// the transform overwrites the buffer.
TEST_P(FftwAgreementTest, ForwardMatchesShiftedFftw) {
  const FftwCase c = GetParam();
  const BufferId id = Make(c.w, c.h);
  FillRandom(id, 11, c.complexInput);
  const std::size_t count = std::size_t(c.w) * c.h;
  for (std::size_t i = 0; i < count; ++i) Pixels(id)[i] -= cfloat(127.5f);  // no dominant DC term

  fftw_complex* ref = fftw_alloc_complex(count);
  for (std::size_t i = 0; i < count; ++i) {
    ref[i][0] = Pixels(id)[i].real();
    ref[i][1] = Pixels(id)[i].imag();
  }
  // FFTW takes the slowest dimension first, so height precedes width. FFTW_ESTIMATE plans without
  // touching the arrays; a measuring plan would destroy the input already stored in ref.
  fftw_plan plan = fftw_plan_dft_2d(int(c.h), int(c.w), ref, ref, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);

  ASSERT_EQ(Forward(id, c.highPrecision), 0);
  double norm = 0.0, error = 0.0;
  for (uint32_t v = 0; v < c.h; ++v)
    for (uint32_t u = 0; u < c.w; ++u) {
      const std::complex<double> want(ref[v * c.w + u][0], ref[v * c.w + u][1]);
      // FFTW puts frequency zero at index 0, the tested transform at the centre. With w = 1024, u
      // = 0 is found at column 512 and u = 600 wraps to column 88.
      const cfloat got = Pixels(id)[((v + c.h / 2) % c.h) * c.w + (u + c.w / 2) % c.w];
      norm += std::norm(want);
      error += std::norm(std::complex<double>(got) - want);
    }
  fftw_free(ref);
  // Both sums run over the same coefficients, so their ratio already is the relative mean square
  // and needs no division by the count.
  EXPECT_LT(std::sqrt(error / norm), c.tolerance);
}

// The high precision bound of 8e-8 is below the float epsilon of about 1.2e-7, leaving room for
// little more than the final rounding to float.
INSTANTIATE_TEST_SUITE_P(Shapes, FftwAgreementTest,
                         ::testing::Values(FftwCase{1024, 1024, false, false, 6e-7},
                                           FftwCase{1024, 1024, true, false, 8e-8},
                                           FftwCase{512, 512, false, true, 6e-7},
                                           FftwCase{64, 256, false, true, 6e-7},
                                           FftwCase{256, 8, true, true, 8e-8},
                                           // the longest lines, of the largest images, both ways
                                           FftwCase{16384, 8, false, true, 6e-7},
                                           FftwCase{8, 16384, true, true, 8e-8}));

TEST_F(Transform2DTest, PrecisionsAgree) {
  const BufferId a = Make(1024, 1024), b = Make(1024, 1024);
  FillRandom(a, 5);
  FillRandom(b, 5);
  ASSERT_EQ(Forward(a, false), 0);
  ASSERT_EQ(Forward(b, true), 0);
  // The samples are not centred here, so the middle coefficient is by far the largest, about 127.5
  // * 1024 * 1024. All differences are measured against it.
  const float dc = std::abs(Pixels(b)[512 * 1024 + 512]);
  for (std::size_t i = 0; i < 1024 * 1024; ++i)
    ASSERT_LT(std::abs(Pixels(a)[i] - Pixels(b)[i]), 2e-6f * dc) << i;
}

// ---- round trips ----

struct RoundTripCase {
  uint32_t side;
  bool highPrecision;
};

class RoundTripTest : public Transform2DTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Comparing with the plain samples also proves that the pair scales back to one, with no factor of
// n * n left over. Subtracting the real sample from a complex pixel makes any leftover imaginary
// part count as error too.
TEST_P(RoundTripTest, InverseRestoresImage) {
  const auto [n, hp] = GetParam();
  const BufferId id = Make(n, n);
  FillRandom(id, 3);
  ASSERT_EQ(Forward(id, hp), 0);
  ASSERT_EQ(Inverse(id, hp), 0);
  const cfloat* px = Pixels(id);
  float worst = 0.0f;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) worst = std::max(worst, std::abs(px[std::size_t(y) * n + x] - Sample(x, y, 3)));
  EXPECT_LT(worst, hp ? 1e-4f : 1e-3f) << "side " << n;
}

INSTANTIATE_TEST_SUITE_P(Sides, RoundTripTest,
                         ::testing::Values(RoundTripCase{1024, false}, RoundTripCase{2048, false},
                                           RoundTripCase{4096, false}, RoundTripCase{8192, false},
                                           RoundTripCase{1024, true}));

// ---- progress and cancellation ----

struct Call {
  bool progress;  // false: an abort query
  int32_t done, total;
  // Abort queries are stored with zero for both numbers, so the defaulted comparison works for
  // either kind of call.
  bool operator==(const Call&) const = default;
};
// The host callbacks take no context pointer, so the log and the switches are globals, which SetUp
// must reset for each test.
std::vector<Call> gCalls;
int gAbortAtQuery = 0;     // answer true to this abort query (1 = the first), 0 for never
bool gDropHostRun = false;  // progressProc ends the host run

void RecordProgress(int32_t done, int32_t total) {
  gCalls.push_back({true, done, total});
  // Takes effect between a progress report and the abort query that would normally follow it.
  if (gDropHostRun) gPicInfo.hostrun = false;
}
// The query is logged before counting, so the first one counts as 1. Only the query with exactly
// that number is answered true.
uint8_t RecordAbort() {
  gCalls.push_back({false, 0, 0});
  int queries = 0;
  for (const Call& c : gCalls) queries += c.progress ? 0 : 1;
  return gAbortAtQuery != 0 && queries == gAbortAtQuery;
}

// Plays the host: gPicInfo points at a record whose callbacks write to gCalls. The transforms
// reach them through sink_, which is handed over in run_.
class ProgressTest : public Transform2DTest {
 protected:
  void SetUp() override {
    Transform2DTest::SetUp();
    gCalls.clear();
    gAbortAtQuery = 0;
    gDropHostRun = false;
    record_ = FilterRecord{};
    record_.progressProc = RecordProgress;
    record_.abortProc = RecordAbort;
    gPicInfo.hostrun = true;
    gPicInfo.filterrecord = &record_;
  }
  void TearDown() override {
    gPicInfo.hostrun = false;
    // gPicInfo outlives the fixture, so it must not keep pointing at record_.
    gPicInfo.filterrecord = nullptr;
    Transform2DTest::TearDown();
  }
  FilterRecord record_{};
  // The host's callbacks behind the transforms' progress sink, as a host run has them.
  const ProgressSink sink_ = HostProgressSink(&gPicInfo);
  const RunContext run_{1, &sink_};
};

// The calls a run over the given phases makes: counters 0 … count-1 with bits 0, 4, 8 set.
struct PhaseSpan {
  // Each of the five phases gets an equal share of the range; D is the step count its counter is
  // divided by, and count is how many counters it runs through.
  int32_t phase, D, count;
};
std::vector<Call> ExpectedCalls(std::initializer_list<PhaseSpan> phases, int32_t a, int32_t b, int32_t S) {
  std::vector<Call> calls;
  // The first matching counter is 1 + 16 + 256 = 273, followed by 275. Each match yields a report
  // and then an abort query. The product is formed before the one integer division, so the result
  // is rounded down only once.
  for (const PhaseSpan& p : phases)
    for (int32_t k = 0; k < p.count; ++k)
      if ((k & 0x111) == 0x111) {
        const int32_t done = 100 * S + 4 * (100 * a + 100 * (b - a) * (p.phase * p.D + k) / (5 * p.D));
        calls.push_back({true, done, 600 * S});
        calls.push_back({false, 0, 0});
      }
  return calls;
}

TEST_F(ProgressTest, ForwardPollsRowsOnlyAtTheirCounters) {
  const BufferId id = Make(1024, 1024);
  ASSERT_EQ(ForwardTransform2D(id, true, false, &run_, 20, 60, 3), 0);
  // Rows 273, 275, …, 287, 305, … of both row passes and of the swap; the transposes (32 tile
  // rows, step count 513) never reach a counter with those bits.
  const auto expected = ExpectedCalls({{0, 1024, 1024}, {2, 1024, 1024}, {4, 512, 512}}, 20, 60, 3);
  // The two row passes poll 128 times each and the swap 64 times, so this compares 640 calls in
  // order.
  EXPECT_EQ(gCalls, expected);
  // Row 273 of phase 0: 300 + 4·(2000 + ⌊4000·273 / 5120⌋) = 300 + 4·2213.
  ASSERT_GE(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0], (Call{true, 9152, 1800}));
  // Row 511 of the swap (phase 4, D = 512): ⌊4000·2559 / 2560⌋ = 3998.
  EXPECT_EQ(gCalls[gCalls.size() - 2], (Call{true, 300 + 4 * (2000 + 3998), 1800}));
}

TEST_F(ProgressTest, InversePollsSwapFirstThenRows) {
  const BufferId id = Make(1024, 1024);
  ASSERT_EQ(InverseTransform2D(id, true, true, &run_, 0, 100, 1), 0);
  // The swap comes first here, so its 512 steps are phase 0 and the row passes are phases 1 and 3.
  // Phases 2 and 4 make no calls.
  EXPECT_EQ(gCalls, ExpectedCalls({{0, 512, 512}, {1, 1024, 1024}, {3, 1024, 1024}}, 0, 100, 1));
  // Swap row 273 of phase 0: 100 + 4·⌊10000·273 / 2560⌋.
  EXPECT_EQ(gCalls[0], (Call{true, 100 + 4 * 1066, 600}));
}

// Each of the three conditions is enough to silence the callbacks: reporting switched off, no run
// context, or a host run that has ended although the sink is still in place.
TEST_F(ProgressTest, NoCallbacksWithoutReportingOrOutsideHostRun) {
  const BufferId id = Make(1024, 1024);
  ASSERT_EQ(ForwardTransform2D(id, false, false, &run_, 0, 100, 1), 0);
  ASSERT_EQ(ForwardTransform2D(id, false, false, nullptr, 0, 100, 1), 0);
  gPicInfo.hostrun = false;
  ASSERT_EQ(ForwardTransform2D(id, true, false, &run_, 0, 100, 1), 0);
  ASSERT_EQ(InverseTransform2D(id, true, true, &run_, 0, 100, 1), 0);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(ProgressTest, AbortQueryOnlyWhileHostRunLasts) {
  const BufferId id = Make(1024, 1024);
  gDropHostRun = true;
  // The first report ends the host run, so neither its abort query nor a later report may follow.
  // The transform itself still finishes with 0.
  ASSERT_EQ(ForwardTransform2D(id, true, false, &run_, 0, 100, 1), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(gCalls[0].progress);
}

TEST_F(ProgressTest, StandaloneSwapPollsAsItsPhase) {
  const BufferId id = Make(1024, 1024);
  // Carries the sink with the same range and scale that the full transforms take as arguments, so
  // ExpectedCalls applies to a single step as well.
  const TransformProgress progress{&sink_, 0, 100, 1};
  ASSERT_EQ(SwapQuadrants(id, 0, &progress), 0);
  ASSERT_EQ(TransposeBuffer(id, 1, &progress), 0);  // 32 tile rows: no counter reaches 273
  EXPECT_EQ(gCalls, ExpectedCalls({{0, 512, 512}}, 0, 100, 1));
  // RecordAbort counts the queries in the log. Without clearing, the 64 from the first swap would
  // remain and the next query would be number 65, never 1.
  gCalls.clear();
  gAbortAtQuery = 1;
  EXPECT_EQ(SwapQuadrants(id, 4, &progress), -128);
  EXPECT_EQ(gCalls.size(), 2u);
}

struct AbortCase {
  bool forward, highPrecision;
  int abortAt;  // abort query answered true
};

class AbortTest : public ProgressTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, CancelsAndFreesWorkMemory) {
  const AbortCase c = GetParam();
  const BufferId id = Make(1024, 1024);
  FillRandom(id, 1);
  // Taken after the buffer exists, so only work memory of the transform can make a difference.
  const long live = LiveBlocks();
  gAbortAtQuery = c.abortAt;
  const int32_t status = c.forward ? ForwardTransform2D(id, true, c.highPrecision, &run_, 0, 100, 1)
                                   : InverseTransform2D(id, true, c.highPrecision, &run_, 0, 100, 1);
  EXPECT_EQ(status, -128);
  EXPECT_EQ(LiveBlocks(), live);
  // Each query is preceded by one report, so stopping at query 130 leaves 260 entries.
  EXPECT_EQ(gCalls.size(), std::size_t(2 * c.abortAt));  // nothing after the abort answer
}

// A row pass of 1024 rows polls 128 times, a swap of 512 rows 64 times: forward queries 1, 130
// and 260 fall in phases 0, 2 and 4, inverse queries 1, 100 and 200 in phases 0, 1 and 3.
INSTANTIATE_TEST_SUITE_P(Queries, AbortTest,
                         ::testing::Values(AbortCase{true, false, 1}, AbortCase{true, true, 1},
                                           AbortCase{false, false, 1}, AbortCase{true, false, 130},
                                           AbortCase{true, true, 260}, AbortCase{false, true, 100},
                                           AbortCase{false, false, 200}));

// ---- failure without side effects ----

struct MemoryCase {
  bool forward, highPrecision;
  uint32_t w, h;
};

class OutOfMemoryTest : public Transform2DTest, public ::testing::WithParamInterface<MemoryCase> {};

// Fails allocation 1, then 2, and so on until a run gets through because it makes fewer than k
// allocations. Each failed run must leave the input intact, which also gives the next round the
// same start.
TEST_P(OutOfMemoryTest, EachFailedAllocationLeavesBufferUntouched) {
  const MemoryCase c = GetParam();
  const BufferId id = Make(c.w, c.h);
  FillRandom(id, 9, true);
  const std::size_t bytes = std::size_t(c.w) * c.h * 8;
  std::vector<uint8_t> before(BufferRecordOf(id).data, BufferRecordOf(id).data + bytes);
  int failures = 0;
  for (long k = 1;; ++k) {
    const long live = LiveBlocks();
    FailNthAllocation(k);
    const int32_t status = c.forward ? Forward(id, c.highPrecision) : Inverse(id, c.highPrecision);
    // In the round that succeeds the k-th allocation never came, so the armed failure has to be
    // withdrawn.
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live) << "allocation " << k;
    // A successful run has overwritten the buffer, so the comparison below applies to failed runs
    // only.
    if (status == 0) break;
    ASSERT_EQ(status, -108) << "allocation " << k;
    ASSERT_EQ(std::memcmp(before.data(), BufferRecordOf(id).data, bytes), 0) << "allocation " << k;
    ++failures;
    // Keeps the loop finite if the transform never succeeds.
    ASSERT_LT(k, 16);
  }
  // At least two rounds must have failed, otherwise the loop would have tested little or nothing.
  EXPECT_GE(failures, 2);
}

// The 64 by 128 buffer covers a shape that TransposeBuffer refuses on its own.
INSTANTIATE_TEST_SUITE_P(Paths, OutOfMemoryTest,
                         ::testing::Values(MemoryCase{true, false, 256, 256}, MemoryCase{false, false, 256, 256},
                                           MemoryCase{true, true, 256, 256}, MemoryCase{false, true, 256, 256},
                                           MemoryCase{true, false, 64, 128}));

// ---- the column sink of the forward transform ----

// What the sink saw: each column's values and how often it came.
struct SeenColumns {
  uint32_t h;
  std::vector<cfloat> values;  // column-major, h per column
  std::vector<int> visits;
  bool misplaced = false;
};

// Writes only the slots of the columns it is given, so blocks arriving from different threads
// touch different elements as long as no column comes twice.
void RecordColumns(void* context, uint32_t x0, uint32_t count, const float* lines, std::size_t lineStride) {
  auto& seen = *static_cast<SeenColumns*>(context);
  // Columns come in blocks of 16, or in a single block of 8 when the image is only 8 wide.
  const uint32_t block = seen.visits.size() >= 16 ? 16 : 8;
  // Checked before anything is stored, since a wrong position would index past the vectors. The
  // flag is read after the transform.
  if (count != block || x0 % count != 0 || x0 + count > seen.visits.size()) {
    seen.misplaced = true;
    return;
  }
  for (uint32_t j = 0; j < count; ++j) {
    ++seen.visits[x0 + j];
    // lineStride counts floats, and real and imaginary parts alternate within a line. With h = 32,
    // x0 = 16, j = 3 and y = 5 the value goes to slot 19 * 32 + 5 = 613.
    for (uint32_t y = 0; y < seen.h; ++y)
      seen.values[size_t(x0 + j) * seen.h + y] = {lines[j * lineStride + 2 * y], lines[j * lineStride + 2 * y + 1]};
  }
}

// Every column reaches the sink once, holding bit for bit what the plain forward transform
// gives, for one thread and several; the buffer receives the same, unless the sink takes the
// columns only, when it keeps what the row pass made of it.
TEST_F(Transform2DTest, ColumnSinkSeesEveryFinishedColumnOnce) {
  struct Case {
    uint32_t w, h;
    bool highPrecision;
    int32_t threads;
    bool columnsOnly;
  };
  // The cases mix both precisions, one and several threads, and the narrow width of 8 that uses
  // the smaller block.
  for (const Case c : {Case{64, 32, true, 1, false}, Case{256, 128, false, 1, false}, Case{256, 256, true, 3, false},
                       Case{1024, 64, false, 16, false}, Case{64, 32, true, 1, true}, Case{8, 16, false, 1, true},
                       Case{512, 256, true, 16, true}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " high " << c.highPrecision << " threads "
                                      << c.threads << " columns only " << c.columnsOnly);
    const RunContext run{c.threads};
    const BufferId plain = Make(c.w, c.h), seen = Make(c.w, c.h);
    FillRandom(plain, 3, true);
    FillRandom(seen, 3, true);
    ASSERT_EQ(Forward(plain, c.highPrecision), 0);
    SeenColumns record{c.h, std::vector<cfloat>(size_t(c.w) * c.h), std::vector<int>(c.w, 0)};
    const ColumnBlockSink sink{RecordColumns, &record, c.columnsOnly};
    ASSERT_EQ(ForwardTransform2DSeeingColumns(seen, false, c.highPrecision, &run, 0, 0, 0, &sink), 0);
    EXPECT_FALSE(record.misplaced);
    // Works in both directions: with columnsOnly the buffer must differ from the plain result,
    // which shows that the finished columns were not written back.
    EXPECT_EQ(std::memcmp(Pixels(plain), Pixels(seen), size_t(c.w) * c.h * 8) == 0, !c.columnsOnly);
    for (uint32_t x = 0; x < c.w; ++x) {
      ASSERT_EQ(record.visits[x], 1) << "column " << x;
      for (uint32_t y = 0; y < c.h; ++y) {
        // The buffer is stored by rows and the record by columns, so the two indices are
        // transposed.
        const cfloat v = Pixels(plain)[size_t(y) * c.w + x], s = record.values[size_t(x) * c.h + y];
        // Comparing bits is stricter than ==, which would accept zeros of different sign.
        ASSERT_EQ(std::memcmp(&v, &s, sizeof v), 0) << "column " << x << " row " << y;
      }
    }
    FreeBuffer(plain);
    FreeBuffer(seen);
  }
}

TEST_F(Transform2DTest, UnsupportedShapesAreRefusedUntouched) {
  struct Shape {
    uint32_t w, h, bpp;
  };
  // In order: sides that are no power of two, sides below the smallest accepted 8, a width above
  // the largest accepted 16384, and pixels of 4 bytes instead of a complex float's 8.
  for (const Shape s : {Shape{96, 96, 8}, Shape{4, 4, 8}, Shape{32768, 8, 8}, Shape{64, 64, 4}}) {
    BufferId id = 0;
    ASSERT_EQ(CreateBuffer("odd", s.w, s.h, s.bpp, &id), 0);
    BufferRecordOf(id).data[0] = 42;
    EXPECT_EQ(Forward(id, false), -50) << s.w << "x" << s.h << "x" << s.bpp;
    EXPECT_EQ(Inverse(id, true), -50) << s.w << "x" << s.h << "x" << s.bpp;
    EXPECT_EQ(BufferRecordOf(id).data[0], 42);
    FreeBuffer(id);
  }
  EXPECT_EQ(Forward(0, false), -50);
  EXPECT_EQ(Forward(2048, false), -50);
}

// ---- the quadrant swap and the transpose on their own ----

TEST_F(Transform2DTest, SwapQuadrantsAndTransposeMovePixels) {
  // Side 96 is refused by the full transforms but accepted by these two steps, which need no power
  // of two.
  for (const uint32_t n : {32u, 96u, 128u}) {
    const BufferId id = Make(n, n);
    FillRandom(id, 2, true);
    std::vector<cfloat> start(Pixels(id), Pixels(id) + n * n);

    ASSERT_EQ(SwapQuadrants(id), 0);
    // Each pixel moves by half a side in both directions, wrapping around: for n = 32 the one at x
    // = 3, y = 20 lands at x = 19, y = 4.
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x)
        ASSERT_EQ(Pixels(id)[((y + n / 2) % n) * n + (x + n / 2) % n], start[y * n + x]) << n;
    // Two moves of n/2 add up to n, so a second swap restores the image. The transpose check below
    // relies on that, as it compares with start again.
    ASSERT_EQ(SwapQuadrants(id), 0);
    ASSERT_EQ(std::memcmp(Pixels(id), start.data(), n * n * 8), 0);

    const long live = LiveBlocks();
    ASSERT_EQ(TransposeBuffer(id), 0);
    EXPECT_EQ(LiveBlocks(), live);
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) ASSERT_EQ(Pixels(id)[x * n + y], start[y * n + x]) << n;
    FreeBuffer(id);
  }
  // The transpose works in place and needs a square, while the swap only exchanges quadrants and
  // takes any of the tested shapes.
  const BufferId wide = Make(64, 32);
  EXPECT_EQ(TransposeBuffer(wide), -50);
  EXPECT_EQ(SwapQuadrants(wide), 0);
}

}  // namespace
