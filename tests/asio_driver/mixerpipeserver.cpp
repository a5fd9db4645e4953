#include "mixerpipeserver.h"

#include <stdexcept>

MixerPipeServer::MixerPipeServer() {
    // Created before the constructor returns, so a client can open it at once.
    next = createInstance();
    if (next == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create the mixer's pipe, error " + std::to_string(GetLastError()));
    }
    server = std::thread([this] { serve(); });
}

MixerPipeServer::~MixerPipeServer() {
    stopping = true;
    // Wakes the blocking connect with a client of our own.
    HANDLE wake = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE) {
        CloseHandle(wake);
    }
    server.join();
}

HANDLE MixerPipeServer::createInstance() {
    return CreateNamedPipeA(mirelto::kAsioToPanelPipe, PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1024,
                            1024, 1000, nullptr);
}

void MixerPipeServer::serve() {
    for (;;) {
        HANDLE pipe = next;
        // A client that wrote and closed before this call leaves the instance
        // closing (ERROR_NO_DATA) with its bytes still there to read.
        BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
                         GetLastError() == ERROR_NO_DATA;
        if (stopping) {
            CloseHandle(pipe);
            return;
        }
        // The next instance is ready before this one goes, so no message finds the pipe busy.
        next = createInstance();
        if (connected) {
            mirelto::AsioStatusMessage message{};
            DWORD read = 0;
            DWORD total = 0;
            char* bytes = reinterpret_cast<char*>(&message);
            while (
                total < sizeof message &&
                ReadFile(pipe, bytes + total, static_cast<DWORD>(sizeof message - total), &read, nullptr) &&
                read > 0) {
                total += read;
            }
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(message);
            receivedSizes.push_back(total);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        if (next == INVALID_HANDLE_VALUE) {
            return;
        }
    }
}

std::vector<mirelto::AsioStatusMessage> MixerPipeServer::messages() const {
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

std::vector<DWORD> MixerPipeServer::sizes() const {
    std::lock_guard<std::mutex> guard(lock);
    return receivedSizes;
}

bool MixerPipeServer::waitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (received.size() >= count) {
                return true;
            }
        }
        Sleep(5);
    }
    return false;
}
