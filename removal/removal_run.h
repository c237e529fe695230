// What one removal run holds between its steps.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/thread_pool.h"

// The side of the transform buffer for an image whose larger side is `side` (at most 16000):
// 1024, 2048, 4096 and 8192 up to 774, 1748, 3700 and 7500, then 16384, whose spectrum pixels
// are blocks of 32 x 32 coefficients.
int32_t TransformSizeFor(int32_t side);

// The most memory a run over a `width` x `height` image of `bytesPerPixel` (1, 2, 3 or 6)
// holds at once besides the image, with `threads` workers: at N = TransformSizeFor(the larger
// side) the transform buffer (8 N²), the padding's canvas (4 N², mapped whole though touched
// only round the image), the mask (N²), the spectra, the filtered channels held back from a
// caller's own three-channel pixels (`bound`), and each worker's rows and line scratch.
uint64_t RunMemoryBytes(int64_t width, int64_t height, int32_t bytesPerPixel, bool bound, int32_t threads);

// One pixel of "FFTbuf": a complex sample in single precision.
struct Complex32 {
  float re;
  float im;
};

// What a run holds between its steps, so that every way out releases the same set.
struct RemovalRun {
  BufferId amplitudes = 0;  // "PSPEC"
  BufferId spectrum16 = 0;  // "PSPECgray16"
  BufferId spectrum8 = 0;   // "PSPECgray8"
  BufferId work = 0;        // "FFTbuf"
  BufferId mask = 0;        // "BigMASKgray8"
  BufferId stash = 0;       // filtered channels held back from a bound image, plane by plane
  BufferId canvas = 0;      // the padding's canvas, kept from channel to channel
  // Work rows of each thread; the first thread's are those of a run without threads.
  int32_t threads = 1;
  uint8_t* outRow[kMaxThreads] = {};  // also a row of 512 spectrum values
  // The image's geometry.
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  int32_t channels = 0;
  bool deep = false;        // 16-bit samples
  int32_t side = 0;         // N
  int32_t blockFactor = 0;  // N / 512

  // Frees every buffer and row the run holds.
  void Release();
};
