// The notch shaping, the enlargement and the spectrum masking against plain, one-pixel-at-a-time
// reference forms of the same arithmetic: the fast paths must give the same bytes and the same
// float bit patterns, on random and structured masks, on every kernel the processor offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "buffers/buffer_store.h"
#include "fft/spectrum_mask.h"
#include "removal/notch_shaping.h"
#include "removal/peak_detection.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Reference forms -------------------------------------------------------------------------

void RefDilate(Bytes& mask, int W, int H, float radius) {
  // Distances are fixed-point, 41 units to one pixel, so radius 6 gives a limit of 246. The
  // negated test also turns a NaN into 0. No smoothed distance below is under 1, so a limit of 0
  // clears even the seeds.
  const float dF = radius * 41.0f;
  const int limit = !(dF > 0.0f) ? 0 : dF >= 65535.0f ? 65535 : int(dF);
  const int S = W + 4;
  // Two extra cells on each side hold the widest neighbour offset, so the passes need no bounds
  // checks. They stay at 65280, which keeps the frame from ever looking close to a seed.
  std::vector<int> map(size_t(S) * (H + 4), 65280);
  auto m = [&](int x, int y) -> int& { return map[size_t(y + 2) * S + (x + 2)]; };
  // The forward pass looks left and up, at cells already settled in this scan order. A straight
  // step costs 41, a diagonal 58 (about 41 x sqrt 2) and a two-by-one move 92 (about 41 x sqrt 5).
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Exactly 255 counts as a seed; any other non-zero value is treated as unmarked and is
      // overwritten at the end.
      if (mask[size_t(y) * W + x] == 255) {
        m(x, y) = 0;
        continue;
      }
      int v = 65280;
      v = std::min(v, m(x - 1, y) + 41);
      v = std::min({v, m(x - 2, y - 1) + 92, m(x - 1, y - 1) + 58, m(x, y - 1) + 41,
                    m(x + 1, y - 1) + 58, m(x + 2, y - 1) + 92});
      v = std::min({v, m(x - 1, y - 2) + 92, m(x + 1, y - 2) + 92});
      m(x, y) = v;
    }
  // The backward pass mirrors the offsets, carrying distances left and up from seeds that the
  // forward pass had not yet reached. Running it first, or alone, would leave those sides too far
  // away.
  for (int y = H - 1; y >= 0; --y)
    for (int x = W - 1; x >= 0; --x) {
      int v = m(x, y);
      if (v == 0) continue;
      v = std::min(v, m(x + 1, y) + 41);
      v = std::min({v, m(x + 2, y + 1) + 92, m(x + 1, y + 1) + 58, m(x, y + 1) + 41,
                    m(x - 1, y + 1) + 58, m(x - 2, y + 1) + 92});
      v = std::min({v, m(x + 1, y + 2) + 92, m(x - 1, y + 2) + 92});
      m(x, y) = v;
    }
  // Smoothing repeats the edge cells instead of reading the 65280 frame, which would inflate
  // distances along the border.
  auto at = [&](int x, int y) { return m(std::clamp(x, 0, W - 1), std::clamp(y, 0, H - 1)); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = at(x, y);
      int s = 1;
      // Seeds and their straight neighbours (0 and 41) skip the smoothing and get 1, so any limit
      // of at least 1 keeps them.
      if (v >= 58) {
        // The weights add up to 8 + 20 + 16 + 12 + 8 = 64, and the 32 added below rounds the
        // division to nearest. The upper clamp is 255 x 41, so a radius of 255 or more marks every
        // pixel, with or without a seed.
        const int sum = 8 * v +
                        5 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
                        4 * (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) +
                             at(x + 1, y + 1)) +
                        3 * (at(x - 2, y) + at(x + 2, y) + at(x, y - 2) + at(x, y + 2)) +
                        at(x - 2, y - 1) + at(x - 1, y - 2) + at(x + 1, y - 2) + at(x + 2, y - 1) +
                        at(x - 2, y + 1) + at(x - 1, y + 2) + at(x + 1, y + 2) + at(x + 2, y + 1);
        s = std::clamp((sum + 32) / 64, 41, 10455);
      }
      mask[size_t(y) * W + x] = s <= limit ? 255 : 0;
    }
}

