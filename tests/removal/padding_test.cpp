#include "removal/padding.h"

#include "platform/ordered_sum.h"
#include "removal/separable_blur.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "platform/memory.h"
#include "platform/thread_pool.h"

namespace {

class Padding : public ::testing::Test {
 protected:
  void SetUp() override { ResetBufferStore(); }
  void TearDown() override {
    FailNthAllocation(0);
    UseBaselineBlurKernels(false);
    FlushBuffers();
  }
  BufferId Make(const char* label, int w, int h, int bpp) {
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer(label, w, h, bpp, &id), 0);
    return id;
  }
};

float* Floats(BufferId id) { return reinterpret_cast<float*>(BufferRecordOf(id).data); }

// A transform buffer loaded the way the removal run loads a channel: the image in the corner,
// copies of its last row below it and zeros to its right.
void LoadInto(BufferId id, const std::vector<float>& image, int w, int h, int n) {
  float* t = Floats(id);
  std::fill_n(t, size_t(n) * n * 2, 0.0f);
  for (int y = 0; y < n && h > 0; ++y)
    for (int x = 0; x < w; ++x)
      t[(size_t(y) * n + x) * 2] = image[size_t(std::min(y, h - 1)) * w + x];
}

BufferId LoadTransform(const std::vector<float>& image, int w, int h, int n) {
  BufferId id = 0;
  if (CreateBuffer("FFTbuf", n, n, 8, &id) != 0) return 0;
  LoadInto(id, image, w, h, n);
  return id;
}

