/*
 * Runs one server instance of a named pipe as a state machine. It starts Listening; the pipe
 * service moves it to Connected through acceptIfListening with a new PipeConnection; disconnect
 * moves it to Disconnected; and connect returns it to Listening. mutex_ guards the state, the link
 * and pendingConnects_, the overlapped connects completed when a client arrives, on cancel, or
 * when the instance goes. A synchronous connect waits as a BlockedCall and watches the
 * connections_ counter, which acceptIfListening raises before waking blocked calls.
 */
#include "pipe_server.h"

#include "pipe_service.h"

#include <poll.h>

#include <algorithm>

namespace mirelto::win32 {

PipeServer::PipeServer(const PipeServerSettings& settings)
    : PipeEnd(settings.canRead, settings.canWrite, settings.messageType, settings.messageReadMode,
              settings.noWait, settings.overlapped),
      settings_(settings) {}

PipeServer::~PipeServer() {
    // The service closes the name's listener once no instance is left. Overlapped connects still
    // waiting then fail with ERROR_BROKEN_PIPE.
    PipeService::instance().removeInstance(settings_.key);
    std::lock_guard lock(mutex_);
    completePendingConnects(ERROR_BROKEN_PIPE);
}

// Callers hold mutex_.
void PipeServer::completePendingConnects(DWORD error) {
    for (const PendingConnect& pending : pendingConnects_)
        completeOverlapped(pending.overlapped, error, 0);
    pendingConnects_.clear();
}

bool PipeServer::listening() {
    std::lock_guard lock(mutex_);
    return state_ == State::Listening;
}

bool PipeServer::acceptIfListening(const std::shared_ptr<PipeConnection>& link,
                                   const std::function<bool()>& confirm) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Listening)
            return false;
        // Buffer sizes are set before the client is told, so the connection has its limits by the
        // time the client can use it.
        link->setBufferSizes(settings_.outBufferSize, settings_.inBufferSize);
        // If the reply cannot be sent, the instance stays Listening and the service may offer the
        // link to another instance.
        if (!confirm())
            return false;
        state_ = State::Connected;
        link_ = link;
        ++connections_;
        completePendingConnects(ERROR_SUCCESS);
    }
    // Done outside mutex_. Woken calls check their state again, and a synchronous connect sees
    // connections_ changed.
    wakeBlockedCalls();
    return true;
}

std::shared_ptr<PipeConnection> PipeServer::connection(DWORD* error) {
    std::lock_guard lock(mutex_);
    switch (state_) {
    case State::Listening:
        *error = ERROR_PIPE_LISTENING;
        return nullptr;
    case State::Disconnected:
        *error = ERROR_PIPE_NOT_CONNECTED;
        return nullptr;
    case State::Connected:
        break;
    }
    *error = ERROR_SUCCESS;
    return link_;
}

BOOL PipeServer::connect(OVERLAPPED* overlapped) {
    bool asynchronous = overlapped && overlapped_;
    if (asynchronous)
        startOverlapped(overlapped);
    std::unique_lock lock(mutex_);
    if (state_ == State::Connected) {
        // A client that came before this call is connected all the same; one that
        // has already gone leaves the instance closing.
        DWORD error = link_->peerClosed() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
        if (asynchronous)
            overlapped->Internal = 0;
        SetLastError(error);
        return FALSE;
    }
    if (state_ == State::Disconnected)
        state_ = State::Listening;
    if (noWait_.load()) {
        SetLastError(ERROR_PIPE_LISTENING);
        return FALSE;
    }
    if (asynchronous) {
        pendingConnects_.push_back(PendingConnect{overlapped});
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // The counter, not the state, tells the wait that a client came. It catches a client accepted
    // between the unlock and the BlockedCall registering, and one that has already disconnected
    // again before the loop looks.
    uint64_t before = connections_;
    lock.unlock();
    BlockedCall call(*this);
    for (;;) {
        lock.lock();
        if (connections_ != before)
            return TRUE;
        lock.unlock();
        if (call.cancelled()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        pollfd fd{call.fd(), POLLIN, 0};
        poll(&fd, 1, -1);
        call.drain();
    }
}

BOOL PipeServer::disconnect() {
    std::shared_ptr<PipeConnection> link;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
        case State::Listening:
            SetLastError(ERROR_PIPE_LISTENING);
            return FALSE;
        case State::Disconnected:
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        case State::Connected:
            break;
        }
        link = std::move(link_);
        state_ = State::Disconnected;
    }
    link->disconnect();
    return TRUE;
}

bool PipeServer::cancelIo(OVERLAPPED* overlapped) {
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        auto it = pendingConnects_.begin();
        while (it != pendingConnects_.end()) {
            if (overlapped == nullptr || it->overlapped == overlapped) {
                completeOverlapped(it->overlapped, ERROR_OPERATION_ABORTED, 0);
                it = pendingConnects_.erase(it);
                cancelled = true;
            } else {
                ++it;
            }
        }
    }
    if (overlapped == nullptr)
        return PipeEnd::cancelIo(nullptr) || cancelled;
    // For one overlapped, only pending writes are cancelled. PipeEnd::cancelIo would also cancel
    // every blocked synchronous call, so it is used only when all I/O is cancelled.
    return cancelPendingWrites(overlapped, ERROR_OPERATION_ABORTED) || cancelled;
}

} // namespace mirelto::win32
