#include "trayicon.h"

#include <windows.h>

#include <shellapi.h>

#include "mireltoiocontrol.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProcess>

namespace {

constexpr int kShellRestartTimeoutMs = 5000;

void warn(const char* title, const char* text) {
    QMessageBox::warning(nullptr, QString::fromUtf8(title), QString::fromUtf8(text), QMessageBox::Ok,
                         QMessageBox::NoButton);
}

} // namespace

TrayIcon::TrayIcon(QObject* parent) : QSystemTrayIcon(parent) {
    setIcon(QIcon(":/icon/icon.png"));

    auto* quitAction = new QAction(tr("Quit"), this);
    auto* setupAction = new QAction(tr("Setup"), this);
    auto* mainWindowAction = new QAction(tr("Main Window"), this);
    auto* upgradeAction = new QAction(tr("Upgrade Firmware"), this);
    auto* refreshAction = new QAction(tr("Refresh Audio Device"), this);
    auto* soundPanelAction = new QAction(tr("Win Sound Pannel"), this);
    auto* versionAction = new QAction("V4.01_251224", this);
    versionAction->setEnabled(false);

    menu = new QMenu();
    menu->addAction(quitAction);
    menu->addSeparator();
    menu->addAction(setupAction);
    menu->addAction(mainWindowAction);
    menu->addAction(upgradeAction);
    menu->addAction(refreshAction);
    menu->addAction(soundPanelAction);
    menu->addSeparator();
    menu->addAction(versionAction);
    setContextMenu(menu);

    connect(mainWindowAction, &QAction::triggered, this, &TrayIcon::showMainWindow);
    QApplication::setQuitOnLastWindowClosed(false);
    connect(setupAction, &QAction::triggered, this, &TrayIcon::showSettings);
    // exit, not quit: quit asks every window to close first, and the main
    // window refuses (it only hides while the tray is there).
    connect(quitAction, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); });
    connect(soundPanelAction, &QAction::triggered, this, &TrayIcon::openSoundPannel);
    connect(refreshAction, &QAction::triggered, this, &TrayIcon::refreshDeviceList);
    connect(upgradeAction, &QAction::triggered, this, &TrayIcon::requestFirmwareUpgrade);

    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::clickCallback);
}

TrayIcon::~TrayIcon() {
    delete menu;
}

void TrayIcon::showMainWindow() {
    if (!isSignalConnected(QMetaMethod::fromSignal(&TrayIcon::mainWindowRequested))) {
        warn("警告", "主窗口未设置，请先设置主窗口。");
        return;
    }
    emit mainWindowRequested();
}

void TrayIcon::showSettings() {
    if (!isSignalConnected(QMetaMethod::fromSignal(&TrayIcon::settingsRequested))) {
        warn("警告", "设置窗口未设置，请先设置设置窗口。");
        return;
    }
    emit settingsRequested();
}

void TrayIcon::clickCallback(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
        showMainWindow();
    }
}

void TrayIcon::openSoundPannel() {
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", "control.exe", "mmsys.cpl", nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(result) > 32) {
        qDebug().noquote() << "声音设置面板已打开。";
        return;
    }
    warn("错误", "无法打开声音设置面板，请检查系统设置。");
}

void TrayIcon::refreshDeviceList() {
    QProcess process;
    process.start("cmd.exe", {"/c", "taskkill /f /im explorer.exe && start explorer.exe"},
                  QIODevice::ReadWrite);
    if (!process.waitForFinished(kShellRestartTimeoutMs)) {
        qWarning().noquote() << "重启资源管理器超时";
        qWarning().noquote() << "错误信息:" << process.errorString();
        return;
    }
    if (process.exitCode() != 0) {
        qWarning().noquote() << "命令执行失败，退出代码:" << process.exitCode();
        qWarning().noquote() << "输出:" << QString::fromLocal8Bit(process.readAllStandardOutput());
        qWarning().noquote() << "错误输出:" << QString::fromLocal8Bit(process.readAllStandardError());
        return;
    }
    qDebug().noquote() << "资源管理器已成功重启";
}

void TrayIcon::requestFirmwareUpgrade() {
    MireltoIoControl device;
    if (!device.openDevice()) {
        qDebug().noquote() << "Failed to create device in rv1.";
        return;
    }
    device.upgradeFirmware();
    device.closeDevice();
}
