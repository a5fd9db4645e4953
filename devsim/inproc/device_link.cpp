/*
 * Implements an open device handle over a wire channel to the daemon. open() connects, sends
 * OpenDevice with the process token and device path, and maps the status page the daemon returns
 * as a descriptor. control() serialises each request under the handle's mutex. It answers the
 * buffer-size query locally from that page when it can; otherwise it exchanges a Control message,
 * sending event descriptors out and mapping the shared sample areas in. After each answered
 * exchange, noteStream tells the process-wide ProcessLink how the stream changed, so a lost daemon
 * can later be announced through the host's stop event.
 */
#include "inproc/device_link.h"

#include "bus_interface.h"
#include "control_codes.h"
#include "device_records.h"
#include "inproc/process_link.h"
#include "inproc/sample_area_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace devsim {

namespace {

// What is refused here as too long must be too long for every code.
static_assert(mirelto::largestControlRequest() <= wire::kMaxRequestPayload);

// Every descriptor received or duplicated here is closed once used; a page or area mapped from it
// stays mapped after the close.
void closeAll(const std::vector<int>& fds) {
    for (int fd : fds)
        ::close(fd);
}

} // namespace

DeviceLink::~DeviceLink() {
    if (statusPage_ != nullptr)
        ::munmap(statusPage_, wire::kStatusPageBytes);
}

DWORD DeviceLink::open(const std::string& socketFile, const std::string& path, uint64_t token) {
    std::lock_guard lock(mutex_);
    // Token, socket and path are stored before connecting, since every later noteStream keys the
    // stream by socket file and path.
    token_ = token;
    socketFile_ = socketFile;
    path_ = path;
    // No daemon means no device on the bus.
    if (!channel_.connect(socketFile))
        return ERROR_FILE_NOT_FOUND;
    wire::WireChannel::Reply reply;
    if (!channel_.exchange(wire::Kind::OpenDevice, 0, token, path.data(), static_cast<uint32_t>(path.size()),
                           0, reply)) {
        // A failed exchange may still have delivered descriptors, so they are closed before
        // reporting.
        closeAll(reply.fds);
        return ERROR_FILE_NOT_FOUND;
    }
    // Only a success with exactly one descriptor carries a status page; otherwise the handle works
    // without one and every request goes to the daemon.
    if (reply.error == ERROR_SUCCESS && reply.fds.size() == 1) {
        void* page =
            ::mmap(nullptr, wire::kStatusPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[0], 0);
        if (page != MAP_FAILED) {
            statusPage_ = static_cast<wire::StatusPage*>(page);
            // A page with the wrong magic or version is unmapped and statusPage_ left null, so
            // answerHere never reads a layout it does not know.
            if (statusPage_->magic != wire::kStatusPageMagic ||
                statusPage_->version != wire::kStatusPageVersion) {
                ::munmap(page, wire::kStatusPageBytes);
                statusPage_ = nullptr;
            }
        }
        // Captured at open; answerHere compares it with the live session, so a page left behind by
        // a dead daemon is not read.
        session_ = ProcessLink::instance().liveSession();
    }
    closeAll(reply.fds);
    return reply.error;
}

bool DeviceLink::answerHere(DWORD code, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    // Each condition sends the request to the daemon instead: another code, any input, an output
    // under 4 bytes, no page, a closed channel, a session that changed since open, or a page whose
    // answerable flag is clear.
    if (code != IOCTL_ASIO_GET_BUFFER_SIZE || inSize != 0 || out == nullptr || outSize < sizeof(uint32_t) ||
        statusPage_ == nullptr || !channel_.isOpen() || session_ == 0 ||
        ProcessLink::instance().liveSession() != session_ ||
        statusPage_->answerable.load(std::memory_order_acquire) == 0) {
        return false;
    }
    const uint32_t frames = statusPage_->bufferSize.load(std::memory_order_acquire);
    std::memcpy(out, &frames, sizeof(frames));
    if (returned != nullptr)
        *returned = sizeof(frames);
    // Counted on the shared page, where the daemon reads the total through StatusPageFile::reads.
    statusPage_->reads.fetch_add(1, std::memory_order_relaxed);
    return true;
}

