// Stands in for the mixer's end of \\.\pipe\MireltoASIOToPannel: keeps a pipe
// instance ready at all times and collects every status message sent to it.
#pragma once

#include "asio_status_message.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class MixerPipeServer {
  public:
    MixerPipeServer();
    ~MixerPipeServer();

    MixerPipeServer(const MixerPipeServer&) = delete;
    MixerPipeServer& operator=(const MixerPipeServer&) = delete;

    // The messages so far, each with the number of bytes that came with it.
    std::vector<mirelto::AsioStatusMessage> messages() const;
    std::vector<DWORD> sizes() const;
    bool waitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    static HANDLE createInstance();
    void serve();

    HANDLE next = INVALID_HANDLE_VALUE;
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::vector<mirelto::AsioStatusMessage> received;
    std::vector<DWORD> receivedSizes;
    std::thread server;
};
