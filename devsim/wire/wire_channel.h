// The client end of one connection to devsimd: numbered request, matching reply.
// Header-only, shared by the in-process half and the test client.
#pragma once

#include "wire/packet_io.h"
#include "wire/wire_protocol.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace devsim::wire {

class WireChannel {
  public:
    WireChannel() = default;
    WireChannel(const WireChannel&) = delete;
    WireChannel& operator=(const WireChannel&) = delete;
    ~WireChannel() { close(); }

    bool connect(const std::string& socketFile, int timeoutMs = kReplyTimeoutMs) {
        close();
        fd_ = connectPacketSocket(socketFile, timeoutMs);
        return fd_ >= 0;
    }

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    struct Reply {
        uint32_t error = kErrorDeviceNotConnected;
        std::vector<uint8_t> payload;
        std::vector<int> fds; // owned by the caller once returned
    };

    // Sends one request and waits for its reply. False when the daemon is gone,
    // stalled past the timeout or answered out of turn; the connection is then
    // closed for good, as a handle to a vanished device stays dead.
    bool exchange(Kind kind, uint32_t code, uint64_t token, const void* in, uint32_t inSize, uint32_t outSize,
                  Reply& reply, const int* fds = nullptr, size_t fdCount = 0) {
        reply = Reply{};
        if (fd_ < 0)
            return false;
        RequestHeader header{};
        header.magic = kMagic;
        header.version = kVersion;
        header.kind = static_cast<uint16_t>(kind);
        header.sequence = ++sequence_;
        header.code = code;
        header.payloadSize = inSize;
        header.outSize = outSize;
        header.token = token;
        if (!sendPacket(fd_, &header, sizeof(header), in, inSize, fds, fdCount)) {
            close();
            return false;
        }
        // The parts of a long reply follow one another; descriptors come with the first.
        std::vector<uint8_t> message;
        for (bool first = true;; first = false) {
            if (receivePacket(fd_, message, sizeof(ReplyHeader) + kReplyPartSize,
                              first ? &reply.fds : nullptr) != ReceiveResult::Ok) {
                return fail(reply);
            }
            ReplyHeader answer{};
            if (message.size() < sizeof(answer))
                return fail(reply);
            std::memcpy(&answer, message.data(), sizeof(answer));
            if (answer.magic != kMagic || answer.sequence != header.sequence ||
                answer.payloadSize != message.size() - sizeof(answer) ||
                reply.payload.size() + answer.payloadSize > kMaxReplyPayload) {
                return fail(reply);
            }
            reply.error = answer.error;
            reply.payload.insert(reply.payload.end(), message.begin() + sizeof(answer), message.end());
            if (answer.more == 0)
                return true;
        }
    }

  private:
    static void dropDescriptors(Reply& reply) {
        for (int f : reply.fds)
            ::close(f);
        reply.fds.clear();
    }

    bool fail(Reply& reply) {
        dropDescriptors(reply);
        reply.payload.clear();
        reply.error = kErrorDeviceNotConnected;
        close();
        return false;
    }

    int fd_ = -1;
    uint32_t sequence_ = 0;
};

} // namespace devsim::wire