std::vector<float> Smooth(int w, int h) {
  std::vector<float> img(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[size_t(y) * w + x] = 2000.0f + 28000.0f * x / w + 3000.0f * std::sin(y * 0.05f);
  return img;
}

TEST_F(Padding, ImageStaysBitForBitAndImaginaryPartsAreZero) {
  struct Case {
    int n, w, h;
  };
  std::mt19937 rng(3);
  for (const Case& c : {Case{1024, 774, 774}, Case{1024, 723, 500}, Case{1024, 1, 1},
                        Case{1024, 500, 1023}, Case{512, 512, 100}}) {
    SCOPED_TRACE(c.w);
    std::vector<float> img(size_t(c.w) * c.h);
    for (float& v : img) v = float(rng() % 256) * 128.50197f;
    const BufferId id = LoadTransform(img, c.w, c.h, c.n);
    ASSERT_EQ(PadForTransform(id, c.n - c.w, c.n - c.h), 0);
    const float* t = Floats(id);
    for (int y = 0; y < c.n; ++y)
      for (int x = 0; x < c.n; ++x) {
        const float re = t[(size_t(y) * c.n + x) * 2], im = t[(size_t(y) * c.n + x) * 2 + 1];
        ASSERT_EQ(im, 0.0f);
        ASSERT_TRUE(std::isfinite(re));
        if (x < c.w && y < c.h) {
          ASSERT_EQ(std::memcmp(&re, &img[size_t(y) * c.w + x], sizeof re), 0) << x << "," << y;
        }
      }
    FreeBuffer(id);
  }
}

TEST_F(Padding, BorderStartsFromTheMeanOfTheWholeLoadedBuffer) {
  // A flat image: the loaded mean counts the zero columns, so it is 300/1024 of the image level.
  const int n = 1024, w = 300, h = 300;
  const std::vector<float> img(size_t(w) * h, 20000.0f);
  const BufferId id = LoadTransform(img, w, h, n);
  ASSERT_EQ(PadForTransform(id, n - w, n - h), 0);
  const float mean = float(20000.0 * w / n);
  const float far = Floats(id)[(size_t(662) * n + 662) * 2];  // farthest from the image
  EXPECT_NEAR(far, mean, 1e-3f * mean);
}

// Energy on the spectrum's two axes (zero frequency excluded), where seams put their lines.
double AxisEnergy(BufferId id, int n) {
  auto* data = reinterpret_cast<fftwf_complex*>(BufferRecordOf(id).data);
  std::vector<fftwf_complex> spectrum(size_t(n) * n);
  fftwf_plan plan = fftwf_plan_dft_2d(n, n, data, spectrum.data(), FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  double energy = 0;
  for (int k = 1; k < n; ++k)
    for (const float* c : {spectrum[k], spectrum[size_t(k) * n]})
      energy += double(c[0]) * c[0] + double(c[1]) * c[1];
  return energy;
}

TEST_F(Padding, SurfaceJoinsOppositeEdgesSmoothly) {
  struct Case {
    int n, w, h;
  };
  for (const Case& c : {Case{1024, 774, 700}, Case{1024, 501, 773}, Case{2048, 1748, 1200}}) {
    SCOPED_TRACE(c.w);
    const std::vector<float> img = Smooth(c.w, c.h);
    const BufferId id = LoadTransform(img, c.w, c.h, c.n);
    const double loadedAxes = AxisEnergy(id, c.n);
    ASSERT_EQ(PadForTransform(id, c.n - c.w, c.n - c.h), 0);
    const float* t = Floats(id);
    auto at = [&](int x, int y) { return double(t[(size_t(y % c.n) * c.n + x % c.n) * 2]); };

    // The image's right edge against its left edge: the step a plain repetition would make.
    double hard = 0, right = 0, left = 0;
    for (int y = 0; y < c.h; ++y) {
      hard += std::fabs(at(c.w - 1, y) - at(0, y));
      right += std::fabs(at(c.w - 1, y) - at(c.w, y));
      left += std::fabs(at(c.n - 1, y) - at(0, y));
    }
    EXPECT_LT(right, 0.3 * hard);
    EXPECT_LT(left, 0.3 * hard);
    // Away from the image's edges the surface runs without steps.
    auto away = [&](int x, int y) {
      return (x >= c.w + 3 && x < c.n - 4) || (y >= c.h + 3 && y < c.n - 4);
    };
    double inside = 0;
    for (int y = 0; y < c.n; ++y)
      for (int x = 0; x < c.n; ++x)
        if (away(x, y))
          inside = std::max(
              {inside, std::fabs(at(x, y) - at(x + 1, y)), std::fabs(at(x, y) - at(x, y + 1))});
    EXPECT_LT(inside, 0.08 * hard / c.h);
    // The lines through the zero frequency lose most of their energy.
    EXPECT_LT(AxisEnergy(id, c.n), 0.5 * loadedAxes);
    FreeBuffer(id);
  }
}

// The whole padding recomputed in double precision by numpy, from the same loaded buffer.
constexpr const char* kNumpyPadding = R"(
import sys
import numpy as np
n, w, h = (int(v) for v in sys.argv[3:6])
re = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, n, 2)[:, :, 0].astype(np.float64)
mean = float(np.float32(re.sum() / (n * n)))
hx, hy = (n - w) // 2, (n - h) // 2
canvas = np.full((n, n), mean)
def paste(c): c[hy:hy + h, hx:hx + w] = re[:h, :w]
def blur(c, s):
    r = int(s + 0.999); k = np.arange(2 * r + 1); wt = np.exp(-((k - r) ** 2) / (s * s)); wt /= wt.sum()
    e = np.pad(c, ((0, 0), (r, r)), mode='edge'); c = sum(wt[i] * e[:, i:i + n] for i in range(2 * r + 1))
    e = np.pad(c, ((r, r), (0, 0)), mode='edge'); return sum(wt[i] * e[i:i + n, :] for i in range(2 * r + 1))
paste(canvas)
for s in (20.0, 5.0, 1.0):
    canvas = blur(canvas, s); paste(canvas)
np.roll(np.roll(canvas, -hx, axis=1), -hy, axis=0).astype(np.float64).tofile(sys.argv[2])
)";

TEST_F(Padding, MatchesNumpyReference) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "no numpy";
  const int n = 512, w = 333, h = 270;
  std::vector<float> img = Smooth(w, h);
  for (size_t i = 0; i < img.size(); ++i)
    img[i] += float((i * 7919) % 613);  // texture up to the edges
  const BufferId id = LoadTransform(img, w, h, n);
  const std::string dir = QUELLIX_BINARY_DIR;
  const std::string in = dir + "/padding_ref_in.bin", out = dir + "/padding_ref_out.bin",
                    script = dir + "/padding_ref.py";
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(Floats(id), sizeof(float), size_t(n) * n * 2, f);
  std::fclose(f);
  f = std::fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(kNumpyPadding, f);
  std::fclose(f);
  const std::string command = "/usr/bin/python3 " + script + " " + in + " " + out + " " +
                              std::to_string(n) + " " + std::to_string(w) + " " + std::to_string(h);
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<double> ref(size_t(n) * n);
  f = std::fopen(out.c_str(), "rb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fread(ref.data(), sizeof(double), ref.size(), f), ref.size());
  std::fclose(f);

  ASSERT_EQ(PadForTransform(id, n - w, n - h), 0);
  const float* t = Floats(id);
  for (size_t i = 0; i < ref.size(); ++i)
    ASSERT_NEAR(t[2 * i], ref[i], 0.05) << i % n << "," << i / n;
  for (const std::string& path : {in, out, script}) std::remove(path.c_str());
}

