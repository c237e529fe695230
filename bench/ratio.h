// Speed comparisons printed after all benchmarks ran: "ratio <label> <ours / reference>".
#pragma once
#include <string>

// Registers a comparison of two benchmarks by the names Google Benchmark reports for them
// (e.g. "BM_FloatForward/1024"). The ratio of their real times is printed at the end of the
// run; comparisons whose benchmarks did not run (filtered out) are skipped.
void AddComparison(const std::string& label, const std::string& oursBenchmarkName,
                   const std::string& referenceBenchmarkName);

// A benchmark against a time limit: "ratio <label> <real time / limitSeconds>", at most 1.00
// when the limit is kept.
void AddLimit(const std::string& label, const std::string& benchmarkName, double limitSeconds);
