// The settings dialog against the virtual RV2 and the audio-service stand-in:
// what reaches the device, in which order, and what lands in "setting.ini".

#include <windows.h>

#include "audioservice.h"
#include "audioserviceworker.h"
#include "control_codes.h"
#include "devicestate.h"
#include "logcapture.h"
#include "mireltoiocontrol.h"
#include "settings.h"
#include "shellworld.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Makes the next no-throw allocation of this size fail, as under memory pressure.
std::atomic<std::size_t> failNothrowNewOfSize{0};

} // namespace

// Replaces the global no-throw operator new for the whole test binary. compare_exchange_strong
// tests the armed size and clears it in one atomic step, so a single arming fails at most one
// allocation even when several threads allocate. Every other request goes to the throwing operator
// new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    std::size_t failing = size;
    if (failNothrowNewOfSize.compare_exchange_strong(failing, 0)) {
        return nullptr;
    }
    // The nothrow form must not throw, so a bad_alloc or any other exception from the throwing
    // operator new comes back as nullptr.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// Qt Test fixture for the settings dialog. init builds a fresh virtual world, audio service and
// log capture before each test function, and cleanup tears them down afterwards. Each test builds
// its own Settings, sometimes after preparing the device or the settings file. The tests then
// check device state, request counts, service commands, saved keys and the order of log lines.
class SettingsTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void constructionAppliesNothing();
    void offlineTimerReportsDeviceNotOnLine();
    void connectDeviceWithoutDeviceFails();
    void firstArrivalAppliesDefaultBufferSize();
    void bringUpResumesServiceTwentySecondsLater();
    void bringUpKeepsServicePausedWhenAudioWillNotStart();
    void savedOptionsReachDeviceInOrder();
    void laterArrivalReappliesWhatTheDeviceLost();
    void unknownSavedBufferSizeIsIgnored();
    void bufferSizeLowersLatencyOnly_data();
    void bufferSizeLowersLatencyOnly();
    void bufferSizeAlreadyOnDeviceIsNotSet();
    void failedStepRestartsAudioAndShowsTheDevice_data();
    void failedStepRestartsAudioAndShowsTheDevice();
    void okButtonOnlyAsksForTheReset();
    void safeModeStopsSetsAndRestarts_data();
    void safeModeStopsSetsAndRestarts();
    void changesWithoutConnectionOnlyLog();
    void driverBufferSize_data();
    void driverBufferSize();
    void driverBufferSizeRefusedOffline();
    void usbErrorLabelFollowsCount();
    void failedStatusReadIsLogged();
    void driverRequestBringsDialogToFront();
    void deviceLostPausesService();
    void deviceLossTakesDialogOffline();
    void failedAllocationLeavesDialogOffline();
    void busyServiceNeverHoldsGuiThread();
    void arrivalsEachArmOneResume();

  private:
    // findChild returns nullptr when no child has that object name. findText gives -1 for a text
    // that is not in the list, so choose then clears the selection. Selecting the index a box
    // already shows emits no change, which is why some tests first move to another item.
    QComboBox* box(const char* name) const { return dialog->findChild<QComboBox*>(name); }
    static void choose(QComboBox* box, const QString& text) { box->setCurrentIndex(box->findText(text)); }
    // Each call opens the file afresh, so it sees what the dialog has written so far. A missing
    // key reads as an empty string.
    QString saved(const char* key) const {
        return QSettings(world->settingsFile(), QSettings::IniFormat).value(key).toString();
    }
    // A device arrived: true once its options were applied and the resume armed.
    bool arrive() {
        // Starts the arrival sequence and polls for up to 15 s until the bring-up reaches
        // Settling. It returns false on a timeout, so callers wrap it in QVERIFY.
        dialog->bringUp().onDeviceArrived();
        return QTest::qWaitFor([this] { return dialog->bringUp().phase() == DeviceBringUp::Phase::Settling; },
                               15000);
    }
    QTimer* bringUpTimer() const;
    QTimer* usbErrorTimer() const;
    // Records, on this thread, each command the dialog's worker has tried.
    void recordFinishedCommands() {
        // The queued connection with this as context runs the lambda on the test thread, so
        // finished is appended without locking. Each entry reads like "STOP_MONITOR sent" or
        // "STOP_MONITOR failed".
        connect(
            dialog->findChild<AudioServiceWorker*>(), &AudioServiceWorker::commandFinished, this,
            [this](const QString& command, bool sent) { finished << command + (sent ? " sent" : " failed"); },
            Qt::QueuedConnection);
    }

    // Owns the virtual device that the dialog opens and the path of "setting.ini" used by saved().
    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<Settings> dialog;
    // Filled only through recordFinishedCommands, and cleared in cleanup.
    QStringList finished;
    // Written from the worker's thread through a direct connection and read on the test thread,
    // hence atomic.
    std::atomic<QThread*> senderThread{nullptr};
};

