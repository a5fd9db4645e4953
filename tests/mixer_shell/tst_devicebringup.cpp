// The device bring-up on its own, without a dialog or any widget, against the
// virtual RV2 and the audio-service stand-in: nothing reaches the device before
// the pause was sent or failed, a loss during the pause ends the bring-up, and
// every arrival leaves the device with the saved options.

#include <windows.h>

#include "audioservice.h"
#include "audioserviceworker.h"
#include "control_codes.h"
#include "devicebringup.h"
#include "devicestate.h"
#include "logcapture.h"
#include "shellworld.h"

#include <QSettings>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

enum class Service { Serving, Busy, Missing };

// The requests with which the bring-up changes or restarts the device.
const uint32_t kDeviceChanges[] = {IOCTL_MIXER_GET_BUFFER_SIZE,      IOCTL_MIXER_GET_USB_LATENCY,
                                   IOCTL_MIXER_SET_BUFFER_SIZE,      IOCTL_MIXER_SET_USB_LATENCY,
                                   IOCTL_MIXER_STOP_AUDIO,           IOCTL_MIXER_START_AUDIO,
                                   IOCTL_MIXER_ENABLE_USB_SLOW_MODE, IOCTL_MIXER_DISABLE_USB_SLOW_MODE};

// Adds up requestCount for each code in kDeviceChanges, so a result of 0 means none of the eight
// buffer-size, latency, audio start/stop or slow-mode requests reached the virtual device. Reads
// are counted as well as writes, so even a query before the pause makes it non-zero.
int changesSeen(const nlohmann::json& device) {
    int seen = 0;
    for (const uint32_t code : kDeviceChanges) {
        seen += requestCount(device, code);
    }
    return seen;
}

} // namespace

// Lets the Service enum travel through QTest::addColumn and QFETCH in the data rows of
// optionsWaitForThePause.
Q_DECLARE_METATYPE(Service)

class DeviceBringUpTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void optionsWaitForThePause_data();
    void optionsWaitForThePause();
    void lossDuringThePauseEndsTheBringUp();
    void driverSizeHeldBackIsPassedOn_data();
    void driverSizeHeldBackIsPassedOn();
    void everyArrivalLeavesTheSavedOptions();
    void choiceDuringThePauseFollowsTheSavedOptions();

  private:
    void startService(Service kind);
    bool waitForPhase(DeviceBringUp::Phase phase) const {
        return QTest::qWaitFor([this, phase] { return bringUp->phase() == phase; }, 15000);
    }
    bool arrive() {
        bringUp->onDeviceArrived();
        return waitForPhase(DeviceBringUp::Phase::Settling);
    }
    void save(const char* key, const char* value) const {
        QSettings(world->settingsFile(), QSettings::IniFormat).setValue(key, value);
    }
    QString saved(const char* key) const {
        return QSettings(world->settingsFile(), QSettings::IniFormat).value(key).toString();
    }

    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<DeviceBringUp> bringUp;
    QStringList finished;
};

// Each test starts from a fresh world with one virtual RV2 plugged in and an empty log capture.
// The service and the bring-up are left to startService, so each test can choose which kind of
// audio service the pause meets.
void DeviceBringUpTest::init() {
    world = std::make_unique<ShellWorld>();
    world->control().plug("RV2");
    log = std::make_unique<LogCapture>();
}

// Tears down in the reverse order of setup: the bring-up is ended before the service and the world
// it was started against. finished is cleared because the queued lambda appends to it.
void DeviceBringUpTest::cleanup() {
    bringUp.reset();
    finished.clear();
    service.reset();
    log.reset();
    world.reset();
}

void DeviceBringUpTest::startService(Service kind) {
    if (kind != Service::Missing) {
        service = std::make_unique<AudioService>(kind == Service::Busy ? AudioService::Mode::Busy
                                                                       : AudioService::Mode::Serving);
        QVERIFY(service->isReady());
    }
    bringUp = std::make_unique<DeviceBringUp>();
    // Each commandFinished from the bring-up's own AudioServiceWorker child becomes "<command>
    // sent" or "<command> failed" in finished. The connection is queued, so entries appear only
    // once the event loop runs. That is why finished is still empty straight after onDeviceArrived
    // returns.
    connect(
        bringUp->findChild<AudioServiceWorker*>(), &AudioServiceWorker::commandFinished, this,
        [this](const QString& command, bool sent) { finished << command + (sent ? " sent" : " failed"); },
        Qt::QueuedConnection);
}

