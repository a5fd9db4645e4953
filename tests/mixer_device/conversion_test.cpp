// The two conversions every panel uses: decibels to linear gain for the mix
// table, and meter levels to dBFS for the meter labels.
#include "mireltoiocontrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// 10^(6/20): +6 dB, the top of the range.
const double kPlusSixDbGain = std::pow(10.0, 0.3);

struct DbCase {
    double db;
    double gain;
    friend std::ostream& operator<<(std::ostream& out, const DbCase& c) { return out << c.db << " dB"; }
};

class DbToGain : public testing::TestWithParam<DbCase> {};

// The expected gain is 10^(dB/20) with the input clamped. -80 dB and below, including -infinity,
// give 0, and anything above +6 dB gives the +6 dB gain. For example, -60 dB gives 0.001 and -20
// dB gives 0.1.
TEST_P(DbToGain, ClampsAndConverts) {
    const DbCase& c = GetParam();
    EXPECT_NEAR(MireltoIoControl::dbToGain(c.db), c.gain, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Edges, DbToGain,
                         testing::Values(DbCase{-80.0, 0.0}, DbCase{-120.0, 0.0}, DbCase{-kInf, 0.0},
                                         DbCase{-60.0, 0.001}, DbCase{-20.0, 0.1}, DbCase{0.0, 1.0},
                                         DbCase{6.0, kPlusSixDbGain}, DbCase{20.0, kPlusSixDbGain},
                                         DbCase{kInf, kPlusSixDbGain}));

// Exact comparisons: mute must be exactly 0.0 and 0 dB exactly 1.0.
TEST(DbToGainExact, MuteIsExactlyZeroAndUnityExactlyOne) {
    EXPECT_EQ(MireltoIoControl::dbToGain(-80.0), 0.0);
    EXPECT_EQ(MireltoIoControl::dbToGain(-80.5), 0.0);
    EXPECT_EQ(MireltoIoControl::dbToGain(0.0), 1.0);
    EXPECT_NEAR(MireltoIoControl::dbToGain(6.0), 1.9953, 1e-4);
}

TEST(DbToGainExact, JustAboveMuteIsNotOff) {
    // -79.9 dB is a very quiet signal, not silence.
    EXPECT_GT(MireltoIoControl::dbToGain(-79.9), 0.0);
    // 10^(-79.9/20) is about 1.012e-4, so the bound checks that the ordinary formula applies just
    // above the mute point.
    EXPECT_LT(MireltoIoControl::dbToGain(-79.9), 1.1e-4);
}

struct LevelCase {
    int32_t level;
    double db;
    friend std::ostream& operator<<(std::ostream& out, const LevelCase& c) {
        return out << "level " << c.level;
    }
};

// 20 log10(1/2)
const double kHalfDb = -20.0 * std::log10(2.0);

class LevelToDb : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelToDb, GivesDbfs) {
    const LevelCase& c = GetParam();
    EXPECT_NEAR(MireltoIoControl::levelToDb(c.level), c.db, 1e-6);
}

// The expected value is 20·log10(|level| / 2147483647), so the sign is ignored. 2^30 gives about
// -6.02 dB, 214748365 about -20 dB, and 1 about 31 × -6.02, or -186.6 dB.
INSTANTIATE_TEST_SUITE_P(Range, LevelToDb,
                         testing::Values(LevelCase{2147483647, 0.0}, LevelCase{-2147483647, 0.0},
                                         // Half of full scale, a tenth of it, and one step: 2^-31 of it.
                                         LevelCase{1073741824, kHalfDb}, LevelCase{-1073741824, kHalfDb},
                                         LevelCase{214748365, -20.0}, LevelCase{1, 31 * kHalfDb},
                                         LevelCase{-1, 31 * kHalfDb}));

TEST(LevelToDbEdges, SilenceIsNegativeInfinity) {
    EXPECT_EQ(MireltoIoControl::levelToDb(0), -kInf);
}

// Each of these divided by 2147483647 has magnitude exactly 1, so full scale must give exactly
// zero.
TEST(LevelToDbEdges, FullScaleIsExactlyZero) {
    EXPECT_EQ(MireltoIoControl::levelToDb(2147483647), 0.0);
    EXPECT_EQ(MireltoIoControl::levelToDb(-2147483647), 0.0);
}

// The magnitude of INT32_MIN is 2^31, one step past full scale, so the result is 20·log10(2^31 /
// (2^31 - 1)), about 4e-9 dB.
TEST(LevelToDbEdges, MostNegativeLevelIsJustAboveZero) {
    const double db = MireltoIoControl::levelToDb(std::numeric_limits<int32_t>::min());
    EXPECT_GT(db, 0.0);
    EXPECT_LT(db, 1e-8);
}

} // namespace
