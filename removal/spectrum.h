// The analysis spectrum: the amplitudes of every channel's transform summed into 512 x 512
// blocks, their log scale, and the energy a mask takes from a transformed channel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "removal/removal_run.h"

constexpr int32_t kSpectrumSide = 512;

// Adds the amplitudes of every k x k block of the transform to its spectrum pixel, from the
// forward transform's column lines as each block of columns is finished: the transform is not
// read a second time. Each spectrum pixel is summed by the one thread that owns its columns,
// over the block's rows in order and along each row in order, as a row-by-row pass would sum
// it, when k divides the column block's width. A pixel wider than a column block (k = 32) is
// summed that way one block's share after the other. A ColumnBlockSink's `take`, with an
// AmplitudeSums.
struct AmplitudeSums {
  double* sums;  // "PSPEC"
  int32_t k;
};
void TakeColumnAmplitudes(void* context, uint32_t x0, uint32_t count, const float* lines,
                          std::size_t lineStride);

// "PSPEC" into "PSPECgray16": natural log between the extremes found off the cross through
// the zero frequency, onto 0..32768.
void ScaleSpectrumLogarithmically(const RemovalRun& run);

// The energy of every coefficient of the transformed channel in "FFTbuf" but the zero
// frequency, added to `total`, and the part of it the mask takes away, added to `removed`.
// 0, or -108 when its rows cannot be had.
int32_t MeasureRemovedEnergy(const RemovalRun& run, double* total, double* removed);