// The RV2 is plugged in before any test creates a dialog. If the service does not report ready,
// QVERIFY returns from init and the test function fails without running.
void SettingsTest::init() {
    world = std::make_unique<ShellWorld>();
    world->control().plug("RV2");
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    // Created after the device and service, so its lines start with what the dialog logs.
    log = std::make_unique<LogCapture>();
}

void SettingsTest::cleanup() {
    // The dialog goes first, so its worker and device handle are gone before the log, the service
    // and the world they use.
    dialog.reset();
    finished.clear();
    log.reset();
    service.reset();
    world.reset();
}

// Takes the first active single-shot timer among the dialog's children as the pending resume. It
// returns nullptr when none is running, which tests use to show the resume has fired or been
// cancelled.
QTimer* SettingsTest::bringUpTimer() const {
    for (QTimer* timer : dialog->findChildren<QTimer*>()) {
        if (timer->isSingleShot() && timer->isActive()) {
            return timer;
        }
    }
    return nullptr;
}

// Matches the repeating 1000 ms timer whether or not it is running, so tests can assert on
// isActive.
QTimer* SettingsTest::usbErrorTimer() const {
    for (QTimer* timer : dialog->findChildren<QTimer*>()) {
        if (!timer->isSingleShot() && timer->interval() == 1000) {
            return timer;
        }
    }
    return nullptr;
}

// With no connectDevice call the device keeps its 256 buffer and no open handle, and no settings
// file is written.
void SettingsTest::constructionAppliesNothing() {
    dialog = std::make_unique<Settings>();

    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("Settings"));
    QCOMPARE(box("bufferSizeBox")->currentText(), QString("48"));
    QCOMPARE(box("latencyBox")->currentText(), QString("8"));
    QCOMPARE(box("safeModeBox")->currentText(), QString("Disabled"));
    QVERIFY(dialog->findChild<QLabel*>("usbErrorLabel")->isHidden());
    QVERIFY(log->contains("Settings dialog created."));
    const auto device = world->control().device();
    QCOMPARE(device["bufferSize"].get<int>(), 256);
    QCOMPARE(device["openHandles"].get<int>(), 0);
    QVERIFY(!QFile::exists(world->settingsFile()));
}

void SettingsTest::offlineTimerReportsDeviceNotOnLine() {
    dialog = std::make_unique<Settings>();

    // A count of 2 means the status timer fired at least twice with no connection. Zero GET_STATUS
    // requests shows it never reached the device.
    QVERIFY(log->waitFor("Device is not on line.", 2, 15000));
    QCOMPARE(requestCount(world->control().device(), IOCTL_MIXER_GET_STATUS), 0);
}

void SettingsTest::connectDeviceWithoutDeviceFails() {
    // With nothing plugged in, connectDevice must return false and log its failure.
    world->control().unplugAll();
    dialog = std::make_unique<Settings>();

    QVERIFY(!dialog->bringUp().connectDevice());
    QVERIFY(log->contains("Failed to create device in rv1."));
}

