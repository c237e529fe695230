#include "removal/padding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/cpu_features.h"
#include "platform/memory.h"
#include "platform/ordered_sum.h"
#include "platform/portable_math.h"
#include "platform/status.h"
#include "removal/separable_blur.h"
#include "platform/thread_pool.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

// Every kernel below keeps, for each output element, the plain single-precision order of the
// reference loops (products rounded, then added tap by tap from tap 0): vectors run across
// neighbouring outputs, never across the taps of one output, and no multiply-add is fused.

namespace {

// Rows go to the threads in bands of this many.
constexpr size_t kRowsPerBand = 16;
int64_t Bands(size_t rows) { return int64_t((rows + kRowsPerBand - 1) / kRowsPerBand); }

bool FloatBuffer(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return false;
  const BufferRecord& r = BufferRecordOf(id);
  return !r.free && r.data && r.bytesPerPixel == 4 && r.width > 0 && r.height > 0;
}

// A rectangle of pixels: the columns [x0, x1) of the rows [y0, y1).
struct Rect {
  int x0, x1, y0, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The rectangle widened by d on every side, within [0, W) x [0, H); empty stays empty.
Rect Grow(const Rect& a, int d, int W, int H) {
  if (a.Empty()) return Rect{0, 0, 0, 0};
  return Rect{std::max(a.x0 - d, 0), std::min(a.x1 + d, W), std::max(a.y0 - d, 0),
              std::min(a.y1 + d, H)};
}

// The blur's radius for sigma and its 2r + 1 normalised weights, written to `weights`.
int BlurWeights(float sigma, float* weights) {
  const int r = static_cast<int>(double(sigma) + 0.999);
  const int taps = 2 * r + 1;
  // exp(-d^2 / sigma^2): deliberately sigma^2, not 2 sigma^2, for a narrower bell.
  const float sigma2 = sigma * sigma;
  float total = 0.0f;
  for (int i = 0; i < taps; ++i) {
    const float d = float(i - r);
    weights[i] = PortableExpF(-(d * d) / sigma2);
    total += weights[i];
  }
  const float scale = 1.0f / total;
  for (int i = 0; i < taps; ++i) weights[i] *= scale;
  return r;
}

// The padding's blurs, widest first; their radii are 20, 5 and 1.
constexpr float kPadSigmas[] = {20.0f, 5.0f, 1.0f};
constexpr int kPadMaxTaps = 2 * 20 + 1;

// What the blur makes of a pixel whose whole (2r + 1)^2 neighbourhood holds the value c: the
// same kernels over copies of c, so the products are rounded and added in the same order as
// for any other pixel. The sum of the weighted copies need not come back to c exactly.
// For sigma up to 20.
float BlurredConstant(float c, float sigma) {
  float weights[kPadMaxTaps], copies[kPadMaxTaps];
  const float* rows[kPadMaxTaps];
  const int taps = 2 * BlurWeights(sigma, weights) + 1;
  float across = 0.0f, result = 0.0f;
  std::fill(copies, copies + taps, c);
  HorizontalTaps(copies, weights, taps, &across, 1);
  std::fill(rows, rows + taps, &across);
  VerticalTaps(rows, weights, taps, &result, 0, 1);
  return result;
}

// The separable blur of a W x H float image in place (rows `stride` floats apart), computed
// only outside `skip`: every value outside comes out exactly as from the full blur, the pixels
// inside keep their input values.
struct BlurJob {
  float* pixels;
  int W, H;
  size_t stride;
  int r, taps;
  const float* weights;
  Rect skip;
  int runs[2][2];  // the column runs outside the skipped block: the whole row, or its two sides