DWORD DeviceLink::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) {
    std::lock_guard lock(mutex_);
    // Zeroed first, so every failure path reports no bytes returned.
    if (returned != nullptr)
        *returned = 0;
    if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0))
        return ERROR_INVALID_PARAMETER;
    // Longer than any request: refused here, as a kernel driver would, rather
    // than sent as a message the daemon cannot take (it drops the connection).
    if (inSize > wire::kMaxRequestPayload)
        return mirelto::findControlCode(code) != nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FUNCTION;
    if (answerHere(code, inSize, out, outSize, returned))
        return ERROR_SUCCESS;

    // The events travel as descriptors; the daemon refuses a request whose
    // handles are not all events.
    std::vector<int> eventFds;
    // Only a three-handle SET_EVENTS carries events; if a handle cannot be duplicated, the loop
    // stops and only the descriptors before it are sent.
    if (code == IOCTL_ASIO_SET_EVENTS && inSize == 3 * sizeof(HANDLE)) {
        HANDLE events[3];
        std::memcpy(events, in, sizeof(events));
        for (HANDLE event : events) {
            const int fd = mirelto::win32::duplicateEventFd(event);
            if (fd < 0)
                break;
            eventFds.push_back(fd);
        }
    }
    wire::WireChannel::Reply reply;
    const bool answered = channel_.exchange(wire::Kind::Control, code, token_, in, inSize, outSize, reply,
                                            eventFds.data(), eventFds.size());
    // No answer means the connection is gone: reported as device-not-connected, with no call to
    // noteStream.
    if (!answered) {
        closeAll(eventFds);
        return wire::kErrorDeviceNotConnected;
    }
    // noteStream runs before the event descriptors are closed because it may take the third one,
    // the stop event, out of the vector.
    noteStream(code, inSize, reply.error, eventFds);
    closeAll(eventFds);
    if (reply.error != ERROR_SUCCESS) {
        closeAll(reply.fds);
        return reply.error;
    }

    DWORD written = 0;
    if (code == IOCTL_ASIO_GET_SHARED_MEMORY && !reply.payload.empty()) {
        wire::SharedAreaReply areas{};
        // A shared-areas reply must hold exactly one SharedAreaReply and two descriptors, input
        // first, then output.
        if (reply.payload.size() != sizeof(areas) || reply.fds.size() != 2) {
            closeAll(reply.fds);
            return ERROR_GEN_FAILURE;
        }
        std::memcpy(&areas, reply.payload.data(), sizeof(areas));
        mirelto::SharedMemoryInfo info{};
        // For a device already in the cache the same addresses come back and these descriptors go
        // unmapped; they are closed either way.
        const bool mapped = SampleAreaCache::instance().addresses(areas, reply.fds[0], reply.fds[1],
                                                                  &info.inputArea, &info.outputArea);
        closeAll(reply.fds);
        if (!mapped)
            return ERROR_NOT_ENOUGH_MEMORY;
        info.areaBytes = areas.areaBytes;
        std::memcpy(out, &info, sizeof(info));
        written = sizeof(info);
    } else {
        closeAll(reply.fds);
        // A payload longer than the caller's buffer is cut: 8 payload bytes into a 4-byte buffer
        // writes 4 and reports 4.
        written = static_cast<DWORD>(std::min<size_t>(reply.payload.size(), outSize));
        if (written > 0)
            std::memcpy(out, reply.payload.data(), written);
    }
    if (returned != nullptr)
        *returned = written;
    return ERROR_SUCCESS;
}

void DeviceLink::noteStream(DWORD code, DWORD inSize, uint32_t error, std::vector<int>& eventFds) {
    ProcessLink& process = ProcessLink::instance();
    // Checked before the general error case because this failure still changes the stream: it is
    // marked stopped and its stop event released.
    if (error == wire::kErrorDeviceNotConnected) {
        // The device left and told the stream itself.
        process.setStreamRunning(socketFile_, path_, false);
        process.setStreamEvents(socketFile_, path_, -1);
    } else if (error != ERROR_SUCCESS) {
        return;
    } else if (code == IOCTL_ASIO_SET_EVENTS && eventFds.size() == 3) {
        process.setStreamEvents(socketFile_, path_, eventFds[2]);
        // Popping it keeps control() from closing the descriptor that ProcessLink now owns.
        eventFds.pop_back(); // kept by the process link
    } else if (code == IOCTL_ASIO_SET_EVENTS && inSize == 0) {
        process.setStreamEvents(socketFile_, path_, -1);
    } else if (code == IOCTL_ASIO_START || code == IOCTL_ASIO_STOP) {
        process.setStreamRunning(socketFile_, path_, code == IOCTL_ASIO_START);
    }
}

} // namespace devsim