void SettingsTest::firstArrivalAppliesDefaultBufferSize() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());

    QVERIFY(arrive());

    // Arrival pauses the service first, and only STOP_MONITOR is sent until the resume timer
    // fires.
    QVERIFY(service->waitForCommands(1));
    QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});
    const auto device = world->control().device();
    // No saved file exists, so the dialog's default of 192 replaces the device's 256.
    QCOMPARE(device["bufferSize"].get<int>(), 192);
    // 192 samples would allow 24 frames, but the latency is never raised.
    QCOMPARE(device["usbLatency"].get<int>(), 8);
    QCOMPARE(device["slowMode"].get<bool>(), false);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_USB_LATENCY), 0);
    QCOMPARE(requestCount(device, IOCTL_MIXER_ENABLE_USB_SLOW_MODE), 0);
    QCOMPARE(requestCount(device, IOCTL_MIXER_DISABLE_USB_SLOW_MODE), 0);
    QCOMPARE(box("bufferSizeBox")->currentText(), QString("192"));
    QCOMPARE(saved("Audio/BufferSize"), QString("192"));
    QSettings file(world->settingsFile(), QSettings::IniFormat);
    // Only the buffer size is written; latency and slow mode leave no key.
    QCOMPARE(file.allKeys(), QStringList{"Audio/BufferSize"});

    const QStringList expected{"设置音频缓冲区大小为： 192 samples",
                               "当前音频缓冲区大小： 256",
                               "设置USB延迟大小为： 24 Frame",
                               "当前USB延迟大小： 8",
                               "音频缓冲区大小设置成功： 192 samples",
                               "音频缓冲区大小设置已保存： 192",
                               "已从配置文件加载控件状态"};
    // Each search starts where the previous line was found, so a line that is missing or logged
    // out of order makes indexOf return -1.
    int at = 0;
    for (const QString& line : expected) {
        at = log->indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable("missing or out of order: " + line));
    }
}

void SettingsTest::bringUpResumesServiceTwentySecondsLater() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());

    QTimer* timer = bringUpTimer();
    QVERIFY(timer != nullptr);
    // 20000 ms is the resume delay. More than 15000 ms remaining shows the timer was armed just
    // now by this arrival.
    QCOMPARE(timer->interval(), 20000);
    QVERIFY(timer->remainingTime() > 15000);
    QVERIFY(service->waitForCommands(1));
    QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});

    // Let the armed timer expire now rather than in 20 s.
    world->control().set("audio", "off");
    // Changing the interval of an active QTimer restarts it, so the resume fires about 10 ms
    // later.
    timer->setInterval(10);
    QVERIFY(log->waitFor("初始化设置完成"));
    QVERIFY(service->waitForCommands(2));
    QCOMPARE(service->commands(), (QStringList{"STOP_MONITOR", "START_MONITOR"}));
    QCOMPARE(world->control().device()["audioStarted"].get<bool>(), true);
    // The single-shot timer goes inactive only after its slot has run, so this is polled.
    QTRY_VERIFY(bringUpTimer() == nullptr);
}

void SettingsTest::bringUpKeepsServicePausedWhenAudioWillNotStart() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QTimer* timer = bringUpTimer();
    QVERIFY(timer != nullptr);

    // The next START_AUDIO request fails once, so the resume cannot restart audio.
    world->control().failCode(IOCTL_MIXER_START_AUDIO, 1, ERROR_GEN_FAILURE);
    timer->setInterval(10);

    QVERIFY(log->waitFor("初始化设置完成"));
    QVERIFY(log->contains("重新启动音频失败，可能是驱动未正确加载或设备未连接。"));
    // Gives the worker time to send START_MONITOR if it were going to; the command list must still
    // hold only the pause.
    QTest::qWait(200);
    QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});
}

void SettingsTest::savedOptionsReachDeviceInOrder() {
    {
        QSettings file(world->settingsFile(), QSettings::IniFormat);
        file.setValue("USB/LatencySize", "16");
        file.setValue("Audio/BufferSize", "128");
        file.setValue("USB/SlowMode", "Enabled");
    }
    // Latency 32 and buffer 512 differ from the saved 16 and 128, so each saved option must
    // actually be sent.
    world->control().set("usb-latency", "32");
    world->control().set("buffer-size", "512");
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());

    QVERIFY(arrive());

    const auto device = world->control().device();
    QCOMPARE(device["usbLatency"].get<int>(), 16);
    QCOMPARE(device["bufferSize"].get<int>(), 128);
    QCOMPARE(device["slowMode"].get<bool>(), true);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    const int latency = log->indexOf("USB延迟大小设置已保存： 16");
    const int buffer = log->indexOf("音频缓冲区大小设置已保存： 128");
    const int safeMode = log->indexOf("USB慢速模式设置已保存： Enabled");
    QVERIFY(latency >= 0);
    // The saves must come in file order: latency, then buffer size, then slow mode, and the load
    // message after all three.
    QVERIFY(buffer > latency);
    QVERIFY(safeMode > buffer);
    QVERIFY(log->indexOf("已从配置文件加载控件状态") > safeMode);
}

