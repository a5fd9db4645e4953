// A pipe name (\\.\pipe\NAME) and where its sockets live.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace mirelto::win32 {

class PipeName {
  public:
    // ERROR_SUCCESS, or the error Windows gives for such a name.
    static DWORD parse(std::string_view fullName, PipeName* out);
    static DWORD parse(const wchar_t* fullName, PipeName* out);

    // Names compare without regard to case, as on Windows.
    const std::string& key() const { return key_; }
    // The directory of all pipe sockets; empty when the runtime directory is unusable.
    static std::string directory(bool create);
    // Socket files of this name, one per server process.
    std::vector<std::string> socketFiles(const std::string& directory) const;
    std::string socketFileName(unsigned long serial) const;

  private:
    std::string key_;
};

// A Unix socket address for a file in a directory. Paths too long for an address
// go through the directory's descriptor (dirFd), which the caller keeps open.
class SocketAddress {
  public:
    SocketAddress(const std::string& directory, const std::string& fileName);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    bool valid() const { return valid_; }
    const ::sockaddr* address() const;
    unsigned length() const;

  private:
    bool valid_ = false;
    int dirFd_ = -1;
    std::vector<char> storage_;
};

} // namespace mirelto::win32
