// The stand-in's device functions reach the virtual bus driver through here.
#include "device_backend.h"

#include "bus_interface.h"
#include "inproc/device_link.h"
#include "inproc/process_link.h"
#include "wire/device_list.h"
#include "wire/wire_channel.h"

#include <cstring>

namespace mirelto::win32::device {

namespace {

// Both listing and opening reach the daemon through the socket path derived from the runtime
// directory.
std::string busSocket() {
    return devsim::wire::socketPath(runtimeDirectory());
}

} // namespace

std::vector<std::string> listInterfaces(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    // Any interface class other than the bus's lists no paths, without contacting the daemon.
    if (std::memcmp(&interfaceClass, &mirelto::kBusInterfaceClass, sizeof(GUID)) != 0)
        return paths;
    devsim::wire::WireChannel channel;
    devsim::wire::WireChannel::Reply reply;
    // No daemon: no bus driver, no device.
    if (!channel.connect(busSocket()) ||
        !channel.exchange(devsim::wire::Kind::ListDevices, 0, 0, nullptr, 0, 0, reply) || reply.error != 0) {
        return paths;
    }
    // The reply payload carries the device paths, decoded into strings.
    return devsim::wire::decodeDeviceList(reply.payload);
}

std::unique_ptr<Connection> open(const std::string& path, DWORD* error) {
    const std::string socketFile = busSocket();
    devsim::ProcessLink& process = devsim::ProcessLink::instance();
    // The session is made sure of before the device opens, because a successful DeviceLink::open
    // records the session live at that moment.
    process.ensureSession(socketFile);
    auto link = std::make_unique<devsim::DeviceLink>();
    const DWORD result = link->open(socketFile, path, process.token());
    if (result != ERROR_SUCCESS) {
        // On failure the link is discarded and the reason goes to *error when the caller asked for
        // it; on success *error is ERROR_SUCCESS and the link is returned as the Connection.
        if (error != nullptr)
            *error = result;
        return nullptr;
    }
    if (error != nullptr)
        *error = ERROR_SUCCESS;
    return link;
}

} // namespace mirelto::win32::device
