// The numbered image buffers that hold every picture of a run.
#pragma once
#include <cstdint>

using BufferId = int32_t;  // 1 to 2047; 0 names no buffer

constexpr int kBufferSlots = 2048;

struct BufferRecord {
  uint8_t* data;           // rows back to back; null while the slot is free
  uint32_t width;          // pixels per row
  uint32_t height;         // rows
  uint32_t bytesPerPixel;  // also the pixel format code
  uint8_t fileBacked;      // always 0
  char name[1024];         // label given at creation
  uint8_t changed;         // pixels written since creation
  uint8_t free;            // the slot holds no buffer
  uint8_t bound;           // data is caller memory, not owned by the store
};

void ResetBufferStore();
// Both refuse with -108 a buffer of more than 2^31 bytes (the product formed without wrapping),
// as they do a missing slot or memory.
int32_t CreateBuffer(const char* label, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     BufferId* outId);
int32_t BindBuffer(void* memory, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                   BufferId* outId);
bool ReleaseBoundBuffer(BufferId id);
void FreeBuffer(BufferId id);
void GetRow(BufferId id, int32_t x, int32_t y, int32_t n, void* dst);
void PutRow(BufferId id, int32_t x, int32_t y, int32_t n, const void* src);
int32_t ClearBuffer(BufferId id);
void FlushBuffers();

// The record of a slot (ids 0 to 2047); callers use it to reach `data` in fast loops.
BufferRecord& BufferRecordOf(BufferId id);
// Records with `free` 0.
int32_t LiveBufferCount();
