// The per-user runtime directory where pipes and the bus driver's socket live.
#include "device_backend.h"

#include "runtime_directory.h"

#include <string>

namespace mirelto::win32 {

std::string runtimeDirectory() {
    const std::string path = runtime::runtimeDirectoryPath();
    if (!runtime::prepareRuntimeDirectory(path, nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return path;
}

} // namespace mirelto::win32
