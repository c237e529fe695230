// What the processor offers beyond the x86-64 baseline, asked once. The check also covers the
// operating system: without saved YMM state the AVX features read as absent.
#pragma once

struct CpuFeatures {
  bool avx;      // 256-bit float arithmetic
  bool avx2Fma;  // AVX2 and fused multiply-add
};

const CpuFeatures& ProcessorFeatures();