void SettingsTest::laterArrivalReappliesWhatTheDeviceLost() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 192);

    // The device kept its options: an arrival again sends nothing.
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QCOMPARE(requestCount(world->control().device(), IOCTL_MIXER_SET_BUFFER_SIZE), 1);

    // A replugged device runs its defaults; the boxes show the saved texts
    // already, and the saved size reaches the device all the same.
    world->control().unplugAll();
    // A new device starts from its defaults (buffer 256, latency 8). The count of 1 below is this
    // device's own request.
    world->control().plug("RV2");
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());

    const auto device = world->control().device();
    QCOMPARE(device["bufferSize"].get<int>(), 192);
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_BUFFER_SIZE), 1);
    // No latency was ever saved, and 192 allows 24 frames, above the device's 8, so no latency
    // request is made.
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_USB_LATENCY), 0);
    QCOMPARE(device["usbLatency"].get<int>(), 8);
    QVERIFY(service->waitForCommands(3));
    // Each of the three arrivals paused the service; none of their resumes has fired.
    QCOMPARE(service->commands(), (QStringList{"STOP_MONITOR", "STOP_MONITOR", "STOP_MONITOR"}));
}

void SettingsTest::unknownSavedBufferSizeIsIgnored() {
    // 100 is not an item of the buffer box.
    QSettings(world->settingsFile(), QSettings::IniFormat).setValue("Audio/BufferSize", "100");
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());

    QVERIFY(arrive());

    // The box keeps its first item and nothing is sent. The unknown value stays in the file as it
    // was.
    QCOMPARE(box("bufferSizeBox")->currentText(), QString("48"));
    QCOMPARE(requestCount(world->control().device(), IOCTL_MIXER_SET_BUFFER_SIZE), 0);
    QCOMPARE(saved("Audio/BufferSize"), QString("100"));
}

// In the first three rows size/8 (8, 16, 24) is below the device latency and becomes the expected
// one. The last three keep the device's value: 1024/8 = 128 is higher, and 96 and 48 give 12 and
// 6.
void SettingsTest::bufferSizeLowersLatencyOnly_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("deviceLatency");
    QTest::addColumn<QString>("expectedLatency");
    QTest::newRow("64 at 24 frames") << "64"
                                     << "24"
                                     << "8";
    QTest::newRow("128 at 32 frames") << "128"
                                      << "32"
                                      << "16";
    QTest::newRow("192 at 32 frames") << "192"
                                      << "32"
                                      << "24";
    QTest::newRow("1024 at 8 frames") << "1024"
                                      << "8"
                                      << "8";
    QTest::newRow("96 at 16 frames") << "96"
                                     << "16"
                                     << "16";
    QTest::newRow("48 at 8 frames") << "48"
                                    << "8"
                                    << "8";
}

void SettingsTest::bufferSizeLowersLatencyOnly() {
    QFETCH(QString, size);
    QFETCH(QString, deviceLatency);
    QFETCH(QString, expectedLatency);
    // Only the device latency is preset; the box and file start from defaults.
    world->control().set("usb-latency", deviceLatency.toStdString());
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    if (size == "48") {
        // 48 is the box's first item: move away to select it again.
        choose(box("bufferSizeBox"), "64");
    }
    // Cleared after the setup choice, so order checks see only this change.
    log->clear();

    choose(box("bufferSizeBox"), size);

    const auto device = world->control().device();
    QCOMPARE(QString::number(device["bufferSize"].get<int>()), size);
    QCOMPARE(QString::number(device["usbLatency"].get<int>()), expectedLatency);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    QCOMPARE(saved("Audio/BufferSize"), size);
    // The latency box and the saved key move only when the latency was lowered. Otherwise the box
    // keeps its default 8 and no latency key is written.
    const bool lowered = expectedLatency != deviceLatency;
    QCOMPARE(box("latencyBox")->currentText(), lowered ? expectedLatency : QString("8"));
    QCOMPARE(saved("USB/LatencySize"), lowered ? expectedLatency : QString());
    if (lowered) {
        // The latency's own sequence completes before the size is set.
        QVERIFY(log->indexOf("USB延迟大小设置已保存： " + expectedLatency) >= 0);
        QVERIFY(log->indexOf("USB延迟大小设置已保存： " + expectedLatency) <
                log->indexOf("音频缓冲区大小设置成功： " + size + " samples"));
    }
}

