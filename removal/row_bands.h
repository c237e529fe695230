// An in-place pass over the rows of a buffer, each output row made from the input rows round
// it, shared out over threads in bands of rows.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffers/buffer_store.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/thread_pool.h"

// Calls band(work, y0, y1, source, sourceStride) for bands of rows [y0, y1) of the buffer `id`
// (rowBytes bytes used of each row), each band at least minRows high and with `workBytes` of
// zeroed work memory of its own (64-byte aligned), on up to `threads` threads. The band writes
// its output rows into the buffer and reads its input rows from `source`: the buffer itself on
// one thread, a copy of it with several, as each band overwrites rows its neighbours still
// read. So the output is the same for every count when each output row depends on the input
// alone. Returns 0; -108 with the buffer untouched when the memory cannot be had.
template <typename Band>
int32_t InPlaceRowBands(BufferId id, size_t rowBytes, int minRows, size_t workBytes, int32_t threads,
                        const Band& band) {
  BufferRecord& rec = BufferRecordOf(id);
  const int H = int(rec.height);
  const size_t stride = size_t(rec.width) * rec.bytesPerPixel;
  const size_t own = (workBytes + 63) / 64 * 64;
  const int bands = std::max(1, std::min(WorkersHere(threads), H / std::max(1, minRows)));
  const size_t copyBytes = bands > 1 ? size_t(H) * rowBytes : 0;
  auto* block = static_cast<uint8_t*>(AllocateBlock(own * size_t(bands) + copyBytes + 63));
  if (!block) return kStatusNoMemory;
  uint8_t* work = block + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
  uint8_t* const pixels = rec.data;
  const uint8_t* source = pixels;
  if (bands > 1) {
    uint8_t* copy = work + own * size_t(bands);
    for (int y = 0; y < H; ++y) std::memcpy(copy + size_t(y) * rowBytes, pixels + size_t(y) * stride, rowBytes);
    source = copy;
  }
  const size_t sourceStride = bands > 1 ? rowBytes : stride;
  rec.changed = 1;
  auto run = [&](int32_t worker, int64_t item) {
    const int y0 = int(int64_t(H) * item / bands), y1 = int(int64_t(H) * (item + 1) / bands);
    band(work + own * size_t(worker), y0, y1, source, sourceStride);
  };
  ParallelFor(bands, bands, run);
  ReleaseBlock(block);
  return 0;
}
