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

// Rows that a caller forms as it goes instead of reading them from memory: row y of `rows`
// holds the `count` values form(context, y, values) writes (32-byte aligned room for count
// floats), and zeros after them up to the row's end.
struct FormedRows {
  size_t rows;
  size_t distinct;  // rows from this one on repeat the one before it (rows: none do)
  int count;
  void (*form)(void* context, size_t y, float* values);
  // Called once for every row with its values, on any thread.
  void (*store)(void* context, size_t y, const float* values);
  void* context;
};

// The sum of SumOfRealParts over a buffer holding those rows, formed (each row twice) and
// stored on the way, with the same result for every thread count.
enum class FormedSum {
  kSummed,    // every row stored, and *sum set
  kStored,    // every row stored; a value lies outside what the shared-out sum handles, so the
              // caller sums the stored rows
  kNoMemory,  // nothing formed or stored
};
FormedSum SumFormedRowsInOrder(const FormedRows& rows, int32_t threads, double* sum);
