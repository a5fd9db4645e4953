// The per-user runtime directory where pipes and the bus driver's socket live.
#include "device_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace mirelto::win32 {

namespace {

// Creates the directory if needed and accepts it only when it belongs to this
// user and nobody else may enter it.
bool ensurePrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

} // namespace

std::string runtimeDirectory() {
    std::string path;
    if (const char* explicitDir = std::getenv("MIRELTO_RUNTIME_DIR"); explicitDir && *explicitDir) {
        path = explicitDir;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        path = std::string(xdg) + "/mirelto";
    } else {
        path = "/tmp/mirelto-" + std::to_string(geteuid());
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!ensurePrivateDirectory(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return path;
}

} // namespace mirelto::win32
