// The exact ordered sum: many values added up as one running double-precision sum, value after
// value in their order, with the work shared out over threads and the result of one thread.
#pragma once
#include <cstddef>
#include <cstdint>

// The real parts of a side x side buffer of complex floats added up in double precision, one
// value after the other in row order; `threads` share the work with the same result.
double SumOfRealParts(const float* complexValues, int32_t side, int32_t threads);

// The same sum, with rowWork(context, y) done once for every row y on the way, on any thread;
// the work must not change the values summed.
double SumRowsInOrder(const float* complexValues, int side, int32_t threads,
                      void (*rowWork)(void* context, size_t y), void* context);

// SumRowsInOrder for a callable work(y).
template <typename RowWork>
double SumRowsInOrder(const float* complexValues, int side, int32_t threads, RowWork& work) {
  return SumRowsInOrder(
      complexValues, side, threads, [](void* c, size_t y) { (*static_cast<RowWork*>(c))(y); }, &work);
}
