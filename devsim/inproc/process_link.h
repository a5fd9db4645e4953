// What the virtual bus driver knows of this process: a random token that names
// it in every request, and one session connection that lives as long as the
// process does. The daemon releases the process's stream when the session
// closes, which is how a host that crashed mid-stream frees the device.
#pragma once

#include "wire/wire_channel.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace devsim {

class ProcessLink {
  public:
    static ProcessLink& instance();

    uint64_t token() const { return token_; }
    // Makes sure the daemon behind socketFile holds this process's session,
    // opening a new one after a daemon restart.
    void ensureSession(const std::string& socketFile);

  private:
    ProcessLink();

    std::mutex mutex_;
    const uint64_t token_;
    std::string socketFile_;
    wire::WireChannel session_;
};

} // namespace devsim
