// What one segment of a stream looked like from the host: buffer switches,
// missed buffers, the spread of the callback intervals and the round trip.
#pragma once

#include "callbacklog.h"
#include "roundtripprobe.h"
#include "streamsession.h"

#include <cstdint>
#include <vector>

namespace asiohost {

struct Spread {
    size_t count = 0;
    double min = 0.0;
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double stdDev = 0.0;

    // From unsorted values; all zero when empty.
    static Spread of(std::vector<double> values);
};

class StreamStatistics {
  public:
    StreamStatistics(const StreamSession::Segment& segment, double sampleRate, const CallbackLog& log,
                     const RoundTripProbe& probe);

    int32_t bufferSize() const { return bufferSize_; }
    double periodUs() const { return periodUs_; }
    size_t switches() const { return switches_; }
    size_t unrecorded() const { return unrecorded_; }
    // Buffers the host did not get, judged by the sample positions, the
    // alternation of the halves and the driver's time stamps.
    uint64_t missedBuffers() const { return missedBuffers_; }
    uint32_t positionGaps() const { return positionGaps_; }
    uint32_t indexRepeats() const { return indexRepeats_; }
    uint32_t timeStampGaps() const { return timeStampGaps_; }
    int64_t firstSamplePosition() const { return firstPosition_; }
    int64_t lastSamplePosition() const { return lastPosition_; }
    int32_t firstIndex() const { return firstIndex_; }
    // Host-clock intervals between the entries of consecutive switches, in µs.
    const Spread& intervals() const { return intervals_; }
    // Round trip through the loopback in frames; count 0 when none came back.
    const Spread& roundTrip() const { return roundTrip_; }
    uint32_t lostProbes() const { return lostProbes_; }
    double seconds() const { return seconds_; }

  private:
    int32_t bufferSize_;
    double periodUs_;
    size_t switches_ = 0;
    size_t unrecorded_ = 0;
    uint64_t missedBuffers_ = 0;
    uint32_t positionGaps_ = 0;
    uint32_t indexRepeats_ = 0;
    uint32_t timeStampGaps_ = 0;
    int64_t firstPosition_ = 0;
    int64_t lastPosition_ = 0;
    int32_t firstIndex_ = -1;
    Spread intervals_;
    Spread roundTrip_;
    uint32_t lostProbes_ = 0;
    double seconds_ = 0.0;
};

} // namespace asiohost