void SettingsTest::bufferSizeAlreadyOnDeviceIsNotSet() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());

    // 256 is what the device already runs.
    choose(box("bufferSizeBox"), "256");

    const auto device = world->control().device();
    // One read of the current size settles it. There is no set, no audio stop and no save.
    QCOMPARE(requestCount(device, IOCTL_MIXER_GET_BUFFER_SIZE), 1);
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_BUFFER_SIZE), 0);
    QCOMPARE(requestCount(device, IOCTL_MIXER_STOP_AUDIO), 0);
    QVERIFY(!QFile::exists(world->settingsFile()) || saved("Audio/BufferSize").isEmpty());
}

// failing is the request code that errors, and failures is how many of its next requests fail.
// shown is what the box must display afterwards, and restarted whether audio runs again. When
// SET_BUFFER_SIZE is refused the box falls back to the 128 the device still runs. When only
// START_AUDIO fails, 512 is already on the device, and a single failure still lets the second
// start succeed.
void SettingsTest::failedStepRestartsAudioAndShowsTheDevice_data() {
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<uint>("failing");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("buffer size refused") << "bufferSizeBox"
                                         << "Audio/BufferSize"
                                         << "512" << uint(IOCTL_MIXER_SET_BUFFER_SIZE) << 1 << "128" << true;
    QTest::newRow("audio back at the second start")
        << "bufferSizeBox"
        << "Audio/BufferSize"
        << "512" << uint(IOCTL_MIXER_START_AUDIO) << 1 << "512" << true;
    QTest::newRow("audio will not start") << "bufferSizeBox"
                                          << "Audio/BufferSize"
                                          << "512" << uint(IOCTL_MIXER_START_AUDIO) << 2 << "512" << false;
    QTest::newRow("latency refused") << "latencyBox"
                                     << "USB/LatencySize"
                                     << "24" << uint(IOCTL_MIXER_SET_USB_LATENCY) << 1 << "16" << true;
    QTest::newRow("slow mode refused")
        << "safeModeBox"
        << "USB/SlowMode"
        << "Enabled" << uint(IOCTL_MIXER_ENABLE_USB_SLOW_MODE) << 1 << "Disabled" << true;
}

void SettingsTest::failedStepRestartsAudioAndShowsTheDevice() {
    QFETCH(QString, boxName);
    QFETCH(QString, key);
    QFETCH(QString, choice);
    QFETCH(uint, failing);
    QFETCH(int, failures);
    QFETCH(QString, shown);
    QFETCH(bool, restarted);
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    // Sets known values on the device and in the file first, so a failed change can be shown to
    // keep them.
    choose(box("bufferSizeBox"), "128");
    choose(box("latencyBox"), "16");
    // For slow mode nothing was saved yet, so before is empty and must stay empty.
    const QString before = saved(qPrintable(key));
    world->control().failCode(failing, failures, ERROR_GEN_FAILURE);

    choose(box(qPrintable(boxName)), choice);

    // The box shows what the device runs, the file keeps what was saved.
    const auto device = world->control().device();
    QCOMPARE(device["audioStarted"].get<bool>(), restarted);
    QCOMPARE(box(qPrintable(boxName))->currentText(), shown);
    // Options the chosen box does not own stay at 128 and 16, so a failed step touches only its
    // own option.
    QCOMPARE(device["bufferSize"].get<int>(), boxName == "bufferSizeBox" ? shown.toInt() : 128);
    QCOMPARE(device["usbLatency"].get<int>(), boxName == "latencyBox" ? shown.toInt() : 16);
    QCOMPARE(device["slowMode"].get<bool>(), false);
    QCOMPARE(saved(qPrintable(key)), before);
    auto* failure = dialog->findChild<QLabel*>("failureLabel");
    QVERIFY(failure != nullptr);
    QVERIFY(!failure->isHidden());
    QCOMPARE(failure->text(), restarted
                                  ? QString("The device did not take this setting. It keeps the one shown, "
                                            "and audio is running again.")
                                  : QString("The device did not take this setting, and audio could not be "
                                            "started again. Check the connection to the interface."));

    // The next change that works clears the message.
    choose(box("bufferSizeBox"), "1024");
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 1024);
    QCOMPARE(world->control().device()["audioStarted"].get<bool>(), true);
    QVERIFY(failure->isHidden());
}