  BlurJob(float* p, int w, int h, size_t st, float sigma, Rect sk, const float* wt)
      : pixels(p), W(w), H(h), stride(st), weights(wt), skip(sk) {
    r = static_cast<int>(double(sigma) + 0.999);
    taps = 2 * r + 1;
    if (skip.Empty()) skip = {0, 0, 0, 0};
    runs[0][0] = 0;
    runs[0][1] = skip.x1 > skip.x0 ? skip.x0 : W;
    runs[1][0] = skip.x1 > skip.x0 ? skip.x1 : W;
    runs[1][1] = W;
  }
  bool RowSkipped(int y) const { return y >= skip.y0 && y < skip.y1; }
  // How many values of output row y the blur writes.
  int Written(int y) const {
    return RowSkipped(y) ? (runs[0][1] - runs[0][0]) + (runs[1][1] - runs[1][0]) : W;
  }
};

// One worker's rows: the ring of horizontally blurred rows, one row extended by r pixels on
// each side, a row to build held output in, and the ring's row pointers.
struct BlurSpace {
  float** slots;
  const float** ring;
  float* ext;
  float* row;
};

size_t BlurSpaceBytes(const BlurJob& j) {
  const size_t floats = size_t(j.taps) * j.W + size_t(j.W) + 2 * size_t(j.r) + size_t(j.W);
  return 2 * size_t(j.taps) * sizeof(float*) + floats * sizeof(float);
}

BlurSpace BlurSpaceIn(const BlurJob& j, uint8_t* block) {
  BlurSpace w;
  w.slots = reinterpret_cast<float**>(block);  // pointers first, for their alignment
  w.ring = const_cast<const float**>(w.slots + j.taps);
  auto* base = reinterpret_cast<float*>(block + 2 * size_t(j.taps) * sizeof(float*));
  for (int i = 0; i < j.taps; ++i) w.slots[i] = base + size_t(i) * j.W;
  w.ext = base + size_t(j.taps) * j.W;
  w.row = w.ext + j.W + 2 * j.r;
  return w;
}

// Output rows [y0, y1). A row for which held(t) names a place is built aside and its written
// values packed there (the runs one after the other), so that the rows a neighbouring band still
// reads stay as they were; the others are written in place.
template <typename Held>
void BlurBand(const BlurJob& j, const BlurSpace& w, int y0, int y1, const Held& held) {
  const int r = j.r, taps = j.taps, W = j.W, H = j.H;
  // The row read at step t lies r below the row written, so the blur can run in place.
  int newest = taps - 1;
  for (int t = y0 - 2 * r; t < y1; ++t) {
    const float* src = j.pixels + size_t(std::clamp(t + r, 0, H - 1)) * j.stride;
    newest = (newest + 1) % taps;
    // This blurred row serves the output rows t to t + 2r; where all of them lie in the skipped
    // rows, only the columns beside the skipped block are needed.
    const int firstUse = std::max(t, 0), lastUse = std::min(t + 2 * r, H - 1);
    const bool whole = !(j.RowSkipped(firstUse) && j.RowSkipped(lastUse));
    for (int k = 0; k < (whole ? 1 : 2); ++k) {
      const int a = whole ? 0 : j.runs[k][0], b = whole ? W : j.runs[k][1];
      if (a >= b) continue;
      // ext[p] = src[clamp(p - r)] for the places a .. b + 2r - 1 that this run reads.
      const int lo = std::max(a - r, 0), hi = std::min(b + r, W);
      std::memcpy(w.ext + r + lo, src + lo, size_t(hi - lo) * sizeof(float));
      if (a < r) std::fill(w.ext + a, w.ext + r, src[0]);
      if (b + r > W) std::fill(w.ext + r + W, w.ext + b + 2 * r, src[W - 1]);
      HorizontalTaps(w.ext + a, j.weights, taps, w.slots[newest] + a, b - a);
    }
    if (t < y0) continue;
    for (int i = 0; i < taps; ++i) w.ring[i] = w.slots[(newest + 1 + i) % taps];  // oldest first
    float* aside = held(t);
    float* out = aside ? w.row : j.pixels + size_t(t) * j.stride;
    if (!j.RowSkipped(t)) {
      VerticalTaps(w.ring, j.weights, taps, out, 0, W);
      if (aside) std::memcpy(aside, out, size_t(W) * sizeof(float));
    } else {
      for (const auto& run : j.runs) {
        if (run[0] >= run[1]) continue;
        VerticalTaps(w.ring, j.weights, taps, out, run[0], run[1]);
        if (aside) {
          std::memcpy(aside, out + run[0], size_t(run[1] - run[0]) * sizeof(float));
          aside += run[1] - run[0];
        }
      }
    }
  }
}

// Work memory that the blurs of one padding share: taken for the first and widest, whose
// rings and held rows are the largest, and kept for the others, so that its pages are
// touched once.
class BlurScratch {
 public:
  BlurScratch() = default;
  BlurScratch(const BlurScratch&) = delete;
  BlurScratch& operator=(const BlurScratch&) = delete;
  ~BlurScratch() { ReleaseBlock(block_); }
  // At least `bytes`, or null when memory is short.
  uint8_t* Take(size_t bytes) {
    if (bytes <= bytes_ && block_) return block_;
    ReleaseBlock(block_);
    block_ = static_cast<uint8_t*>(AllocateBlock(bytes));
    bytes_ = block_ ? bytes : 0;
    return block_;
  }