void RefSoften(Bytes& mask, int W, int H) {
  double w[21], total = 0.0;
  for (int i = 0; i < 21; ++i) {
    const double d = 10 - i;
    // 18 is twice the square of 3: a Gaussian of sigma 3, reaching ten pixels either way.
    w[i] = std::exp(-(d * d) / 18.0);
    total += w[i];
  }
  for (double& v : w) v /= total;
  const Bytes src = mask;
  auto px = [&](int x, int y) -> float {
    return src[size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)];
  };
  std::vector<float> blurred(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float acc = 0.0f;
      // Each product and addition is done in double, then rounded to float before the next tap.
      // Keeping the sum in double throughout could change the last bit, and with it a truncated
      // byte.
      for (int i = 0; i < 21; ++i) acc = float(double(acc) + double(px(x - 10 + i, y)) * w[i]);
      blurred[size_t(y) * W + x] = acc;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float out = 0.0f;
      // Unlike the horizontal pass, this one uses weights rounded to float and adds in float, from
      // the top tap down.
      for (int i = 0; i < 21; ++i)
        out += blurred[size_t(std::clamp(y - 10 + i, 0, H - 1)) * W + x] * float(w[i]);
      // The result is truncated, not rounded: 254.9 becomes 254.
      mask[size_t(y) * W + x] = out > 0.0f ? (out >= 255.0f ? 255 : uint8_t(out)) : 0;
    }
}

Bytes RefEnlarge(const Bytes& small, int L) {
  // Whole-number scale: 1536 gives 3, while 300 gives 1 and so copies the top left 300 x 300
  // pixels unscaled.
  const int f = std::max(1, L / 512);
  Bytes big(size_t(L) * L, 0);
  // The last row and column stand in for the neighbour past the edge, needed when j + 1 or i + 1
  // reaches 512.
  auto s = [&](int j, int i) -> float { return small[size_t(std::min(i, 511)) * 512 + std::min(j, 511)]; };
  for (int y = 0; y < L && y < 512 * f; ++y) {
    const int i = y / f;
    const float ty = float(y % f) / float(f);
    for (int x = 0; x < L && x < 512 * f; ++x) {
      const int j = x / f;
      // With f = 2, x = 3 gives j = 1 and tx = 0.5, halfway between samples 1 and 2.
      const float tx = float(x % f) / float(f);
      const float v = ((1.0f - tx) * s(j, i) + tx * s(j + 1, i)) * (1.0f - ty) +
                      ((1.0f - tx) * s(j, i + 1) + tx * s(j + 1, i + 1)) * ty;
      big[size_t(y) * L + x] = v > 0.0f ? (v >= 255.0f ? 255 : uint8_t(v)) : 0;
    }
  }
  return big;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void RefMask(std::vector<float>& spectrum, const Bytes& mask, int bpp) {
  const size_t n = spectrum.size() / 2;
  for (size_t x = 0; x < n; ++x) {
    float* c = &spectrum[2 * x];
    const uint8_t* m = &mask[x * size_t(bpp)];
    if (bpp == 1 || bpp == 2) {
      // One- and two-byte masks compute the gain and the product in double. A mask value of 0
      // gives gain 1; 32768 in the two-byte form gives exactly 0.
      const double g = bpp == 1 ? 1.0 - m[0] * 0.00392156862745098 : 1.0 - Le16(m) * 3.0517578125e-5;
      c[0] = float(double(c[0]) * g);
      c[1] = float(double(c[1]) * g);
      continue;
    }
    // The wider formats work in float. Three and six bytes hold three samples whose sum sets one
    // gain; four bytes hold the gain itself, so 0 there means remove, not keep.
    float g;
    if (bpp == 3) g = 1.0f - float(m[0] + m[1] + m[2]) * 0.0013071896f;
    else if (bpp == 4) std::memcpy(&g, m, 4);
    else g = 1.0f - float(Le16(m) + Le16(m + 2) + Le16(m + 4)) * 1.0172526e-5f;
    c[0] *= g;
    c[1] *= g;
  }
}

// ---- Inputs ----------------------------------------------------------------------------------

// Sparse seeds, clusters, runs along the borders and noise: what detection leaves, and worse.
Bytes SeedMask(int W, int H, uint32_t seed, double density) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bytes m(size_t(W) * H, 0);
  // The remainder is at most 254, so this noise never adds a seed but does test that near-white
  // values are ignored.
  for (auto& v : m) v = u(rng) < density ? 255 : (u(rng) < 0.01 ? uint8_t(rng() % 255) : 0);
  for (int k = 0; k < 6; ++k) {  // a few filled blocks, some touching the edges
    const int x0 = int(rng() % W), y0 = int(rng() % H), bw = 1 + int(rng() % 9), bh = 1 + int(rng() % 9);
    for (int y = y0; y < std::min(H, y0 + bh); ++y)
      for (int x = x0; x < std::min(W, x0 + bw); ++x) m[size_t(y) * W + x] = 255;
  }
  // Opposite corners are always seeds, so even density 0 does not give an empty mask; callers that
  // want one must clear it.
  m[0] = 255;
  m[size_t(W) * H - 1] = 255;
  return m;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

class MaskEquivalence : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ResetBufferStore();
    UseBaselineMaskKernels(GetParam());
  }
  // The kernel choice is made by a free function, not held by the fixture, so it is put back for
  // whatever test runs next.
  void TearDown() override {
    UseBaselineMaskKernels(false);
    FlushBuffers();
  }
  BufferId Make(int w, int h, int bpp, const void* bytes) {
    BufferId id = 0;
    // A function that returns a value cannot use ASSERT_EQ, hence EXPECT_EQ.
    EXPECT_EQ(CreateBuffer("t", uint32_t(w), uint32_t(h), uint32_t(bpp), &id), 0);
    std::memcpy(BufferRecordOf(id).data, bytes, size_t(w) * h * bpp);
    return id;
  }
  static Bytes Read(BufferId id) {
    const BufferRecord& r = BufferRecordOf(id);
    return {r.data, r.data + size_t(r.width) * r.height * r.bytesPerPixel};
  }
};

