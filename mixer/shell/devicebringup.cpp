/*
 * Takes a connected device from arrival to running with the saved driver options, and applies
 * later option changes to it. An arrival sends "STOP_MONITOR" through the worker and enters
 * Pausing. The completion carrying that ticket leads to continueBringUp, which applies saved
 * options, any held driver buffer size and choices made meanwhile, then starts audio. Twenty
 * seconds later finishDeviceInit sends "START_MONITOR". Each change runs select, then show, then
 * apply. The apply step reads the device, stops audio, sets the value, restarts and saves, or
 * recovers on failure. values holds what the dialog shows, pendingChoices and pendingDriverSize
 * hold input that arrived during Pausing, and a one-second timer reads the USB error count.
 */
#include "devicebringup.h"

#include "audioserviceworker.h"
#include "mireltoiocontrol.h"

#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <new>
#include <utility>

namespace {

// The error count is read once a second. The service resumes 20 s after the bring-up starts audio.
constexpr int kUsbErrorIntervalMs = 1000;
constexpr int kBringUpDelayMs = 20000;

// Logged when stopping or restarting audio fails.
const char* const kFailedStop = "停止音频失败，可能是驱动未正确加载或设备未连接。";
const char* const kFailedStart = "重新启动音频失败，可能是驱动未正确加载或设备未连接。";

// Options 0 to 2 index values and pendingChoices, both sized 3.
int indexOf(DeviceBringUp::Option option) {
    return static_cast<int>(option);
}

// SafeMode, and any value outside the listed cases, gets the slow-mode key.
const char* keyOf(DeviceBringUp::Option option) {
    switch (option) {
    case DeviceBringUp::Option::Latency:
        return "USB/LatencySize";
    case DeviceBringUp::Option::BufferSize:
        return "Audio/BufferSize";
    case DeviceBringUp::Option::SafeMode:
        break;
    }
    return "USB/SlowMode";
}

// Used when the settings file lacks a key. Each default is an item of its option, so a missing key
// passes applySavedOptions' item check.
const char* defaultOf(DeviceBringUp::Option option) {
    switch (option) {
    case DeviceBringUp::Option::Latency:
        return "8";
    case DeviceBringUp::Option::BufferSize:
        return "192";
    case DeviceBringUp::Option::SafeMode:
        break;
    }
    return "Disabled";
}

// USB latency a buffer size needs at most, in frames.
uint32_t requiredLatency(uint32_t bufferSize) {
    if (bufferSize <= 64) {
        return 8;
    }
    if (bufferSize <= 128) {
        return 16;
    }
    if (bufferSize <= 256) {
        return 24;
    }
    return 32;
}

} // namespace

DeviceBringUp::DeviceBringUp(QObject* parent) : QObject(parent) {
    const QString dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The data folder is created first so that QSettings can write setting.ini into it.
    QDir().mkpath(dataDirectory);
    settingsStore = new QSettings(dataDirectory + "/setting.ini", QSettings::IniFormat, this);
    // The dialog starts on each option's first item (8, 48, Disabled). The saved values come only
    // with a bring-up.
    for (const Option option : {Option::Latency, Option::BufferSize, Option::SafeMode}) {
        values[indexOf(option)] = items(option).first();
    }

    audioService = new AudioServiceWorker(this);
    // The connection is queued, so onCommandFinished runs on this object's thread even though the
    // worker emits from its own.
    connect(audioService, &AudioServiceWorker::commandFinished, this, &DeviceBringUp::onCommandFinished,
            Qt::QueuedConnection);
    audioService->start();

    usbErrorTimer = new QTimer(this);
    connect(usbErrorTimer, &QTimer::timeout, this, &DeviceBringUp::refreshUsbErrorCount);
    // The timer runs even while offline; refreshUsbErrorCount skips its read until deviceOnline is
    // set.
    usbErrorTimer->start(kUsbErrorIntervalMs);
}

DeviceBringUp::~DeviceBringUp() {
    usbErrorTimer->stop();
    // Gone before anything else, so that no completion reaches a half-destroyed object.
    delete audioService;
    if (device != nullptr) {
        device->closeDevice();
        delete device;
    }
}

QStringList DeviceBringUp::items(Option option) {
    switch (option) {
    case Option::Latency:
        return {"8", "16", "24", "32"};
    case Option::BufferSize:
        return {"48", "64", "96", "128", "192", "256", "512", "1024"};
    case Option::SafeMode:
        break;
    }
    return {"Disabled", "Enabled"};
}

QString DeviceBringUp::value(Option option) const {
    return values[indexOf(option)];
}

void DeviceBringUp::setPhase(Phase phase) {
    if (phase != currentPhase) {
        currentPhase = phase;
        emit phaseChanged(phase);
    }
}