 private:
  uint8_t* block_ = nullptr;
  size_t bytes_ = 0;
};

int32_t BlurOutsideWith(const BlurJob& job, int32_t threads, BlurScratch& scratch);

int32_t BlurOutside(float* pixels, int W, int H, size_t stride, float sigma, Rect skip,
                    int32_t threads = 1, BlurScratch* shared = nullptr) {
  const int taps = 2 * static_cast<int>(double(sigma) + 0.999) + 1;
  auto* wt = static_cast<float*>(AllocateBlock(size_t(taps) * sizeof(float)));
  if (!wt) return kStatusNoMemory;
  BlurWeights(sigma, wt);
  const BlurJob job(pixels, W, H, stride, sigma, skip, wt);
  BlurScratch own;
  const int32_t status = BlurOutsideWith(job, threads, shared ? *shared : own);
  ReleaseBlock(wt);
  return status;
}

int32_t BlurOutsideWith(const BlurJob& job, int32_t threads, BlurScratch& scratch) {
  float* const pixels = job.pixels;
  const int W = job.W, H = job.H;
  const size_t stride = job.stride;
  // Bands of rows of about equal work, each at least two rings high, one to a thread.
  int bands = threads;
  if (bands > H / (2 * job.taps)) bands = H / (2 * job.taps);
  if (bands <= 1) {
    uint8_t* block = scratch.Take(BlurSpaceBytes(job));
    if (!block) return kStatusNoMemory;
    BlurBand(job, BlurSpaceIn(job, block), 0, H, [](int) -> float* { return nullptr; });
    return 0;
  }
  // The band edges, and where each band's held rows go.
  const int r = job.r;
  auto* table = static_cast<uint8_t*>(
      AllocateBlock((size_t(bands) * 2 * r + 1) * sizeof(size_t) + (size_t(bands) + 1) * sizeof(int)));
  if (!table) return kStatusNoMemory;
  auto* offset = reinterpret_cast<size_t*>(table);
  auto* edges = reinterpret_cast<int*>(table + (size_t(bands) * 2 * r + 1) * sizeof(size_t));
  {
    double total = 0.0;
    for (int y = 0; y < H; ++y) total += job.Written(y) + job.W;  // vertical plus horizontal work
    double done = 0.0;
    int b = 1;
    edges[0] = 0;
    for (int y = 0; y < H && b < bands; ++y) {
      done += job.Written(y) + job.W;
      if (done >= total * b / bands && y + 1 - edges[size_t(b) - 1] >= 2 * job.taps &&
          H - (y + 1) >= 2 * job.taps)
        edges[size_t(b++)] = y + 1;
    }
    bands = b;
    edges[size_t(bands)] = H;
  }
  // The first and last r output rows of each band are held aside until every band is done.
  auto heldRow = [&](int band, int t) {  // index among the band's held rows, or -1
    const int y0 = edges[size_t(band)], y1 = edges[size_t(band) + 1];
    if (t < y0 + r) return t - y0;
    if (t >= y1 - r) return r + t - (y1 - r);
    return -1;
  };
  size_t heldFloats = 0;
  for (int band = 0; band < bands; ++band) {
    const int y0 = edges[size_t(band)], y1 = edges[size_t(band) + 1];
    for (int i = 0; i < 2 * r; ++i) {
      const int t = i < r ? y0 + i : y1 - r + (i - r);
      offset[size_t(band) * 2 * r + size_t(i)] = heldFloats;
      heldFloats += size_t(job.Written(t));
    }
  }
  const size_t spaceBytes = (BlurSpaceBytes(job) + 63) / 64 * 64;
  uint8_t* spaces = scratch.Take(spaceBytes * size_t(threads) + heldFloats * sizeof(float));
  if (!spaces) {
    ReleaseBlock(table);
    return kStatusNoMemory;
  }
  auto* held = reinterpret_cast<float*>(spaces + spaceBytes * size_t(threads));
  auto run = [&](int32_t worker, int64_t item) {
    const int band = int(item);
    auto aside = [&](int t) -> float* {
      const int i = heldRow(band, t);
      return i < 0 ? nullptr : held + offset[size_t(band) * 2 * r + size_t(i)];
    };
    BlurBand(job, BlurSpaceIn(job, spaces + spaceBytes * size_t(worker)), edges[size_t(band)],
             edges[size_t(band) + 1], aside);
  };
  ParallelFor(threads, bands, run);
  auto putBack = [&](int32_t, int64_t item) {
    const int band = int(item);
    const int y0 = edges[size_t(band)], y1 = edges[size_t(band) + 1];
    for (int i = 0; i < 2 * r; ++i) {
      const int t = i < r ? y0 + i : y1 - r + (i - r);
      const float* from = held + offset[size_t(band) * 2 * r + size_t(i)];
      float* row = pixels + size_t(t) * stride;
      if (!job.RowSkipped(t)) {
        std::memcpy(row, from, size_t(W) * sizeof(float));
        continue;
      }
      for (const auto& span : job.runs) {
        if (span[0] >= span[1]) continue;
        std::memcpy(row + span[0], from, size_t(span[1] - span[0]) * sizeof(float));
        from += span[1] - span[0];
      }
    }
  };
  ParallelFor(threads, bands, putBack);
  ReleaseBlock(table);
  return 0;
}

// Copies the real parts of `count` complex values to `re`; false if any imaginary part has a
// bit set (negative zero included).
bool SplitComplexRow(const float* row, float* re, int count) {
  int x = 0;
  uint32_t stray = 0;
#ifdef QUELLIX_X86
  __m128 imagBits = _mm_setzero_ps();
  for (; x + 4 <= count; x += 4) {
    const __m128 a = _mm_loadu_ps(row + 2 * x), b = _mm_loadu_ps(row + 2 * x + 4);
    _mm_storeu_ps(re + x, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    imagBits = _mm_or_ps(imagBits, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  stray = uint32_t(_mm_movemask_epi8(
                       _mm_cmpeq_epi32(_mm_castps_si128(imagBits), _mm_setzero_si128())) != 0xFFFF);
#endif
  for (; x < count; ++x) {
    re[x] = row[2 * x];
    uint32_t bits;
    std::memcpy(&bits, row + 2 * x + 1, sizeof bits);
    stray |= bits;
  }
  return stray == 0;
}

// True if no imaginary part of `count` complex values has a bit set.
bool ImaginaryZero(const float* row, int count) {
  uint32_t stray = 0;
  for (int x = 0; x < count; ++x) {
    uint32_t bits;
    std::memcpy(&bits, row + 2 * x + 1, sizeof bits);
    stray |= bits;
  }
  return stray == 0;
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
  return BlurOutside(reinterpret_cast<float*>(rec.data), int(rec.width), int(rec.height),
                     size_t(rec.width), sigma, Rect{0, 0, 0, 0});
}

int32_t PadForTransform(BufferId transformId, int32_t padX, int32_t padY, int32_t runThreads,
                        BufferId* keptCanvas, const double* knownSum) {
  if (transformId < 1 || transformId >= kBufferSlots) return 0;
  const BufferRecord& rec = BufferRecordOf(transformId);
  if (rec.free || !rec.data || rec.bytesPerPixel != 8 || rec.width == 0 || rec.height != rec.width)
    return 0;
  const int N = static_cast<int>(rec.width);
  if (padX < 0 || padY < 0 || padX > N || padY > N) return 0;
  const int width = N - padX, height = N - padY;
  const int halfX = padX / 2, halfY = padY / 2;
  const size_t n = size_t(N);
  auto* transform = reinterpret_cast<float*>(rec.data);

  // Every canvas pixel the work reads it has written first in this call, so a kept canvas
  // serves as it is.
  BufferId canvasId = keptCanvas ? *keptCanvas : 0;
  if (canvasId != 0) {
    const BufferRecord& kept = BufferRecordOf(canvasId);
    if (kept.free || !kept.data || kept.bytesPerPixel != 4 || kept.width != rec.width ||
        kept.height != rec.height) {
      FreeBuffer(canvasId);
      canvasId = *keptCanvas = 0;
    }
  }
  if (canvasId == 0) {
    SmallPagesScope sparse;  // the canvas is touched only round the image
    const int32_t created = CreateBuffer("FT padding float", uint32_t(N), uint32_t(N), 4, &canvasId);
    if (created != 0) return created;
    if (keptCanvas) *keptCanvas = canvasId;
  }
  // Freed on every way out unless the caller keeps it.
  struct CanvasRelease {
    BufferId id;
    ~CanvasRelease() { FreeBuffer(id); }
  } release{keptCanvas ? 0 : canvasId};
  auto* canvas = reinterpret_cast<float*>(BufferRecordOf(canvasId).data);

  // The blurs read the image only within the widest radius of its edges, and the write-back
  // leaves the image alone; so only that band is pasted, and the canvas pages under the rest of
  // the image are never touched.
  const int band = static_cast<int>(double(kPadSigmas[0]) + 0.999);

  // One pass over the loaded buffer: the mean of everything in it (zero columns and repeated
  // rows included) as one running double-precision sum in row order, and the band pasted into
  // the canvas at (halfX, halfY). Non-zero imaginary parts in the image are noted for the
  // write-back.
  const int32_t threads = WorkersHere(runThreads);
  bool imaginaryClean = true;
  // Pastes the band of image row y; false if an imaginary part of the row has a bit set.
  auto paste = [&](size_t y) {
    const float* row = transform + y * n * 2;
    float* dst = canvas + (y + size_t(halfY)) * n + size_t(halfX);
    const bool edgeRow = int(y) < band || int(y) >= height - band;
    const int left = edgeRow ? width : std::min(band, width);
    const int right = std::max(left, width - band);
    bool clean = SplitComplexRow(row, dst, left);
    clean = SplitComplexRow(row + 2 * size_t(right), dst + right, width - right) && clean;
    return clean && (right <= left || ImaginaryZero(row + 2 * size_t(left), right - left));
  };
  std::atomic<bool> clean{true};
  auto pasteRow = [&](size_t y) {
    if (y < size_t(height) && !paste(y)) clean.store(false, std::memory_order_relaxed);
  };
  double sum;
  if (knownSum) {
    auto pasteBand = [&](int32_t, int64_t item) {
      const size_t y1 = std::min(size_t(height), size_t(item + 1) * kRowsPerBand);
      for (size_t y = size_t(item) * kRowsPerBand; y < y1; ++y) pasteRow(y);
    };
    ParallelFor(threads, Bands(size_t(height)), pasteBand);
    sum = *knownSum;
  } else {
    sum = SumRowsInOrder(transform, N, threads, pasteRow);
  }
  imaginaryClean = clean.load();
  const float mean = static_cast<float>(sum / (double(N) * double(N)));

  // Outside `dirty` every canvas pixel holds `level`, and blurring such a canvas changes only
  // the pixels within one radius r of `dirty`; everywhere else `level` becomes its blurred
  // constant. So each blur runs on that window alone. The edge pixels the window repeats
  // outwards lie outside `dirty` (or on the canvas's own edge) and hold `level`, as do the
  // pixels beyond them, so every value in the window comes out as from the blur of the whole
  // canvas. The canvas memory is kept up to date only inside `valid`; the pixels outside hold
  // `level` in principle and are filled in before a window first reaches them.
  const Rect image{halfX, halfX + width, halfY, halfY + height};
  Rect dirty = image, valid = image;
  float level = mean;
  // Fills the pixels of `area` outside `valid` with `level`.
  auto fillAround = [&](const Rect& area) {
    auto fillBand = [&](int32_t, int64_t item) {
      const int y1 = std::min(area.y1, area.y0 + int(item + 1) * int(kRowsPerBand));
      for (int y = area.y0 + int(item) * int(kRowsPerBand); y < y1; ++y) {
        float* row = canvas + size_t(y) * n;
        if (y >= valid.y0 && y < valid.y1 && valid.x0 < valid.x1) {
          std::fill(row + area.x0, row + std::max(area.x0, std::min(valid.x0, area.x1)), level);
          std::fill(row + std::min(area.x1, std::max(valid.x1, area.x0)), row + area.x1, level);
        } else {
          std::fill(row + area.x0, row + area.x1, level);
        }
      }
    };
    ParallelFor(threads, Bands(size_t(area.y1 - area.y0)), fillBand);
  };

  BlurScratch scratch;
  // Each blur spreads the image further into the border. The image itself would be pasted
  // back after each one, so its pixels are neither blurred nor touched.
  for (float sigma : kPadSigmas) {
    const int r = static_cast<int>(double(sigma) + 0.999);
    const Rect window = Grow(dirty, r, N, N);
    if (!window.Empty()) {
      fillAround(window);
      const Rect skip{image.x0 - window.x0, image.x1 - window.x0, image.y0 - window.y0,
                      image.y1 - window.y0};
      float* origin = canvas + size_t(window.y0) * n + size_t(window.x0);
      if (const int32_t status =
              BlurOutside(origin, window.x1 - window.x0, window.y1 - window.y0, n, sigma, skip,
                          threads, &scratch);
          status != 0)
        return status;  // the transform buffer has not been written yet
      valid = dirty = window;
    }
    level = BlurredConstant(level, sigma);
  }

  // Shift by (-halfX, -halfY) cyclically: the image returns to the corner and the border
  // that lay left of and above it now wraps round after its right and bottom edges. Transform
  // column j comes from canvas column (j + halfX) mod N; the image keeps its real parts.
  auto fillLevel = [&](float* dst, size_t j0, size_t j1) {
    for (size_t j = j0; j < j1; ++j) {
      dst[2 * j] = level;
      dst[2 * j + 1] = 0.0f;
    }
  };
  // Transform columns [j0, j1) of one row from canvas columns j + shift: the canvas where it
  // was blurred, the level elsewhere.
  auto writeSpan = [&](float* dst, const float* src, size_t j0, size_t j1, ptrdiff_t shift) {
    auto at = [&](int column) {
      return size_t(std::clamp(ptrdiff_t(column) - shift, ptrdiff_t(j0), ptrdiff_t(j1)));
    };
    const size_t a = at(dirty.x0), b = std::max(a, at(dirty.x1));
    fillLevel(dst, j0, a);
    for (size_t j = a; j < b; ++j) {
      dst[2 * j] = src[ptrdiff_t(j) + shift];
      dst[2 * j + 1] = 0.0f;
    }
    fillLevel(dst, b, j1);
  };
  auto writeRow = [&](size_t r) {
    const size_t y = (r + n - size_t(halfY)) % n;
    float* dst = transform + y * n * 2;
    if (r < size_t(dirty.y0) || r >= size_t(dirty.y1)) {
      fillLevel(dst, 0, n);  // canvas rows away from the image hold the level throughout
      return;
    }
    const float* src = canvas + r * n;
    size_t from = 0;
    if (y < size_t(height)) {
      from = size_t(width);
      if (!imaginaryClean)
        for (size_t j = 0; j < from; ++j) dst[2 * j + 1] = 0.0f;
    }
    // Columns up to n - halfX come from canvas column j + halfX, the rest wrap round.
    const size_t wrap = n - size_t(halfX);
    if (from < wrap) writeSpan(dst, src, from, wrap, halfX);
    if (wrap < n) writeSpan(dst, src, std::max(from, wrap), n, ptrdiff_t(halfX) - N);
  };
  // Every transform row comes from one canvas row: threads take bands of rows.
  auto writeBand = [&](int32_t, int64_t item) {
    const size_t r1 = std::min(n, size_t(item + 1) * kRowsPerBand);
    for (size_t r = size_t(item) * kRowsPerBand; r < r1; ++r) writeRow(r);
  };
  ParallelFor(threads, Bands(n), writeBand);
  return 0;
}
