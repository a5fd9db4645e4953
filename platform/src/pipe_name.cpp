#include "pipe_name.h"

#include "device_backend.h"
#include "object_file_name.h"
#include "text_conversion.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelto::win32 {

namespace {

constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
constexpr size_t kMaxKeyLength = 40;

} // namespace

DWORD PipeName::parse(std::string_view fullName, PipeName* out) {
    if (fullName.size() >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    // A name must be longer than the prefix, and the prefix matches without regard to case. The
    // prefix alone gives ERROR_INVALID_NAME.
    if (fullName.size() <= kPrefix.size() ||
        strncasecmp(fullName.data(), kPrefix.data(), kPrefix.size()) != 0)
        return ERROR_INVALID_NAME;
    std::string lower;
    // Only ASCII letters are lowered here; every other byte passes through unchanged.
    for (char c : fullName.substr(kPrefix.size())) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // Pipe names ignore case.
    const std::string key = objectFileName(lower, kMaxKeyLength);
    out->key_ = key;
    return ERROR_SUCCESS;
}

DWORD PipeName::parse(const wchar_t* fullName, PipeName* out) {
    std::wstring_view wide(fullName);
    // The limit is checked here on wide characters, and the narrow parse checks it again on UTF-8
    // bytes, so a name with many multibyte characters can fail the second check.
    if (wide.size() >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    return parse(toUtf8(wide), out);
}

std::string PipeName::directory(bool create) {
    std::string runtime = runtimeDirectory();
    if (runtime.empty())
        return {};
    std::string path = runtime + "/pipe";
    // An existing directory is accepted; mode 0700 limits a new one to the owning user.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return path;
}

std::vector<std::string> PipeName::socketFiles(const std::string& directory) const {
    std::vector<std::string> files;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return files;
    // The prefix includes the @ after the key, so key ab does not match the files of key abc.
    std::string prefix = key_ + "@";
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            files.emplace_back(entry->d_name);
    }
    closedir(dir);
    return files;
}

std::string PipeName::socketFileName(unsigned long serial) const {
    return key_ + "@" + std::to_string(getpid()) + "." + std::to_string(serial);
}

SocketAddress::SocketAddress(const std::string& directory, const std::string& fileName)
    : storage_(sizeof(sockaddr_un), 0) {
    auto* address = reinterpret_cast<sockaddr_un*>(storage_.data());
    address->sun_family = AF_UNIX;
    std::string path = directory + "/" + fileName;
    // When the full path does not fit, it becomes /proc/self/fd/N/fileName, which resolves through
    // the open directory descriptor. The address then works only while this object keeps dirFd_
    // open.
    if (path.size() >= sizeof address->sun_path) {
        dirFd_ = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0)
            return;
        path = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + fileName;
        if (path.size() >= sizeof address->sun_path)
            return;
    }
    // Copies the terminating NUL too. storage_ was zeroed, so length() can report the full
    // sockaddr_un size.
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    valid_ = true;
}

SocketAddress::~SocketAddress() {
    if (dirFd_ >= 0)
        close(dirFd_);
}

const ::sockaddr* SocketAddress::address() const {
    return reinterpret_cast<const sockaddr*>(storage_.data());
}

unsigned SocketAddress::length() const {
    return sizeof(sockaddr_un);
}

} // namespace mirelto::win32
