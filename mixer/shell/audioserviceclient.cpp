/*
 * Sends one text command to the audio service as a single UTF-16 message over a named pipe, and
 * lets another thread cancel that send. sendAudioServiceCommand opens the pipe, waiting while it
 * is busy. It then publishes the handle in the AudioServiceCall under its mutex, sets message read
 * mode, writes, and closes. cancelAudioServiceCall sets the cancelled flag under the same mutex
 * and cancels I/O on any published handle. Because the flag is checked before each wait and before
 * publishing, a cancel that arrives before the pipe opens also ends the send.
 */
#include "audioserviceclient.h"

#include <windows.h>

#include "asio_status_message.h"

#include <QDebug>

#include <bit>

namespace {

// The service reads UTF-16LE; QString stores UTF-16 in the machine's order.
static_assert(std::endian::native == std::endian::little);

// Each busy wait lasts up to one second. The loop gives up once the third wait has ended, so open
// is tried three times and a busy service costs at most about three seconds.
constexpr DWORD kBusyWaitMs = 1000;
constexpr int kBusyAttempts = 3;

} // namespace

bool sendAudioServiceCommand(const QString& command, AudioServiceCall* call) {
    // QString holds UTF-16 with a terminating zero: exactly the wire form.
    const QString text = command;
    // The byte count includes the terminating zero. For example, "STOP_MONITOR" has 12 characters,
    // giving (12 + 1) × 2 = 26 bytes.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));

    HANDLE pipe = INVALID_HANDLE_VALUE;
    int waits = 0;
    for (;;) {
        // The pipe is opened with no sharing and without the overlapped flag, so the write below
        // blocks until the service takes the message or CancelIoEx ends it.
        pipe = CreateFileA(mirelto::kAudioControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        if (call) {
            const std::lock_guard lock(call->mutex);
            if (call->cancelled) {
                return false;
            }
        }
        const DWORD error = GetLastError();
        // Any error other than busy, such as a pipe that does not exist, ends the send at once
        // with false.
        if (error != ERROR_PIPE_BUSY) {
            qWarning().noquote() << "Could not open pipe. Is Audio Service running? Error:" << error;
            return false;
        }
        if (!WaitNamedPipeA(mirelto::kAudioControlPipe, kBusyWaitMs)) {
            qWarning().noquote() << "WaitNamedPipe timed out.";
            return false;
        }
        if (++waits == kBusyAttempts) {
            return false;
        }
    }

    // The cancel check and the publishing share one lock. A canceller therefore either sees the
    // handle and cancels its I/O, or has already set the flag and the pipe is closed here.
    if (call) {
        const std::lock_guard lock(call->mutex);
        if (call->cancelled) {
            CloseHandle(pipe);
            return false;
        }
        call->pipe = pipe;
    }
    // Closed only once no canceller can reach it any more.
    const auto closePipe = [&] {
        if (call) {
            const std::lock_guard lock(call->mutex);
            call->pipe = INVALID_HANDLE_VALUE;
        }
        CloseHandle(pipe);
    };

    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        qWarning().noquote() << "SetNamedPipeHandleState failed.";
        closePipe();
        return false;
    }

    DWORD written = 0;
    const bool sent = WriteFile(pipe, text.utf16(), bytes, &written, nullptr);
    if (sent) {
        qDebug().noquote() << "Pipe Command Sent:" << command;
    } else {
        const DWORD error = GetLastError();
        qWarning().noquote() << "WriteFile to pipe failed. Error:" << error;
    }
    // The pipe is closed whether or not the write worked. The result is WriteFile's success.
    closePipe();
    return sent;
}

void cancelAudioServiceCall(AudioServiceCall& call) {
    const std::lock_guard lock(call.mutex);
    call.cancelled = true;
    // With no published handle, only the flag is set. The sender sees it before its next wait or
    // before publishing.
    if (call.pipe != INVALID_HANDLE_VALUE) {
        // A service that takes the connection and never reads would hold the write for good.
        CancelIoEx(call.pipe, nullptr);
    }
}