bool DeviceBringUp::connectDevice() {
    delete device;
    // With nothrow new, a failed allocation yields null and is handled like a failed open.
    device = new (std::nothrow) MireltoIoControl;
    if (device == nullptr) {
        qDebug().noquote() << "Failed to create MireltoIoControl instance.";
        deviceOnline = false;
        dropPendingChoices();
        setPhase(Phase::Offline);
        return false;
    }
    if (device->openDevice()) {
        deviceOnline = true;
        // Only Offline moves to Online, so a reconnect during Pausing or Settling keeps its
        // bring-up phase.
        if (currentPhase == Phase::Offline) {
            setPhase(Phase::Online);
        }
        if (!usbErrorTimer->isActive()) {
            // Restarts the timer that goOffline stopped. start() without an argument reuses the
            // one-second interval.
            usbErrorTimer->start();
        }
        return true;
    }
    qDebug().noquote() << "Failed to create device in rv1.";
    deviceOnline = false;
    dropPendingChoices();
    setPhase(Phase::Offline);
    return false;
}

void DeviceBringUp::bringUpDevice() {
    if (!connectDevice()) {
        emit deviceConnectFailed();
        return;
    }
    onDeviceArrived();
    emit deviceConnected();
}

void DeviceBringUp::onDeviceArrived() {
    // One pending resume per arrival.
    delete bringUpTimer;
    // The options change the device under the service's feet: they wait for
    // the pause, which the worker may take up to three seconds to deliver.
    pauseTicket = audioService->send("STOP_MONITOR");
    setPhase(Phase::Pausing);
}

void DeviceBringUp::onCommandFinished(const QString&, bool, quint64 ticket) {
    // Sent or not, the bring-up goes on: a service that is not running must not
    // keep the device from its options.
    if (currentPhase == Phase::Pausing && ticket == pauseTicket) {
        continueBringUp();
    }
}

void DeviceBringUp::continueBringUp() {
    pauseTicket = 0;
    applySavedOptions();
    // Saved options go first, then a driver-reported size, then the user's choices, so each later
    // source overrides an earlier one on the same option.
    if (pendingDriverSize) {
        const uint32_t size = *pendingDriverSize;
        pendingDriverSize.reset();
        passOnDriverBufferSize(size);
    }
    for (const Option option : {Option::Latency, Option::BufferSize, Option::SafeMode}) {
        if (std::optional<QString> choice = std::exchange(pendingChoices[indexOf(option)], std::nullopt)) {
            select(option, *choice);
        }
    }
    if (device != nullptr) {
        device->startAudio();
    }
    bringUpTimer = new QTimer(this);
    bringUpTimer->setSingleShot(true);
    connect(bringUpTimer, &QTimer::timeout, this, &DeviceBringUp::finishDeviceInit);
    // The timer deletes itself after firing. The QPointer then reads null, so a later delete
    // bringUpTimer does nothing.
    connect(bringUpTimer, &QTimer::timeout, bringUpTimer, &QObject::deleteLater);
    bringUpTimer->start(kBringUpDelayMs);
    setPhase(Phase::Settling);
}

void DeviceBringUp::finishDeviceInit() {
    if (!deviceOnline) {
        qDebug().noquote() << "Device is not on line.";
    } else if (device->startAudio()) {
        audioService->send("START_MONITOR");
    } else {
        qDebug().noquote() << kFailedStart;
    }
    qDebug().noquote() << "初始化设置完成";
    // Only Settling returns to Online.
    if (currentPhase == Phase::Settling) {
        setPhase(Phase::Online);
    }
}

void DeviceBringUp::onDeviceLost() {
    goOffline();
    // This is sent after going offline, when pauseTicket is already 0, so its completion starts no
    // bring-up.
    audioService->send("STOP_MONITOR");
}

void DeviceBringUp::goOffline() {
    // Deleting the timer cancels a pending resume. A null QPointer makes this a no-op.
    delete bringUpTimer;
    pauseTicket = 0;
    dropPendingChoices();
    usbErrorTimer->stop();
    if (device != nullptr) {
        device->closeDevice();
        delete device;
        device = nullptr;
    }
    deviceOnline = false;
    setPhase(Phase::Offline);
}

void DeviceBringUp::dropPendingChoices() {
    // A choice that never reached the device is no longer shown.
    for (const Option option : {Option::Latency, Option::BufferSize, Option::SafeMode}) {
        // Only options that held a choice are announced again, with the value still shown.
        if (std::exchange(pendingChoices[indexOf(option)], std::nullopt)) {
            emit optionShown(option, value(option));
        }
    }
}