// One row per service kind, with the single finished entry the pause should leave. Busy and
// Missing both end in failed, but only Busy goes through a pipe wait.
void DeviceBringUpTest::optionsWaitForThePause_data() {
    QTest::addColumn<Service>("kind");
    QTest::addColumn<QString>("pause");
    QTest::newRow("service takes it") << Service::Serving << "STOP_MONITOR sent";
    QTest::newRow("service busy") << Service::Busy << "STOP_MONITOR failed";
    QTest::newRow("no service") << Service::Missing << "STOP_MONITOR failed";
}

// The device is set to a USB latency of 32 before it arrives, so a latency of 24 afterwards shows
// the bring-up wrote it. The same holds for the buffer size of 192; no options are saved in this
// test.
void DeviceBringUpTest::optionsWaitForThePause() {
    QFETCH(Service, kind);
    QFETCH(QString, pause);
    startService(kind);
    QVERIFY(bringUp->connectDevice());
    world->control().set("usb-latency", "32");

    // No event loop runs between this call and the checks below, so they see the bring-up's state
    // on return: still Pausing, with nothing sent to the device.
    bringUp->onDeviceArrived();

    // Back at once, and the device untouched until the pause has been tried.
    QCOMPARE(bringUp->phase(), DeviceBringUp::Phase::Pausing);
    QCOMPARE(changesSeen(world->control().device()), 0);
    QVERIFY(finished.isEmpty());

    // waitForPhase spins the event loop for up to 15000 ms, which lets the queued commandFinished
    // arrive and the bring-up go on to Settling.
    QVERIFY(waitForPhase(DeviceBringUp::Phase::Settling));
    QCOMPARE(finished, QStringList{pause});
    const auto device = world->control().device();
    QCOMPARE(device["bufferSize"].get<int>(), 192);
    QCOMPARE(device["usbLatency"].get<int>(), 24);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    QVERIFY(log->indexOf("已从配置文件加载控件状态") >= 0);
    // For Busy, the failure is expected to come from exactly one timed-out WaitNamedPipe warning.
    if (kind == Service::Busy) {
        QCOMPARE(log->warnings().count("WaitNamedPipe timed out."), 1);
    }
    if (kind == Service::Serving) {
        QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});
    }
}

// The Busy service keeps the bring-up in Pausing, so onDeviceLost lands while the pause is still
// outstanding. The arrival and the loss each try a pause, which gives two failed entries.
void DeviceBringUpTest::lossDuringThePauseEndsTheBringUp() {
    startService(Service::Busy);
    QVERIFY(bringUp->connectDevice());
    bringUp->onDeviceArrived();

    bringUp->onDeviceLost();

    // Both pauses are tried; the arrival's completion finds nothing to go on with.
    QTRY_COMPARE_WITH_TIMEOUT(finished, (QStringList{"STOP_MONITOR failed", "STOP_MONITOR failed"}), 15000);
    // Gives any step still queued after the second completion time to run before the checks that
    // nothing changed.
    QTest::qWait(300);
    QCOMPARE(bringUp->phase(), DeviceBringUp::Phase::Offline);
    QCOMPARE(changesSeen(world->control().device()), 0);
    // The virtual device counts a handle closed once it has seen its connection end.
    QTRY_COMPARE_WITH_TIMEOUT(world->control().device()["openHandles"].get<int>(), 0, 15000);
    QVERIFY(!log->contains("已从配置文件加载控件状态"));
    // No single-shot QTimer child may exist at all, so nothing is left armed to act after the
    // loss.
    for (QTimer* timer : bringUp->findChildren<QTimer*>()) {
        QVERIFY(!timer->isSingleShot());
    }

    // The next arrival is brought up in full.
    bringUp.reset();
    service.reset();
    startService(Service::Serving);
    QVERIFY(bringUp->connectDevice());
    QVERIFY(arrive());
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 192);
}

// The driver's size of 128 is reported either before connectDevice, while offline, or while a busy
// service holds the bring-up in Pausing.
void DeviceBringUpTest::driverSizeHeldBackIsPassedOn_data() {
    QTest::addColumn<bool>("duringPause");
    QTest::newRow("reported while offline") << false;
    QTest::newRow("reported during the pause") << true;
}

