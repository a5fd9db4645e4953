// How the host judges a stream from what it saw at each buffer switch, and
// how it reads class IDs from the registry's text.
#include "guidtext.h"
#include "streamstatistics.h"

#include <gtest/gtest.h>

#include <vector>

using namespace asiohost;

namespace {

constexpr int32_t kFrames = 64;
constexpr double kRate = 48000.0;
constexpr int64_t kPeriodNs = 1333333; // 64 frames at 48 kHz

struct Seen {
    int64_t position;
    int32_t index;
    int64_t stampNs;
};

struct Judgement {
    const char* name;
    std::vector<Seen> switches;
    uint64_t missed;
    uint32_t positionGaps;
    uint32_t indexRepeats;
    uint32_t stampGaps;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Judgement& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Seen> regular(int n) {
    std::vector<Seen> v;
    for (int i = 0; i < n; ++i)
        v.push_back({kFrames * (i + 1), i % 2, kPeriodNs * i});
    return v;
}

// The halves swapped from switch `at` on.
std::vector<Seen> flippedFrom(std::vector<Seen> v, size_t at) {
    for (size_t i = at; i < v.size(); ++i)
        v[i].index ^= 1;
    return v;
}

std::vector<Seen> shiftedFrom(std::vector<Seen> v, size_t at, int64_t positions, int64_t ns) {
    for (size_t i = at; i < v.size(); ++i) {
        v[i].position += positions;
        v[i].stampNs += ns;
        v[i].index = static_cast<int32_t>((v[i].position / kFrames - 1) % 2);
    }
    return v;
}

class StreamJudgementTest : public ::testing::TestWithParam<Judgement> {};

} // namespace

TEST_P(StreamJudgementTest, CountsMissedBuffersOnce) {
    const Judgement& j = GetParam();
    CallbackLog log(j.switches.size() + 4);
    for (const Seen& s : j.switches) {
        log.append({s.stampNs + 1000, s.position, s.stampNs, s.index, 0});
    }
    StreamSession::Segment segment;
    segment.bufferSize = kFrames;
    segment.firstSwitch = 0;
    segment.endSwitch = log.count();
    RoundTripProbe probe;
    const StreamStatistics stats(segment, kRate, log, probe);
    EXPECT_EQ(stats.switches(), j.switches.size());
    EXPECT_EQ(stats.missedBuffers(), j.missed);
    EXPECT_EQ(stats.positionGaps(), j.positionGaps);
    EXPECT_EQ(stats.indexRepeats(), j.indexRepeats);
    EXPECT_EQ(stats.timeStampGaps(), j.stampGaps);
    EXPECT_EQ(stats.firstSamplePosition(), j.switches.front().position);
    EXPECT_EQ(stats.lastSamplePosition(), j.switches.back().position);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamJudgementTest,
    ::testing::Values(
        Judgement{"Regular", regular(20), 0, 0, 0, 0},
        // Two whole buffers skipped: the position tells how many.
        Judgement{"TwoBuffersSkipped", shiftedFrom(regular(20), 10, 2 * kFrames, 2 * kPeriodNs), 2, 1, 0, 1},
        // One skipped: the half repeats too, still one buffer.
        Judgement{"OneBufferSkipped", shiftedFrom(regular(20), 10, kFrames, kPeriodNs), 1, 1, 1, 0},
        Judgement{"HalfRepeated", flippedFrom(regular(20), 7), 1, 0, 1, 0},
        // Late by more than two periods beyond the stamps' millisecond resolution.
        Judgement{"StampGap", shiftedFrom(regular(20), 5, 0, 4 * kPeriodNs), 1, 0, 0, 1},
        // Millisecond-resolution stamps jitter by a tick without a gap.
        Judgement{"StampJitter", shiftedFrom(regular(20), 5, 0, 1000000), 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamIntervals, SpreadOfTheCallbackIntervals) {
    const Spread s = Spread::of({3.0, 1.0, 2.0, 4.0, 100.0});
    EXPECT_EQ(s.count, 5u);
    EXPECT_DOUBLE_EQ(s.min, 1.0);
    EXPECT_DOUBLE_EQ(s.median, 3.0);
    EXPECT_DOUBLE_EQ(s.p99, 100.0);
    EXPECT_DOUBLE_EQ(s.max, 100.0);
    EXPECT_DOUBLE_EQ(s.mean, 22.0);
    EXPECT_EQ(Spread::of({}).count, 0u);
}

TEST(GuidText, ReadsAndWritesTheRegistryForm) {
    GUID g{};
    ASSERT_TRUE(parseGuid("{fca094bc-45f3-4fca-b13d-31d763a88a09}", &g));
    EXPECT_EQ(g.Data1, 0xfca094bcu);
    EXPECT_EQ(g.Data2, 0x45f3);
    EXPECT_EQ(g.Data3, 0x4fca);
    const unsigned char tail[8] = {0xb1, 0x3d, 0x31, 0xd7, 0x63, 0xa8, 0x8a, 0x09};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g.Data4[i], tail[i]) << i;
    EXPECT_EQ(guidText(g), "{FCA094BC-45F3-4FCA-B13D-31D763A88A09}");
}

TEST(GuidText, RefusesAnythingElse) {
    GUID g{};
    for (const char* text :
         {"", "fca094bc-45f3-4fca-b13d-31d763a88a09", "{fca094bc-45f3-4fca-b13d-31d763a88a0}",
          "{fca094bc-45f3-4fca-b13d-31d763a88a091}", "{fca094bc_45f3-4fca-b13d-31d763a88a09}",
          "{fca094bc-45f3-4fca-b13d-31d763a88a0g}", "{fca094bc-45f3-4fcab-13d-31d763a88a09}"}) {
        EXPECT_FALSE(parseGuid(text, &g)) << text;
    }
}
