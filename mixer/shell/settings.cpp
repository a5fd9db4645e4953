#include "settings.h"

#include <windows.h>

#include "asio_status_message.h"
#include "audioserviceworker.h"
#include "mireltoiocontrol.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <new>

namespace {

const char* const kBufferSizeKey = "Audio/BufferSize";
const char* const kLatencyKey = "USB/LatencySize";
const char* const kSlowModeKey = "USB/SlowMode";

const char* const kTitleStyle = "font-size: 18px; font-weight: bold; color: #00FFFF;";
const char* const kCaptionStyle = "font-size: 14px; color: #008888;";

constexpr int kUsbErrorIntervalMs = 1000;
constexpr int kBringUpDelayMs = 20000;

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

QLabel* centredLabel(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QComboBox* optionBox(const QStringList& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    box->addItems(items);
    box->setCurrentIndex(0);
    return box;
}

} // namespace

Settings::Settings() : QDialog(nullptr) {
    qDebug().noquote() << "Settings dialog created.";
    setWindowTitle("Settings");
    setStyleSheet("QDialog { background-color: #2c313c; color: white; }");

    const QString dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDirectory);
    settingsStore = new QSettings(dataDirectory + "/setting.ini", QSettings::IniFormat, this);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setAlignment(Qt::AlignCenter);
    mainLayout->setContentsMargins(40, 10, 40, 40);
    const QPixmap icon(":/icon/icon.png");
    if (!icon.isNull()) {
        setWindowIcon(QIcon(icon));
    }

    mainLayout->addWidget(centredLabel(tr("Settings"), kTitleStyle, this));
    mainLayout->addWidget(centredLabel(tr("Buffer Size"), kCaptionStyle, this));
    bufferSizeBox = optionBox({"48", "64", "96", "128", "192", "256", "512", "1024"}, this);
    bufferSizeBox->setObjectName("bufferSizeBox");
    mainLayout->addWidget(bufferSizeBox);
    mainLayout->addWidget(centredLabel(tr("USB Latency Size"), kCaptionStyle, this));
    latencyBox = optionBox({"8", "16", "24", "32"}, this);
    latencyBox->setObjectName("latencyBox");
    mainLayout->addWidget(latencyBox);
    mainLayout->addWidget(centredLabel(tr("Safe Mode"), kCaptionStyle, this));
    safeModeBox = optionBox({"Disabled", "Enabled"}, this);
    safeModeBox->setObjectName("safeModeBox");
    mainLayout->addWidget(safeModeBox);
    // Connected only now: construction applies nothing to the device.
    connect(bufferSizeBox, &QComboBox::currentIndexChanged, this, &Settings::onBufferSizeChanged);
    connect(latencyBox, &QComboBox::currentIndexChanged, this, &Settings::onLatencyChanged);
    connect(safeModeBox, &QComboBox::currentIndexChanged, this, &Settings::onSafeModeChanged);

    mainLayout->addSpacing(20);
    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName("okButton");
    okButton->setStyleSheet("background-color: #008888; color: white; font-size: 14px;");
    connect(okButton, &QPushButton::clicked, this, &Settings::sendAsioResetSignal);
    mainLayout->addWidget(okButton, 0, Qt::AlignCenter);
    mainLayout->addStretch();
    mainLayout->setSpacing(15);
    usbErrorLabel = centredLabel(tr("USB Error"), "font-size: 10px; color: #888888;", this);
    usbErrorLabel->setObjectName("usbErrorLabel");
    mainLayout->addWidget(usbErrorLabel);
    usbErrorLabel->hide();

    audioService = new AudioServiceWorker(this);
    audioService->start();

    statusRecord = new DeviceStatus{};

    usbErrorTimer = new QTimer(this);
    connect(usbErrorTimer, &QTimer::timeout, this, &Settings::refreshUsbErrorCount);
    usbErrorTimer->start(kUsbErrorIntervalMs);
}

Settings::~Settings() {
    usbErrorTimer->stop();
    delete settingsStore;
    if (device != nullptr) {
        device->closeDevice();
        delete device;
    }
    delete statusRecord;
    qDebug().noquote() << "Settings dialog closed and resources cleaned up.";
}

