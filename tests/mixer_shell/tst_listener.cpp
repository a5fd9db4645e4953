// The listener for the ASIO driver's status messages and the reset sender,
// driven through their pipes as the driver would.

#include <windows.h>

#include "asio_status_message.h"
#include "audioservice.h"
#include "logcapture.h"
#include "settings.h"
#include "shellwiring.h"
#include "shellworld.h"
#include "threadsettingspip.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Copies the raw bytes of one AsioStatusMessage in field order: tag, buffer size, sample rate, 1,
// panel flag. The listener logs the fields in that same order, as the "Received data from pipe"
// lines show.
QByteArray statusMessage(uint32_t bufferSize, uint32_t openPanel, uint32_t sampleRate = 48000) {
    const mirelto::AsioStatusMessage message{mirelto::kAsioStatusTag, bufferSize, sampleRate, 1, openPanel};
    return QByteArray(reinterpret_cast<const char*>(&message), sizeof message);
}

// Connects as the driver does and writes `bytes` (nothing when empty). The
// listener pauses between connections, so a busy pipe is waited for.
bool sendToListener(const QByteArray& bytes) {
    // Up to 50 attempts. Only ERROR_PIPE_BUSY leads to a wait of at most 1000 ms and another try;
    // any other open failure returns false at once. The function also returns false if the pipe
    // stays busy through every attempt.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE pipe = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // With empty bytes nothing is written, and merely connecting and closing counts as
            // sent.
            const bool sent =
                bytes.isEmpty() ||
                WriteFile(pipe, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(pipe);
            return sent;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return false;
        }
        WaitNamedPipeA(mirelto::kAsioToPanelPipe, 1000);
    }
    return false;
}

// Connects and writes one message of no bytes.
bool sendEmptyMessage() {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Unlike sendToListener, this retries after any open failure, not only a busy pipe.
    for (int attempt = 0; attempt < 50 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            WaitNamedPipeA(mirelto::kAsioToPanelPipe, 1000);
        }
    }
    DWORD written = 0;
    // A zero-length WriteFile on the connection is what makes this a message of no bytes, rather
    // than a connection that writes nothing.
    const bool sent = pipe != INVALID_HANDLE_VALUE && WriteFile(pipe, "", 0, &written, nullptr);
    CloseHandle(pipe);
    return sent;
}

} // namespace

class ListenerTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void statusMessageHandsBufferSizeToDialog();
    void messageBeforeTheListenerRunsIsKept();
    void sameSizeTwiceNotifiesOnce();
    void panelRequestShowsDialog_data();
    void panelRequestShowsDialog();
    void shortMessageReadsMissingWordsAsZero();
    void emptyConnectionIsReadErrorAndLoopGoesOn();
    void oversizedMessageIsRefused();
    void emptyMessageIsIgnored();
    void silentClientCannotKeepDriverOut();
    void pipeNameHeldElsewhereIsNotShared();
    void destructionEndsBlockedReceive();
    void pipeCreationFailureKeepsThreadAlive();
    void okButtonSendsResetSignal();
    void okButtonWithoutDriverOnlyLogs();

  private:
    // The dialog and its listener, connected and started as start-up does.
    void startShell() {
        dialog = std::make_unique<Settings>();
        listener = std::make_unique<ThreadSettingsPip>();
        connectListener(*listener, *dialog);
        listener->start();
    }
    // Waits for the log line the listener writes when it is ready for a client.
    bool waitUntilListening() const {
        return log->waitFor("ThreadSettingsPip is running waiting Asio Info...");
    }

    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Settings> dialog;
    std::unique_ptr<ThreadSettingsPip> listener;
};

// Every listener test runs with an RV2 plugged in and a serving audio service that must be ready.
void ListenerTest::init() {
    world = std::make_unique<ShellWorld>();
    world->control().plug("RV2");
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    log = std::make_unique<LogCapture>();
}

// The listener is ended before the dialog it is connected to.
void ListenerTest::cleanup() {
    listener.reset();
    dialog.reset();
    log.reset();
    service.reset();
    world.reset();
}

// A panel flag of 0 carries only the size. It must reach the buffer-size box and the device,
// connected beforehand through the dialog's bring-up, without showing the dialog.
void ListenerTest::statusMessageHandsBufferSizeToDialog() {
    startShell();
    QVERIFY(log->contains("Pipe created successfully."));
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());

    QVERIFY(sendToListener(statusMessage(128, 0)));

    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 128"));
    QVERIFY(log->contains("Received data from pipe: 8 128 48000 1 0"));
    QVERIFY(log->contains("ASIO Buffer Size changed to: 128"));
    QCOMPARE(dialog->findChild<QComboBox*>("bufferSizeBox")->currentText(), QString("128"));
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 128);
    QVERIFY(!dialog->isVisible());
}

