// Placeholder until the virtual bus driver exists: no device is ever present.
#include "device_backend.h"

namespace mirelto::win32::device {

std::vector<std::string> listInterfaces(const GUID&) { return {}; }

std::unique_ptr<Connection> open(const std::string&, DWORD* error) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

} // namespace mirelto::win32::device
