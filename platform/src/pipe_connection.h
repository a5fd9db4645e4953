// One connection between a pipe's server instance and its client: a stream
// socket carrying framed writes (so message boundaries survive), and a shared
// page where each reader counts what it has taken, so that a writer waits, as
// on Windows, while more than the reader's buffer is unread. The page also
// carries the server's forced disconnect, which the client must tell apart from
// the server closing its end.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace mirelto::win32 {

class PipeConnection {
  public:
    // What both processes of a connection share: the page (a memfd) and, per
    // direction, an eventfd the reader writes after taking data.
    struct SharedFds {
        int page = -1;
        int consumed[2] = {-1, -1};
    };
    struct Shared;

    // Takes ownership of the socket and of the descriptors (except fds.page,
    // which the caller closes once it has passed it on); false in valid() when
    // the page cannot be mapped.
    PipeConnection(int socketFd, const SharedFds& fds, bool serverSide);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;
    bool valid() const { return shared_ != nullptr; }

    static bool createShared(SharedFds* fds);
    // Server, before the client learns of the connection: the instance's buffer sizes.
    void setBufferSizes(DWORD toClient, DWORD toServer);

    // Reads like ReadFile: ERROR_SUCCESS, ERROR_MORE_DATA (message cut, rest kept)
    // or the error; wakeFd readable aborts the wait with ERROR_OPERATION_ABORTED.
    DWORD read(void* buffer, DWORD size, bool messageMode, bool noWait, int wakeFd, DWORD* transferred);

    // A write handed to the reader; it is complete once what is unread up to its
    // end fits the reader's buffer.
    struct Sent {
        uint64_t end = 0; // bytes written in this direction up to its end
        uint32_t size = 0;
        uint32_t sequence = 0; // its frame among the direction's frames
        bool complete = true;
    };
    // One write is one message. A non-blocking writer's message that does not
    // fit is dropped and reported written with 0 bytes, as on Windows.
    DWORD send(const void* buffer, DWORD size, bool sendEmpty, bool noWait, int wakeFd, Sent* sent,
               DWORD* transferred);
    // Waits until the write is complete: ERROR_SUCCESS, the peer's error, or
    // ERROR_OPERATION_ABORTED when wakeFd becomes readable.
    DWORD waitUntilRead(const Sent& sent, int wakeFd);
    // Takes back what the reader has not read of an unfinished write, as a
    // cancelled or orphaned write on Windows.
    void withdraw(const Sent& sent);

    // Whether the other end has closed.
    bool peerClosed() const;
    // Server: ends the connection as DisconnectNamedPipe does (unread data is dropped).
    void disconnect();

  private:
    struct Frame {
        uint32_t sequence;
        std::string data;
    };
    DWORD peerGoneError() const;
    bool serverDisconnected() const;
    // Moves whatever the socket holds into the frame queue; false at end of stream.
    bool receiveAvailable(DWORD* error);
    void takeFrames();
    DWORD sendFrame(const std::string& frame, int wakeFd);
    bool fits(uint64_t end) const;
    void noteConsumed(DWORD bytes);

    int fd_;
    Shared* shared_;
    int consumedFd_[2];
    bool serverSide_;
    int readDirection_;
    int writeDirection_;
    std::mutex readMutex_;
    std::mutex writeMutex_;
    // Reader side.
    std::string raw_;          // received bytes not yet a whole frame
    std::deque<Frame> frames_; // whole messages, the first possibly partly read
    uint32_t framesReceived_ = 0;
    bool endOfStream_ = false;
    // Writer side.
    uint64_t written_ = 0;
    uint32_t framesSent_ = 0;
    std::atomic<uint64_t> withdrawn_{0};
};

} // namespace mirelto::win32
