// What one removal run holds between its steps.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/thread_pool.h"

// The side of the transform buffer for an image whose larger side is `side` (at most 7500).
int32_t TransformSizeFor(int32_t side);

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