void SettingsTest::okButtonOnlyAsksForTheReset() {
    dialog = std::make_unique<Settings>();
    int requests = 0;
    // Counts resetRequested emissions from the OK button.
    connect(dialog.get(), &Settings::resetRequested, this, [&requests] { ++requests; });
    dialog->show();

    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);

    // The driver's pipe is the listener side's: the dialog alone never opens it.
    QCOMPARE(requests, 1);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!log->contains("Error: Could not open pipe. Error code: 2"));
    QVERIFY(!log->contains("设置通知ASIO逻辑"));
}

void SettingsTest::safeModeStopsSetsAndRestarts_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("slow");
    QTest::newRow("Enabled") << "Enabled" << true;
    QTest::newRow("Disabled") << "Disabled" << false;
}

void SettingsTest::safeModeStopsSetsAndRestarts() {
    QFETCH(QString, mode);
    QFETCH(bool, slow);
    // The device starts opposite to the chosen mode, so the choice is a real change.
    world->control().set("slow-mode", slow ? "off" : "on");
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    if (mode == "Disabled") {
        // Disabled is the box's first item: move away to select it again.
        choose(box("safeModeBox"), "Enabled");
        // Choosing Enabled first switched slow mode on; it is set on again so Disabled then has
        // something to switch off.
        world->control().set("slow-mode", "on");
    }
    // Counted after setup, so exactly one more STOP_AUDIO proves the stop, set and restart
    // sequence ran once.
    const int stops = requestCount(world->control().device(), IOCTL_MIXER_STOP_AUDIO);

    choose(box("safeModeBox"), mode);

    const auto device = world->control().device();
    QCOMPARE(device["slowMode"].get<bool>(), slow);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    QCOMPARE(requestCount(device, IOCTL_MIXER_STOP_AUDIO), stops + 1);
    QCOMPARE(saved("USB/SlowMode"), mode);
    QVERIFY(log->contains("USB慢速模式设置已保存： " + mode));
}

void SettingsTest::changesWithoutConnectionOnlyLog() {
    dialog = std::make_unique<Settings>();

    // Without connectDevice the buffer change fails at the read of the current size. The latency
    // and slow-mode changes fail at stopping audio, giving the count of 2 below. Nothing is saved
    // and the device keeps 256.
    choose(box("bufferSizeBox"), "128");
    choose(box("latencyBox"), "16");
    choose(box("safeModeBox"), "Enabled");

    QVERIFY(log->contains("获取音频缓冲区大小失败，可能是驱动未正确加载或设备未连接。"));
    QCOMPARE(log->count("停止音频失败，可能是驱动未正确加载或设备未连接。"), 2);
    QVERIFY(!QFile::exists(world->settingsFile()));
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 256);
}

void SettingsTest::driverBufferSize_data() {
    QTest::addColumn<uint>("size");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("deviceSize");
    QTest::addColumn<QString>("line");
    // 256 is accepted without a request because the device already runs it. 2048, 0 and 100 are
    // refused.
    QTest::newRow("128 is applied") << 128u << true << 128 << "Pannel ASIO Buffer Size changed to: 128";
    QTest::newRow("256 is already there") << 256u << true << 256 << "Pannel ASIO Buffer Size changed to: 256";
    QTest::newRow("2048 is refused") << 2048u << false << 256 << "Invalid ASIO buffer size.";
    QTest::newRow("0 is refused") << 0u << false << 256 << "Invalid ASIO buffer size.";
    QTest::newRow("100 is refused") << 100u << false << 256 << "Invalid ASIO buffer size.";
}

