// The sample areas of each device as mapped into this process. A device's areas
// are mapped once and stay mapped for the life of the process, so their
// addresses remain valid after the handle that obtained them is closed (the
// ASIO driver reopens its handle at every entry point but keeps the addresses)
// and the same addresses come back every time.
#pragma once

#include "wire/wire_protocol.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace devsim {

class SampleAreaCache {
  public:
    static SampleAreaCache& instance();

    // Addresses of the device's input and output areas; maps the descriptors the
    // first time this device is seen. False when the mapping fails.
    bool addresses(const wire::SharedAreaReply& info, int inputFd, int outputFd, uint64_t* input,
                   uint64_t* output);

  private:
    SampleAreaCache() = default;

    std::mutex mutex_;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>> mapped_;
};

} // namespace devsim