// The padding as prescribed, on a full canvas with the public blur and a paste after each blur;
// the canvas before the final shift.
BufferId PlainCanvas(const float* loaded, int n, int w, int h) {
  double sum = 0;
  for (size_t i = 0; i < size_t(n) * n; ++i) sum += loaded[2 * i];
  const float mean = float(sum / (double(n) * n));
  const int hx = (n - w) / 2, hy = (n - h) / 2;
  BufferId id = 0;
  EXPECT_EQ(CreateBuffer("plain canvas", n, n, 4, &id), 0);
  float* canvas = Floats(id);
  std::fill_n(canvas, size_t(n) * n, mean);
  auto paste = [&] {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        canvas[size_t(y + hy) * n + x + hx] = loaded[(size_t(y) * n + x) * 2];
  };
  paste();
  for (float sigma : {20.0f, 5.0f, 1.0f}) {
    EXPECT_EQ(BlurFloatBuffer(id, sigma), 0);
    paste();
  }
  return id;
}

std::vector<float> PlainPadding(const float* loaded, int n, int w, int h) {
  const BufferId id = PlainCanvas(loaded, n, w, h);
  const float* canvas = Floats(id);
  const int hx = (n - w) / 2, hy = (n - h) / 2;
  std::vector<float> out(size_t(n) * n * 2);
  for (int r = 0; r < n; ++r)
    for (int j = 0; j < n; ++j)
      out[(size_t((r + n - hy) % n) * n + j) * 2] = canvas[size_t(r) * n + (j + hx) % n];
  FreeBuffer(id);
  return out;
}

// Pads the loaded transform buffer and compares it bit for bit with the plain steps.
testing::AssertionResult PadsAsThePlainSteps(BufferId transform, int n, int w, int h, int32_t threads = 1) {
  const BufferId id = PlainCanvas(Floats(transform), n, w, h);
  const int32_t status = PadForTransform(transform, n - w, n - h, threads);
  const float* canvas = Floats(id);
  const float* t = Floats(transform);
  const int hx = (n - w) / 2, hy = (n - h) / 2;
  testing::AssertionResult result = testing::AssertionSuccess();
  if (status != 0) result = testing::AssertionFailure() << "status " << status;
  for (int y = 0; y < n && result; ++y) {
    const float* want = canvas + size_t((y + hy) % n) * n;
    const float* got = t + size_t(y) * n * 2;
    for (int j = 0; j < n; ++j) {
      const float pair[2] = {want[j + hx < n ? j + hx : j + hx - n], 0.0f};
      if (std::memcmp(got + 2 * j, pair, sizeof pair) != 0) {
        result = testing::AssertionFailure()
                 << "at " << j << "," << y << ": " << got[2 * j] << " + " << got[2 * j + 1]
                 << "i, not " << pair[0];
        break;
      }
    }
  }
  FreeBuffer(id);
  return result;
}

TEST_F(Padding, EqualsThePlainStepsBitForBit) {
  struct Case {
    int n, w, h;
    bool whole;      // whole-number samples, as 16-bit channels load
    bool imaginary;  // stray imaginary parts in the loaded buffer
  };
  std::mt19937 rng(17);
  for (bool baseline : {false, true})
    for (const Case& c : {Case{256, 200, 150, false, false}, Case{256, 200, 150, true, false},
                          Case{256, 255, 255, true, false}, Case{256, 256, 256, false, true},
                          Case{256, 30, 20, false, false}, Case{256, 1, 1, true, false},
                          Case{256, 217, 256, false, false}, Case{300, 100, 201, true, true},
                          Case{256, 41, 250, false, false}}) {
      SCOPED_TRACE(testing::Message()
                   << c.n << " " << c.w << "x" << c.h << (baseline ? " SSE2" : ""));
      std::vector<float> img(size_t(c.w) * c.h);
      for (float& v : img) v = c.whole ? float(rng() % 32769) : float(rng() % 256) * 128.50197f;
      const BufferId id = LoadTransform(img, c.w, c.h, c.n);
      if (c.imaginary)
        for (size_t i = 0; i < size_t(c.n) * c.n; i += 97) Floats(id)[2 * i + 1] = 0.5f;
      const std::vector<float> expected = PlainPadding(Floats(id), c.n, c.w, c.h);
      UseBaselineBlurKernels(baseline);  // checked against the reference made with the best ones
      EXPECT_EQ(PadForTransform(id, c.n - c.w, c.n - c.h), 0);
      UseBaselineBlurKernels(false);
      ASSERT_EQ(std::memcmp(Floats(id), expected.data(), expected.size() * sizeof(float)), 0);
      FreeBuffer(id);
    }
}

