// Scales each coefficient of a spectrum by the weight of the mask pixel at its place.
#include "fft/spectrum_mask.h"

#include <cstddef>
#include <cstring>

#include "platform/memory.h"
#include "platform/status.h"
#include "platform/thread_pool.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELLIX_X86 1
#endif

namespace {

// A live buffer's record, or null for ids that name none (they have no size and no format).
const BufferRecord* Live(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return nullptr;
  const BufferRecord& r = BufferRecordOf(id);
  return (r.free || r.data == nullptr) ? nullptr : &r;
}

bool IsMaskFormat(uint32_t bpp) { return bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 6; }

uint16_t Sample16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Both parts widened, scaled and rounded back: the 8- and 16-bit gray weights are doubles.
void ScaleDouble(float* c, double g) {
  c[0] = float(double(c[0]) * g);
  c[1] = float(double(c[1]) * g);
}

void ScaleSingle(float* c, float g) {
  c[0] *= g;
  c[1] *= g;
}

void MaskRow(float* spectrum, const uint8_t* mask, uint32_t bpp, uint32_t width) {
  switch (bpp) {
    case 1:
      for (uint32_t x = 0; x < width; ++x) ScaleDouble(spectrum + 2 * x, 1.0 - mask[x] * 0.00392156862745098);
      break;
    case 2:
      for (uint32_t x = 0; x < width; ++x)
        ScaleDouble(spectrum + 2 * x, 1.0 - Sample16(mask + 2 * x) * 3.0517578125e-5);
      break;
    case 3:
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* m = mask + 3 * x;
        ScaleSingle(spectrum + 2 * x, 1.0f - float(m[0] + m[1] + m[2]) * 0.0013071896f);
      }
      break;
    case 4:
      for (uint32_t x = 0; x < width; ++x) {
        float g;
        std::memcpy(&g, mask + 4 * x, sizeof g);
        ScaleSingle(spectrum + 2 * x, g);
      }
      break;
    case 6:
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* m = mask + 6 * x;
        const int32_t sum = Sample16(m) + Sample16(m + 2) + Sample16(m + 4);
        ScaleSingle(spectrum + 2 * x, 1.0f - float(sum) * 1.0172526e-5f);
      }
      break;
  }
}

// The weight of every 8-bit mask value, formed exactly as the per-pixel expression forms it.
struct ByteWeights {
  double g[256];
  ByteWeights() {
    for (int m = 0; m < 256; ++m) g[m] = 1.0 - m * 0.00392156862745098;
  }
};

// The 8-bit mask applied in place. A mask value of 0 weighs exactly 1, and widening, multiplying
// by 1 and rounding back returns every finite value, infinity and quiet NaN unchanged, so runs of
// zeros leave their coefficients unread.
void MaskRowBytesInPlace(float* spectrum, const uint8_t* mask, uint32_t width) {
  static const ByteWeights weights;
  const double* g = weights.g;
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t run;
    std::memcpy(&run, mask + x, sizeof run);
    if (run == 0) continue;
    float* c = spectrum + 2 * x;
#ifdef QUELLIX_X86
    for (int k = 0; k < 8; k += 2, c += 4) {
      const __m128 pair = _mm_loadu_ps(c);  // two coefficients
      const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(pair), _mm_set1_pd(g[mask[x + k]]));
      const __m128d hi =
          _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(pair, pair)), _mm_set1_pd(g[mask[x + k + 1]]));
      _mm_storeu_ps(c, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
#else
    for (int k = 0; k < 8; ++k) ScaleDouble(c + 2 * k, g[mask[x + k]]);
#endif
  }
  for (; x < width; ++x)
    if (mask[x] != 0) ScaleDouble(spectrum + 2 * x, g[mask[x]]);
}

}  // namespace

void ApplyByteMaskRow(float* coefficients, const uint8_t* mask, uint32_t width) {
  MaskRowBytesInPlace(coefficients, mask, width);
}

int32_t ApplySpectrumMask(BufferId spectrumId, BufferId maskId, int32_t threads) {
  const BufferRecord* spectrum = Live(spectrumId);
  const BufferRecord* mask = Live(maskId);
  // A spectrum that is not complex floats cannot take a mask either.
  if (spectrum == nullptr || mask == nullptr || spectrum->bytesPerPixel != 8 ||
      !IsMaskFormat(mask->bytesPerPixel) || spectrum->width != mask->width ||
      spectrum->height != mask->height)
    return kStatusBadParameter;

  const uint32_t width = spectrum->width, height = spectrum->height, bpp = mask->bytesPerPixel;
  const std::size_t pixels = std::size_t(width > height ? width : height) + 2;
  auto* maskLine = static_cast<uint8_t*>(AllocateBlock(pixels * bpp));
  auto* line = static_cast<float*>(AllocateBlock((pixels + 2) * 8));
  if (maskLine == nullptr || line == nullptr) {
    ReleaseBlock(maskLine);
    ReleaseBlock(line);
    return kStatusNoMemory;
  }
  if (bpp == 1) {
    // Both buffers are whole and of the same size: their rows are reached directly.
    // Rows are independent: the threads share them out.
    auto* coefficients = reinterpret_cast<float*>(spectrum->data);
    const uint8_t* weights = mask->data;
    auto rows = [&](int32_t, int64_t y) {
      MaskRowBytesInPlace(coefficients + std::size_t(y) * width * 2, weights + std::size_t(y) * width,
                          width);
    };
    ParallelFor(WorkersHere(threads), height, rows);
    BufferRecordOf(spectrumId).changed = 1;
    ReleaseBlock(maskLine);
    ReleaseBlock(line);
    return 0;
  }
  for (uint32_t y = 0; y < height; ++y) {
    GetRow(spectrumId, 0, int32_t(y), int32_t(width * 8), line);
    GetRow(maskId, 0, int32_t(y), int32_t(width * bpp), maskLine);
    MaskRow(line, maskLine, bpp, width);
    PutRow(spectrumId, 0, int32_t(y), int32_t(width * 8), line);
  }
  ReleaseBlock(maskLine);
  ReleaseBlock(line);
  return 0;
}
