// The stream clock record of one device (wire/stream_clock.h), in a file of the
// runtime directory that other processes map read-only. Only the device's
// clock thread writes it; beginStream and recordSignal are its tick path: a
// few stores, no system call.
#pragma once

#include "wire/stream_clock.h"

#include <cstdint>
#include <string>

namespace devsim {

class StreamClockFile {
  public:
    // Creates the file complete, then makes it appear at `path`. Without a path,
    // or when it cannot be made, there is no record and the calls do nothing.
    explicit StreamClockFile(std::string path);
    ~StreamClockFile();
    StreamClockFile(const StreamClockFile&) = delete;
    StreamClockFile& operator=(const StreamClockFile&) = delete;

    bool valid() const { return record_ != nullptr; }
    const std::string& path() const { return path_; }
    // Removes the file; readers keep what they mapped. Idempotent.
    void remove();

    void beginStream() {
        next_ = 0;
        if (record_ == nullptr)
            return;
        record_->signalled.store(0, std::memory_order_relaxed);
        record_->stream.fetch_add(1, std::memory_order_release);
    }

    void recordSignal(int64_t signalNs, uint64_t tick) {
        if (record_ == nullptr)
            return;
        record_->ring[next_ % wire::kStreamClockRingSize] = {signalNs, tick};
        record_->half.store(static_cast<uint32_t>(tick & 1), std::memory_order_relaxed);
        record_->signalled.store(++next_, std::memory_order_release);
    }

  private:
    std::string path_;
    bool linked_ = false;
    wire::StreamClockRecord* record_ = nullptr;
    uint64_t next_ = 0; // signals in this stream
};

} // namespace devsim