void DeviceBringUp::applySavedOptions() {
    // Each option the saved one changes is applied at once, in this order. An
    // option that shows its saved value already is applied as well when the
    // value was saved or this is a later arrival: the device may have been
    // unplugged or rebooted and run its defaults. Each step reads the device
    // first, so a device that kept its options gets nothing. Slow mode cannot
    // be read back and a device powers up without it, so only a saved
    // "Enabled" is applied again.
    const bool again = savedOptionsShown;
    savedOptionsShown = true;
    for (const Option option : {Option::Latency, Option::BufferSize, Option::SafeMode}) {
        const QString saved = settingsStore->value(keyOf(option), defaultOf(option)).toString();
        // A saved text that is not an item of its option is ignored.
        if (!items(option).contains(saved)) {
            continue;
        }
        if (value(option) != saved) {
            // The saved text differs from what is shown, so select shows it and applies it with
            // the shown value as previous. For example, on a first arrival with nothing saved,
            // BufferSize shows 48 against the default 192, so 192 is selected. Latency (8) and
            // SafeMode (Disabled) are equal and are skipped.
            select(option, saved);
            continue;
        }
        const bool checkAgain = again || settingsStore->contains(keyOf(option));
        if (checkAgain && (option != Option::SafeMode || saved == "Enabled")) {
            // Nothing changes on screen here, so the saved value also serves as the fallback for
            // recover.
            apply(option, saved);
        }
    }
    qDebug().noquote() << "已从配置文件加载控件状态";
}

void DeviceBringUp::choose(Option option, const QString& text) {
    if (currentPhase == Phase::Pausing) {
        // Nothing reaches the device before the pause; the user's word then
        // follows the saved options.
        if (items(option).contains(text)) {
            pendingChoices[indexOf(option)] = text;
        }
        return;
    }
    select(option, text);
}

void DeviceBringUp::select(Option option, const QString& text) {
    const QString previous = value(option);
    // If the text is the same or is not an item, nothing is shown and nothing is applied.
    if (text == previous || !items(option).contains(text)) {
        return;
    }
    show(option, text);
    // previous is what recover shows if a step fails after audio was stopped and the device cannot
    // be read.
    apply(option, previous);
}

void DeviceBringUp::show(Option option, const QString& text) {
    values[indexOf(option)] = text;
    emit optionShown(option, text);
}

void DeviceBringUp::apply(Option option, const QString& previous) {
    switch (option) {
    case Option::Latency:
        applyLatency(previous);
        return;
    case Option::BufferSize:
        applyBufferSize(previous);
        return;
    case Option::SafeMode:
        applySafeMode(previous);
        return;
    }
}

void DeviceBringUp::saveOption(Option option) {
    settingsStore->setValue(keyOf(option), value(option));
    // sync writes the file now rather than later.
    settingsStore->sync();
    emit optionApplied(option, value(option));
}

void DeviceBringUp::recover(Option option, const QString& previous) {
    // Never left silent: audio runs again, on whatever the device now has.
    const bool restarted = device->startAudio();
    if (!restarted) {
        qDebug().noquote() << kFailedStart;
    }
    uint32_t running = 0;
    QString shown = previous;
    // Only buffer size and latency can be read back. For slow mode, shown stays previous.
    if (option == Option::BufferSize && device->getBufferSize(running)) {
        shown = QString::number(running);
    } else if (option == Option::Latency && device->getUsbLatency(running)) {
        shown = QString::number(running);
    }
    // A read-back that is not an item, such as 200, leaves the shown value as it was.
    if (items(option).contains(shown) && shown != value(option)) {
        show(option, shown);
    }
    // Emitted on every recovery, whether audio came back or not.
    emit stepFailed(option, restarted ? Recovery::AudioRestarted : Recovery::AudioStopped);
}

