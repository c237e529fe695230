// Spectrum masks: the weight of each mask format, per-pixel placement, and refusals.
#include "fft/spectrum_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "buffers/buffer_store.h"
#include "platform/memory.h"

namespace {

// The sides differ, so a mask read with width and height exchanged would give pixels the wrong
// weights.
constexpr uint32_t kW = 24, kH = 10;

// Each test starts from a reset buffer store and one spectrum of 240 pixels, 8 bytes each, which
// is 480 floats. The copy in original_ is the reference for results and for the check that a
// refused call wrote nothing.
class SpectrumMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBufferStore();
    ASSERT_EQ(CreateBuffer("FFTbuf", kW, kH, 8, &spectrum_), 0);
    float* s = Spectrum();
    // The residues cover 0 to 100, so values run from -68 to 69 and none is zero, since a zero
    // would hide a wrong weight. The cast to int comes before the subtraction because unsigned
    // arithmetic would wrap below zero.
    for (uint32_t i = 0; i < 2 * kW * kH; ++i) s[i] = float(int(i * 37 % 101) - 50) * 1.37f + 0.5f;
    original_.assign(s, s + 2 * kW * kH);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave an allocation failure armed, so it is
    // withdrawn here before the next test.
    FailNthAllocation(0);
    FlushBuffers();
  }
  float* Spectrum() { return reinterpret_cast<float*>(BufferRecordOf(spectrum_).data); }
  // EXPECT is used because ASSERT can only return from a void function. If creation fails the test
  // is marked failed but goes on with whatever id was left.
  BufferId Mask(uint32_t w, uint32_t h, uint32_t bpp) {
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("Temp Mask", w, h, bpp, &id), 0);
    return id;
  }
  // Compares bytes, not numbers, so even a zero that changed sign would count as a change.
  bool Unchanged() { return std::memcmp(Spectrum(), original_.data(), original_.size() * 4) == 0; }

  BufferId spectrum_ = 0;
  std::vector<float> original_;
};

struct UniformCase {
  const char* name;
  uint32_t bpp;
  std::vector<uint8_t> pixel;  // little-endian bytes of one mask pixel
  // The multiplier expected on both the real and the imaginary part.
  double factor;
  bool exact;  // the result must be the exact product
};

std::vector<uint8_t> FloatBytes(float f) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

class UniformMaskTest : public SpectrumMaskTest, public ::testing::WithParamInterface<UniformCase> {};

TEST_P(UniformMaskTest, ScalesEveryCoefficient) {
  const UniformCase& c = GetParam();
  const BufferId mask = Mask(kW, kH, c.bpp);
  // Pixels are written back to back, so a mask row is taken to be exactly kW * bpp bytes with no
  // padding.
  for (uint32_t i = 0; i < kW * kH; ++i) std::memcpy(BufferRecordOf(mask).data + i * c.bpp, c.pixel.data(), c.bpp);
  ASSERT_EQ(ApplySpectrumMask(spectrum_, mask), 0);
  for (uint32_t i = 0; i < 2 * kW * kH; ++i) {
    const double want = double(original_[i]) * c.factor;
    if (c.exact)
      ASSERT_EQ(Spectrum()[i], float(want)) << c.name << " at " << i;
    else
      ASSERT_NEAR(Spectrum()[i], want, 2e-7 * std::abs(original_[i])) << c.name << " at " << i;
  }
}

