/*
 * Runs the window through a device cycle on two timers. detectDevice polls every second with a
 * throwaway probe handle until a known PID answers, then keeps that probe and emits deviceArrived,
 * and either onDeviceConnected or onDeviceConnectFailed answers it. Once the panel is built and
 * the firmware version read, detection stops and watchDevice polls a separate meter handle every
 * 400 ms. Three failed PID reads in a row tear everything down and restart detection.
 * awaitingFirmwarePid and blankPanel keep detection ticking after a partial bring-up, so later
 * ticks only retry what is still missing.
 */
#include "mainwindow.h"

#include "mireltoiocontrol.h"
#include "presetmenu.h"
#include "qs.h"
#include "rv1.h"
#include "rv2.h"
#include "rv2max.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QLabel>
#include <QLayoutItem>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kDetectIntervalMs = 1000;
constexpr int kWatchIntervalMs = 400;
// Counted in a row: the third failed read comes 800 ms after the first, and any good read in
// between starts the count again.
constexpr uint32_t kLostAfterFailedReads = 3;
// Size of the version buffer; titleWithVersion turns every one of these bytes into a title
// character.
constexpr uint32_t kFirmwareVersionBytes = 10;

const char* const kStatusStyle = "font-size: 12px; color: white;";

// What the window does for each model the mixer knows; the model's PID and name
// are the shared ones.
struct Model {
    const mirelto::DeviceModelInfo* info;
    Panel* (*createPanel)();
    const char* addedLine;
};

// Looked up by PID. findModel reads info->pid for each entry, so each of these PIDs has to be
// found in the shared model list.
const Model kModels[] = {
    {mirelto::findDeviceModel(mirelto::kPidRv1), []() -> Panel* { return new rv1; },
     "Adding rv1 widget to layout."},
    {mirelto::findDeviceModel(mirelto::kPidRv2), []() -> Panel* { return new rv2; },
     "Adding rv2 widget to layout."},
    {mirelto::findDeviceModel(mirelto::kPidRv2Max), []() -> Panel* { return new rv2max; },
     "Adding rv2 widget to layout."},
    {mirelto::findDeviceModel(mirelto::kPidQs), []() -> Panel* { return new qs; },
     "Adding qs widget to layout."},
};

// Linear search; nullptr for a PID not in the table, such as one of a model the mixer does not
// know.
const Model* findModel(uint32_t pid) {
    for (const Model& model : kModels) {
        if (model.info->pid == pid) {
            return &model;
        }
    }
    return nullptr;
}

// Each version byte is one character, a zero byte included.
QString titleWithVersion(const char* modelName, const uint8_t (&version)[kFirmwareVersionBytes]) {
    // For the name "rv2" this gives "Mirelto rv2 - FW: ", followed by the ten version characters.
    QString title = QStringLiteral("Mirelto %1 - FW: ").arg(QLatin1String(modelName));
    for (uint32_t i = 0; i < kFirmwareVersionBytes; ++i) {
        title += QChar(version[i]);
    }
    return title;
}

} // namespace

// Only the detection timer is started here; replaceMeterDevice starts the watch once a device is
// up.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    detectTimer = new QTimer(this);
    connect(detectTimer, &QTimer::timeout, this, &MainWindow::detectDevice);
    detectTimer->setInterval(kDetectIntervalMs);
    meterTimer = new QTimer(this);
    connect(meterTimer, &QTimer::timeout, this, &MainWindow::watchDevice);
    meterTimer->setInterval(kWatchIntervalMs);

    setWindowTitle("Mirelto Driver");
    setStyleSheet("QMainWindow { background-color: #2c313c; }");
    const QPixmap icon(":/icon/icon.png");
    if (!icon.isNull()) {
        setWindowIcon(QIcon(icon));
    }

    baseLayout = new QVBoxLayout(central);
    baseLayout->setAlignment(Qt::AlignCenter);
    showStatus(QString::fromUtf8("声卡未连接！"));

    // The first detection pass runs one interval after construction, not at once.
    detectTimer->start();
}

MainWindow::~MainWindow() {
    // Only the meter handle is held by a raw pointer; probe handles are released by their
    // unique_ptr.
    if (meterDevice != nullptr) {
        meterDevice->closeDevice();
        delete meterDevice;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        event->ignore();
        return;
    }
    // Without a tray nothing could bring a hidden window back, so closing it
    // ends the program.
    QMainWindow::closeEvent(event);
    QCoreApplication::exit(0);
}