// The pipe exists from the listener's construction; a driver that reported
// and left before the thread first listened still gets its message read.
void ListenerTest::messageBeforeTheListenerRunsIsKept() {
    // Unlike startShell, start is called only after the message was sent. The send succeeds
    // because a pipe instance already exists before the thread runs.
    dialog = std::make_unique<Settings>();
    listener = std::make_unique<ThreadSettingsPip>();
    connectListener(*listener, *dialog);
    QVERIFY(log->contains("Pipe created successfully."));
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(sendToListener(statusMessage(128, 0)));

    listener->start();

    QVERIFY(log->waitFor("Received data from pipe: 8 128 48000 1 0"));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 128"));
    QVERIFY(!log->contains("Error connecting to pipe."));
}

// The second message repeats 256 at another rate, and its raw line shows it was read. The 300 ms
// wait leaves room for a second notification before counting that only one was logged.
void ListenerTest::sameSizeTwiceNotifiesOnce() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());

    QVERIFY(sendToListener(statusMessage(256, 0)));
    QVERIFY(sendToListener(statusMessage(256, 0, 44100)));

    QVERIFY(log->waitFor("Received data from pipe: 8 256 44100 1 0"));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 256"));
    QTest::qWait(300);
    QCOMPARE(log->count("ASIO Buffer Size changed to: 256"), 1);
    QCOMPARE(log->count("Pannel ASIO Buffer Size changed to: 256"), 1);
}

void ListenerTest::panelRequestShowsDialog_data() {
    QTest::addColumn<bool>("sizeKnown");
    QTest::newRow("with a new size") << false;
    QTest::newRow("with the same size") << true;
}

// The sizeKnown row sends 64 with flag 0 first, so the panel request repeats a known size. In both
// rows exactly one size-change line appears, and the dialog shows and stays on top. No device is
// connected here.
void ListenerTest::panelRequestShowsDialog() {
    QFETCH(bool, sizeKnown);
    startShell();
    QVERIFY(waitUntilListening());
    if (sizeKnown) {
        QVERIFY(sendToListener(statusMessage(64, 0)));
        QVERIFY(log->waitFor("ASIO Buffer Size changed to: 64"));
    }

    QVERIFY(sendToListener(statusMessage(64, 1)));

    QVERIFY(log->waitFor("Received signal from pipe thread to show settings window."));
    QVERIFY(log->contains("Open Window Signal from ASIO."));
    QCOMPARE(log->count("ASIO Buffer Size changed to: 64"), 1);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// Eight bytes cover only the first two fields. The listener logs the rest as 0 and still passes
// the size of 64 on.
void ListenerTest::shortMessageReadsMissingWordsAsZero() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());

    QVERIFY(sendToListener(statusMessage(64, 0).left(8)));

    QVERIFY(log->waitFor("Received data from pipe: 8 64 0 0 0"));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 64"));
}

void ListenerTest::emptyConnectionIsReadErrorAndLoopGoesOn() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());

    QVERIFY(sendToListener(QByteArray()));
    // ERROR_BROKEN_PIPE: the client left without writing.
    QVERIFY(log->waitFor("Error reading from pipe. Error code: 109"));
    QVERIFY(log->waitFor("No data received from pipe."));

    // After the read error the loop accepts the next connection and handles its message normally.
    QVERIFY(sendToListener(statusMessage(96, 0)));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 96"));
}

void ListenerTest::oversizedMessageIsRefused() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());
    // Appends 2000 bytes to a message whose panel flag is 1. The refused message must not open the
    // dialog, and the next message must still go through.
    QByteArray oversized = statusMessage(512, 1);
    oversized.append(2000, '\x7f');

    QVERIFY(sendToListener(oversized));

    // ERROR_MORE_DATA: the message does not fit the 1024-byte buffer.
    QVERIFY(log->waitFor("Error reading from pipe. Error code: 234"));
    QVERIFY(log->waitFor("No data received from pipe."));
    QVERIFY(!log->contains("Open Window Signal from ASIO."));
    QVERIFY(sendToListener(statusMessage(128, 0)));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 128"));
}

void ListenerTest::emptyMessageIsIgnored() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());
    QVERIFY(sendToListener(statusMessage(128, 0)));
    QVERIFY(log->waitFor("Pannel ASIO Buffer Size changed to: 128"));

    // The message of no bytes must not be read as five zero fields or as a size of 0.
    QVERIFY(sendEmptyMessage());

    QVERIFY(log->waitFor("No data received from pipe."));
    QVERIFY(!log->contains("Received data from pipe: 0 0 0 0 0"));
    QVERIFY(!log->contains("ASIO Buffer Size changed to: 0"));
    // The last size is still 128: the same size again notifies nobody.
    QVERIFY(sendToListener(statusMessage(128, 1)));
    QVERIFY(log->waitFor("Received signal from pipe thread to show settings window."));
    QCOMPARE(log->count("ASIO Buffer Size changed to: 128"), 1);
    QVERIFY(!log->contains("Invalid ASIO buffer size."));
}

