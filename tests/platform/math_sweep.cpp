// The module's own transcendental functions over a fixed sweep of arguments, their bits hashed.
// The functions are made to give the same bits wherever the same source is built with the
// project's flags, so this program must print the same hash on every system, and ends with
// status 0 only when it matches the one recorded below. It needs nothing but the C++ runtime
// and the math unit, so that it can be built for another system and run there on its own, e.g.
//   x86_64-w64-mingw32-g++-posix -O3 -ffp-contract=off -std=c++20 -I. -static
//     tests/platform/math_sweep.cpp platform/portable_math.cpp -o math_sweep.exe
// from the repository's root, and run under Wine.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/portable_math.h"

namespace {

// The hash of the sweep below; a deliberate change of the functions' results changes it.
constexpr uint64_t kExpectedHash = 0x0d69253533d1a10bull;

struct Fnv1a {
  uint64_t h = 0xcbf29ce484222325ull;
  long values = 0;
  void Add(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  void Add(double x) {
    Add(&x, sizeof x);
    ++values;
  }
  void Add(float x) {
    Add(&x, sizeof x);
    ++values;
  }
};

double FromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

}  // namespace

int main() {
  Fnv1a hash;
  // Turns: every twiddle angle of the transforms, other denominators, and huge ones.
  for (int64_t n : {int64_t(8192), int64_t(1000), int64_t(12345)})
    for (int64_t k = -n; k < n; ++k) {
      double c, s;
      CosSinOfTurn(k, n, &c, &s);
      hash.Add(c);
      hash.Add(s);
    }
  for (int64_t i = 0; i < 20000; ++i) {
    double c, s;
    CosSinOfTurn(i * 1234567891LL, int64_t(1) << 40, &c, &s);
    hash.Add(c);
    hash.Add(s);
  }
  // e^x from below the underflow to above the overflow, and the weights the module makes.
  for (int i = 0; i <= 200000; ++i) hash.Add(PortableExp(-746.0 + i * (1458.0 / 200000.0)));
  for (int d = 0; d <= 10; ++d) hash.Add(PortableExp(-(double(d) * d) / 18.0));
  for (float sigma : {20.0f, 5.0f, 1.0f})
    for (int i = -21; i <= 21; ++i) hash.Add(PortableExpF(-(float(i) * float(i)) / (sigma * sigma)));
  for (int i = 0; i <= 100000; ++i) hash.Add(PortableExpF(-104.0f + float(i) * (193.0f / 100000.0f)));
  // Logarithms of doubles spread over every binade, subnormals and special values among them,
  // one at a time and as a batch.
  std::vector<double> xs;
  for (uint64_t i = 0; i < 200000; ++i) xs.push_back(FromBits(1 + i * 0x00009d8a1c3f5e27ull));
  for (double x : {0.0, -0.0, 1.0, 2.0, 10.0, -1.0}) xs.push_back(x);
  for (double x : xs) hash.Add(PortableLog(x));
  std::vector<double> logs(xs.size());
  PortableLogs(xs.data(), logs.data(), xs.size());
  for (double y : logs) hash.Add(y);

  std::printf("portable math sweep: %ld values, hash 0x%016" PRIx64 "\n", hash.values, hash.h);
  if (hash.h != kExpectedHash) {
    std::printf("expected 0x%016" PRIx64 "\n", kExpectedHash);
    return 1;
  }
  return 0;
}
