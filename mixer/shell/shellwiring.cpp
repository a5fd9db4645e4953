/*
 * Wires the shell's objects together with Qt signal connections, so none of them holds a pointer
 * to another. Device detection talks to the bring-up that the settings dialog owns. The pipe
 * listener feeds that bring-up and the dialog across threads. The tray raises either window.
 * connectShell runs all three groups.
 */
#include "shellwiring.h"

#include "mainwindow.h"
#include "settings.h"
#include "threadsettingspip.h"
#include "trayicon.h"

namespace {

// show undoes a hide, raise puts the window above its siblings, and activateWindow gives it focus,
// so a window buried under others comes forward too.
void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

void connectDetection(MainWindow& window, Settings& settings) {
    DeviceBringUp& bringUp = settings.bringUp();
    QObject::connect(&window, &MainWindow::deviceArrived, &bringUp, &DeviceBringUp::bringUpDevice);
    QObject::connect(&bringUp, &DeviceBringUp::deviceConnected, &window, &MainWindow::onDeviceConnected);
    QObject::connect(&bringUp, &DeviceBringUp::deviceConnectFailed, &window,
                     &MainWindow::onDeviceConnectFailed);
    QObject::connect(&window, &MainWindow::deviceLost, &bringUp, &DeviceBringUp::onDeviceLost);
}

void connectListener(ThreadSettingsPip& listener, Settings& settings) {
    // Queued because the listener emits from its own thread: the bring-up and the dialog then run
    // these slots on the GUI thread.
    QObject::connect(&listener, &ThreadSettingsPip::bufferSizeReported, &settings.bringUp(),
                     &DeviceBringUp::applyDriverBufferSize, Qt::QueuedConnection);
    QObject::connect(&listener, &ThreadSettingsPip::progressUpdated, &settings,
                     &Settings::showOnDriverRequest, Qt::QueuedConnection);
    // sendAsioResetSignal is static and the dialog is only the context object, so the reset runs
    // on the thread that emits resetRequested.
    QObject::connect(&settings, &Settings::resetRequested, &settings,
                     &ThreadSettingsPip::sendAsioResetSignal);
}

void connectTray(TrayIcon& tray, QWidget& mainWindow, QWidget& settings) {
    QObject::connect(&tray, &TrayIcon::mainWindowRequested, &mainWindow,
                     [&mainWindow] { bringToFront(mainWindow); });
    QObject::connect(&tray, &TrayIcon::settingsRequested, &settings, [&settings] { bringToFront(settings); });
}

void connectShell(Settings& settings, ThreadSettingsPip& listener, MainWindow& window, TrayIcon& tray) {
    connectListener(listener, settings);
    connectDetection(window, settings);
    connectTray(tray, window, settings);
}
