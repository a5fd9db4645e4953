// The device model's own arithmetic (the kernel driver has no libm) against the
// C library's, over the ranges the signal path uses.
#include "model/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace devsim::model {
namespace {

TEST(NumericTest, SineAndCosineFollowTheLibrary) {
    for (const double x :
         {0.0, 1e-9, 0.5, 1.0, kPi / 2, kPi, 3.0, -2.5, 2 * kPi - 1e-12, 100.0, 12345.678, -99999.9, 1e6}) {
        double s = 0;
        double c = 0;
        sinCos(x, &s, &c);
        EXPECT_NEAR(s, std::sin(x), 1e-12) << x;
        EXPECT_NEAR(c, std::cos(x), 1e-12) << x;
    }
}

TEST(NumericTest, DecibelsBecomeGainsAsWithPow) {
    // Gains of -160 .. +20 dB as the model computes them (dB / 20).
    for (double db = -160.0; db <= 20.0; db += 0.37) {
        const double x = db / 20.0;
        EXPECT_NEAR(pow10Of(x) / std::pow(10.0, x), 1.0, 1e-13) << db;
    }
    EXPECT_DOUBLE_EQ(pow10Of(0.0), 1.0);
    EXPECT_NEAR(expOf(1.0), std::exp(1.0), 1e-15);
}

TEST(NumericTest, PhaseWrapsAsFmodAndNonFiniteValuesAreSeen) {
    for (const double x : {0.0, 1.0, kTwoPi, kTwoPi + 0.25, 1000.5, -0.5, -1000.25}) {
        const double expected = std::fmod(x, kTwoPi) + (x < 0 ? kTwoPi : 0.0);
        EXPECT_NEAR(wrapPhase(x), expected, 1e-9) << x;
        EXPECT_GE(wrapPhase(x), 0.0);
        EXPECT_LT(wrapPhase(x), kTwoPi);
    }
    EXPECT_EQ(wrapPhase(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_TRUE(isFinite(1e308));
    EXPECT_FALSE(isFinite(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(isFinite(-std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(isFinite(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
} // namespace devsim::model