struct ShapeCase {
  int w, h;
  double density;
  float radius;
};

// The one-pixel-wide and one-pixel-high shapes are narrower than the filters, so clamping acts on
// both sides at once. Radius 300 passes the upper clamp on distances and radius 0 clears the mask.
const ShapeCase kShapes[] = {
    {512, 512, 0.0005, 6.0f}, {512, 512, 0.0005, 1.0f}, {512, 512, 0.003, 16.0f},
    {512, 512, 0.02, 2.5f},   {512, 512, 0.3, 3.0f},    {512, 512, 0.0, 6.0f},
    {37, 23, 0.01, 4.0f},     {1, 9, 0.2, 2.0f},        {9, 1, 0.2, 2.0f},
    {3, 3, 0.0, 1.0f},        {130, 70, 0.002, 300.0f}, {64, 64, 0.01, 0.0f},
};

TEST_P(MaskEquivalence, DilateMatchesReference) {
  uint32_t seed = 1;
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " d=" << c.density << " r=" << c.radius);
    Bytes ref = SeedMask(c.w, c.h, seed++, c.density);
    if (c.density == 0.0) std::fill(ref.begin(), ref.end(), 0);
    // The buffer must take its copy before RefDilate changes ref in place.
    const BufferId id = Make(c.w, c.h, 1, ref.data());
    ASSERT_EQ(DilateByDistance(id, c.radius), 0);
    RefDilate(ref, c.w, c.h, c.radius);
    EXPECT_TRUE(Read(id) == ref);
    FreeBuffer(id);
  }
}

