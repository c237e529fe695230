// Double-precision line transforms.
#include "fft/complex_fft.h"

#include <cmath>
#include <cstring>

double fftOutput[2 * 8192];

namespace {

constexpr int kMaxLog2 = 13;
constexpr int kMaxSize = 1 << kMaxLog2;

// e^(-2πi k/8192) for k < 4096; smaller sizes stride through it.
struct TwiddleTable {
    double re[kMaxSize / 2];
    double im[kMaxSize / 2];
    TwiddleTable() {
        for (int k = 0; k < kMaxSize / 2; ++k) {
            const double angle = -6.283185307179586 * k / kMaxSize;
            re[k] = std::cos(angle);
            im[k] = std::sin(angle);
        }
    }
};

const TwiddleTable& Twiddles() {
    static const TwiddleTable table;
    return table;
}

// Iterative radix-2 on `line` (n complex doubles), natural order result.
void Radix2(double* line, int n, int log2n, bool forward) {
    for (int i = 0; i < n; ++i) {
        unsigned r = 0;
        for (int b = 0; b < log2n; ++b) r |= ((i >> b) & 1u) << (log2n - 1 - b);
        if (static_cast<int>(r) > i) {
            std::swap(line[2 * i], line[2 * r]);
            std::swap(line[2 * i + 1], line[2 * r + 1]);
        }
    }
    const TwiddleTable& tw = Twiddles();
    const double sign = forward ? 1.0 : -1.0;
    for (int half = 1; half < n; half *= 2) {
        const int stride = kMaxSize / (2 * half);
        for (int start = 0; start < n; start += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const double wr = tw.re[k * stride];
                const double wi = sign * tw.im[k * stride];
                double* a = line + 2 * (start + k);
                double* b = a + 2 * half;
                const double tr = b[0] * wr - b[1] * wi;
                const double ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

int Log2OfSupportedSize(int32_t n) {
    if (n < 2 || n > kMaxSize || (n & (n - 1)) != 0) return -1;
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    return log2n;
}

}  // namespace

uint32_t ComplexFft(int32_t n, int32_t direction, const double* input) {
    const int log2n = Log2OfSupportedSize(n);
    if (log2n < 0) return 1;
    static double scratch[2 * kMaxSize];
    std::memcpy(scratch, input, sizeof(double) * 2 * n);
    Radix2(scratch, n, log2n, direction < 0);
    std::memcpy(fftOutput, scratch, sizeof(double) * 2 * n);
    return 0;
}

void TransformLine(bool forward, float* data, uint32_t n, double* work) {
    // Short lines stay as they are and must not run the kernel on a work array that
    // was never filled; unsupported sizes would be refused by ComplexFft anyway.
    if (n < 4 || n > static_cast<uint32_t>(kMaxSize) || (n & (n - 1)) != 0) return;
    for (uint32_t i = 0; i < 2 * n; ++i) work[i] = data[i];
    ComplexFft(static_cast<int32_t>(n), forward ? -1 : 1, work);
    for (uint32_t i = 0; i < 2 * n; ++i) data[i] = static_cast<float>(fftOutput[i]);
}
