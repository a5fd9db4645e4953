/*
 * Turns one segment of a session into figures. The constructor walks the segment's slice of the
 * callback log, compares each switch with the one before it to count sample-position jumps,
 * repeated buffer halves and time-stamp gaps, and folds these three signs into one missed-buffer
 * estimate. The host-clock intervals between switch entries and the probe's round trips for the
 * segment each go through Spread::of, which sorts a copy and derives count, extremes, median, 99th
 * percentile, mean and deviation.
 */
#include "streamstatistics.h"

#include <algorithm>
#include <cmath>

namespace asiohost {

namespace {

// The driver's time stamps may have millisecond resolution: a later switch
// counts as a gap only when more than a whole extra period went by beyond it.
constexpr double kStampResolutionNs = 1e6;

// Nearest-rank quantile on sorted, non-empty values: for 10 values, q 0.99 gives rank ceil(9.9) =
// 10, index 9, the maximum; q 0.5 gives rank 5, index 4.
double quantile(const std::vector<double>& sorted, double q) {
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

} // namespace

Spread Spread::of(std::vector<double> values) {
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.count = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = quantile(values, 0.5);
    s.p99 = quantile(values, 0.99);
    double sum = 0.0;
    for (double v : values)
        sum += v;
    s.mean = sum / static_cast<double>(values.size());
    double squares = 0.0;
    for (double v : values)
        squares += (v - s.mean) * (v - s.mean);
    // Population deviation: divided by the count, not the count less one.
    s.stdDev = std::sqrt(squares / static_cast<double>(values.size()));
    return s;
}

StreamStatistics::StreamStatistics(const StreamSession::Segment& segment, double sampleRate,
                                   const CallbackLog& log, const RoundTripProbe& probe)
    : bufferSize_(segment.bufferSize), periodUs_(segment.bufferSize * 1e6 / sampleRate) {
    // The log keeps only capacity() records, so later switches are counted but not readable; with
    // switches 90..110 and capacity 100, end is 100 and 10 are unrecorded. Clamping first to end
    // makes a segment wholly past capacity all unrecorded.
    switches_ = segment.endSwitch - segment.firstSwitch;
    const size_t end = std::min(segment.endSwitch, log.capacity());
    const size_t first = std::min(segment.firstSwitch, end);
    unrecorded_ = switches_ - (end - first);
    seconds_ = static_cast<double>(segment.stopNs - segment.startNs) / 1e9;

    const int64_t b = segment.bufferSize;
    // Two periods plus one stamp step: 256 frames at 48000 Hz give 5333 µs, so the limit is about
    // 11.67 ms.
    const double stampLimitNs = 2.0 * periodUs_ * 1e3 + kStampResolutionNs;
    std::vector<double> intervals;
    if (end > first)
        intervals.reserve(end - first);
    for (size_t i = first; i < end; ++i) {
        const SwitchRecord& r = log[i];
        if (i == first) {
            firstPosition_ = r.samplePosition;
            firstIndex_ = r.index;
        } else {
            const SwitchRecord& p = log[i - 1];
            intervals.push_back(static_cast<double>(r.entryNs - p.entryNs) / 1e3);
            const int64_t step = r.samplePosition - p.samplePosition;
            const bool positionGap = step != b;
            const bool indexRepeat = r.index == p.index;
            const bool stamped = r.systemTimeNs != 0 && p.systemTimeNs != 0;
            const bool stampGap =
                stamped && static_cast<double>(r.systemTimeNs - p.systemTimeNs) > stampLimitNs;
            positionGaps_ += positionGap;
            indexRepeats_ += indexRepeat;
            timeStampGaps_ += stampGap;
            // Each switch is judged once, by the most telling sign.
            if (positionGap) {
                // A whole multiple counts the buffers skipped between: a step of 768 with 256
                // frames counts 2. A backward, zero or uneven step counts 1.
                missedBuffers_ +=
                    b > 0 && step > b && step % b == 0 ? static_cast<uint64_t>(step / b - 1) : 1;
            } else if (indexRepeat || stampGap) {
                ++missedBuffers_;
            }
        }
        // Also set for the first record, so a single record gives equal first and last positions.
        lastPosition_ = r.samplePosition;
    }
    intervals_ = Spread::of(std::move(intervals));

    std::vector<double> trips;
    for (size_t i = segment.firstRoundTrip; i < segment.endRoundTrip; ++i) {
        trips.push_back(static_cast<double>(probe.roundTrip(i)));
    }
    roundTrip_ = Spread::of(std::move(trips));
    lostProbes_ = segment.lostProbes;
}

} // namespace asiohost