TEST_P(MaskEquivalence, SoftenMatchesReference) {
  uint32_t seed = 100;
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " d=" << c.density);
    Bytes ref = SeedMask(c.w, c.h, seed++, c.density);
    if (c.density == 0.0) std::fill(ref.begin(), ref.end(), 0);
    const BufferId id = Make(c.w, c.h, 1, ref.data());
    ASSERT_EQ(SoftenMask(id), 0);
    RefSoften(ref, c.w, c.h);
    EXPECT_TRUE(Read(id) == ref);
    FreeBuffer(id);
  }
  // Noise everywhere, and the all-255 mask.
  for (int full = 0; full < 2; ++full) {
    Bytes ref = full ? Bytes(200 * 150, 255) : RandomBytes(200 * 150, 7);
    const BufferId id = Make(200, 150, 1, ref.data());
    ASSERT_EQ(SoftenMask(id), 0);
    RefSoften(ref, 200, 150);
    EXPECT_TRUE(Read(id) == ref) << full;
    FreeBuffer(id);
  }
}

TEST_P(MaskEquivalence, EnlargeMatchesReference) {
  for (int L : {512, 1024, 1536, 2048, 300}) {
    SCOPED_TRACE(L);
    Bytes small = SeedMask(512, 512, uint32_t(L), 0.002);
    // Softening first gives the sparse mask gradients, so interpolation meets more than 0 and 255.
    RefSoften(small, 512, 512);
    const Bytes noise = RandomBytes(512 * 512, 3);
    for (size_t i = 0; i < 512 * 40; ++i) small[i] = noise[i];  // dense rows too
    const BufferId s = Make(512, 512, 1, small.data());
    BufferId big = 0;
    ASSERT_EQ(CreateBuffer("big", uint32_t(L), uint32_t(L), 1, &big), 0);
    EnlargeNotchMask(s, big);
    EXPECT_TRUE(Read(big) == RefEnlarge(small, L));
    FreeBuffer(s);
    FreeBuffer(big);
  }
}

// Random spectra with zeros, tiny and huge parts, against every mask format.
TEST_P(MaskEquivalence, ApplyMatchesReferenceForEveryFormat) {
  // 335 values in all, an odd count, so a kernel that takes several at a time is left with a
  // remainder.
  const int W = 67, H = 5;
  std::mt19937 rng(11);
  std::vector<float> spectrum(size_t(W) * H * 2);
  for (auto& v : spectrum) {
    // Raw bit patterns cover the whole exponent range. Infinities and NaNs are replaced, since a
    // gain of 0 would turn an infinity into a NaN.
    uint32_t bits = rng();
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v)) v = float(int32_t(rng())) * 1e-3f;
  }
  // A step of 17 alternates between even and odd indices, so both real and imaginary parts get
  // zeros.
  for (int i = 0; i < 8; ++i) spectrum[size_t(i) * 17] = 0.0f;
  for (int bpp : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE(bpp);
    Bytes mask = RandomBytes(size_t(W) * H * bpp, uint32_t(bpp));
    for (size_t i = 0; i < mask.size() / 3; ++i) mask[i] = 0;  // runs of "keep"
    if (bpp == 2 || bpp == 6)  // 16-bit masks hold 0 ... 32768
      for (size_t i = 1; i < mask.size(); i += 2) mask[i] &= 0x7f;
    if (bpp == 4)
      for (size_t i = 0; i < mask.size(); i += 4) {
        // Gains run from -1 to 3 in steps of 0.001, covering sign changes and amplification as
        // well as damping.
        const float g = float(rng() % 4001) / 1000.0f - 1.0f;
        std::memcpy(&mask[i], &g, 4);
      }
    const BufferId sp = Make(W, H, 8, spectrum.data());
    const BufferId mk = Make(W, H, bpp, mask.data());
    ASSERT_EQ(ApplySpectrumMask(sp, mk), 0);
    std::vector<float> ref = spectrum;
    RefMask(ref, mask, bpp);
    // Comparing bytes tells -0 from +0, which a float comparison would call equal.
    EXPECT_EQ(std::memcmp(BufferRecordOf(sp).data, ref.data(), ref.size() * 4), 0);
    EXPECT_EQ(BufferRecordOf(sp).changed, 1);
    FreeBuffer(sp);
    FreeBuffer(mk);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MaskEquivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Baseline" : "Best"; });

}  // namespace
