// The driver's side of the two pipes to the mixer: one status message per
// connection to the mixer's pipe, and the listener whose pipe turns each
// connection of the mixer into a reset request to the host.
#pragma once

#include "asio/iasio.h"
#include "asio_status_message.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class PanelLink {
  public:
    // What became of one status message to the mixer.
    enum class Send { NotOpened, WriteFailed, CloseFailed, Sent };

    PanelLink() = default;
    ~PanelLink();

    PanelLink(const PanelLink&) = delete;
    PanelLink& operator=(const PanelLink&) = delete;

    // Writes one message; the failures of write and close are logged here.
    static Send sendStatus(const mirelto::AsioStatusMessage& message, bool announceConnection);

    // The host's callbacks the listener answers with kAsioResetRequest.
    void setCallbacks(ASIOCallbacks* callbacks);
    // pipeReadThreadStart: (re)starts the listener.
    void startListener();
    // pipeReadTheadClose: stops it, waiting a bounded time; a listener inside
    // the host's callback (or not ended in time) frees itself when it leaves.
    void stopListener();

  private:
    class Listener;

    // Stops a listener taken out of `listener` and waits a bounded time for it.
    static void retire(Listener* stopping);
    // Writes `size` bytes within a bounded time; the error code, or ERROR_SUCCESS.
    static DWORD writeWithinLimit(HANDLE pipe, const void* bytes, DWORD size);

    std::atomic<ASIOCallbacks*> callbacks{nullptr};
    // Guards `listener` alone, never held while a listener is waited for: a
    // host may restart the listener from inside the reset request it sent.
    std::mutex listenerLock;
    Listener* listener = nullptr;
};