// Integer masks remove in proportion to their value: 8-bit 128 leaves 1 - 128/255 = 127/255, while
// 16-bit full scale is 32768, so 0x4000 leaves one half. Colour uses the mean of its channels:
// 255, 0, 0 leaves 1 - 255/765 = 2/3. A float mask is the multiplier itself and may amplify.
INSTANTIATE_TEST_SUITE_P(
    Formats, UniformMaskTest,
    ::testing::Values(UniformCase{"gray8_0_keeps", 1, {0}, 1.0, true},
                      UniformCase{"gray8_255_removes", 1, {255}, 0.0, true},
                      UniformCase{"gray8_128", 1, {128}, 127.0 / 255.0, false},
                      UniformCase{"gray16_32768_removes", 2, {0x00, 0x80}, 0.0, true},
                      UniformCase{"gray16_16384_halves", 2, {0x00, 0x40}, 0.5, true},
                      UniformCase{"gray16_0_keeps", 2, {0, 0}, 1.0, true},
                      UniformCase{"color8_255_0_0", 3, {255, 0, 0}, 2.0 / 3.0, false},
                      UniformCase{"color8_0_0_255", 3, {0, 0, 255}, 2.0 / 3.0, false},
                      UniformCase{"color8_white_removes", 3, {255, 255, 255}, 0.0, true},
                      UniformCase{"float_quarter", 4, FloatBytes(0.25f), 0.25, true},
                      UniformCase{"float_two", 4, FloatBytes(2.0f), 2.0, true},
                      UniformCase{"color16_removes", 6, {0, 0x80, 0, 0x80, 0, 0x80}, 0.0, true},
                      UniformCase{"color16_two_thirds", 6, {0, 0x40, 0, 0, 0, 0x40}, 2.0 / 3.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every pixel its own value: catches a mask read at the wrong place or stride.
TEST_F(SpectrumMaskTest, EachPixelTakesItsOwnWeight) {
  for (const uint32_t bpp : {1u, 2u, 3u, 4u, 6u}) {
    const BufferId mask = Mask(kW, kH, bpp);
    std::vector<double> weight(kW * kH);
    uint8_t* m = BufferRecordOf(mask).data;
    for (uint32_t i = 0; i < kW * kH; ++i) {
      // 251 is prime and there are only 240 pixels, so no two share a value. The largest, 250,
      // becomes 32500 in 16-bit gray and at most 27000 in 16-bit colour, both below full scale.
      const uint32_t v = (i * 53 + 7) % 251;
      switch (bpp) {
        case 1: m[i] = uint8_t(v); weight[i] = 1.0 - v / 255.0; break;
        case 2: m[2 * i] = uint8_t(v * 130); m[2 * i + 1] = uint8_t(v * 130 >> 8); weight[i] = 1.0 - v * 130 / 32768.0; break;
        case 3: m[3 * i] = uint8_t(v); m[3 * i + 1] = uint8_t(v / 2); m[3 * i + 2] = uint8_t(v / 3);
                weight[i] = 1.0 - (v + v / 2 + v / 3) / 765.0; break;
        case 4: { const float f = float(v) / 100.0f; std::memcpy(m + 4 * i, &f, 4); weight[i] = f; break; }
        // Channel offsets 0, 1000 and 2000 add up to the 3000 in the expected weight, and 98304 is
        // three times 32768.
        case 6: for (int ch = 0; ch < 3; ++ch) { const uint32_t s = v * 100 + ch * 1000;
                  m[6 * i + 2 * ch] = uint8_t(s); m[6 * i + 2 * ch + 1] = uint8_t(s >> 8); }
                weight[i] = 1.0 - (3 * v * 100 + 3000) / 98304.0; break;
      }
    }
    // The mask is applied in place, so the spectrum must be restored before each format.
    std::memcpy(Spectrum(), original_.data(), original_.size() * 4);
    ASSERT_EQ(ApplySpectrumMask(spectrum_, mask), 0);
    // Floats 2p and 2p + 1 belong to pixel p, hence weight[i / 2].
    for (uint32_t i = 0; i < 2 * kW * kH; ++i)
      ASSERT_NEAR(Spectrum()[i], original_[i] * weight[i / 2], 1e-6 * std::abs(original_[i]))
          << bpp << " bytes per pixel, value " << i;
    FreeBuffer(mask);
  }
}

TEST_F(SpectrumMaskTest, MismatchesAreRefusedUntouched) {
  struct Bad {
    uint32_t w, h, bpp;
  };
  // The first two masks miss the size by one row or column; the other three fit but have a pixel
  // size that is no mask format.
  for (const Bad b : {Bad{kW, kH - 1, 1}, Bad{kW + 1, kH, 1}, Bad{kW, kH, 8}, Bad{kW, kH, 12}, Bad{kW, kH, 5}}) {
    const BufferId mask = Mask(b.w, b.h, b.bpp);
    EXPECT_EQ(ApplySpectrumMask(spectrum_, mask), -50) << b.w << "x" << b.h << "x" << b.bpp;
    EXPECT_TRUE(Unchanged());
    FreeBuffer(mask);
  }
  const BufferId mask = Mask(kW, kH, 1);
  EXPECT_EQ(ApplySpectrumMask(spectrum_, 0), -50);
  EXPECT_EQ(ApplySpectrumMask(spectrum_, 2048), -50);
  EXPECT_EQ(ApplySpectrumMask(0, mask), -50);
  EXPECT_EQ(ApplySpectrumMask(mask, mask), -50);  // a spectrum of bytes, not complex floats
  EXPECT_TRUE(Unchanged());
}

TEST_F(SpectrumMaskTest, FullSizeMismatchAllocatesNothing) {
  BufferId spectrum = 0, mask = 0;
  ASSERT_EQ(CreateBuffer("FFTbuf", 1024, 1024, 8, &spectrum), 0);
  ASSERT_EQ(CreateBuffer("Temp Mask", 1024, 1023, 1, &mask), 0);
  BufferRecordOf(spectrum).data[5] = 9;
  // Counting attempts rather than live blocks also reveals memory that was taken and given back
  // before the refusal.
  const long attempts = AllocationAttempts();
  EXPECT_EQ(ApplySpectrumMask(spectrum, mask), -50);
  EXPECT_EQ(AllocationAttempts(), attempts);
  EXPECT_EQ(BufferRecordOf(spectrum).data[5], 9);
}

TEST_F(SpectrumMaskTest, NoWorkMemoryLeavesSpectrumAlone) {
  const BufferId mask = Mask(kW, kH, 1);
  // A full mask would zero every coefficient, so any write before the failure shows up in
  // Unchanged().
  std::memset(BufferRecordOf(mask).data, 255, kW * kH);
  // Failing the first and then the second allocation also covers the case where one block is
  // already held and must be released.
  for (const long k : {1L, 2L}) {
    const long live = LiveBlocks();
    FailNthAllocation(k);
    EXPECT_EQ(ApplySpectrumMask(spectrum_, mask), -108) << k;
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_TRUE(Unchanged());
  }
  FailNthAllocation(0);
  EXPECT_EQ(ApplySpectrumMask(spectrum_, mask), 0);
}

}  // namespace
