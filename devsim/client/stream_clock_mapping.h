// devsim::StreamClockMapping — a read-only view of one device's stream clock
// record (wire/stream_clock.h): when the device signalled each buffer half, in
// CLOCK_MONOTONIC nanoseconds, for timing the path from the device to a host
// in another process.
//
//   devsim::StreamClockMapping clock = control.mapStreamClock(serial);
//   ... the host streams ...
//   const auto snap = clock.read();          // consistent copy of what the ring holds
//   for (const auto& e : snap.entries) ...   // e.signalNs, e.tick (half = tick & 1)
//
// The mapping stays valid after the device leaves (it then stops changing); a
// device that comes back has a new record, so map it again.
#pragma once

#include "wire/stream_clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class StreamClockMapping {
  public:
    struct Snapshot {
        uint64_t stream = 0;                         // the record's stream counter
        uint64_t signalled = 0;                      // halves signalled in that stream
        uint64_t first = 0;                          // signal index of entries[0]
        std::vector<wire::StreamClockEntry> entries; // signals first .. signalled - 1
    };

    StreamClockMapping() = default;
    // Maps <runtimeDir>/stream-clock-<serial>; throws std::runtime_error when the
    // file is missing or holds no record of this version.
    StreamClockMapping(const std::string& runtimeDir, const std::string& serial);
    ~StreamClockMapping();
    StreamClockMapping(StreamClockMapping&& other) noexcept;
    StreamClockMapping& operator=(StreamClockMapping&& other) noexcept;
    StreamClockMapping(const StreamClockMapping&) = delete;
    StreamClockMapping& operator=(const StreamClockMapping&) = delete;

    bool valid() const { return record_ != nullptr; }
    // The mapped record itself, for readers that follow the protocol of
    // wire/stream_clock.h on their own.
    const wire::StreamClockRecord& record() const { return *record_; }

    uint64_t stream() const { return record_->stream.load(std::memory_order_acquire); }
    uint64_t signalled() const { return record_->signalled.load(std::memory_order_acquire); }

    // The entries from signal index `from` on (or the oldest the ring still
    // holds) up to the latest, all of one stream.
    Snapshot read(uint64_t from = 0) const;

  private:
    const wire::StreamClockRecord* record_ = nullptr;
};

} // namespace devsim
