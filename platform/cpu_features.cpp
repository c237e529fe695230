/*
 * Asks the processor once, in a thread-safe static initialiser; on other architectures both flags
 * stay false.
 */
#include "platform/cpu_features.h"

const CpuFeatures& ProcessorFeatures() {
  static const CpuFeatures features = [] {
    CpuFeatures f{};
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.avx = __builtin_cpu_supports("avx");
    f.avx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    return f;
  }();
  return features;
}