// What a channel holds, for the cases below.
enum class Content {
  Texture8,   // 8-bit levels on the float scale, different at every pixel
  Texture16,  // whole numbers, as 16-bit channels load
  Flat,       // one level throughout
  FlatFrame,  // one level on a frame 25 pixels wide, texture inside it
  Zero,
  Sparse,  // mostly zeros of both signs, 8-bit levels between
};

std::vector<float> Picture(Content content, int w, int h, int channel, std::mt19937& rng) {
  std::vector<float> img(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool frame = x < 25 || y < 25 || x >= w - 25 || y >= h - 25;
      float v = float(rng() % 256) * 128.50197f;
      switch (content) {
        case Content::Texture8: break;
        case Content::Texture16: v = float(rng() % 32769); break;
        case Content::Flat: v = float(77 + 50 * channel) * 128.50197f; break;
        case Content::FlatFrame: v = frame ? float(200 - 60 * channel) * 128.50197f : v; break;
        case Content::Zero: v = 0.0f; break;
        case Content::Sparse: v = rng() % 7 == 0 ? v : (rng() % 2 != 0 ? -0.0f : 0.0f); break;
      }
      img[size_t(y) * w + x] = v;
    }
  return img;
}

// Strips fill a sliver of their transform, images on a pad of one or two pixels reach its
// edges, and flat or zero borders give the surface a level of its own: each way the padding
// must come out as the plain steps give it, channel after channel in the same buffer.
TEST_F(Padding, StripsAndOddShapesEqualThePlainStepsBitForBit) {
  struct Case {
    int n, w, h;
    Content content;
    int channels;
  };
  std::mt19937 rng(23);
  for (const Case& c : {
           Case{8192, 7500, 1, Content::Texture8, 1}, Case{8192, 1, 7500, Content::Texture16, 1},
           Case{8192, 3, 5000, Content::Texture8, 1}, Case{8192, 5000, 2, Content::Flat, 1},
           Case{1024, 774, 1, Content::Texture8, 3}, Case{1024, 1, 773, Content::Flat, 3},
           Case{1024, 2, 600, Content::Texture16, 3}, Case{1024, 999, 3, Content::Zero, 1},
           Case{1024, 1, 700, Content::Sparse, 1}, Case{331, 300, 200, Content::Sparse, 3},
           Case{331, 81, 57, Content::Texture8, 3}, Case{331, 330, 329, Content::FlatFrame, 3},
           Case{331, 329, 1, Content::Texture16, 1}, Case{256, 1, 255, Content::Texture8, 1},
           Case{257, 131, 200, Content::FlatFrame, 3}, Case{257, 57, 0, Content::Flat, 1},
           Case{257, 0, 0, Content::Flat, 1}, Case{97, 1, 1, Content::Texture16, 1},
       }) {
    const BufferId id = Make("FFTbuf", c.n, c.n, 8);
    for (int channel = 0; channel < c.channels; ++channel) {
      SCOPED_TRACE(testing::Message() << c.n << ": " << c.w << "x" << c.h << " content "
                                      << int(c.content) << " channel " << channel);
      LoadInto(id, Picture(c.content, c.w, c.h, channel, rng), c.w, c.h, c.n);
      ASSERT_TRUE(PadsAsThePlainSteps(id, c.n, c.w, c.h));
    }
    FreeBuffer(id);
  }
}

