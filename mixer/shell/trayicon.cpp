/*
 * Builds the tray icon's context menu and carries out its actions: raising windows through
 * signals, opening the system sound settings, restarting the Windows shell and sending the
 * interface a firmware-upgrade command. Showing a window is left to whoever connects
 * mainWindowRequested or settingsRequested; with nothing connected, the tray warns instead. The
 * shell restart runs asynchronously under a 5-second timer, and shellRestart lets only one run at
 * a time.
 */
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
#include <QTimer>

namespace {

constexpr int kShellRestartTimeoutMs = 5000;

// A parentless modal box with only an OK button; title and text are read as UTF-8.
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
    // Disabled, so the version shows in the menu but does nothing when picked.
    auto* versionAction = new QAction("V4.01_251224", this);
    versionAction->setEnabled(false);

    // The menu has no parent, so the destructor deletes it.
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
    // Without this, closing the last visible window would end the program while the tray icon is
    // still shown.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(setupAction, &QAction::triggered, this, &TrayIcon::showSettings);
    // exit, not quit: quit asks every window to close first, and the main
    // window refuses (it only hides while the tray is there).
    connect(quitAction, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); });
    connect(soundPanelAction, &QAction::triggered, this, &TrayIcon::openSoundPannel);
    connect(refreshAction, &QAction::triggered, this, &TrayIcon::refreshDeviceList);
    connect(upgradeAction, &QAction::triggered, this, &TrayIcon::requestFirmwareUpgrade);

    // Single and double clicks on the icon open the main window; the context-menu and middle-click
    // reasons do nothing here.
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::clickCallback);
}

TrayIcon::~TrayIcon() {
    delete menu;
}

void TrayIcon::showMainWindow() {
    // Checks for a receiver instead of a window pointer, since the tray knows the windows only
    // through these signals.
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
    // The returned value is not a real handle: above 32 means success, and 32 or less is an error
    // code such as SE_ERR_NOASSOC.
    if (reinterpret_cast<INT_PTR>(result) > 32) {
        qDebug().noquote() << "声音设置面板已打开。";
        return;
    }
    warn("错误", "无法打开声音设置面板，请检查系统设置。");
}

void TrayIcon::refreshDeviceList() {
    // shellRestart is a QPointer, so it turns null once the process object is deleted at the end
    // of a run, and the next request can go ahead.
    if (shellRestart) {
        return; // one restart at a time
    }
    // Ending the shell closes the taskbar and every Explorer window: asked first, default No.
    if (QMessageBox::question(
            nullptr, tr("Refresh Audio Device"),
            tr("Restart the Windows shell (Explorer) so that Windows finds the audio device "
               "again? The taskbar and every Explorer window close and come back."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // Run without waiting for it: the GUI stays responsive while the shell restarts.
    auto* process = new QProcess(this);
    shellRestart = process;
    // Parented to the process, so deleting the process also deletes the timer.
    auto* timeout = new QTimer(process);
    timeout->setSingleShot(true);
    // Shared end for a timeout and for a failure to start. Disconnecting before the kill keeps the
    // finished handler from also running for the killed process.
    const auto giveUp = [process] {
        qWarning().noquote() << "重启资源管理器超时";
        qWarning().noquote() << "错误信息:" << process->errorString();
        process->disconnect();
        process->kill();
        process->deleteLater();
    };
    connect(timeout, &QTimer::timeout, process, giveUp);
    connect(process, &QProcess::errorOccurred, process, [giveUp](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            giveUp();
        }
    });
    connect(process, &QProcess::finished, process, [process] {
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) {
            qDebug().noquote() << "资源管理器已成功重启";
        } else {
            qWarning().noquote() << "命令执行失败，退出代码:" << process->exitCode();
            qWarning().noquote() << "输出:" << QString::fromLocal8Bit(process->readAllStandardOutput());
            qWarning().noquote() << "错误输出:" << QString::fromLocal8Bit(process->readAllStandardError());
        }
        process->disconnect();
        process->deleteLater();
    });
    timeout->start(kShellRestartTimeoutMs);
    // start returns at once, so cmd ends after launching Explorer; && launches it only when
    // taskkill succeeded.
    process->start("cmd.exe", {"/c", "taskkill /f /im explorer.exe && start explorer.exe"},
                   QIODevice::ReadWrite);
}

void TrayIcon::requestFirmwareUpgrade() {
    // The interface leaves at once for its upgrade mode: asked first, default No.
    if (QMessageBox::question(nullptr, tr("Upgrade Firmware"),
                              tr("Upgrade the interface's firmware now? Audio stops at once: the interface "
                                 "restarts into its upgrade mode and is gone until the upgrade ends. Do not "
                                 "unplug it meanwhile."),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // Opened for this one command and closed right after, whether or not the command was taken.
    MireltoIoControl device;
    if (!device.openDevice()) {
        qDebug().noquote() << "Failed to create device in rv1.";
        QMessageBox::warning(nullptr, tr("Upgrade Firmware"),
                             tr("No interface answered: the firmware upgrade did not start."));
        return;
    }
    // The device is closed before any message box, so the handle is not held while the user reads
    // it.
    const bool sent = device.upgradeFirmware();
    device.closeDevice();
    if (sent) {
        QMessageBox::information(
            nullptr, tr("Upgrade Firmware"),
            tr("The interface took the upgrade command and restarts into its upgrade mode."));
    } else {
        QMessageBox::warning(
            nullptr, tr("Upgrade Firmware"),
            tr("The interface did not take the upgrade command: the firmware upgrade did not "
               "start."));
    }
}