void SettingsTest::driverBufferSize() {
    QFETCH(uint, size);
    QFETCH(bool, accepted);
    QFETCH(int, deviceSize);
    QFETCH(QString, line);
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    // Puts the box on the device's own 256 without a set request, so SET_BUFFER_SIZE counts start
    // at 0.
    choose(box("bufferSizeBox"), "256");
    const QString before = box("bufferSizeBox")->currentText();

    QCOMPARE(dialog->bringUp().applyDriverBufferSize(size), accepted);

    QVERIFY(log->contains(line));
    // An accepted size is also shown in the box; a refused one leaves the box as it was.
    QCOMPARE(box("bufferSizeBox")->currentText(), accepted ? QString::number(size) : before);
    const auto device = world->control().device();
    QCOMPARE(device["bufferSize"].get<int>(), deviceSize);
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_BUFFER_SIZE), deviceSize == 256 ? 0 : 1);
}

void SettingsTest::driverBufferSizeRefusedOffline() {
    dialog = std::make_unique<Settings>();

    // No connection yet, so the driver request is refused and the box keeps its first item.
    QVERIFY(!dialog->bringUp().applyDriverBufferSize(128));

    QVERIFY(log->contains("Device is not on line."));
    QCOMPARE(box("bufferSizeBox")->currentText(), QString("48"));
}

void SettingsTest::usbErrorLabelFollowsCount() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    auto* label = dialog->findChild<QLabel*>("usbErrorLabel");

    // The 1 s status timer polls the device, so the label appears only after a poll. 15 s leaves
    // room for it.
    world->control().addUsbErrors(5);
    QTRY_VERIFY_WITH_TIMEOUT(!label->isHidden(), 15000);
    QCOMPARE(label->text(), QString("USB Error Count: 5"));

    // A zero count hides the label again on a later poll.
    world->control().set("usb-errors", "0");
    QTRY_VERIFY_WITH_TIMEOUT(label->isHidden(), 15000);
}

void SettingsTest::failedStatusReadIsLogged() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());

    // Only the next status read fails. The label stays hidden and the failure is logged.
    world->control().failCode(IOCTL_MIXER_GET_STATUS, 1, ERROR_GEN_FAILURE);

    QVERIFY(log->waitFor("Failed to read meter data from driver."));
    QVERIFY(dialog->findChild<QLabel*>("usbErrorLabel")->isHidden());
}

void SettingsTest::driverRequestBringsDialogToFront() {
    dialog = std::make_unique<Settings>();
    dialog->showMinimized();

    // The window must come back from minimized and stay on top.
    dialog->showOnDriverRequest();

    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isMinimized());
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(log->contains("Received signal from pipe thread to show settings window."));
}

void SettingsTest::deviceLostPausesService() {
    dialog = std::make_unique<Settings>();
    recordFinishedCommands();

    // No connection is needed: the pause goes to the service through the dialog's worker.
    dialog->bringUp().onDeviceLost();
    QTRY_COMPARE_WITH_TIMEOUT(finished, QStringList{"STOP_MONITOR sent"}, 15000);
    QVERIFY(service->waitForCommands(1));
    QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});

    // With the service gone, the same command is reported failed.
    service.reset();
    dialog->bringUp().onDeviceLost();
    QTRY_COMPARE_WITH_TIMEOUT(finished, (QStringList{"STOP_MONITOR sent", "STOP_MONITOR failed"}), 15000);
}

void SettingsTest::deviceLossTakesDialogOffline() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QVERIFY(bringUpTimer() != nullptr);
    // After arrival the resume is pending, the status timer runs and one handle is open.
    QVERIFY(usbErrorTimer()->isActive());
    QCOMPARE(world->control().device()["openHandles"].get<int>(), 1);

    dialog->bringUp().onDeviceLost();

    // The resume is cancelled, the dead handle closed and the status timer stopped.
    QVERIFY(bringUpTimer() == nullptr);
    QVERIFY(!usbErrorTimer()->isActive());
    // The virtual device counts a handle closed once it has seen its connection end.
    QTRY_COMPARE_WITH_TIMEOUT(world->control().device()["openHandles"].get<int>(), 0, 15000);
    QVERIFY(!dialog->bringUp().applyDriverBufferSize(128));
    QVERIFY(log->contains("Device is not on line."));
    // Going offline leaves the box at the 192 applied on arrival.
    QCOMPARE(box("bufferSizeBox")->currentText(), QString("192"));
    QVERIFY(service->waitForCommands(2));
    // One pause came from the arrival and one from the loss.
    QCOMPARE(service->commands(), (QStringList{"STOP_MONITOR", "STOP_MONITOR"}));

    // Back online with the next connection.
    QVERIFY(dialog->bringUp().connectDevice());
    // Reconnecting restarts the status timer and makes driver sizes accepted again.
    QVERIFY(usbErrorTimer()->isActive());
    QVERIFY(dialog->bringUp().applyDriverBufferSize(128));
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 128);
}

