/*
 * Talks to devsimd over its socket directly: list() asks once on a throwaway connection, while a
 * WireDevice keeps one connection that open() sets up and control() then reuses for that device.
 * Replies can carry descriptors; a Result owns the ones it holds and closes them when destroyed. A
 * WireSession holds its connection open so the daemon keeps its token registered.
 */
#include "client/wire_device.h"

#include "wire/device_list.h"

#include <unistd.h>

namespace devsim {

WireDevice::Result::~Result() {
    for (int f : fds)
        ::close(f);
}

WireDevice::WireDevice(std::string runtimeDir, uint64_t token)
    : runtimeDir_(std::move(runtimeDir)), token_(token) {}

std::vector<std::string> WireDevice::list(const std::string& runtimeDir) {
    std::vector<std::string> paths;
    wire::WireChannel channel;
    wire::WireChannel::Reply reply;
    // Any failure, from no daemon to an error reply, gives an empty list, the same answer as a bus
    // with no devices.
    if (!channel.connect(wire::socketPath(runtimeDir)) ||
        !channel.exchange(wire::Kind::ListDevices, 0, 0, nullptr, 0, 0, reply) || reply.error != 0) {
        return paths;
    }
    return wire::decodeDeviceList(reply.payload);
}

uint32_t WireDevice::open(const std::string& path) {
    if (!channel_.connect(wire::socketPath(runtimeDir_)))
        return wire::kErrorFileNotFound;
    wire::WireChannel::Reply reply;
    if (!channel_.exchange(wire::Kind::OpenDevice, 0, token_, path.data(), static_cast<uint32_t>(path.size()),
                           0, reply)) {
        return wire::kErrorFileNotFound;
    }
    // The device's status page is for the in-process half; a test of the daemon has no use for it.
    for (int fd : reply.fds)
        ::close(fd);
    // A refused open drops the connection, so the next open() starts from a fresh one.
    if (reply.error != 0)
        channel_.close();
    return reply.error;
}

WireDevice::Result WireDevice::control(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                                       const std::vector<int>& fds) {
    Result result;
    wire::WireChannel::Reply reply;
    channel_.exchange(wire::Kind::Control, code, token_, in, inSize, outSize, reply, fds.data(), fds.size());
    result.error = reply.error;
    result.data = std::move(reply.payload);
    result.fds = std::move(reply.fds);
    return result;
}

WireSession::WireSession(const std::string& runtimeDir, uint64_t token) {
    wire::WireChannel::Reply reply;
    if (!channel_.connect(wire::socketPath(runtimeDir)) ||
        !channel_.exchange(wire::Kind::Session, 0, token, nullptr, 0, 0, reply) || reply.error != 0) {
        channel_.close();
    }
}

} // namespace devsim
