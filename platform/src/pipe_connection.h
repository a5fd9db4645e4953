// One connection between a pipe's server instance and its client: a stream
// socket carrying framed writes (so message boundaries survive) and a shared page
// where the server notes a forced disconnect, which the client must tell apart
// from the server closing its end.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace mirelto::win32 {

class PipeConnection {
  public:
    // Takes ownership of the socket and of the mapping of the status page.
    PipeConnection(int socketFd, std::atomic<uint32_t>* statusPage, bool serverSide);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // A fresh status page: its descriptor for the client and its mapping for the server.
    static bool createStatusPage(int* fd, std::atomic<uint32_t>** page);
    static std::atomic<uint32_t>* mapStatusPage(int fd);

    // Reads like ReadFile: ERROR_SUCCESS, ERROR_MORE_DATA (message cut, rest kept)
    // or the error; wakeFd readable aborts the wait with ERROR_OPERATION_ABORTED.
    DWORD read(void* buffer, DWORD size, bool messageMode, bool noWait, int wakeFd, DWORD* transferred);
    // One write is one message.
    DWORD write(const void* buffer, DWORD size, bool sendEmpty, int wakeFd, DWORD* transferred);

    // Whether the other end has closed.
    bool peerClosed() const;
    // Server: ends the connection as DisconnectNamedPipe does (unread data is dropped).
    void disconnect();

  private:
    DWORD peerGoneError() const;
    // Moves whatever the socket holds into the frame queue; false at end of stream.
    bool receiveAvailable(DWORD* error);
    bool takeFrames();

    int fd_;
    std::atomic<uint32_t>* status_;
    bool serverSide_;
    std::mutex readMutex_;
    std::mutex writeMutex_;
    std::string raw_;                // received bytes not yet a whole frame
    std::deque<std::string> frames_; // whole messages, the first possibly partly read
    bool endOfStream_ = false;
};

} // namespace mirelto::win32
