// The ASIO driver's side of the two mixer pipes, for the end-to-end test under
// Wine: talks to the mixer through the Win32 API as the driver does.
//   pipe_peer send <bufferSize> <openPanel>
//     sends one status message to the mixer's listener;
//   pipe_peer listen <seconds>
//     serves the reset pipe, prints "listening" once it can be opened, then
//     waits for the mixer to connect and prints the bytes it wrote.
// Exit status 0 when the exchange happened, 1 otherwise.

#include <windows.h>

#include "asio_status_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kSendWaitMs = 10000;
constexpr DWORD kMessageSampleRate = 48000;

int fail(const char* what) {
    std::printf("%s failed: error %lu\n", what, GetLastError());
    return 1;
}

int sendStatus(uint32_t bufferSize, uint32_t openPanel) {
    // The listener has one instance: a client that arrives while it serves
    // another waits for it, as the driver does.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    const DWORD start = GetTickCount();
    while (pipe == INVALID_HANDLE_VALUE) {
        pipe = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD error = GetLastError();
        if (GetTickCount() - start > kSendWaitMs ||
            (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)) {
            return fail("opening the mixer's pipe");
        }
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeA(mirelto::kAsioToPanelPipe, kSendWaitMs);
        } else {
            Sleep(100);
        }
    }
    const mirelto::AsioStatusMessage message{mirelto::kAsioStatusTag, bufferSize, kMessageSampleRate, 1,
                                             openPanel};
    DWORD written = 0;
    const bool ok = WriteFile(pipe, &message, sizeof message, &written, nullptr) && written == sizeof message;
    CloseHandle(pipe);
    if (!ok) {
        return fail("writing the status message");
    }
    std::printf("sent %u %u %u %u %u\n", message.tag, message.bufferSize, message.sampleRate,
                message.driverActive, message.openPanel);
    return 0;
}

// Waits for an overlapped operation until the deadline; false when it did not end.
bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD deadline, DWORD& transferred) {
    const DWORD now = GetTickCount();
    const DWORD left = now < deadline ? deadline - now : 0;
    if (WaitForSingleObject(overlapped.hEvent, left) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
        SetLastError(WAIT_TIMEOUT);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
}

int listen(DWORD seconds) {
    const DWORD deadline = GetTickCount() + seconds * 1000;
    HANDLE pipe = CreateNamedPipeA(mirelto::kPanelToAsioPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return fail("creating the reset pipe");
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::printf("listening\n");
    std::fflush(stdout);

    DWORD transferred = 0;
    bool connected = ConnectNamedPipe(pipe, &overlapped) != 0;
    if (!connected) {
        const DWORD error = GetLastError();
        connected = error == ERROR_PIPE_CONNECTED ||
                    (error == ERROR_IO_PENDING && finish(pipe, overlapped, deadline, transferred));
    }
    if (!connected) {
        return fail("waiting for the mixer");
    }
    std::printf("connected\n");

    // The mixer may have written and closed already: what it wrote stays readable.
    char bytes[16];
    ResetEvent(overlapped.hEvent);
    DWORD read = 0;
    bool ok = ReadFile(pipe, bytes, sizeof bytes, &read, &overlapped) != 0;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = finish(pipe, overlapped, deadline, read);
    }
    if (!ok || read == 0) {
        return fail("reading the reset byte");
    }
    std::printf("received");
    for (DWORD i = 0; i < read; ++i) {
        std::printf(" 0x%02x", static_cast<unsigned char>(bytes[i]));
    }
    std::printf("\n");
    DisconnectNamedPipe(pipe);
    CloseHandle(overlapped.hEvent);
    CloseHandle(pipe);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "send") == 0) {
        return sendStatus(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    }
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) {
        return listen(std::strtoul(argv[2], nullptr, 10));
    }
    std::printf("usage: pipe_peer send <bufferSize> <openPanel> | listen <seconds>\n");
    return 2;
}
