/*
 * Listens on the driver-to-panel pipe in a background loop and sends the one-shot reset signal the
 * other way. run() receives a message, copies it into an AsioStatusMessage and sleeps 100 ms
 * before the next receive. It emits bufferSizeReported only when the size changes, and
 * progressUpdated(1) when the driver asks for the panel. The destructor stops the loop by
 * requesting interruption and cancelling the pipe until the thread ends.
 */
#include "threadsettingspip.h"

#include "asio_status_message.h"

#include <QDebug>

#include <cstring>

namespace {

// Size of the zeroed receive buffer; the copy into AsioStatusMessage reads its first
// sizeof(message) bytes.
constexpr DWORD kReceiveBytes = 1024;
constexpr unsigned long kPauseMs = 100;
constexpr unsigned long kCancelRetryMs = 50;

} // namespace

ThreadSettingsPip::ThreadSettingsPip(QObject* parent) : QThread(parent) {
    pipe = new NamedPipeServer(mirelto::kAsioToPanelPipe);
    if (pipe->create()) {
        qDebug().noquote() << "Pipe created successfully.";
    } else {
        qDebug().noquote() << "Failed to create named pipe in ThreadSettingsPip.";
    }
    // Starting at 0 means the first nonzero size received is always reported.
    lastBufferSize = 0;
    qDebug().noquote() << "ThreadSettingsPip initialized.";
}

ThreadSettingsPip::~ThreadSettingsPip() {
    // The loop blocks in the connect; cancel it until the thread has seen the
    // stop request, since a cancel that comes before the connect is lost.
    requestInterruption();
    while (isRunning() && !wait(kCancelRetryMs)) {
        pipe->cancel();
    }
    delete pipe;
    pipe = nullptr;
}

void ThreadSettingsPip::run() {
    while (!isInterruptionRequested()) {
        qDebug().noquote() << "ThreadSettingsPip is running waiting Asio Info...";
        uint8_t buffer[kReceiveBytes];
        std::memset(buffer, 0, sizeof buffer);
        // An empty message carries nothing to act on.
        if (pipe->receive(buffer, sizeof buffer) > 0) {
            // A shorter message leaves the rest of the words at 0.
            mirelto::AsioStatusMessage message;
            std::memcpy(&message, buffer, sizeof message);
            qDebug().noquote() << "Received data from pipe:" << message.tag << message.bufferSize
                               << message.sampleRate << message.driverActive << message.openPanel;
            currentBufferSize = message.bufferSize;
            // Only a change is reported: with a last size of 256, the messages 256, 256, 512 emit
            // one signal, for 512.
            if (currentBufferSize != lastBufferSize) {
                emit bufferSizeReported(currentBufferSize);
                qDebug().noquote() << "ASIO Buffer Size changed to:" << currentBufferSize;
            }
            lastBufferSize = currentBufferSize;
            if (message.openPanel != 0) {
                qDebug().noquote() << "Open Window Signal from ASIO.";
                emit progressUpdated(1);
            }
        } else {
            qDebug().noquote() << "No data received from pipe.";
        }
        // Each pass takes at least 100 ms plus the time the receive itself spends.
        msleep(kPauseMs);
    }
}

void ThreadSettingsPip::sendAsioResetSignal() {
    // A fresh client connection on each call, closed before returning; a failure to open is only
    // logged and the caller learns nothing of it.
    HANDLE pipe = CreateFileA(mirelto::kPanelToAsioPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        // Read before logging: the logger's own calls may clear it.
        const DWORD error = GetLastError();
        qDebug().noquote() << "Error: Could not open pipe. Error code:" << error;
        return;
    }
    qDebug().noquote() << "Pipe opened successfully.";
    const char signal = '1';
    DWORD written = 0;
    // The whole signal is a single byte '1'.
    if (WriteFile(pipe, &signal, 1, &written, nullptr)) {
        qDebug().noquote() << "ASIO reset signal sent successfully.";
    } else {
        const DWORD error = GetLastError();
        qDebug().noquote() << "Error: Failed to send ASIO reset signal. Error code:" << error;
    }
    CloseHandle(pipe);
    qDebug().noquote() << "设置通知ASIO逻辑";
}