// Widgets are deleted later rather than at once, so one still handling an event is not destroyed
// under it.
void MainWindow::clearBaseLayout() {
    while (QLayoutItem* item = baseLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
}

// Each call adds a new label below whatever the layout already holds. After a failed firmware
// read, for example, the status sits under the panel.
void MainWindow::showStatus(const QString& text) {
    statusLabel = new QLabel(text);
    statusLabel->setStyleSheet(kStatusStyle);
    baseLayout->addWidget(statusLabel);
}

// The watch uses its own handle, opened afresh, rather than the probe that found the device.
void MainWindow::replaceMeterDevice() {
    delete meterDevice;
    meterDevice = new MireltoIoControl;
    meterDevice->openDevice();
    // A fresh connection starts its own count of failed reads.
    pidErrorCount = 0;
    meterTimer->start();
}

// A pass with a blank panel first retries the panel. Unless a firmware read is also pending, that
// retry is the whole pass.
void MainWindow::detectDevice() {
    if (blankPanel) {
        retryBlankPanel();
        if (awaitingFirmwarePid == 0) {
            return;
        }
    }
    auto probe = std::make_unique<MireltoIoControl>();
    // Each tick that cannot open the driver drops any firmware wait and reports the device lost
    // again.
    if (!probe->openDevice()) {
        awaitingFirmwarePid = 0;
        emit deviceLost();
        qDebug().noquote() << "Failed to connect to driver.";
        return;
    }
    probe->getDevicePid(devicePid);
    qDebug().noquote() << "Device PID:" << devicePid;
    // PID 0 means no device answered, so the layout is left as it is.
    if (devicePid == 0) {
        return;
    }
    // Brought up already: only the version is missing.
    if (awaitingFirmwarePid != 0 && awaitingFirmwarePid == devicePid) {
        readFirmwareVersion(*probe);
        return;
    }
    awaitingFirmwarePid = 0;

    // A new or different model clears the old panel or status before anything is shown.
    clearBaseLayout();
    const Model* model = findModel(devicePid);
    if (model == nullptr) {
        qDebug().noquote() << "Unknown device PID:" << devicePid;
        showStatus(QString::fromUtf8("未知设备，请检查连接！"));
        return;
    }

    // The probe stays open until the dialog answers, and onDeviceConnected reads the firmware
    // through it.
    pendingProbe = std::move(probe);
    emit deviceArrived();
}

// Only acts while a probe is pending, so an answer with no pass waiting does nothing.
void MainWindow::onDeviceConnectFailed() {
    if (!pendingProbe) {
        return;
    }
    qDebug().noquote() << "Failed to connect to driver in settings window.";
    // The watch starts without a panel, so a device that goes away is counted by watchDevice.
    // Detection keeps running and can announce the model again on its next tick.
    replaceMeterDevice();
    pendingProbe.reset();
}

void MainWindow::onDeviceConnected() {
    // The probe is taken at once, so a second answer finds none and returns.
    const std::unique_ptr<MireltoIoControl> probe = std::move(pendingProbe);
    const Model* model = findModel(devicePid);
    if (!probe || model == nullptr) {
        return;
    }
    Panel* panel = model->createPanel();
    baseLayout->addWidget(panel);
    // A panel without its device has no controls to keep in a preset; its own
    // open failed while the dialog's worked, so the next detection tick builds it again.
    if (!panel->snapshot().empty()) {
        new PresetMenu(panel);
    } else {
        blankPanel = panel;
    }
    qDebug().noquote() << model->addedLine;
    update();
    // The version is read through the same probe that found the device.
    readFirmwareVersion(*probe);
}

// A first failure records the PID, shows a status and starts the watch. Later failures only
// return, leaving the retry to detection passes. A success removes that status, sets the title and
// replaces the meter handle.
void MainWindow::readFirmwareVersion(MireltoIoControl& probe) {
    const Model* model = findModel(devicePid);
    uint8_t version[kFirmwareVersionBytes] = {};
    if (!probe.getFirmwareVersion(version, kFirmwareVersionBytes)) {
        qDebug().noquote() << "Failed to get firmware version.";
        if (awaitingFirmwarePid == 0) {
            awaitingFirmwarePid = devicePid;
            showStatus(QString::fromUtf8("获取固件版本失败，请检查连接！"));
            // Watched meanwhile, so that a device lost between passes ends
            // its arrival.
            if (!meterTimer->isActive()) {
                replaceMeterDevice();
            }
        }
        return;
    }
    if (awaitingFirmwarePid != 0) {
        awaitingFirmwarePid = 0;
        baseLayout->removeWidget(statusLabel);
        statusLabel->deleteLater();
        statusLabel = nullptr;
    }
    setWindowTitle(titleWithVersion(model->info->name, version));

    qDebug().noquote() << "Device found with PID:" << devicePid;
    // Detection keeps running while a blank panel still waits for its device.
    if (!blankPanel) {
        detectTimer->stop();
    }
    // Called even when the watch is already running, so the failure count starts again at zero.
    replaceMeterDevice();
}

void MainWindow::retryBlankPanel() {
    const Model* model = findModel(devicePid);
    if (model == nullptr) {
        return;
    }
    // A trial panel; if it is still empty, the unique_ptr deletes it and the blank one stays.
    std::unique_ptr<Panel> panel(model->createPanel());
    if (panel->snapshot().empty()) {
        return;
    }
    Panel* blank = blankPanel;
    blankPanel = nullptr;
    // The layout hands back the blank panel's item, which is ours to delete.
    delete baseLayout->replaceWidget(blank, panel.get());
    blank->deleteLater();
    new PresetMenu(panel.get());
    // Released only once the layout has put the panel in place, so the panel is no longer deleted
    // by the unique_ptr.
    panel.release();
    qDebug().noquote() << model->addedLine;
    // Detection stops only when no firmware read is still pending.
    if (awaitingFirmwarePid == 0) {
        detectTimer->stop();
    }
}

void MainWindow::watchDevice() {
    if (meterDevice != nullptr && meterDevice->getDevicePid(devicePid)) {
        pidErrorCount = 0;
        return;
    }
    ++pidErrorCount;
    qDebug().noquote() << "Error reading device PID from driver, error count:" << pidErrorCount;
    if (pidErrorCount < kLostAfterFailedReads) {
        return;
    }
    // The watch is given up after the third failure in a row.
    meterTimer->stop();
    if (meterDevice != nullptr) {
        meterDevice->closeDevice();
        delete meterDevice;
        meterDevice = nullptr;
    }
    qDebug().noquote() << "Meter driver handle deleted.";
    // All device state is reset, so the next detection starts as it did after construction.
    devicePid = 0;
    awaitingFirmwarePid = 0;
    blankPanel = nullptr;
    clearBaseLayout();
    qDebug().noquote() << "Cleared all widgets from base layout.";
    detectTimer->start();
    showStatus(tr("声卡未连接！"));
    emit deviceLost();
}
