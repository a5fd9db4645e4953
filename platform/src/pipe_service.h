// The part of the pipe system that Windows keeps in its kernel: for each pipe
// name this process serves, a listening socket, and one thread that answers
// clients at once, whether or not the server is inside ConnectNamedPipe. A
// client asks for an instance and learns straight away whether it got one, so
// busy, connected-before-connect and overlapped connects behave as on Windows.
#pragma once

#include "pipe_connection.h"
#include "pipe_name.h"
#include "pipe_server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelto::win32 {

// What a client sends after connecting to a listening socket, and the answer.
struct PipeRequest {
    uint8_t operation; // kPipeOpen or kPipeProbe
    uint8_t reserved[3];
    uint32_t access; // GENERIC_READ / GENERIC_WRITE bits of the client
};
struct PipeReply {
    uint8_t status; // a PipeReplyStatus
    uint8_t messageType;
    uint16_t reserved;
    uint32_t defaultTimeout;
};
// An accepted open's reply carries the connection's shared descriptors.
inline constexpr int kPipeSharedFdCount = 3;
inline constexpr uint8_t kPipeOpen = 'O';
inline constexpr uint8_t kPipeProbe = 'P';
enum PipeReplyStatus : uint8_t { kPipeAvailable = 0, kPipeBusy = 1, kPipeAccessDenied = 2, kPipeGone = 3 };

class PipeService {
  public:
    static PipeService& instance();

    // Registers a new instance; the error when the name cannot take it.
    DWORD addInstance(const PipeName& name, const std::shared_ptr<PipeServer>& server);
    // Called as an instance goes away.
    void removeInstance(const std::string& key);

  private:
    struct Listener {
        int fd = -1;
        std::string path;
        PipeServerSettings settings;
        std::vector<std::weak_ptr<PipeServer>> instances;
    };
    struct Handshake {
        int fd;
        std::string key;
        uint64_t deadline;
        std::string received;
    };

    PipeService();
    void run();
    void wake();
    void acceptClients(int listenerFd, const std::string& key);
    // Answers a complete request; takes ownership of the socket.
    void answer(Handshake& handshake, const PipeRequest& request);

    std::mutex mutex_;
    std::map<std::string, Listener> listeners_;
    std::vector<int> retired_; // listener sockets the service thread still has to close
    unsigned long serial_ = 0;
    bool started_ = false;
    int wakeFd_;
    std::vector<Handshake> handshakes_; // service thread only
};

} // namespace mirelto::win32
