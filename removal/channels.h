// One channel of the image into the run's transform buffer, and its filtered values back.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "removal/removal_run.h"

// Row y of a whole buffer of the store. Threads write rows this way rather than through
// PutRow, which also marks the buffer changed; the caller marks it once.
uint8_t* RowAt(BufferId id, int32_t y);

// Channel c of the image into "FFTbuf": the real parts from the image, rows below it repeating
// its last row, and (0, 0) right of it, on the 16-bit scale. *summed tells whether *sum then
// holds SumOfRealParts of the loaded buffer, formed on the way. Returns 0; -108 with nothing
// loaded when the work rows cannot be had.
int32_t LoadChannel(RemovalRun& run, BufferId image, int32_t c, double* sum, bool* summed);

// The real parts of the image rectangle of "FFTbuf" into channel c of the image, rounded to the
// nearest level. With a stash, every channel but the last goes into its plane there, and the
// last channel's pass puts them all into the image: a run that fails part-way leaves the
// caller's pixels as they were.
void WriteBackChannel(RemovalRun& run, BufferId image, int32_t c);
