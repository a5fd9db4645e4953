// audio-service: stands in for the audio service the mixer pauses while it
// brings a device up. It serves \\.\pipe\MireltoAudioControlPipe as a message
// pipe, one message per connection, and records every message it receives.
//
//   audio-service [--record FILE] [--busy]
//
// Each message becomes one line on standard output and, with --record, one
// JSON line in FILE: {"command": "STOP_MONITOR", "bytes": 26, "hex": "5300..."}.
// The command is the message read as UTF-16LE up to its terminating zero.
// --busy keeps the pipe's only instance taken by a client of the service's
// own, so every open is refused as busy and no instance ever becomes free.
// "ready" on standard output means the pipe exists. The service runs until it
// is stopped.

#include <windows.h>

#include "asio_status_message.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMessageBytes = 4096;

const char kUsage[] = "usage: audio-service [--record FILE] [--busy]\n";

std::string hex(const uint8_t* bytes, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// The message as UTF-16LE up to its terminating zero; characters outside
// ASCII are written as \uXXXX so that the record stays plain JSON.
std::string command(const uint8_t* bytes, DWORD size) {
    std::string text;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const unsigned unit = bytes[i] | bytes[i + 1] << 8;
        if (unit == 0) {
            break;
        }
        if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
            text += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
            text += escaped;
        }
    }
    return text;
}

void record(FILE* file, const uint8_t* bytes, DWORD size) {
    const std::string text = command(bytes, size);
    std::printf("audio-service: %s (%lu bytes)\n", text.c_str(), static_cast<unsigned long>(size));
    std::fflush(stdout);
    if (file != nullptr) {
        std::fprintf(file, "{\"command\": \"%s\", \"bytes\": %lu, \"hex\": \"%s\"}\n", text.c_str(),
                     static_cast<unsigned long>(size), hex(bytes, size).c_str());
        std::fflush(file);
    }
}

HANDLE createInstance() {
    return CreateNamedPipeA(mirelto::kAudioControlPipe, PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                PIPE_REJECT_REMOTE_CLIENTS,
                            1, kMessageBytes, kMessageBytes, 0, nullptr);
}

int serve(FILE* file) {
    HANDLE pipe = createInstance();
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "audio-service: cannot create the pipe (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<uint8_t> message(kMessageBytes);
    for (;;) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            std::fprintf(stderr, "audio-service: connect failed (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            DisconnectNamedPipe(pipe);
            continue;
        }
        DWORD size = 0;
        if (ReadFile(pipe, message.data(), kMessageBytes, &size, nullptr)) {
            record(file, message.data(), size);
        } else {
            std::fprintf(stderr, "audio-service: read failed (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
        }
        DisconnectNamedPipe(pipe);
    }
}

int stayBusy() {
    HANDLE pipe = createInstance();
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "audio-service: cannot create the pipe (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HANDLE own = CreateFileA(mirelto::kAudioControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "audio-service: cannot take the instance (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Nothing is ever read; the instance stays taken until the service ends.
    for (;;) {
        Sleep(INFINITE);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* recordPath = nullptr;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            recordPath = argv[++i];
        } else if (std::strcmp(argv[i], "--busy") == 0) {
            busy = true;
        } else {
            std::fputs(kUsage, std::strcmp(argv[i], "--help") == 0 ? stdout : stderr);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    if (busy) {
        return stayBusy();
    }
    FILE* file = nullptr;
    if (recordPath != nullptr) {
        file = std::fopen(recordPath, "a");
        if (file == nullptr) {
            std::fprintf(stderr, "audio-service: cannot open %s\n", recordPath);
            return 1;
        }
    }
    return serve(file);
}
