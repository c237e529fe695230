// In-place two-dimensional transforms of square complex-float buffers, zero frequency
// at the centre, with progress and cancellation through the run's progress sink.
#pragma once
#include <cstddef>
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"

// Where one transform sits on the run's progress scale. A transform has five phases; a
// phase whose counter k runs over D values tells the run's progress sink, whenever k has
// bits 0, 4 and 8 set, that it is at step phase·D + k of 5·D of the stretch [from, to) of
// `scale`, and stops when the sink says so.
struct TransformProgress {
  const ProgressSink* sink;
  int32_t from;
  int32_t to;
  int32_t scale;
};

// Buffers of 8-byte pixels (complex floats) whose sides are powers of two from 8 to 16384;
// the system passes squares of 1024 to 16384. The forward transform is unnormalised with
// e^(-2πi(ux/w + vy/h)) and leaves frequency (u, v) at ((u + w/2) mod w, (v + h/2) mod h).
// The inverse expects that layout and divides by w·h in both precisions, so forward then
// inverse gives back the starting values.
// `run` (null: one thread, no progress) gives the threads; its progress sink is told only when
// reportProgress is true. highPrecision runs the lines through the double-precision kernels.
// 0 done; -108 work memory unavailable (buffer untouched); -128 cancelled (buffer part-way);
// -50 a buffer that is not of the shape above (buffer untouched).
int32_t ForwardTransform2D(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale);
int32_t InverseTransform2D(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale);

// Sees the finished columns of a forward transform while they are still in a worker's lines,
// so that a pass over them costs no second trip through the buffer. `take` is called once for
// every block of `count` adjacent columns from x0 on (count is 16 for buffers at least 16 wide,
// x0 a multiple of it), from whichever thread transformed them, blocks of one thread in
// increasing x0, and every 64 columns from a multiple of 64 by one thread; lines[j·lineStride + 2y] and the float after it are the real and imaginary
// parts of column x0 + j at row y, the values the buffer receives.
// With `columnsOnly` the sink is all the caller wants: the finished columns are not written
// back, and the buffer is left holding the row pass's result.
struct ColumnBlockSink {
  void (*take)(void* context, uint32_t x0, uint32_t count, const float* lines, std::size_t lineStride);
  void* context;
  bool columnsOnly = false;
};

// ForwardTransform2D, with every finished column block shown to `sink` (null: none).
int32_t ForwardTransform2DSeeingColumns(BufferId id, bool reportProgress, bool highPrecision,
                                        const RunContext* run, int32_t progressFrom, int32_t progressTo,
                                        int32_t progressScale, const ColumnBlockSink* sink);

// Called with row y of buffer `buffer` (its index in the call) just before the row pass
// transforms that row, on whichever thread takes it; it may rewrite the row's 2·w floats.
struct RowPrelude {
  void (*apply)(void* context, int32_t buffer, uint32_t y, float* row);
  void* context;
};

// InverseTransform2D with `prelude` (null: none) run on every row first, as a pass of its own
// over the buffer before the transform would.
int32_t InverseTransform2DAfterRows(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                                    int32_t progressFrom, int32_t progressTo, int32_t progressScale,
                                    const RowPrelude* prelude);

// Transforms `count` buffers of one shape (at most 8) in single precision without progress,
// every buffer's rows and column blocks shared out over `threads` threads as one stream of
// work; `prelude` (null: none) sees every row first. `beside(besideContext)` (null: none) runs
// once on the caller's thread while the others start, and also when the call fails. Each
// buffer ends as the one-buffer transform leaves it, bit for bit. 0; -50 for a buffer of
// another shape or a count out of range, -108 for no work memory (buffers untouched either way).
int32_t TransformSeveral2D(bool forward, const BufferId* ids, int32_t count, const RowPrelude* prelude,
                           void (*beside)(void*), void* besideContext, int32_t threads);

// Moves pixel (x, y) to ((x + w/2) mod w, (y + h/2) mod h) in a buffer of 8-byte pixels with
// even sides; its own inverse. Polls per row pair as phase `phase` when `progress` is given.
// 0, -128 cancelled, -50 for another shape.
int32_t SwapQuadrants(BufferId id, int32_t phase = 4, const TransformProgress* progress = nullptr);

// Transposes a square buffer of 8-byte pixels in place by 32 × 32 tiles; the side is a
// multiple of 32. Polls per tile row as phase `phase` when `progress` is given.
// 0, -128 cancelled, -108 no memory for the tile blocks, -50 for another shape.
int32_t TransposeBuffer(BufferId id, int32_t phase = 1, const TransformProgress* progress = nullptr);
