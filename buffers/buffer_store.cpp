/*
 * Keeps image buffers in a fixed table of slots and hands out the slot number as the buffer's id.
 * ResetBufferStore has to run first: static storage starts with `free` at 0, so until then no slot
 * can be found. CreateBuffer allocates pixels the store owns, while BindBuffer records memory of
 * the caller, and the `bound` flag later decides whether a block is released. GetRow and PutRow
 * share ClipRun, which fits a byte run to whole pixels inside the picture. The table and the live
 * count are plain globals used here without a lock.
 */
#include "buffers/buffer_store.h"

#include <cstring>
#include <limits>

#include "platform/memory.h"
#include "platform/status.h"

namespace {

BufferRecord gSlots[kBufferSlots];
BufferRecord gResetCopy[kBufferSlots];
// Must move together with each change of a slot's `free` flag, as FlushBuffers skips its scan when
// this is 0.
int32_t gLiveCount = 0;
bool gStoreInitialised = false;

void MakeEmpty(BufferRecord& r) {
  r.data = nullptr;
  r.changed = 0;
  r.free = 1;
  r.bound = 0;
}

// Slot 0 fails, as it stands for no buffer. The test for a nonzero bytesPerPixel matters to
// ClipRun, which divides by it.
bool Usable(BufferId id) {
  return id >= 1 && id < kBufferSlots && !gSlots[id].free && gSlots[id].data != nullptr &&
         gSlots[id].bytesPerPixel != 0;
}

// The most bytes one buffer may hold: the transform buffer of a 16384 side. Row byte counts
// stay below 2^31, as they reach callers as 32-bit quantities; offsets are formed in 64 bits.
constexpr uint64_t kLargestBuffer = uint64_t(1) << 31;

// width x height x bytesPerPixel in 64 bits; false when even that wraps, or a row's bytes do
// not fit an int32.
bool BlockBytes(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint64_t* bytes) {
  uint64_t pixels = 0, row = 0;
  return !__builtin_mul_overflow(uint64_t(width), uint64_t(bytesPerPixel), &row) &&
         row <= uint64_t(std::numeric_limits<int32_t>::max()) &&
         !__builtin_mul_overflow(uint64_t(width), uint64_t(height), &pixels) &&
         !__builtin_mul_overflow(pixels, uint64_t(bytesPerPixel), bytes);
}

// Released numbers are reused, lowest first: with 1 and 3 in use the next buffer gets 2. An id
// kept after its release may therefore come to name another picture.
BufferId LowestFreeSlot() {
  for (BufferId id = 1; id < kBufferSlots; ++id)
    if (gSlots[id].free) return id;
  return 0;
}

void Fill(BufferRecord& r, uint8_t* data, const char* label, uint32_t w, uint32_t h, uint32_t bpp,
          bool bound) {
  r.data = data;
  r.fileBacked = 0;
  // strncpy adds no terminator to a label of 1023 or more characters, so the next line writes one.
  std::strncpy(r.name, label ? label : "", sizeof r.name - 1);
  r.name[sizeof r.name - 1] = '\0';
  r.changed = bound ? 0 : 1;
  r.free = 0;
  r.bound = bound ? 1 : 0;
  r.width = w;
  r.height = h;
  r.bytesPerPixel = bpp;
  ++gLiveCount;
}

// The run [start, start+len) of a row after rounding to whole pixels; false when it lies
// wholly outside. `clipped` tells whether any part of the requested run fell outside.
struct RowRun {
  int64_t start;
  int64_t len;
  // Bytes of the caller's row that lie left of the picture; GetRow shifts its output and PutRow
  // its input by this much.
  int64_t skip;
  bool clipped;
};

// With 3 bytes per pixel and a row of 30 bytes, x = -4 and n = 12 give start -3 and len 12; the
// left cut makes that skip 3, len 9, start 0. For x = 27 and n = 12 the right cut leaves len 3.
bool ClipRun(const BufferRecord& r, int32_t x, int32_t y, int32_t n, RowRun& run) {
  const int64_t b = r.bytesPerPixel;
  const int64_t rowBytes = int64_t(r.width) * b;
  run.start = (int64_t(x) / b) * b;  // truncates toward zero
  run.len = (int64_t(n) / b) * b;
  run.skip = 0;
  run.clipped = false;
  if (y < 0 || int64_t(y) >= int64_t(r.height) || run.start >= rowBytes || run.start + run.len < 0)
    return false;
  if (run.start < 0) {
    run.clipped = true;
    run.skip = -run.start;
    run.len -= run.skip;
    run.start = 0;
  }
  if (run.start + run.len > rowBytes) {
    run.clipped = true;
    run.len = rowBytes - run.start;
  }
  return true;
}

}  // namespace

void ResetBufferStore() {
  if (!gStoreInitialised) {
    gStoreInitialised = true;
    for (int i = 0; i < kBufferSlots; ++i) {
      MakeEmpty(gSlots[i]);
      MakeEmpty(gResetCopy[i]);
    }
    return;
  }
  std::memcpy(gSlots, gResetCopy, sizeof gSlots);
}

