#include "fft/fft_dispatch.h"

#include <cmath>

namespace quellix_fft {
namespace {

// Σ over L = 8 … 8192 of 3·(L/4) complex values.
constexpr int kTwiddleValues = 2 * 3 * ((2 << kMaxLog2) - 8) / 4;

template <typename T>
struct TwiddleStore {
    alignas(64) T values[kTwiddleValues];
    StageTwiddles<T> stages{};

    TwiddleStore() {
        T* next = values;
        for (int log2L = 3; log2L <= kMaxLog2; ++log2L) {
            const int L = 1 << log2L;
            for (int k = 1; k <= 3; ++k) {
                stages.w[log2L][k - 1] = next;
                for (int p = 0; p < L / 4; ++p) {
                    // The exact multiple of 2π/L, reduced to the first turn, keeps the
                    // table within one rounding of the true value.
                    const double angle = -6.283185307179586476925 * (k * p) / L;
                    *next++ = static_cast<T>(std::cos(angle));
                    *next++ = static_cast<T>(std::sin(angle));
                }
            }
        }
    }
};

bool forceBaseline = false;

bool ProcessorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

}  // namespace

const StageTwiddles<float>& FloatStageTwiddles() {
    static const TwiddleStore<float> store;
    return store.stages;
}

const StageTwiddles<double>& DoubleStageTwiddles() {
    static const TwiddleStore<double> store;
    return store.stages;
}

bool UseAvx2Kernels() { return !forceBaseline && ProcessorHasAvx2(); }

}  // namespace quellix_fft

void ForceBaselineKernels(bool force) { quellix_fft::forceBaseline = force; }
