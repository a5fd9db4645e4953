// The mixer's sender to the audio service and the worker that sends for the
// GUI thread, against the service stand-in.

#include "audioservice.h"
#include "audioserviceclient.h"
#include "audioserviceworker.h"
#include "logcapture.h"

#include <windows.h>

#include "asio_status_message.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

class AudioServiceClientTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void commandIsOneUtf16Message_data();
    void commandIsOneUtf16Message();
    void missingServiceGivesWarningAndFalse();
    void busyServiceTimesOutWithoutSending();
    void workerSendsInOrder();
    void workerEndsWhileTheServiceNeverReads();

  private:
    // Deleted in cleanup, which removes the folder and any pipe files left in it.
    QTemporaryDir* runtime = nullptr;
    QByteArray savedRuntime;
};

// Each test gets its own runtime folder, so a pipe left by one test is never opened by the next.
void AudioServiceClientTest::init() {
    // Pipes live in the runtime directory: each test gets its own.
    runtime = new QTemporaryDir;
    savedRuntime = qgetenv("MIRELTO_RUNTIME_DIR");
    qputenv("MIRELTO_RUNTIME_DIR", runtime->path().toLocal8Bit());
}

void AudioServiceClientTest::cleanup() {
    qputenv("MIRELTO_RUNTIME_DIR", savedRuntime);
    delete runtime;
}

void AudioServiceClientTest::commandIsOneUtf16Message_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("hex");
    QTest::newRow("STOP_MONITOR") << "STOP_MONITOR"
                                  << "530054004f0050005f004d004f004e00490054004f0052000000";
    QTest::newRow("START_MONITOR") << "START_MONITOR"
                                   << "530054004100520054005f004d004f004e00490054004f0052000000";
}

// The byte count is two bytes per character plus one more unit, e.g. STOP_MONITOR has 12
// characters, so 2 × 13 = 26 bytes.
void AudioServiceClientTest::commandIsOneUtf16Message() {
    QFETCH(QString, command);
    QFETCH(QString, hex);
    AudioService service;
    QVERIFY(service.isReady());
    LogCapture log;

    // The capture is created before the send so that the client's log line is recorded.
    QVERIFY(sendAudioServiceCommand(command));

    QVERIFY(service.waitForCommands(1));
    const QList<QJsonObject> received = service.received();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].value("command").toString(), command);
    QCOMPARE(received[0].value("bytes").toInt(), 2 * (command.size() + 1));
    QCOMPARE(received[0].value("hex").toString(), hex);
    QVERIFY(log.contains("Pipe Command Sent: " + command));
    QVERIFY(log.warnings().isEmpty());
}

// No service is started, so the pipe does not exist in this test's runtime folder.
void AudioServiceClientTest::missingServiceGivesWarningAndFalse() {
    LogCapture log;

    QVERIFY(!sendAudioServiceCommand("STOP_MONITOR"));

    // ERROR_FILE_NOT_FOUND: no such pipe.
    QCOMPARE(log.warnings(), QStringList{"Could not open pipe. Is Audio Service running? Error: 2"});
}

void AudioServiceClientTest::busyServiceTimesOutWithoutSending() {
    AudioService service(AudioService::Mode::Busy);
    QVERIFY(service.isReady());
    LogCapture log;

    // The busy service holds its only pipe instance, so the client gives up before writing
    // anything.
    QVERIFY(!sendAudioServiceCommand("START_MONITOR"));

    // The only instance never comes free: the wait of at most a second times out.
    QCOMPARE(log.warnings(), QStringList{"WaitNamedPipe timed out."});
    QVERIFY(service.received().isEmpty());
}

void AudioServiceClientTest::workerSendsInOrder() {
    AudioService service;
    QVERIFY(service.isReady());
    AudioServiceWorker worker;
    QStringList finished;
    QObject receiver;
    // The queued connection delivers the results in the test's thread; QTRY_COMPARE runs the event
    // loop until they arrive.
    connect(
        &worker, &AudioServiceWorker::commandFinished, &receiver,
        [&finished](const QString& command, bool sent) {
            finished << command + (sent ? " sent" : " failed");
        },
        Qt::QueuedConnection);
    worker.start();

    // Repeating the commands makes the comparison check the order of delivery, not just which
    // commands were sent.
    const QStringList sent{"STOP_MONITOR", "START_MONITOR", "STOP_MONITOR", "START_MONITOR"};
    for (const QString& command : sent) {
        worker.send(command);
    }

    QVERIFY(service.waitForCommands(sent.size()));
    QCOMPARE(service.commands(), sent);
    QTRY_COMPARE(finished, (QStringList{"STOP_MONITOR sent", "START_MONITOR sent", "STOP_MONITOR sent",
                                        "START_MONITOR sent"}));
}

void AudioServiceClientTest::workerEndsWhileTheServiceNeverReads() {
    // A service that takes the connection and never reads: the write of a
    // command larger than the pipe can hold never completes on its own.
    std::atomic<bool> connected{false};
    std::atomic<bool> release{false};
    // One pipe instance with 64-byte buffers. The worker's write of a 4 << 20 character command
    // cannot fit in it, so it blocks until this thread lets go.
    std::thread service([&] {
        HANDLE pipe =
            CreateNamedPipeA(mirelto::kAudioControlPipe, PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return;
        }
        // ERROR_PIPE_CONNECTED means the client connected between creation and ConnectNamedPipe,
        // which also counts as connected.
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            connected = true;
        }
        // Keeps the pipe open without reading, so the client's write stays stuck until release is
        // set.
        while (!release) {
            Sleep(10);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    });
    LogCapture log;
    auto worker = std::make_unique<AudioServiceWorker>();
    worker->start();
    worker->send(QString(4 << 20, QLatin1Char('x')));
    QTRY_VERIFY_WITH_TIMEOUT(connected.load(), 10000);
    // Waiting after the connection lets the worker's thread enter the write before the worker is
    // destroyed.
    QTest::qWait(300); // the write is under way and stuck

    QElapsedTimer timer;
    timer.start();
    // Destroying the worker is what is timed: its destructor must return while the write is still
    // blocked.
    worker.reset();
    const qint64 took = timer.elapsed();
    // Released only after the timing, so that the service cannot free the stuck write early and
    // make the test pass.
    release = true;
    service.join();
    // The destructor must take under 3 s.
    QVERIFY2(took < 3000, qPrintable(QStringLiteral("the worker took %1 ms to end").arg(took)));
}

QTEST_GUILESS_MAIN(AudioServiceClientTest)
#include "tst_audioserviceclient.moc"
