// The name of a replacement file's temporary, the same on every system: the target's folder,
// ".quellix-" and 16 hex digits of random bytes, so that it sits beside the target, is hidden
// from a plain listing and cannot be guessed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr char kTemporaryPrefix[] = ".quellix-";
inline constexpr std::size_t kTemporaryRandomBytes = 8;
// Bytes the name adds to the folder, its terminating zero included.
inline constexpr std::size_t kTemporaryNameExtra = sizeof kTemporaryPrefix + 2 * kTemporaryRandomBytes;

// Writes the name into `out`, which must hold folderLen + kTemporaryNameExtra bytes.
inline void ComposeTemporaryName(const char* target, std::size_t folderLen,
                                 const uint8_t (&random)[kTemporaryRandomBytes], char* out) {
  std::memcpy(out, target, folderLen);
  out += folderLen;
  std::memcpy(out, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  out += sizeof kTemporaryPrefix - 1;
  for (uint8_t b : random) {
    *out++ = "0123456789abcdef"[b >> 4];
    *out++ = "0123456789abcdef"[b & 15];
  }
  *out = '\0';
}
