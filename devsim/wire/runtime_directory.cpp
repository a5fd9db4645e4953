/*
 * Picks the per-user directory and makes it usable. runtimeDirectoryPath only reads environment
 * variables and never touches disk. prepareRuntimeDirectory creates the path and its parents, then
 * accepts it only if it is a real directory owned by the effective user, tightening its mode to
 * 0700 when needed.
 */
#include "wire/runtime_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace devsim {

std::string runtimeDirectoryPath() {
    std::string path;
    if (const char* dir = std::getenv("MIRELTO_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        path = dir;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        path = std::string(xdg) + "/mirelto";
    } else {
        path = "/tmp/mirelto-" + std::to_string(::geteuid());
    }
    // Trailing slashes are dropped but a lone "/" is kept, so "/run/x//" becomes "/run/x".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool prepareRuntimeDirectory(const std::string& dir, std::string* why) {
    // Each parent prefix is created in turn, ignoring errors; the search starts at index 1 so a
    // leading slash yields no empty prefix. The final mkdir reports any failure.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symlink to a directory fails this check.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (why)
            *why = dir + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        if (why)
            *why = "cannot make " + dir + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace devsim