void SettingsTest::failedAllocationLeavesDialogOffline() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QTimer* timer = bringUpTimer();
    QVERIFY(timer != nullptr);

    // The next no-throw allocation of exactly sizeof(MireltoIoControl) bytes returns nullptr, so
    // connectDevice cannot build its connection.
    failNothrowNewOfSize = sizeof(MireltoIoControl);
    QVERIFY(!dialog->bringUp().connectDevice());

    QVERIFY(log->contains("Failed to create MireltoIoControl instance."));
    QVERIFY(!dialog->bringUp().applyDriverBufferSize(128));
    // Cleared so the checks below see only what comes after the failed connection.
    log->clear();
    // Neither the status timer nor the pending resume reaches for the missing connection.
    timer->setInterval(10);
    QVERIFY(log->waitFor("初始化设置完成"));
    QVERIFY(log->contains("Device is not on line."));
    // One "not on line" line comes from the resume and at least one more from the status timer.
    QVERIFY(log->waitFor("Device is not on line.", 2));
    QVERIFY(!log->contains("Failed to read meter data from driver."));
}

void SettingsTest::busyServiceNeverHoldsGuiThread() {
    service.reset();
    // The busy service makes each command wait, then fail with a WaitNamedPipe timeout.
    service = std::make_unique<AudioService>(AudioService::Mode::Busy);
    QVERIFY(service->isReady());
    dialog = std::make_unique<Settings>();
    recordFinishedCommands();
    auto* worker = dialog->findChild<AudioServiceWorker*>();
    // A direct connection runs in whichever thread emits, which records the worker's thread.
    connect(
        worker, &AudioServiceWorker::commandFinished, worker,
        [this](const QString&, bool) { senderThread = QThread::currentThread(); }, Qt::DirectConnection);

    // Every call returns before the service has been waited for (a second each).
    dialog->bringUp().onDeviceLost();
    // Lets the worker enter the first command's wait before the four repeats arrive.
    QTest::qWait(300);
    for (int pass = 0; pass < 4; ++pass) {
        dialog->bringUp().onDeviceLost();
    }
    // Every call has returned and no command has finished, so none of them waited on the service.
    QVERIFY(finished.isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
    QVERIFY(senderThread.load() != nullptr);
    // Results are emitted off the GUI thread.
    QVERIFY(senderThread.load() != QThread::currentThread());
    // Repeats that came while the first was waiting collapse into one.
    QTRY_COMPARE_WITH_TIMEOUT(finished, (QStringList{"STOP_MONITOR failed", "STOP_MONITOR failed"}), 15000);
    // Waits past another full wait, so a third result would have arrived by now.
    QTest::qWait(1500);
    QCOMPARE(finished.size(), 2);
    // Two commands were attempted, each ending in one timeout warning.
    QCOMPARE(log->warnings().count("WaitNamedPipe timed out."), 2);
}

void SettingsTest::arrivalsEachArmOneResume() {
    dialog = std::make_unique<Settings>();
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());
    QVERIFY(dialog->bringUp().connectDevice());
    QVERIFY(arrive());

    // Counts active single-shot timers. Exactly one means the second arrival replaced the first
    // resume rather than arming another.
    int pending = 0;
    for (QTimer* timer : dialog->findChildren<QTimer*>()) {
        pending += timer->isSingleShot() && timer->isActive() ? 1 : 0;
    }
    QCOMPARE(pending, 1);
    bringUpTimer()->setInterval(10);
    QVERIFY(log->waitFor("初始化设置完成"));
    QVERIFY(service->waitForCommands(3));
    // Gives a second START_MONITOR time to show up if one were sent.
    QTest::qWait(300);
    QCOMPARE(service->commands(), (QStringList{"STOP_MONITOR", "STOP_MONITOR", "START_MONITOR"}));
}

// Generates main, which creates the application object and runs every private slot. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
