// What the virtual bus driver knows of this process: a random token that names
// it in every request, and one session connection that lives as long as the
// process does. The daemon releases the process's stream when the session
// closes, which is how a host that crashed mid-stream frees the device.
//
// The other way round, a session that closes under us means the daemon is
// gone: every stream this process runs loses its device, and its host is told
// through the hardware-stop event, as when a device is removed.
#pragma once

#include "wire/wire_channel.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace devsim {

class ProcessLink {
  public:
    static ProcessLink& instance();

    uint64_t token() const { return token_; }
    // The session now open (0: none). A handle opened under a session answers
    // from its device's status page only while that session lives: a daemon
    // that died leaves the page as it was.
    uint64_t liveSession() const { return liveSession_.load(std::memory_order_acquire); }
    // Makes sure the daemon behind socketFile holds this process's session,
    // opening a new one after a daemon restart.
    void ensureSession(const std::string& socketFile);

    // The events of the device at `path` behind socketFile were handed over:
    // stopFd (taken over) is the hardware-stop event; -1 when they were withdrawn.
    void setStreamEvents(const std::string& socketFile, const std::string& path, int stopFd);
    // The device's stream started or stopped.
    void setStreamRunning(const std::string& socketFile, const std::string& path, bool running);

  private:
    struct Stream {
        int stopFd = -1;
        bool running = false;
    };
    using StreamKey = std::pair<std::string, std::string>; // socket file, device path

    ProcessLink();
    void watch(int fd, uint64_t generation);
    void sessionLost(uint64_t generation);
    void forgetStreams(bool signal); // mutex_ held

    std::mutex mutex_;
    const uint64_t token_;
    std::string socketFile_;
    wire::WireChannel session_;
    uint64_t generation_ = 0; // of the session being watched
    std::atomic<uint64_t> liveSession_{0};
    std::map<StreamKey, Stream> streams_;
};

} // namespace devsim