// In both rows 512 is saved first. The driver's 128 must end up on the device, in the bring-up's
// value and in the settings file, replacing the saved 512.
void DeviceBringUpTest::driverSizeHeldBackIsPassedOn() {
    QFETCH(bool, duringPause);
    startService(duringPause ? Service::Busy : Service::Serving);
    save("Audio/BufferSize", "512");
    if (duringPause) {
        QVERIFY(bringUp->connectDevice());
        bringUp->onDeviceArrived();
        // While pausing, the call is accepted but held back: no SET_BUFFER_SIZE reaches the device
        // until the pause has been tried.
        QVERIFY(bringUp->applyDriverBufferSize(128));
        QCOMPARE(requestCount(world->control().device(), IOCTL_MIXER_SET_BUFFER_SIZE), 0);
    } else {
        // Offline, the call is refused and logged. The following arrival is still expected to
        // apply the 128.
        QVERIFY(!bringUp->applyDriverBufferSize(128));
        QVERIFY(log->contains("Device is not on line."));
        QVERIFY(bringUp->connectDevice());
        bringUp->onDeviceArrived();
    }

    QVERIFY(waitForPhase(DeviceBringUp::Phase::Settling));

    // The driver's size is the later word: it follows the saved one.
    const auto device = world->control().device();
    QCOMPARE(device["bufferSize"].get<int>(), 128);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    QCOMPARE(bringUp->value(DeviceBringUp::Option::BufferSize), QString("128"));
    QCOMPARE(saved("Audio/BufferSize"), QString("128"));
    QVERIFY(log->indexOf("Pannel ASIO Buffer Size changed to: 128") >
            log->indexOf("已从配置文件加载控件状态"));

    // Passed on once only.
    QVERIFY(bringUp->connectDevice());
    QVERIFY(arrive());
    QCOMPARE(log->count("Pannel ASIO Buffer Size changed to: 128"), 1);
}

// The settings file holds latency 8, size 192 and slow mode Enabled, while the device runs latency
// 32. The first arrival must bring all three onto the device.
void DeviceBringUpTest::everyArrivalLeavesTheSavedOptions() {
    startService(Service::Serving);
    // What the options show already is saved too: the device must run it as well.
    save("USB/LatencySize", "8");
    save("Audio/BufferSize", "192");
    save("USB/SlowMode", "Enabled");
    world->control().set("usb-latency", "32");
    QVERIFY(bringUp->connectDevice());

    QVERIFY(arrive());

    auto device = world->control().device();
    QCOMPARE(device["usbLatency"].get<int>(), 8);
    QCOMPARE(device["bufferSize"].get<int>(), 192);
    QCOMPARE(device["slowMode"].get<bool>(), true);

    // A device that kept them is read and gets nothing but the slow mode,
    // which it cannot report.
    const int sizeSets = requestCount(device, IOCTL_MIXER_SET_BUFFER_SIZE);
    const int latencySets = requestCount(device, IOCTL_MIXER_SET_USB_LATENCY);
    const int sizeReads = requestCount(device, IOCTL_MIXER_GET_BUFFER_SIZE);
    const int latencyReads = requestCount(device, IOCTL_MIXER_GET_USB_LATENCY);
    QVERIFY(bringUp->connectDevice());
    QVERIFY(arrive());
    device = world->control().device();
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_BUFFER_SIZE), sizeSets);
    QCOMPARE(requestCount(device, IOCTL_MIXER_SET_USB_LATENCY), latencySets);
    QVERIFY(requestCount(device, IOCTL_MIXER_GET_BUFFER_SIZE) > sizeReads);
    QVERIFY(requestCount(device, IOCTL_MIXER_GET_USB_LATENCY) > latencyReads);

    // A replugged device runs its defaults and is given all three again.
    world->control().unplugAll();
    world->control().plug("RV2");
    world->control().set("usb-latency", "32");
    QVERIFY(bringUp->connectDevice());
    QVERIFY(arrive());
    device = world->control().device();
    QCOMPARE(device["usbLatency"].get<int>(), 8);
    QCOMPARE(device["bufferSize"].get<int>(), 192);
    QCOMPARE(device["slowMode"].get<bool>(), true);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
}

// optionShown texts are collected from the start. The saved 512 is expected first, then the 128
// chosen while the busy service holds the bring-up in Pausing.
void DeviceBringUpTest::choiceDuringThePauseFollowsTheSavedOptions() {
    startService(Service::Busy);
    save("Audio/BufferSize", "512");
    QVERIFY(bringUp->connectDevice());
    QStringList shown;
    connect(bringUp.get(), &DeviceBringUp::optionShown, this,
            [&shown](DeviceBringUp::Option, const QString& text) { shown << text; });
    bringUp->onDeviceArrived();

    // The choice is made before the pause completes. The very next check shows it does not reach
    // the device early.
    bringUp->choose(DeviceBringUp::Option::BufferSize, "128");

    QCOMPARE(changesSeen(world->control().device()), 0);
    QVERIFY(waitForPhase(DeviceBringUp::Phase::Settling));
    // After Settling, the chosen 128 has been shown after 512, written to the device and saved
    // over the 512.
    QCOMPARE(shown, (QStringList{"512", "128"}));
    QCOMPARE(world->control().device()["bufferSize"].get<int>(), 128);
    QCOMPARE(saved("Audio/BufferSize"), QString("128"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, since the bring-up needs no widgets.
QTEST_GUILESS_MAIN(DeviceBringUpTest)
#include "tst_devicebringup.moc"
