// The status page of one device (wire/status_page.h): a memory file that the
// daemon writes under the device's lock and hands to every process that opens
// the device.
#pragma once

#include "wire/status_page.h"

#include <cstdint>

namespace devsim {

class StatusPageFile {
  public:
    // Without memory for it, there is no page: the in-process half then sends
    // every request to the daemon.
    StatusPageFile();
    ~StatusPageFile();
    StatusPageFile(const StatusPageFile&) = delete;
    StatusPageFile& operator=(const StatusPageFile&) = delete;

    // -1 when there is no page.
    int fd() const { return fd_; }

    void publish(uint32_t bufferSize, bool answerable) {
        if (page_ == nullptr)
            return;
        page_->bufferSize.store(bufferSize, std::memory_order_release);
        page_->answerable.store(answerable ? 1 : 0, std::memory_order_release);
    }
    // Reads answered in the callers' processes so far.
    uint64_t reads() const { return page_ == nullptr ? 0 : page_->reads.load(std::memory_order_relaxed); }

  private:
    int fd_ = -1;
    wire::StatusPage* page_ = nullptr;
};

} // namespace devsim