bool Settings::connectDevice() {
    delete device;
    device = new (std::nothrow) MireltoIoControl;
    if (device == nullptr) {
        qDebug().noquote() << "Failed to create MireltoIoControl instance.";
        deviceOnline = false;
        return false;
    }
    if (device->openDevice()) {
        deviceOnline = true;
        if (!usbErrorTimer->isActive()) {
            usbErrorTimer->start();
        }
        return true;
    }
    qDebug().noquote() << "Failed to create device in rv1.";
    deviceOnline = false;
    return false;
}

void Settings::bringUpDevice() {
    if (!connectDevice()) {
        emit deviceConnectFailed();
        return;
    }
    onDeviceArrived();
    emit deviceConnected();
}

void Settings::onDeviceArrived() {
    audioService->send("STOP_MONITOR");
    loadSavedOptions();
    if (device != nullptr) {
        device->startAudio();
    }
    // One pending resume per arrival.
    delete bringUpTimer;
    bringUpTimer = new QTimer(this);
    bringUpTimer->setSingleShot(true);
    connect(bringUpTimer, &QTimer::timeout, this, &Settings::finishDeviceInit);
    connect(bringUpTimer, &QTimer::timeout, bringUpTimer, &QObject::deleteLater);
    bringUpTimer->start(kBringUpDelayMs);
}

void Settings::finishDeviceInit() {
    if (!deviceOnline) {
        qDebug().noquote() << "Device is not on line.";
    } else if (device->startAudio()) {
        audioService->send("START_MONITOR");
    } else {
        qDebug().noquote() << "重新启动音频失败，可能是驱动未正确加载或设备未连接。";
    }
    qDebug().noquote() << "初始化设置完成";
}

void Settings::onDeviceLost() {
    goOffline();
    audioService->send("STOP_MONITOR");
}

void Settings::goOffline() {
    delete bringUpTimer;
    usbErrorTimer->stop();
    if (device != nullptr) {
        device->closeDevice();
        delete device;
        device = nullptr;
    }
    deviceOnline = false;
}

void Settings::loadSavedOptions() {
    // Each selection that changes a box runs its handler at once, so the saved
    // options reach the device in this order. On a later arrival the boxes
    // show the saved texts already, while a device that was unplugged or
    // rebooted runs its defaults: the handlers then run anyway, and each reads
    // the device first, so a device that kept its options gets nothing. Slow
    // mode cannot be read back and a device powers up without it, so only a
    // saved "Enabled" is applied again.
    const QString latency = settingsStore->value(kLatencyKey, "8").toString();
    const QString size = settingsStore->value(kBufferSizeKey, "192").toString();
    const QString slowMode = settingsStore->value(kSlowModeKey, "Disabled").toString();
    const bool again = savedOptionsShown;
    savedOptionsShown = true;
    if (again && showsAlready(latencyBox, latency)) {
        onLatencyChanged();
    } else {
        selectText(latencyBox, latency);
    }
    if (again && showsAlready(bufferSizeBox, size)) {
        onBufferSizeChanged();
    } else {
        selectText(bufferSizeBox, size);
    }
    if (again && showsAlready(safeModeBox, slowMode)) {
        if (slowMode == "Enabled") {
            onSafeModeChanged();
        }
    } else {
        selectText(safeModeBox, slowMode);
    }
    qDebug().noquote() << "已从配置文件加载控件状态";
}

void Settings::selectText(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    if (index >= 0) {
        box->setCurrentIndex(index);
    }
}

bool Settings::showsAlready(const QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    return index >= 0 && index == box->currentIndex();
}

void Settings::saveOption(const char* key, const QString& value) {
    settingsStore->setValue(key, value);
    settingsStore->sync();
}

