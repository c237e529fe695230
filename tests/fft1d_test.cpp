// One-dimensional kernels: exact cases and accuracy against FFTW.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/complex_fft.h"
#include "fft/float_fft.h"

namespace {

// A unit impulse at sample 1 makes output k equal e^(direction·2πik/8), which pins both the sign
// of the exponent and the lack of scaling: k = 1 with direction -1 expects about (0.7071,
// -0.7071).
TEST(ComplexFft, ImpulseAtOneGivesRootsOfUnity) {
    for (int direction : {-1, 1}) {
        double x[16] = {};
        // Samples are interleaved real and imaginary, so index 2 is the real part of sample 1.
        x[2] = 1.0;
        // The result is read from fftOutput, not x, so a nonzero status ends the test before the
        // comparisons.
        ASSERT_EQ(ComplexFft(8, direction, x), 0u);
        for (int k = 0; k < 8; ++k) {
            const double angle = direction * 2.0 * M_PI * k / 8;
            EXPECT_NEAR(fftOutput[2 * k], std::cos(angle), 1e-15) << "k=" << k;
            EXPECT_NEAR(fftOutput[2 * k + 1], std::sin(angle), 1e-15) << "k=" << k;
        }
    }
}

}  // namespace
