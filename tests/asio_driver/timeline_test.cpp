// The sample position and time stamp as hosts read them: whole 64-bit counts
// split into hi and lo words, past 2^32 frames, never torn while written.
#include "timeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

uint64_t whole(const ASIOSamples& samples) {
    return (static_cast<uint64_t>(samples.hi) << 32) | samples.lo;
}

TEST(TimelineTest, PositionCarriesAcrossTwoToThe32Frames) {
    Timeline timeline;
    const uint64_t start = (1ull << 32) - 3 * 256;
    timeline.reset(start);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    for (uint64_t step = 1; step <= 6; ++step) {
        timeline.advance(256, step * 1000000);
        timeline.read(&position, &stamp);
        EXPECT_EQ(whole(position), start + step * 256);
        EXPECT_EQ(position.hi, start + step * 256 >= (1ull << 32) ? 1u : 0u);
        EXPECT_EQ(stamp.lo, static_cast<uint32_t>(step * 1000000));
    }
    // 2^32 + 5 frames reads as hi 1, lo 5.
    timeline.reset((1ull << 32) + 5);
    timeline.read(&position, &stamp);
    EXPECT_EQ(position.hi, 1u);
    EXPECT_EQ(position.lo, 5u);
    // Nanoseconds beyond 32 bits keep their high word.
    timeline.advance(0, (7ull << 32) + 9);
    timeline.read(&position, &stamp);
    EXPECT_EQ(stamp.hi, 7u);
    EXPECT_EQ(stamp.lo, 9u);
}

TEST(TimelineTest, ReadersNeverSeeAHalfWrittenPair) {
    Timeline timeline;
    timeline.reset();
    std::atomic<bool> done{false};
    // Position and time move together: time = position * 1000.
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) {
            timeline.advance(1, static_cast<uint64_t>(i + 1) * 1000);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        timeline.read(&position, &stamp);
        const uint64_t time = (static_cast<uint64_t>(stamp.hi) << 32) | stamp.lo;
        ASSERT_EQ(time, whole(position) * 1000);
        ++reads;
    }
    writer.join();
}

} // namespace