// Values for the sums below: multiples of 2^-16 below 2^20 of every size in between (their
// partial sums pass 2^37, where additions round), the same negative, of both signs, a few off
// that grid, and 8-bit levels on the 16-bit scale.
enum class Values { Large, LargeNegative, Signed, OffGrid, Levels8 };
float ValueOf(Values kind, std::mt19937& rng) {
  const int scale = rng() % 4 != 0 ? 4 : 4 + int(rng() % 13);  // mostly near 2^20
  const float large = std::ldexp(float(rng() % (1u << 24)), -scale);
  switch (kind) {
    case Values::Large: return large;
    case Values::LargeNegative: return -large;
    case Values::Signed: return rng() % 2 ? large : -large;
    case Values::OffGrid: return large + (rng() % 5000 == 0 ? 1e-6f : 0.0f);
    case Values::Levels8: break;
  }
  return float(rng() % 256) * 128.50197f;
}

// With threads the running sum is put together from rows summed apart; it must be the
// double that one addition after the other gives, to the last bit.
TEST_F(Padding, SumOfRealPartsOnThreadsIsThePlainRunningSum) {
  struct Case {
    int n, w, h;
    Values values;
  };
  std::mt19937 rng(31);
  for (const Case& c : {Case{1024, 1000, 1000, Values::Large}, Case{1024, 1000, 1000, Values::Large},
                        Case{1024, 1, 1023, Values::Large}, Case{1024, 1000, 3, Values::Large},
                        Case{1024, 900, 1000, Values::LargeNegative},
                        Case{1024, 1000, 900, Values::Signed}, Case{512, 500, 400, Values::OffGrid},
                        Case{2048, 1700, 1748, Values::Levels8}}) {
    std::vector<float> img(size_t(c.w) * c.h);
    for (float& v : img) v = ValueOf(c.values, rng);
    const BufferId id = LoadTransform(img, c.w, c.h, c.n);
    const float* t = Floats(id);
    double plain = 0.0;
    for (size_t i = 0; i < size_t(c.n) * c.n; ++i) plain += t[2 * i];
    for (int32_t threads : {1, 2, 3, 16}) {
      SCOPED_TRACE(testing::Message() << c.n << " " << c.w << "x" << c.h << " values "
                                      << int(c.values) << " threads " << threads);
      const double sum = SumOfRealParts(t, c.n, threads);
      EXPECT_EQ(std::memcmp(&sum, &plain, sizeof sum), 0) << sum << " against " << plain;
    }
    FreeBuffer(id);
  }
}

// Rows formed on the way rather than read from a buffer (as a channel load forms them): the same
// running sum to the last bit, each row stored once as formed, for sizes whose rows split
// unevenly among the threads and with repeated last rows.
TEST(FormedRows, SumAsThePlainRunningSumAndStoreEachRowOnce) {
  struct Case {
    size_t rows, distinct;
    int count;
    Values values;
    FormedSum expected;
  };
  struct Rows {
    std::vector<float> values, stored;
    std::vector<std::atomic<int>> stores;
    size_t distinct;
    int count;
  };
  std::mt19937 rng(37);
  for (const Case& c : {Case{1024, 1000, 1000, Values::Large, FormedSum::kSummed},
                        Case{777, 777, 531, Values::Levels8, FormedSum::kSummed},
                        Case{1023, 1, 1000, Values::Large, FormedSum::kSummed},
                        Case{61, 50, 7, Values::Signed, FormedSum::kSummed},
                        Case{900, 899, 1000, Values::LargeNegative, FormedSum::kSummed},
                        Case{512, 400, 500, Values::OffGrid, FormedSum::kStored}}) {
    Rows r{std::vector<float>(c.distinct * size_t(c.count)), std::vector<float>(c.rows * size_t(c.count)),
           std::vector<std::atomic<int>>(c.rows), c.distinct, c.count};
    for (float& v : r.values) v = ValueOf(c.values, rng);
    if (c.expected == FormedSum::kStored) r.values[r.values.size() / 3] = 0.1f;  // off the grid
    double plain = 0.0;
    for (size_t y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.count; ++x) plain += r.values[std::min(y, c.distinct - 1) * c.count + x];
    const FormedRows formed{
        c.rows, c.distinct, c.count,
        [](void* context, size_t y, float* values) {
          const Rows& r = *static_cast<const Rows*>(context);
          std::memcpy(values, &r.values[std::min(y, r.distinct - 1) * r.count], size_t(r.count) * sizeof(float));
        },
        [](void* context, size_t y, const float* values) {
          Rows& r = *static_cast<Rows*>(context);
          std::memcpy(&r.stored[y * r.count], values, size_t(r.count) * sizeof(float));
          ++r.stores[y];
        },
        &r};
    for (int32_t threads : {1, 2, 3, 16}) {
      SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.count << " values "
                                      << int(c.values) << " threads " << threads);
      for (auto& n : r.stores) n = 0;
      double sum = -1.0;
      ASSERT_EQ(SumFormedRowsInOrder(formed, threads, &sum), c.expected);
      if (c.expected == FormedSum::kSummed) {
        EXPECT_EQ(std::memcmp(&sum, &plain, sizeof sum), 0) << sum << " against " << plain;
      }
      for (size_t y = 0; y < c.rows; ++y) {
        ASSERT_EQ(r.stores[y], 1) << "row " << y;
        ASSERT_EQ(std::memcmp(&r.stored[y * c.count], &r.values[std::min(y, c.distinct - 1) * c.count],
                              size_t(c.count) * sizeof(float)),
                  0)
            << "row " << y;
      }
    }
  }
}

