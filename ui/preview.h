// The preview cycle around the tile transforms, the resampler behind zooming and the
// spectrum view, and the items that show a buffer of the store.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "window/window.h"
#include "ui/dialog_state.h"

// Stages of a preview rebuild, on gDialog and its buffers and rows.
void RunTileStage();      // the 1024 x 1024 tile into the proxies, or the plain view into "PROXY"
void RunReadBackStage();  // the filtered tile's real parts into "PROXY"

// The channels' tiles transformed forward in place, all of them as one stream of work over the
// run's threads, with beside(context) on this thread meanwhile. False, nothing transformed,
// when the preview's buffers are not all of the tile's shape; beside runs either way.
bool RunForwardStage(void (*beside)(void*), void* context);
// Each channel's forward transform copied into its cache, masked by "Mask" (left unmasked
// when that is not a one-byte mask of the tile's shape) and transformed back, every channel
// at once, with beside(context) on this thread meanwhile. False when the buffers are not all of
// the tile's shape: nothing is done and beside does not run.
bool RunFilterStage(void (*beside)(void*), void* context);
void RunBlankingStage();  // what lies outside the image turns black

// Fills all of `destination` from `source`: destination pixel (c, r) shows source position
// (xOffset + c / factor, yOffset + r / factor), converting pixel formats 1, 2, 3 and 6.
// false when its rows could not be had (the destination is then as it was).
bool ResampleBuffer(BufferId source, float xOffset, float yOffset, float factor,
                    BufferId destination);
// ResampleBuffer at factor 1 with whole-pixel offsets.
bool CopyBufferAtOffset(BufferId source, int32_t xOffset, int32_t yOffset, BufferId destination);
// GetRow that reads zeros for a row outside the buffer and for bytes past the row's end.
void ReadRowPadded(BufferId id, int32_t byteOffset, int32_t row, int32_t byteCount, void* dst);

// One record per dialog item that shows a buffer.
struct BoundItemRecord {
  int32_t bound;        // entry 0: the largest id the table has room for
  uint8_t* pixels;      // (height + 1) rows of width x 4 bytes: blue, green, red, 0
  uint8_t* pixelsCopy;  // the same block
  int32_t rowBytes;
  BufferId buffer;
  uint64_t reserved[2];
  ItemRect rect;        // client coordinates
  int32_t height, width;
  WindowHandle dialog;
};

// Makes `item` show `buffer`: measures it and allocates its pixel block.
void BindFrefToDITLitem(WindowHandle dialog, int32_t item, BufferId buffer);
// Draws the item's buffer into its rectangle on the paint in progress.
void DrawBoundItem(WindowHandle dialog, int32_t item);
// Copies a block of (right - left) x (bottom - top) pixels to the rectangle.
void BlitBitmapToRect(DeviceContext* dc, const ItemRect& rect, const uint8_t* block);
// Frees every pixel block and the table.
void ReleaseBoundItems();
// The table entry of an item, or null (for tests).
const BoundItemRecord* BoundItem(int32_t item);
