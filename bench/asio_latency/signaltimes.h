// The virtual device's signal times, gathered from its stream clock record
// while a host streams (the ring holds about a second at small buffers, so a
// thread copies it out as it fills), and matched to the host's callbacks.
#pragma once

#include "client/stream_clock_mapping.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class SignalTimes {
  public:
    explicit SignalTimes(devsim::StreamClockMapping clock);
    ~SignalTimes();

    // Copies the entries of the current stream until stop().
    void start();
    void stop();

    // Signals the copy could not keep up with (overwritten before being read).
    uint64_t lost() const { return lost_; }
    size_t count() const { return entries_.size(); }

    struct Match {
        std::vector<double> latencyUs; // callback entry minus its signal
        size_t unmatched = 0;          // callbacks without a signal of their half before them
    };
    // For each callback (entry time, buffer index), the latest signal of that
    // half at or before its entry.
    Match match(const std::vector<int64_t>& entryNs, const std::vector<int32_t>& index) const;

  private:
    void collect();

    devsim::StreamClockMapping clock_;
    std::vector<devsim::wire::StreamClockEntry> entries_;
    uint64_t stream_ = 0;
    uint64_t next_ = 0;
    uint64_t lost_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};
