#include "namedpipeserver.h"

#include "currentusersecurity.h"

#include <QDebug>

namespace {

constexpr DWORD kMaxInstances = 255;
constexpr DWORD kBufferBytes = 65536;
constexpr DWORD kDefaultTimeoutMs = 300;

} // namespace

NamedPipeServer::NamedPipeServer(const QString& pipeName) : name(pipeName) {}

NamedPipeServer::~NamedPipeServer() {
    close();
}

bool NamedPipeServer::create() {
    // Only local clients of this user may report to the mixer.
    CurrentUserSecurity security;
    if (security.attributes() == nullptr) {
        qDebug().noquote() << "Error: Could not create pipe. Error code:" << GetLastError();
        return false;
    }
    handle =
        CreateNamedPipeA(name.toLocal8Bit().constData(), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         kMaxInstances, kBufferBytes, kBufferBytes, kDefaultTimeoutMs, security.attributes());
    if (handle == INVALID_HANDLE_VALUE) {
        qDebug().noquote() << "Error: Could not create pipe. Error code:" << GetLastError();
        return false;
    }
    return true;
}

bool NamedPipeServer::receive(uint8_t* buffer, DWORD size) {
    if (!ConnectNamedPipe(handle, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_CONNECTED) {
            qDebug().noquote() << "Error connecting to pipe. Error code:" << error;
            return false;
        }
    }
    DWORD bytesRead = 0;
    const bool read = ReadFile(handle, buffer, size, &bytesRead, nullptr);
    if (!read) {
        qDebug().noquote() << "Error reading from pipe. Error code:" << GetLastError();
    }
    DisconnectNamedPipe(handle);
    return read;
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
