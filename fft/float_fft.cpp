// Single-precision in-place line transforms.
#include "fft/float_fft.h"

#include <cmath>
#include <utility>

int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable) {
    *log2n = static_cast<int32_t>(std::log(static_cast<float>(n)) / std::log(2.0f) + 0.5f);
    for (int32_t j = 0; j <= n / 4; ++j)
        cosTable[j] = static_cast<float>(std::cos(j * 6.283185307179586 / n));
    return 0;
}

namespace {

// Radix-2 with twiddles from the quarter-wave table: sin θ = cos(π/2 − θ).
void Radix2(float* data, int log2n, const float* cosTable, bool forward) {
    const int n = 1 << log2n;
    for (int i = 0; i < n; ++i) {
        unsigned r = 0;
        for (int b = 0; b < log2n; ++b) r |= ((i >> b) & 1u) << (log2n - 1 - b);
        if (static_cast<int>(r) > i) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
    const int quarter = n / 4;
    for (int half = 1; half < n; half *= 2) {
        const int stride = n / (2 * half);
        for (int k = 0; k < half; ++k) {
            const int j = k * stride;  // angle 2πj/n, j < n/2
            float c, s;
            if (j <= quarter) {
                c = cosTable[j];
                s = cosTable[quarter - j];
            } else {
                c = -cosTable[n / 2 - j];
                s = cosTable[j - quarter];
            }
            const float wr = c;
            const float wi = forward ? -s : s;
            for (int start = 0; start < n; start += 2 * half) {
                float* a = data + 2 * (start + k);
                float* b = a + 2 * half;
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

}  // namespace

void FloatFftForward(float* data, int32_t log2n, const float* cosTable) {
    Radix2(data, log2n, cosTable, true);
}

void FloatFftInverse(float* data, int32_t log2n, const float* cosTable) {
    Radix2(data, log2n, cosTable, false);
    const float scale = static_cast<float>(1.0 / (1 << log2n));
    for (int i = 0; i < 2 << log2n; ++i) data[i] *= scale;
}