// The padding on threads (the sum, the paste, the blurs in bands of rows, the write-back
// shared among them) as the plain steps, for a square, a wide strip, a tall one and an image
// off the centre of a canvas of odd side.
TEST_F(Padding, ThreadsGiveThePlainStepsBitForBit) {
  struct Case {
    int n, w, h;
    Values values;
  };
  std::mt19937 rng(29);
  for (const Case& c : {Case{1024, 1000, 900, Values::Large}, Case{1024, 1000, 900, Values::Levels8},
                        Case{1024, 1000, 3, Values::Levels8}, Case{1024, 2, 1000, Values::Levels8},
                        Case{999, 500, 700, Values::Levels8}}) {
    std::vector<float> img(size_t(c.w) * c.h);
    for (float& v : img) v = ValueOf(c.values, rng);
    const BufferId id = LoadTransform(img, c.w, c.h, c.n);
    const std::vector<float> loaded(Floats(id), Floats(id) + size_t(c.n) * c.n * 2);
    for (int32_t threads : {2, 3, 16}) {
      SCOPED_TRACE(testing::Message() << c.n << " " << c.w << "x" << c.h << " values "
                                      << int(c.values) << " threads " << threads);
      std::copy(loaded.begin(), loaded.end(), Floats(id));
      const testing::AssertionResult same = PadsAsThePlainSteps(id, c.n, c.w, c.h, threads);
      ASSERT_TRUE(same);
    }
    FreeBuffer(id);
  }
}

TEST_F(Padding, FailedWorkMemoryIsReportedAndLeavesTheLoadedBuffer) {
  const int n = 1024, w = 700, h = 600;
  const BufferId id = LoadTransform(Smooth(w, h), w, h, n);
  const std::vector<float> loaded(Floats(id), Floats(id) + size_t(n) * n * 2);
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    const long live = LiveBlocks();
    const int32_t buffers = LiveBufferCount();
    const long before = AllocationAttempts();
    FailNthAllocation(k);
    const int32_t status = PadForTransform(id, n - w, n - h);
    const bool reached = AllocationAttempts() - before >= k;
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), buffers);
    if (!reached) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, -108);
    ASSERT_EQ(std::memcmp(Floats(id), loaded.data(), loaded.size() * sizeof(float)), 0);
    ASSERT_LT(k, 10);
  }
}

// The blur as prescribed, step by step, with the two vector routines.
void PlainBlur(std::vector<float>& px, int w, int h, float sigma) {
  const int r = int(double(sigma) + 0.999), taps = 2 * r + 1;
  std::vector<float> wt(taps);
  float total = 0;
  for (int i = 0; i < taps; ++i)
    total += (wt[i] = std::exp(-float((i - r) * (i - r)) / (sigma * sigma)));
  const float scale = 1.0f / total;
  for (float& v : wt) v *= scale;
  std::vector<std::vector<float>> ring(taps, std::vector<float>(w));
  std::vector<float> ext(w + 2 * r), out(w);
  for (int t = -2 * r; t < h; ++t) {
    const float* src = &px[size_t(std::clamp(t + r, 0, h - 1)) * w];
    for (int i = 0; i < w + 2 * r; ++i) ext[i] = src[std::clamp(i - r, 0, w - 1)];
    ring.erase(ring.begin());
    ring.emplace_back(w);
    for (int x = 0; x < w; ++x) ring.back()[x] = DotProductFloat(&ext[x], wt.data(), taps);
    if (t < 0) continue;
    std::fill(out.begin(), out.end(), 0.0f);
    for (int i = 0; i < taps; ++i) AddScaledFloat(out.data(), ring[i].data(), wt[i], w);
    std::copy(out.begin(), out.end(), &px[size_t(t) * w]);
  }
}

