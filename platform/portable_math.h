// The transcendental functions behind the module's results, made only of IEEE operations that
// are exact or correctly rounded (+ - * /, comparisons, bit manipulation): the same build flags
// give the same bits with any C runtime, where the runtimes' own cos, sin, exp and log differ
// in the last place now and then.
#pragma once
#include <cstddef>
#include <cstdint>

// cos(2πk/n) and sin(2πk/n) for any k and 1 <= n <= 2^52, reduced exactly: the angle is never
// rounded, the quarter turns give exact zeros and ones and the symmetries hold bit for bit.
// Correctly rounded but in cases closer than about 2^-70 to halfway between two doubles.
// For n outside 1 … 2^52 both are NaN.
void CosSinOfTurn(int64_t k, int64_t n, double* cosine, double* sine);

// e^x, correctly rounded but in cases closer than about 2^-70 to halfway (within one unit of
// the last place where the result is subnormal); 0 below -745.13, +inf above 709.78.
double PortableExp(double x);
// e^x for a float, rounded from PortableExp.
float PortableExpF(float x);

// The natural logarithm, within 0.75 units of the last place: -inf for ±0, NaN for x < 0 and
// for NaN, +inf for +inf.
double PortableLog(double x);
// PortableLog of in[0 … n), into out (which may be in): the same bits as one at a time, several
// values at once.
void PortableLogs(const double* in, double* out, std::size_t n);