void DeviceBringUp::applyBufferSize(const QString& previous) {
    const uint32_t size = value(Option::BufferSize).toUInt();
    qDebug().noquote() << "设置音频缓冲区大小为：" << size << "samples";

    uint32_t current = 0;
    const bool read = device != nullptr && device->getBufferSize(current);
    qDebug().noquote() << "当前音频缓冲区大小：" << current;
    // With no device or no readable size, nothing changes and the chosen value stays shown.
    if (!read) {
        qDebug().noquote() << "获取音频缓冲区大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    // A device that already runs the size is left alone and nothing is saved.
    if (current == size) {
        return;
    }

    // Example: size 128 needs latency 16 or less. A device at 24 is lowered to 16 first, while one
    // at 8 keeps 8.
    const uint32_t latency = requiredLatency(size);
    qDebug().noquote() << "设置USB延迟大小为：" << latency << "Frame";
    uint32_t deviceLatency = 0;
    if (!device->getUsbLatency(deviceLatency)) {
        qDebug().noquote() << "获取USB延迟大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    qDebug().noquote() << "当前USB延迟大小：" << deviceLatency;
    // Only ever lowered, and applied before the size. An option that shows the
    // required value already would not be applied by selecting it, leaving the
    // device above it, so it is applied directly then.
    if (deviceLatency > latency) {
        const QString required = QString::number(latency);
        if (value(Option::Latency) == required) {
            apply(Option::Latency, required);
        } else {
            select(Option::Latency, required);
        }
    }

    // If the stop fails, this returns before recover: audio was never stopped.
    if (!device->stopAudio()) {
        qDebug().noquote() << kFailedStop;
        return;
    }
    if (!device->setBufferSize(size)) {
        qDebug().noquote() << "设置音频缓冲区大小失败，可能是驱动未正确加载或设备未连接。";
        recover(Option::BufferSize, previous);
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << kFailedStart;
        recover(Option::BufferSize, previous);
        return;
    }
    qDebug().noquote() << "音频缓冲区大小设置成功：" << size << "samples";
    saveOption(Option::BufferSize);
    qDebug().noquote() << "音频缓冲区大小设置已保存：" << value(Option::BufferSize);
}

void DeviceBringUp::applyLatency(const QString& previous) {
    const uint32_t latency = value(Option::Latency).toUInt();
    qDebug().noquote() << "设置USB延迟大小为：" << latency << "Frame";

    uint32_t current = 0;
    if (device != nullptr) {
        device->getUsbLatency(current);
    }
    qDebug().noquote() << "当前USB延迟大小：" << current;
    // A failed read leaves current at 0, which matches no item, so the step goes on to set the
    // latency.
    if (current == latency) {
        return;
    }
    if (device == nullptr || !device->stopAudio()) {
        qDebug().noquote() << kFailedStop;
        return;
    }
    if (!device->setUsbLatency(latency)) {
        qDebug().noquote() << "设置USB延迟大小失败，可能是驱动未正确加载或设备未连接。";
        recover(Option::Latency, previous);
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << kFailedStart;
        recover(Option::Latency, previous);
        return;
    }
    saveOption(Option::Latency);
    qDebug().noquote() << "USB延迟大小设置已保存：" << value(Option::Latency);
}

void DeviceBringUp::applySafeMode(const QString& previous) {
    // Slow mode cannot be read back, so it is written each time this runs.
    if (device == nullptr || !device->stopAudio()) {
        qDebug().noquote() << kFailedStop;
        return;
    }
    const bool enable = value(Option::SafeMode) == "Enabled";
    if (!(enable ? device->enableUsbSlowMode() : device->disableUsbSlowMode())) {
        qDebug().noquote() << "设置USB慢速模式失败，可能是驱动未正确加载或设备未连接。";
        recover(Option::SafeMode, previous);
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << kFailedStart;
        // The mode was taken; only audio is missing.
        recover(Option::SafeMode, value(Option::SafeMode));
        return;
    }
    saveOption(Option::SafeMode);
    qDebug().noquote() << "USB慢速模式设置已保存：" << value(Option::SafeMode);
}

bool DeviceBringUp::applyDriverBufferSize(uint32_t size) {
    // offered means the size is a BufferSize item: 192 is one, 200 is not.
    const bool offered = items(Option::BufferSize).contains(QString::number(size));
    // Offline returns false and Pausing returns true. In both cases an offered size is held for
    // continueBringUp.
    if (!deviceOnline || currentPhase == Phase::Pausing) {
        // Passed on once the device is brought up; the listener reports a size only once.
        if (offered) {
            pendingDriverSize = size;
        }
        if (!deviceOnline) {
            qDebug().noquote() << "Device is not on line.";
            return false;
        }
        return true;
    }
    if (!offered) {
        qDebug().noquote() << "Invalid ASIO buffer size.";
        return false;
    }
    // A later report supersedes one held back.
    pendingDriverSize.reset();
    passOnDriverBufferSize(size);
    return true;
}

void DeviceBringUp::passOnDriverBufferSize(uint32_t size) {
    select(Option::BufferSize, QString::number(size));
    qDebug().noquote() << "Pannel ASIO Buffer Size changed to:" << size;
}

void DeviceBringUp::refreshUsbErrorCount() {
    if (!deviceOnline) {
        qDebug().noquote() << "Device is not on line.";
        return;
    }
    // statusRecord is reused on each tick, and only its USB error count is emitted.
    if (!device->readDeviceStatus(statusRecord)) {
        qDebug().noquote() << "Failed to read meter data from driver.";
        return;
    }
    emit usbErrorCountRead(statusRecord.usbErrorCount);
}
