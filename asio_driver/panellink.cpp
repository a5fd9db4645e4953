#include "panellink.h"

#include "currentusersecurity.h"
#include "debugprint.h"
#include "driverthread.h"
#include "ownedhandle.h"

#include <new>
#include <utility>

namespace {

constexpr DWORD kListenerPollMs = 500;
constexpr DWORD kListenerStopWaitMs = 2000;
constexpr DWORD kCreateRetryMs = 100;
// What a status message may cost a host's call when the mixer does not read it.
constexpr DWORD kStatusWriteLimitMs = 300;

} // namespace

// One listener thread and what it shares with its owner.
class PanelLink::Listener {
  public:
    explicit Listener(ASIOCallbacks* callbacks)
        : quit(CreateEventA(nullptr, TRUE, FALSE, nullptr)), callbacks(callbacks) {}

    // Stops the listener at once rather than at its next poll.
    void stop() {
        run = false;
        SetEvent(quit.get());
    }

    DriverThread thread;
    const OwnedHandle quit;
    std::atomic<bool> run{true};
    std::atomic<ASIOCallbacks*> callbacks;

    static DWORD WINAPI procedure(LPVOID parameter);

  private:
    void listen();
    // Sleeps `ms` unless stopped first.
    void pause(DWORD ms) { WaitForSingleObject(quit.get(), ms); }
    void requestReset(HANDLE pipe);
};

PanelLink::~PanelLink() {
    stopListener();
}

PanelLink::Send PanelLink::sendStatus(const mirelto::AsioStatusMessage& message, bool announceConnection) {
    // Identification only: the mixer's end may learn who we are but never act as us.
    HANDLE pipe =
        CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return Send::NotOpened;
    }
    if (announceConnection) {
        debugPrint("Connected to the pipe.\n");
    }
    Send result = Send::Sent;
    if (DWORD error = writeWithinLimit(pipe, &message, sizeof message); error != ERROR_SUCCESS) {
        debugPrint("Failed to write to the pipe: %d\n", static_cast<int>(error));
        result = Send::WriteFailed;
    }
    if (!CloseHandle(pipe)) {
        debugPrint("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
        result = Send::CloseFailed;
    }
    return result;
}

DWORD PanelLink::writeWithinLimit(HANDLE pipe, const void* bytes, DWORD size) {
    OwnedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!done) {
        return GetLastError();
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (WriteFile(pipe, bytes, size, nullptr, &overlapped)) {
        return ERROR_SUCCESS;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return GetLastError();
    }
    // A mixer that accepted the connection but does not read (hung, or paused
    // in a debugger) would otherwise hold up start, controlPanel and the final
    // release for as long as it stays so.
    if (WaitForSingleObject(done.get(), kStatusWriteLimitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
    }
    // The write must be over before its OVERLAPPED leaves the stack.
    DWORD written = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &written, TRUE)) {
        return GetLastError();
    }
    // A write cut off by the cancel counts as not written.
    return written == size ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED;
}

void PanelLink::setCallbacks(ASIOCallbacks* hostCallbacks) {
    callbacks = hostCallbacks;
    std::lock_guard<std::mutex> guard(listenerLock);
    if (listener != nullptr) {
        listener->callbacks = hostCallbacks;
    }
}

void PanelLink::startListener() {
    debugPrint("ASIO waiting Pannel \n");
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        running = listener != nullptr;
    }
    if (running) {
        debugPrint("pipeReadThreadHandle is not NULL!\n");
        stopListener();
    }
    Listener* created = new (std::nothrow) Listener(callbacks.load());
    if (created != nullptr && !created->quit) {
        delete created;
        created = nullptr;
    }
    if (created == nullptr) {
        consolePrint("Failed to create thread. Error: %d\n", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    bool started = created->thread.create(Listener::procedure, created, 0);
    DWORD error = GetLastError();
    debugPrint("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(created->thread.id()));
    if (!started) {
        consolePrint("Failed to create thread. Error: %d\n", static_cast<int>(error));
        delete created;
        return;
    }
    consolePrint("Thread created successfully. Thread ID: %d\n", static_cast<int>(created->thread.id()));
    Listener* replaced = nullptr;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        replaced = std::exchange(listener, created);
    }
    // Started meanwhile by another thread of the host: one listener stays.
    if (replaced != nullptr) {
        retire(replaced);
    }
}

void PanelLink::stopListener() {
    debugPrint("pipeReadTheadClose call!\n");
    Listener* stopping = nullptr;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        stopping = std::exchange(listener, nullptr);
    }
    if (stopping != nullptr) {
        retire(stopping);
    }
    debugPrint("pipeReadTheadClose call!\n");
}

