/*
 * Runs the mixer's end of the status pipe on one thread, appending each client's single fixed-size
 * AsioStatusMessage under the mutex; messages() returns a copy. The destructor sets stopping_ and
 * then connects once itself to release a blocked ConnectNamedPipe, so the loop creates no further
 * instance and ends.
 */
#include "panelpipeserver.h"

PanelPipeServer::PanelPipeServer() : first_(createInstance()) {
    // Without a first instance no thread starts, and the destructor then returns at once.
    if (ready())
        thread_ = std::thread([this] { serve(); });
}

PanelPipeServer::~PanelPipeServer() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    // A connection of our own ends the blocking connect.
    HANDLE wake =
        CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    thread_.join();
    if (wake != INVALID_HANDLE_VALUE)
        CloseHandle(wake);
}

HANDLE PanelPipeServer::createInstance() {
    return CreateNamedPipeA(mirelto::kAsioToPanelPipe, PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1024,
                            1024, 1000, nullptr);
}

std::vector<mirelto::AsioStatusMessage> PanelPipeServer::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void PanelPipeServer::serve() {
    HANDLE current = first_;
    while (current != INVALID_HANDLE_VALUE) {
        const BOOL connected = ConnectNamedPipe(current, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        HANDLE next = stopping_ ? INVALID_HANDLE_VALUE : createInstance();
        if (connected && !stopping_) {
            mirelto::AsioStatusMessage m{};
            DWORD read = 0;
            // A short or failed read drops the message, so only whole structures are stored.
            if (ReadFile(current, &m, sizeof(m), &read, nullptr) && read == sizeof(m)) {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back(m);
            }
        }
        DisconnectNamedPipe(current);
        CloseHandle(current);
        current = next;
    }
}