int32_t CreateBuffer(const char* label, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     BufferId* outId) {
  if (outId) *outId = 0;
  // The slot is found before allocating, so a full table leaves no block to give back. Fill marks
  // it used only after the checks have passed.
  const BufferId id = LowestFreeSlot();
  if (id == 0) return kStatusNoMemory;
  uint64_t bytes = 0;
  if (!BlockBytes(width, height, bytesPerPixel, &bytes) || bytes > kLargestBuffer)
    return kStatusNoMemory;
  auto* data = static_cast<uint8_t*>(AllocateBlock(bytes));
  if (!data) return kStatusNoMemory;
  Fill(gSlots[id], data, label, width, height, bytesPerPixel, false);
  if (outId) *outId = id;
  return 0;
}

// Only the pointer is kept, so the memory must stay valid for as long as the buffer is in use.
int32_t BindBuffer(void* memory, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                   BufferId* outId) {
  if (outId) *outId = 0;
  if (!memory) return kStatusNoMemory;
  // The same limit as an owned buffer's.
  uint64_t bytes = 0;
  if (!BlockBytes(width, height, bytesPerPixel, &bytes) || bytes > kLargestBuffer)
    return kStatusNoMemory;
  const BufferId id = LowestFreeSlot();
  if (id == 0) return kStatusNoMemory;
  Fill(gSlots[id], static_cast<uint8_t*>(memory), "Bound Memory DLL", width, height,
       bytesPerPixel, true);
  if (outId) *outId = id;
  return 0;
}

// Refuses owned buffers, whose block would otherwise lose its pointer without being released.
bool ReleaseBoundBuffer(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return false;
  BufferRecord& r = gSlots[id];
  if (!r.bound || r.free) return false;
  --gLiveCount;
  r.data = nullptr;
  r.free = 1;
  r.bound = 0;
  return true;
}

void FreeBuffer(BufferId id) {
  if (id < 1 || id >= kBufferSlots || gSlots[id].free) return;
  BufferRecord& r = gSlots[id];
  if (r.bound) {
    ReleaseBoundBuffer(id);
    return;
  }
  ReleaseBlock(r.data);
  --gLiveCount;
  r.data = nullptr;
  r.free = 1;
}

// x and n count bytes, y counts rows. An unusable id or a run wholly outside yields n zero bytes,
// not an error.
void GetRow(BufferId id, int32_t x, int32_t y, int32_t n, void* dst) {
  if (!dst) return;
  auto* out = static_cast<uint8_t*>(dst);
  if (!Usable(id)) {
    if (n > 0) std::memset(out, 0, size_t(n));
    return;
  }
  if (n <= 0) return;
  const BufferRecord& r = gSlots[id];
  RowRun run;
  if (!ClipRun(r, x, y, n, run)) {
    std::memset(out, 0, size_t(n));
    return;
  }
  // Zeroes go in first and the copy then fills the part inside: for x = -4 above, 3 zeroes precede
  // 9 pixel bytes.
  if (run.clipped) std::memset(out, 0, size_t(n));
  const int64_t rowBytes = int64_t(r.width) * r.bytesPerPixel;
  std::memcpy(out + run.skip, r.data + int64_t(y) * rowBytes + run.start, size_t(run.len));
}

// Bytes outside the picture are dropped, and a run wholly outside leaves `changed` alone.
void PutRow(BufferId id, int32_t x, int32_t y, int32_t n, const void* src) {
  if (!src || n <= 0 || !Usable(id)) return;
  BufferRecord& r = gSlots[id];
  RowRun run;
  if (!ClipRun(r, x, y, n, run)) return;
  const int64_t rowBytes = int64_t(r.width) * r.bytesPerPixel;
  std::memcpy(r.data + int64_t(y) * rowBytes + run.start,
              static_cast<const uint8_t*>(src) + run.skip, size_t(run.len));
  r.changed = 1;
}

int32_t ClearBuffer(BufferId id) {
  if (id < 1) return kStatusNotFound;
  if (!Usable(id)) return kStatusNotFound;
  BufferRecord& r = gSlots[id];
  std::memset(r.data, 0, size_t(uint64_t(r.width) * r.height * r.bytesPerPixel));
  r.changed = 1;
  return 0;
}

void FlushBuffers() {
  if (gLiveCount == 0) return;
  for (BufferId id = 1; id < kBufferSlots; ++id) {
    BufferRecord& r = gSlots[id];
    if (r.free) continue;
    if (r.bound) {
      ReleaseBoundBuffer(id);
    } else {
      ReleaseBlock(r.data);
      --gLiveCount;
      r.data = nullptr;
      r.free = 1;
    }
  }
  gLiveCount = 0;
}

// An id out of range gets slot 0, which LowestFreeSlot never hands out, instead of an access past
// the table.
BufferRecord& BufferRecordOf(BufferId id) {
  return gSlots[(id >= 0 && id < kBufferSlots) ? id : 0];
}

int32_t LiveBufferCount() { return gLiveCount; }