void Settings::onBufferSizeChanged() {
    const uint32_t size = bufferSizeBox->currentText().toUInt();
    qDebug().noquote() << "设置音频缓冲区大小为：" << size << "samples";

    uint32_t current = 0;
    const bool read = device != nullptr && device->getBufferSize(current);
    qDebug().noquote() << "当前音频缓冲区大小：" << current;
    if (!read) {
        qDebug().noquote() << "获取音频缓冲区大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (current == size) {
        return;
    }

    const uint32_t latency = requiredLatency(size);
    qDebug().noquote() << "设置USB延迟大小为：" << latency << "Frame";
    uint32_t deviceLatency = 0;
    if (!device->getUsbLatency(deviceLatency)) {
        qDebug().noquote() << "获取USB延迟大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    qDebug().noquote() << "当前USB延迟大小：" << deviceLatency;
    // Only ever lowered: the latency box's handler applies it before the size.
    // A box that already shows the required value would not run its handler,
    // leaving the device above it, so the handler then runs directly.
    if (deviceLatency > latency) {
        if (latencyBox->currentText() == QString::number(latency)) {
            onLatencyChanged();
        } else {
            selectText(latencyBox, QString::number(latency));
        }
    }

    if (!device->stopAudio()) {
        qDebug().noquote() << "停止音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (!device->setBufferSize(size)) {
        qDebug().noquote() << "设置音频缓冲区大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << "重新启动音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    qDebug().noquote() << "音频缓冲区大小设置成功：" << size << "samples";
    saveOption(kBufferSizeKey, bufferSizeBox->currentText());
    qDebug().noquote() << "音频缓冲区大小设置已保存：" << bufferSizeBox->currentText();
}

void Settings::onLatencyChanged() {
    const uint32_t latency = latencyBox->currentText().toUInt();
    qDebug().noquote() << "设置USB延迟大小为：" << latency << "Frame";

    uint32_t current = 0;
    if (device != nullptr) {
        device->getUsbLatency(current);
    }
    qDebug().noquote() << "当前USB延迟大小：" << current;
    if (current == latency) {
        return;
    }
    if (device == nullptr || !device->stopAudio()) {
        qDebug().noquote() << "停止音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (!device->setUsbLatency(latency)) {
        qDebug().noquote() << "设置USB延迟大小失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << "重新启动音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    saveOption(kLatencyKey, latencyBox->currentText());
    qDebug().noquote() << "USB延迟大小设置已保存：" << latencyBox->currentText();
}

void Settings::onSafeModeChanged() {
    if (device == nullptr || !device->stopAudio()) {
        qDebug().noquote() << "停止音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    const bool enable = safeModeBox->currentText() == "Enabled";
    if (!(enable ? device->enableUsbSlowMode() : device->disableUsbSlowMode())) {
        qDebug().noquote() << "设置USB慢速模式失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    if (!device->startAudio()) {
        qDebug().noquote() << "重新启动音频失败，可能是驱动未正确加载或设备未连接。";
        return;
    }
    saveOption(kSlowModeKey, safeModeBox->currentText());
    qDebug().noquote() << "USB慢速模式设置已保存：" << safeModeBox->currentText();
}

bool Settings::applyDriverBufferSize(uint32_t size) {
    if (!deviceOnline) {
        qDebug().noquote() << "Device is not on line.";
        return false;
    }
    switch (size) {
    case 48:
    case 64:
    case 96:
    case 128:
    case 192:
    case 256:
    case 512:
    case 1024:
        selectText(bufferSizeBox, QString::number(size));
        qDebug().noquote() << "Pannel ASIO Buffer Size changed to:" << size;
        return true;
    default:
        qDebug().noquote() << "Invalid ASIO buffer size.";
        return false;
    }
}

void Settings::refreshUsbErrorCount() {
    if (!deviceOnline) {
        qDebug().noquote() << "Device is not on line.";
        return;
    }
    if (!device->readDeviceStatus(*statusRecord)) {
        qDebug().noquote() << "Failed to read meter data from driver.";
        return;
    }
    if (statusRecord->usbErrorCount != 0) {
        usbErrorLabel->show();
        usbErrorLabel->setText(tr("USB Error Count: %1").arg(statusRecord->usbErrorCount));
    } else {
        usbErrorLabel->hide();
    }
}

void Settings::showOnDriverRequest() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    qDebug().noquote() << "Received signal from pipe thread to show settings window.";
}

void Settings::sendAsioResetSignal() {
    hide();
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
    if (WriteFile(pipe, &signal, 1, &written, nullptr)) {
        qDebug().noquote() << "ASIO reset signal sent successfully.";
    } else {
        const DWORD error = GetLastError();
        qDebug().noquote() << "Error: Failed to send ASIO reset signal. Error code:" << error;
    }
    CloseHandle(pipe);
    qDebug().noquote() << "设置通知ASIO逻辑";
}
