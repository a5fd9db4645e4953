// The mixer's end of \\.\pipe\MireltoASIOToPannel: keeps a free instance ready
// at all times (the next one is created before the last client is served) and
// collects every status message.
#pragma once

#include "asio_status_message.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class PanelPipeServer {
  public:
    PanelPipeServer();
    ~PanelPipeServer();
    PanelPipeServer(const PanelPipeServer&) = delete;
    PanelPipeServer& operator=(const PanelPipeServer&) = delete;

    bool ready() const { return first_ != INVALID_HANDLE_VALUE; }
    std::vector<mirelto::AsioStatusMessage> messages() const;

  private:
    static HANDLE createInstance();
    void serve();

    HANDLE first_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<mirelto::AsioStatusMessage> messages_;
    std::thread thread_;
};
