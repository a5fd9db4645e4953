#include "namedpipeserver.h"

#include "currentusersecurity.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr DWORD kMaxInstances = 255;
constexpr DWORD kBufferBytes = 65536;
constexpr DWORD kDefaultTimeoutMs = 300;
constexpr std::chrono::milliseconds kReadTimeout{1000};
constexpr std::chrono::milliseconds kCancelRetry{50};

} // namespace

NamedPipeServer::NamedPipeServer(const QString& pipeName) : name(pipeName) {}

NamedPipeServer::~NamedPipeServer() {
    close();
}

bool NamedPipeServer::create() {
    // Only local clients of this user may report to the mixer.
    CurrentUserSecurity security;
    if (security.attributes() == nullptr) {
        const DWORD error = GetLastError();
        qDebug().noquote() << "Error: Could not create pipe. Error code:" << error;
        return false;
    }
    // The first instance: a process already holding the name must not take
    // the driver's messages.
    handle =
        CreateNamedPipeA(name.toLocal8Bit().constData(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         kMaxInstances, kBufferBytes, kBufferBytes, kDefaultTimeoutMs, security.attributes());
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        qDebug().noquote() << "Error: Could not create pipe. Error code:" << error;
        return false;
    }
    return true;
}

DWORD NamedPipeServer::receive(uint8_t* buffer, DWORD size) {
    if (!ConnectNamedPipe(handle, nullptr)) {
        const DWORD error = GetLastError();
        // ERROR_NO_DATA: a client connected before this call, wrote and left.
        // Its message is still in the pipe, and the instance takes no other
        // client until it is read and disconnected.
        if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
            qDebug().noquote() << "Error connecting to pipe. Error code:" << error;
            return 0;
        }
    }

    // The only instance serves one client at a time: a client that stays
    // silent must not keep the driver's messages out. A cancel that comes
    // before the read blocks is lost, so it is repeated until the read ends.
    std::mutex mutex;
    std::condition_variable readEnded;
    bool ended = false;
    std::thread deadline([&] {
        std::unique_lock lock(mutex);
        if (readEnded.wait_for(lock, kReadTimeout, [&] { return ended; })) {
            return;
        }
        while (!ended) {
            CancelIoEx(handle, nullptr);
            readEnded.wait_for(lock, kCancelRetry, [&] { return ended; });
        }
    });
    DWORD bytesRead = 0;
    const bool read = ReadFile(handle, buffer, size, &bytesRead, nullptr);
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    {
        const std::lock_guard lock(mutex);
        ended = true;
    }
    readEnded.notify_all();
    deadline.join();

    if (!read) {
        qDebug().noquote() << "Error reading from pipe. Error code:" << error;
        bytesRead = 0;
    }
    DisconnectNamedPipe(handle);
    return bytesRead;
}

void NamedPipeServer::cancel() {
    if (handle != INVALID_HANDLE_VALUE) {
        CancelIoEx(handle, nullptr);
    }
}

void NamedPipeServer::close() {
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DisconnectNamedPipe(handle);
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    qDebug().noquote() << "Pipe closed.";
}