TEST_F(Padding, BlurMatchesThePlainStepsExactly) {
  struct Case {
    int w, h;
    float sigma;
  };
  std::mt19937 rng(11);
  for (bool baseline : {false, true})
    for (const Case& c : {Case{100, 60, 20}, Case{45, 7, 5}, Case{1, 30, 1}, Case{33, 1, 20},
                          Case{130, 50, 1}, Case{17, 9, 2.5f}}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (baseline ? " SSE2" : ""));
      UseBaselineBlurKernels(baseline);
      const BufferId id = Make("canvas", c.w, c.h, 4);
      std::vector<float> expected(size_t(c.w) * c.h);
      for (float& v : expected) v = float(rng() % 100000) / 7.0f;
      std::copy(expected.begin(), expected.end(), Floats(id));
      PlainBlur(expected, c.w, c.h, c.sigma);
      ASSERT_EQ(BlurFloatBuffer(id, c.sigma), 0);
      ASSERT_EQ(std::memcmp(Floats(id), expected.data(), expected.size() * sizeof(float)), 0);
      FreeBuffer(id);
    }
}

TEST_F(Padding, BlurIsAGaussianWithRepeatedEdges) {
  // Independent double-precision reference, weights exp(-d^2 / sigma^2).
  const int w = 37, h = 23;
  std::mt19937 rng(5);
  std::vector<double> in(size_t(w) * h);
  for (double& v : in) v = rng() % 256;
  for (float sigma : {20.0f, 5.0f, 1.0f}) {
    SCOPED_TRACE(sigma);
    const int r = int(sigma + 0.999);
    std::vector<double> wt(2 * r + 1);
    double total = 0;
    for (int i = 0; i <= 2 * r; ++i)
      total += (wt[i] = std::exp(-double((i - r) * (i - r)) / (sigma * sigma)));
    std::vector<double> tmp(in.size()), ref(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        for (int i = 0; i <= 2 * r; ++i)
          s += wt[i] / total * in[size_t(y) * w + std::clamp(x + i - r, 0, w - 1)];
        tmp[size_t(y) * w + x] = s;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        for (int i = 0; i <= 2 * r; ++i)
          s += wt[i] / total * tmp[size_t(std::clamp(y + i - r, 0, h - 1)) * w + x];
        ref[size_t(y) * w + x] = s;
      }
    const BufferId id = Make("canvas", w, h, 4);
    for (size_t i = 0; i < in.size(); ++i) Floats(id)[i] = float(in[i]);
    ASSERT_EQ(BlurFloatBuffer(id, sigma), 0);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(Floats(id)[i], ref[i], 2e-3) << i;
    FreeBuffer(id);
  }
}

TEST_F(Padding, NarrowBlurUsesThreeTapsAndThinBuffersBlurAgainstThemselves) {
  const double e1 = std::exp(-1.0), side = e1 / (1 + 2 * e1), mid = 1 / (1 + 2 * e1);
  // One row: horizontally three taps; vertically the row is blurred against copies of itself.
  const BufferId row = Make("row", 5, 1, 4);
  Floats(row)[2] = 100.0f;
  ASSERT_EQ(BlurFloatBuffer(row, 1.0f), 0);
  const double expectRow[5] = {0, 100 * side, 100 * mid, 100 * side, 0};
  for (int x = 0; x < 5; ++x) EXPECT_NEAR(Floats(row)[x], expectRow[x], 1e-4) << x;
  // One column, the same transposed; one pixel stays as it is.
  const BufferId col = Make("column", 1, 5, 4);
  Floats(col)[2] = 100.0f;
  ASSERT_EQ(BlurFloatBuffer(col, 1.0f), 0);
  for (int y = 0; y < 5; ++y) EXPECT_NEAR(Floats(col)[y], expectRow[y], 1e-4) << y;
  const BufferId dot = Make("pixel", 1, 1, 4);
  Floats(dot)[0] = 42.0f;
  ASSERT_EQ(BlurFloatBuffer(dot, 20.0f), 0);
  EXPECT_NEAR(Floats(dot)[0], 42.0f, 1e-4);
}

}  // namespace
