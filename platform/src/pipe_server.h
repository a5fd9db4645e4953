// One server instance of a named pipe and its connection state.
#pragma once

#include "pipe_end.h"

#include <functional>
#include <string>

namespace mirelto::win32 {

struct PipeServerSettings {
    std::string key;
    bool canRead = true;
    bool canWrite = true;
    bool messageType = false;
    bool messageReadMode = false;
    bool noWait = false;
    bool overlapped = false;
    DWORD maxInstances = 1;
    DWORD defaultTimeout = 50;
    DWORD outBufferSize = 0; // what the client may leave unread
    DWORD inBufferSize = 0;  // what the server may leave unread
    bool firstInstance = false;
};

class PipeServer : public PipeEnd {
  public:
    explicit PipeServer(const PipeServerSettings& settings);
    ~PipeServer() override;

    ObjectKind kind() const override { return ObjectKind::PipeServer; }
    bool cancelIo(OVERLAPPED* overlapped) override;

    const PipeServerSettings& settings() const { return settings_; }

    BOOL connect(OVERLAPPED* overlapped);
    BOOL disconnect();

    // Called by the pipe service when a client asks for this instance: if the
    // instance listens, `confirm` tells the client (false if it is gone) and the
    // instance is connected.
    bool acceptIfListening(const std::shared_ptr<PipeConnection>& link, const std::function<bool()>& confirm);
    bool listening();

  protected:
    std::shared_ptr<PipeConnection> connection(DWORD* error) override;

  private:
    enum class State { Listening, Connected, Disconnected };
    struct PendingConnect {
        OVERLAPPED* overlapped;
    };
    void completePendingConnects(DWORD error);

    const PipeServerSettings settings_;
    std::mutex mutex_;
    State state_ = State::Listening;
    std::shared_ptr<PipeConnection> link_;
    uint64_t connections_ = 0;
    std::vector<PendingConnect> pendingConnects_;
};

} // namespace mirelto::win32
