// Frames the host was handed since start and the time of the last buffer
// event, written by the streaming thread and read as one consistent pair by
// the host's threads (getSamplePosition, also from inside bufferSwitch).
#pragma once

#include "asio/asio.h"

#include <atomic>
#include <cstdint>

class Timeline {
  public:
    void reset(uint64_t position = 0);
    // Streaming thread only.
    void advance(uint64_t frames, uint64_t nanoseconds);
    void read(ASIOSamples* position, ASIOTimeStamp* time) const;

  private:
    // Odd while the streaming thread writes; readers retry until it is even
    // and unchanged around their reads.
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> position{0};
    std::atomic<uint64_t> systemTime{0};
};
