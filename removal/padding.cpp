#include "removal/padding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/memory.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

// Every kernel below keeps, for each output element, the plain single-precision order of the
// reference loops (products rounded, then added tap by tap from tap 0): vectors run across
// neighbouring outputs, never across the taps of one output, and no multiply-add is fused.

namespace {

constexpr int32_t kNoMemory = -108;

// out[x] = sum over i < taps of src[x + i] * w[i], for x < n.
void HorizontalTapsScalar(const float* src, const float* w, int taps, float* out, int from,
                          int n) {
  for (int x = from; x < n; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < taps; ++i) acc += src[x + i] * w[i];
    out[x] = acc;
  }
}

// out[x] = sum over i < taps of w[i] * rows[i][x], for x < n.
void VerticalTapsScalar(const float* const* rows, const float* w, int taps, float* out, int from,
                        int n) {
  for (int x = from; x < n; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < taps; ++i) acc += w[i] * rows[i][x];
    out[x] = acc;
  }
}

#ifdef QUELLIX_X86
// SSE2 is part of every x86-64 processor.
void HorizontalTapsSse(const float* src, const float* w, int taps, float* out, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const float* s = src + x;
    for (int i = 0; i < taps; ++i) {
      const __m128 wi = _mm_set1_ps(w[i]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(s + i), wi));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(s + i + 4), wi));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(s + i + 8), wi));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(s + i + 12), wi));
    }
    _mm_storeu_ps(out + x, a0);
    _mm_storeu_ps(out + x + 4, a1);
    _mm_storeu_ps(out + x + 8, a2);
    _mm_storeu_ps(out + x + 12, a3);
  }
  HorizontalTapsScalar(src, w, taps, out, x, n);
}

void VerticalTapsSse(const float* const* rows, const float* w, int taps, float* out, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < taps; ++i) {
      const __m128 wi = _mm_set1_ps(w[i]);
      const float* r = rows[i] + x;
      a0 = _mm_add_ps(a0, _mm_mul_ps(wi, _mm_loadu_ps(r)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(wi, _mm_loadu_ps(r + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(wi, _mm_loadu_ps(r + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(wi, _mm_loadu_ps(r + 12)));
    }
    _mm_storeu_ps(out + x, a0);
    _mm_storeu_ps(out + x + 4, a1);
    _mm_storeu_ps(out + x + 8, a2);
    _mm_storeu_ps(out + x + 12, a3);
  }
  VerticalTapsScalar(rows, w, taps, out, x, n);
}

// AVX without FMA: the same products and sums, eight lanes wide.
__attribute__((target("avx"))) void HorizontalTapsAvx(const float* src, const float* w, int taps,
                                                      float* out, int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const float* s = src + x;
    for (int i = 0; i < taps; ++i) {
      const __m256 wi = _mm256_set1_ps(w[i]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(s + i), wi));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(s + i + 8), wi));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(s + i + 16), wi));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(s + i + 24), wi));
    }
    _mm256_storeu_ps(out + x, a0);
    _mm256_storeu_ps(out + x + 8, a1);
    _mm256_storeu_ps(out + x + 16, a2);
    _mm256_storeu_ps(out + x + 24, a3);
  }
  HorizontalTapsScalar(src, w, taps, out, x, n);
}

__attribute__((target("avx"))) void VerticalTapsAvx(const float* const* rows, const float* w,
                                                    int taps, float* out, int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < taps; ++i) {
      const __m256 wi = _mm256_set1_ps(w[i]);
      const float* r = rows[i] + x;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(wi, _mm256_loadu_ps(r)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(wi, _mm256_loadu_ps(r + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(wi, _mm256_loadu_ps(r + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(wi, _mm256_loadu_ps(r + 24)));
    }
    _mm256_storeu_ps(out + x, a0);
    _mm256_storeu_ps(out + x + 8, a1);
    _mm256_storeu_ps(out + x + 16, a2);
    _mm256_storeu_ps(out + x + 24, a3);
  }
  VerticalTapsScalar(rows, w, taps, out, x, n);
}

bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif

void HorizontalTaps(const float* src, const float* w, int taps, float* out, int n) {
#ifdef QUELLIX_X86
  if (HasAvx()) return HorizontalTapsAvx(src, w, taps, out, n);
  return HorizontalTapsSse(src, w, taps, out, n);
#else
  HorizontalTapsScalar(src, w, taps, out, 0, n);
#endif
}

void VerticalTaps(const float* const* rows, const float* w, int taps, float* out, int n) {
#ifdef QUELLIX_X86
  if (HasAvx()) return VerticalTapsAvx(rows, w, taps, out, n);
  return VerticalTapsSse(rows, w, taps, out, n);
#else
  VerticalTapsScalar(rows, w, taps, out, 0, n);
#endif
}

bool FloatBuffer(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return false;
  const BufferRecord& r = BufferRecordOf(id);
  return !r.free && r.data && r.bytesPerPixel == 4 && r.width > 0 && r.height > 0;
}

// Copies the image's real parts into the canvas at (halfX, halfY).
void PasteImage(const float* transform, float* canvas, size_t n, int width, int height,
                int halfX, int halfY) {
  for (int y = 0; y < height; ++y) {
    const float* src = transform + size_t(y) * n * 2;
    float* dst = canvas + size_t(y + halfY) * n + halfX;
    for (int x = 0; x < width; ++x) dst[x] = src[2 * x];
  }
}

}  // namespace

float DotProductFloat(const float* a, const float* b, int32_t n) {
  float acc = 0.0f;
  for (int32_t i = 0; i < n; ++i) acc += a[i] * b[i];
  return acc;
}

void AddScaledFloat(float* dst, const float* src, float factor, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] += src[i] * factor;
}

