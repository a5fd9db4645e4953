// devsim::WireDevice — a device handle straight over devsimd's wire protocol,
// without the Win32 stand-in, for tests of the daemon itself. Code under test
// uses CreateFile and DeviceIoControl instead.
#pragma once

#include "wire/wire_channel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class WireDevice {
  public:
    struct Result {
        uint32_t error = 0;
        std::vector<uint8_t> data;
        std::vector<int> fds; // closed with the result
        Result() = default;
        Result(Result&& other) noexcept
            : error(other.error), data(std::move(other.data)), fds(std::move(other.fds)) {
            other.fds.clear();
        }
        Result& operator=(Result&&) = delete;
        ~Result();
    };

    // token names the calling process (0: this connection alone).
    explicit WireDevice(std::string runtimeDir, uint64_t token = 0);

    // Interface paths of the present devices, in plug order.
    static std::vector<std::string> list(const std::string& runtimeDir);
    // 0 or the Win32 error of the open.
    uint32_t open(const std::string& path);
    Result control(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                   const std::vector<int>& fds = {});
    void close() { channel_.close(); }
    int fd() const { return channel_.fd(); }

  private:
    std::string runtimeDir_;
    uint64_t token_;
    wire::WireChannel channel_;
};

// Registers a process token with the daemon for as long as it lives, as the
// in-process half does for its process.
class WireSession {
  public:
    WireSession(const std::string& runtimeDir, uint64_t token);
    bool alive() const { return channel_.isOpen(); }
    void close() { channel_.close(); }

  private:
    wire::WireChannel channel_;
};

} // namespace devsim
