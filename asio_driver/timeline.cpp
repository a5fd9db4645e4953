/*
 * Keeps the frame position and last event time as one pair using a sequence counter: writers make
 * it odd before storing and even after, and readers retry until they see an even count unchanged
 * around their loads.
 */
#include "timeline.h"

void Timeline::reset(uint64_t start) {
    sequence.fetch_add(1);
    position.store(start);
    systemTime.store(0);
    sequence.fetch_add(1);
}

void Timeline::advance(uint64_t frames, uint64_t nanoseconds) {
    sequence.fetch_add(1);
    position.store(position.load() + frames);
    systemTime.store(nanoseconds);
    sequence.fetch_add(1);
}

void Timeline::read(ASIOSamples* samples, ASIOTimeStamp* time) const {
    uint32_t before = 0;
    uint64_t frames = 0;
    uint64_t nanoseconds = 0;
    do {
        before = sequence.load();
        frames = position.load();
        nanoseconds = systemTime.load();
    } while ((before & 1) != 0 || sequence.load() != before);
    // ASIO's 64-bit values are split into 32-bit halves; for example, 2^32 + 5 frames gives hi 1
    // and lo 5.
    samples->hi = static_cast<uint32_t>(frames >> 32);
    samples->lo = static_cast<uint32_t>(frames);
    time->hi = static_cast<uint32_t>(nanoseconds >> 32);
    time->lo = static_cast<uint32_t>(nanoseconds);
}
