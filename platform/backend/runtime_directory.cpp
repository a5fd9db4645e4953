/*
 * Finds and readies the per-user runtime directory on Linux. The path comes only from environment
 * variables and the effective uid. Preparing it creates it and its parents with mode 0700. It is
 * then accepted only if lstat shows a real directory owned by the effective user, with no group or
 * other permissions.
 */
#include "runtime_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace mirelto::runtime {

std::string runtimeDirectoryPath() {
    std::string path;
    if (const char* dir = std::getenv("MIRELTO_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        path = dir;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        path = std::string(xdg) + "/mirelto";
    } else {
        path = "/tmp/mirelto-" + std::to_string(::geteuid());
    }
    // Trailing slashes are dropped so both sides build the same string: "/run/user/1000/mirelto/"
    // becomes ".../mirelto", while a bare "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool prepareRuntimeDirectory(const std::string& dir, std::string* why) {
    const auto refuse = [why](const std::string& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    // The search starts at 1 to skip the root slash. Parent results are ignored: existing parents
    // are normal, and a real failure shows in the final mkdir.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse("cannot create " + dir + ": " + std::strerror(errno));
    struct stat st {};
    // lstat, not stat, so a symlink in the directory's place is refused instead of followed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(dir + " is not a directory");
    if (st.st_uid != ::geteuid())
        return refuse(dir + " belongs to another user");
    // Exactly 0700 is required: 0750, 0711 and even the narrower 0500 are all refused.
    if ((st.st_mode & 0777) != 0700)
        return refuse(dir + " is open to other users (mode must be 0700)");
    return true;
}

} // namespace mirelto::runtime