// A client that connects and never writes must not block the driver's later connection.
void ListenerTest::silentClientCannotKeepDriverOut() {
    startShell();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(waitUntilListening());
    HANDLE silent = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    QVERIFY(silent != INVALID_HANDLE_VALUE);

    // The driver's report gets through while the silent client still holds its connection.
    const bool sent = sendToListener(statusMessage(96, 0));
    const bool delivered = log->waitFor("Pannel ASIO Buffer Size changed to: 96");
    // The handle is closed before the checks, so a failing QVERIFY cannot return with it still
    // open.
    CloseHandle(silent);

    QVERIFY(sent);
    QVERIFY(delivered);
    // ERROR_OPERATION_ABORTED: the silent client's read was given up.
    QVERIFY(log->contains("Error reading from pipe. Error code: 995"));
}

void ListenerTest::pipeNameHeldElsewhereIsNotShared() {
    // Another server already holds the name and would take further instances.
    HANDLE other = CreateNamedPipeA(mirelto::kAsioToPanelPipe, PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);

    startShell();

    // ERROR_ACCESS_DENIED: the mixer insists on the first instance.
    QVERIFY(log->contains("Error: Could not create pipe. Error code: 5"));
    QVERIFY(log->contains("Failed to create named pipe in ThreadSettingsPip."));
    QVERIFY(!log->contains("Pipe created successfully."));
    // The listener and dialog are destroyed before the other server's handle is closed.
    listener.reset();
    dialog.reset();
    CloseHandle(other);
}

// The 200 ms wait lets the thread block in its receive. After destruction, opening the name fails
// with ERROR_FILE_NOT_FOUND, so no instance of the pipe is left.
void ListenerTest::destructionEndsBlockedReceive() {
    startShell();
    QVERIFY(waitUntilListening());
    QTest::qWait(200);

    listener.reset();
    dialog.reset();

    QVERIFY(log->contains("Pipe closed."));
    QVERIFY(log->contains("Settings dialog closed and resources cleaned up."));
    HANDLE pipe = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    QCOMPARE(pipe, INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// With the name limited to one instance held elsewhere, creation fails exactly once. The thread
// still runs and keeps failing to connect; the third such log line is waited for.
void ListenerTest::pipeCreationFailureKeepsThreadAlive() {
    // Another server holds the name with a single instance.
    HANDLE other =
        CreateNamedPipeA(mirelto::kAsioToPanelPipe, PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 0, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);

    startShell();

    QVERIFY(log->countStartingWith("Error: Could not create pipe. Error code: ") == 1);
    QVERIFY(log->contains("Failed to create named pipe in ThreadSettingsPip."));
    QVERIFY(log->contains("ThreadSettingsPip initialized."));
    // ERROR_INVALID_HANDLE on every pass, every 100 ms.
    QVERIFY(log->waitFor("Error connecting to pipe. Error code: 6", 3));
    listener.reset();
    dialog.reset();
    CloseHandle(other);
}

// The test plays the driver on kPanelToAsioPipe. Its thread accepts one client, where
// ERROR_PIPE_CONNECTED covers a client that connected before ConnectNamedPipe, and reads up to 8
// bytes.
void ListenerTest::okButtonSendsResetSignal() {
    HANDLE server =
        CreateNamedPipeA(mirelto::kPanelToAsioPipe, PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 255, 1024, 1024, 1000, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    std::atomic<bool> connected{false};
    char received[8] = {};
    std::atomic<DWORD> receivedBytes{0};
    std::thread driver([&] {
        if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            connected = true;
            DWORD read = 0;
            ReadFile(server, received, sizeof received, &read, nullptr);
            receivedBytes = read;
        }
    });
    startShell();
    dialog->show();

    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);

    // Joining first ensures the thread has stored connected, received and receivedBytes before
    // they are checked. The reset signal is expected to be exactly the one byte '1'.
    driver.join();
    CloseHandle(server);
    QVERIFY(connected);
    QCOMPARE(receivedBytes.load(), DWORD{1});
    QCOMPARE(received[0], '1');
    QVERIFY(!dialog->isVisible());
    // The log order is expected to be: pipe opened, reset sent, then the following log line.
    const int opened = log->indexOf("Pipe opened successfully.");
    QVERIFY(opened >= 0);
    QVERIFY(log->indexOf("ASIO reset signal sent successfully.") > opened);
    QVERIFY(log->indexOf("设置通知ASIO逻辑") > log->indexOf("ASIO reset signal sent successfully."));

    // The listener still takes the restarted driver's report.
    QVERIFY(sendToListener(statusMessage(128, 0)));
    QVERIFY(log->waitFor("Received data from pipe: 8 128 48000 1 0"));
}

// With no server on the pipe, the open fails with error 2 and the dialog still hides. Neither the
// opened line nor the following log line appears.
void ListenerTest::okButtonWithoutDriverOnlyLogs() {
    startShell();
    dialog->show();

    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);

    QVERIFY(!dialog->isVisible());
    QVERIFY(log->contains("Error: Could not open pipe. Error code: 2"));
    QVERIFY(!log->contains("Pipe opened successfully."));
    QVERIFY(!log->contains("设置通知ASIO逻辑"));
}

// QTEST_MAIN provides a QApplication, which the dialog's widgets need.
QTEST_MAIN(ListenerTest)
#include "tst_listener.moc"