int32_t BlurFloatBuffer(BufferId id, float sigma) {
  if (!FloatBuffer(id) || !(sigma > 0.0f) || !(sigma < 65536.0f)) return 0;
  BufferRecord& rec = BufferRecordOf(id);
  const int W = static_cast<int>(rec.width), H = static_cast<int>(rec.height);
  auto* pixels = reinterpret_cast<float*>(rec.data);

  const int r = static_cast<int>(double(sigma) + 0.999);
  const int taps = 2 * r + 1;

  // The ring of horizontally blurred rows, one row extended by r pixels on each side, the
  // weights and the ring's row pointers.
  const size_t ringFloats = size_t(taps) * W;
  const size_t floats = ringFloats + size_t(W) + 2 * size_t(r) + size_t(taps);
  auto* block = static_cast<uint8_t*>(
      AllocateBlock(floats * sizeof(float) + 2 * size_t(taps) * sizeof(float*)));
  if (!block) return kNoMemory;
  auto** slots = reinterpret_cast<float**>(block);  // pointers first, for their alignment
  auto** ring = const_cast<const float**>(slots + taps);
  auto* base = reinterpret_cast<float*>(block + 2 * size_t(taps) * sizeof(float*));
  float* ext = base + ringFloats;
  float* weights = ext + W + 2 * r;
  for (int i = 0; i < taps; ++i) slots[i] = base + size_t(i) * W;

  // exp(-d^2 / sigma^2): deliberately sigma^2, not 2 sigma^2, for a narrower bell.
  const float sigma2 = sigma * sigma;
  float total = 0.0f;
  for (int i = 0; i < taps; ++i) {
    const float d = float(i - r);
    weights[i] = std::exp(-(d * d) / sigma2);
    total += weights[i];
  }
  const float scale = 1.0f / total;
  for (int i = 0; i < taps; ++i) weights[i] *= scale;

  // The row read at step t lies r below the row written, so the blur can run in place.
  int newest = taps - 1;
  for (int t = -2 * r; t < H; ++t) {
    const float* src = pixels + size_t(std::clamp(t + r, 0, H - 1)) * W;
    std::memcpy(ext + r, src, size_t(W) * sizeof(float));
    std::fill_n(ext, r, src[0]);
    std::fill_n(ext + r + W, r, src[W - 1]);
    newest = (newest + 1) % taps;
    HorizontalTaps(ext, weights, taps, slots[newest], W);
    if (t < 0) continue;
    for (int i = 0; i < taps; ++i) ring[i] = slots[(newest + 1 + i) % taps];  // oldest first
    VerticalTaps(ring, weights, taps, pixels + size_t(t) * W, W);
  }

  ReleaseBlock(block);
  return 0;
}

void PadForTransform(BufferId transformId, int32_t padX, int32_t padY) {
  if (transformId < 1 || transformId >= kBufferSlots) return;
  const BufferRecord& rec = BufferRecordOf(transformId);
  if (rec.free || !rec.data || rec.bytesPerPixel != 8 || rec.width == 0 ||
      rec.height != rec.width)
    return;
  const int N = static_cast<int>(rec.width);
  if (padX < 0 || padY < 0 || padX > N || padY > N) return;
  const int width = N - padX, height = N - padY;
  const int halfX = padX / 2, halfY = padY / 2;
  const size_t n = size_t(N);
  auto* transform = reinterpret_cast<float*>(rec.data);

  BufferId canvasId = 0;
  if (CreateBuffer("FT padding float", uint32_t(N), uint32_t(N), 4, &canvasId) != 0) return;
  auto* canvas = reinterpret_cast<float*>(BufferRecordOf(canvasId).data);

  // The mean of everything loaded, zero columns and repeated rows included, in one running
  // double-precision sum.
  double sum = 0.0;
  for (size_t i = 0; i < n * n; ++i) sum += transform[2 * i];
  const float mean = static_cast<float>(sum / (double(N) * double(N)));

  for (size_t y = 0; y < n; ++y) std::fill_n(canvas + y * n, n, mean);
  PasteImage(transform, canvas, n, width, height, halfX, halfY);

  // Each blur spreads the image further into the border; each paste restores the image exactly.
  for (float sigma : {20.0f, 5.0f, 1.0f}) {
    if (BlurFloatBuffer(canvasId, sigma) != 0) {
      FreeBuffer(canvasId);  // a half-relaxed border would be worse than the loaded one
      return;
    }
    PasteImage(transform, canvas, n, width, height, halfX, halfY);
  }

  // Shift by (-halfX, -halfY) cyclically: the image returns to the corner and the border
  // that lay left of and above it now wraps round after its right and bottom edges.
  const size_t split = n - size_t(halfX);
  for (size_t r = 0; r < n; ++r) {
    const float* src = canvas + r * n;
    float* dst = transform + ((r + n - size_t(halfY)) % n) * n * 2;
    for (size_t j = 0; j < split; ++j) {
      dst[2 * j] = src[j + halfX];
      dst[2 * j + 1] = 0.0f;
    }
    for (size_t j = split; j < n; ++j) {
      dst[2 * j] = src[j - split];
      dst[2 * j + 1] = 0.0f;
    }
  }

  FreeBuffer(canvasId);
}