void PanelLink::retire(Listener* stopping) {
    stopping->stop();
    // A listener left to end on its own must not ask this host for anything more.
    stopping->callbacks = nullptr;
    debugPrint("WaitForSingleObject call!\n");
    stopping->thread.join(kListenerStopWaitMs);
    debugPrint("CloseHandle call!\n");
    if (stopping->thread.ownerLetsGo()) {
        delete stopping;
    }
}

DWORD WINAPI PanelLink::Listener::procedure(LPVOID parameter) {
    Listener* self = static_cast<Listener*>(parameter);
    self->listen();
    if (self->thread.threadLetsGo()) {
        delete self;
    }
    return 0;
}

void PanelLink::Listener::requestReset(HANDLE pipe) {
    // The connection itself is the mixer's reset request.
    ASIOCallbacks* host = callbacks.load();
    if (host != nullptr && host->asioMessage != nullptr) {
        host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    // The mixer writes its byte and closes: let it finish before the instance
    // is freed for the next request, so that its write never fails.
    char byte = 0;
    DWORD bytes = 0;
    OVERLAPPED overlapped{};
    const OwnedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = done.get();
    if (done) {
        if (!ReadFile(pipe, &byte, 1, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING) {
            const HANDLE waits[2] = {done.get(), quit.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, kListenerPollMs) != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &overlapped);
            }
            GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
        }
    }
    DisconnectNamedPipe(pipe);
}

void PanelLink::Listener::listen() {
    const OwnedHandle connected(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!connected) {
        debugPrint("Failed to create event: %d\n", static_cast<int>(GetLastError()));
        return;
    }
    debugPrint("pipeReadThread start.\n");
    // Local clients of this user only; the first instance, so that no other
    // process can have taken the name before us.
    CurrentUserSecurity security;
    OwnedHandle server;
    bool reported = false;
    while (run) {
        server.reset(security.attributes() == nullptr
                         ? INVALID_HANDLE_VALUE
                         : CreateNamedPipeA(
                               mirelto::kPanelToAsioPipe,
                               PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               1, 1024, 1024, 1000, security.attributes()));
        if (server) {
            break;
        }
        // The name is still held, by a listener that is ending (a host that
        // restarted from inside its reset callback) or by another process:
        // try again until it is free or this listener is stopped.
        if (!reported) {
            debugPrint("Failed to create the pipe: %d\n", static_cast<int>(GetLastError()));
            reported = true;
        }
        pause(kCreateRetryMs);
    }
    if (!server) {
        return;
    }
    const HANDLE pipe = server.get();
    debugPrint("Pipe Created, Waiting for client connection...\n");

    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    bool pending = false;
    while (run) {
        if (!pending) {
            // One connect at a time: a new one only once the last has completed.
            ResetEvent(connected.get());
            if (ConnectNamedPipe(pipe, &overlapped)) {
                debugPrint("Client connected immediately.\n");
                requestReset(pipe);
                continue;
            }
            DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                pending = true;
            } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
                // The mixer connected before this connect (and may have closed
                // again): its connection is still its request.
                debugPrint("Client already connected.\n");
                requestReset(pipe);
                continue;
            } else {
                // Any other refusal: start over with a free instance, unhurried.
                debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(error));
                DisconnectNamedPipe(pipe);
                pause(kListenerPollMs);
                continue;
            }
        }
        const HANDLE waits[2] = {connected.get(), quit.get()};
        DWORD waited = WaitForMultipleObjects(2, waits, FALSE, kListenerPollMs);
        if (waited == WAIT_OBJECT_0 + 1) {
            break;
        }
        if (waited == WAIT_OBJECT_0) {
            pending = false;
            DWORD bytes = 0;
            if (GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) {
                debugPrint("Client connected.\n");
                requestReset(pipe);
            } else {
                debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(GetLastError()));
                DisconnectNamedPipe(pipe);
            }
        } else if (waited != WAIT_TIMEOUT) {
            debugPrint("Wait failed: %d\n", static_cast<int>(GetLastError()));
            break;
        }
    }

    if (pending) {
        // The connect must be over before its OVERLAPPED leaves the stack.
        DWORD bytes = 0;
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    }
    DisconnectNamedPipe(pipe);
    server.reset();
    debugPrint("pipeReadThead exit.\n");
}
