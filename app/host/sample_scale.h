// 16-bit file samples and the host's 0..32768 scale, each way by rounding: a round trip
// lands within one level, and exactly on every value the host scale can hold.
#pragma once
#include <cstdint>

namespace quellix {

inline uint16_t FileToHost16(uint16_t v) { return uint16_t((uint64_t(v) * 65536u + 65535u) / 131070u); }

inline uint16_t HostToFile16(uint16_t h) {
  if (h >= 32768) return 65535;
  return uint16_t((uint64_t(h) * 131070u + 32768u) / 65536u);
}

}  // namespace quellix
