// A private daemon with one plugged device and helpers to talk to it over the
// wire protocol, for the daemon's own tests.
#pragma once

#include "client/scoped_daemon.h"
#include "client/wire_device.h"
#include "control_codes.h"
#include "device_records.h"
#include "wire/wire_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace devsim::test {

inline std::vector<uint8_t> u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline uint32_t asU32(const std::vector<uint8_t>& b, size_t at = 0) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A 37-byte command packet as the mixer builds it.
inline std::vector<uint8_t> packet(uint8_t op, uint8_t mode, uint8_t channel, uint16_t value = 0) {
    std::vector<uint8_t> p(mirelto::kCommandPacketSize, 0);
    p[0] = 0x01;
    p[1] = op;
    p[3] = mode;
    p[4] = channel;
    p[5] = static_cast<uint8_t>(value);
    p[6] = static_cast<uint8_t>(value >> 8);
    return p;
}

// Three auto-reset-like events: eventfds as the Win32 stand-in's events are.
struct Events {
    std::array<int, 3> fds{};
    Events() {
        for (int& fd : fds)
            fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Events() {
        for (int fd : fds)
            ::close(fd);
    }
    std::vector<int> list() const { return {fds.begin(), fds.end()}; }
    // Consumes the event if it is set.
    bool take(int index) const {
        uint64_t v;
        return ::read(fds[index], &v, sizeof(v)) == sizeof(v);
    }
};

class WireTest : public ::testing::Test {
  protected:
    static constexpr uint64_t kProcessA = 0x1111;
    static constexpr uint64_t kProcessB = 0x2222;

    void SetUp() override {
        daemon_ = std::make_unique<ScopedDaemon>();
        plugged_ = control().plug("RV2");
    }

    const Control& control() const { return daemon_->control(); }
    const std::string& dir() const { return daemon_->runtimeDir(); }
    std::string path() const { return plugged_["path"]; }

    // An open handle of "process" token.
    std::unique_ptr<WireDevice> openDevice(uint64_t token = kProcessA) {
        auto device = std::make_unique<WireDevice>(dir(), token);
        EXPECT_EQ(device->open(path()), 0u);
        return device;
    }

    static WireDevice::Result call(WireDevice& device, uint32_t code, const std::vector<uint8_t>& in = {},
                                   uint32_t outSize = 0, const std::vector<int>& fds = {}) {
        return device.control(code, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                              outSize, fds);
    }

    std::unique_ptr<ScopedDaemon> daemon_;
    nlohmann::json plugged_;
};

} // namespace devsim::test
