// The one place where the shell's objects are connected: they know each other
// only through these signals. Start-up connects everything; a test connects
// the part it needs.
#pragma once

class MainWindow;
class QWidget;
class Settings;
class ThreadSettingsPip;
class TrayIcon;

// Detection asks the dialog's bring-up for a device and hears its answer; a
// lost device takes the bring-up offline.
void connectDetection(MainWindow& window, Settings& settings);
// The ASIO driver's buffer size reaches the bring-up and its control-panel
// requests the dialog, on the GUI thread; the dialog's "OK" sends the reset.
void connectListener(ThreadSettingsPip& listener, Settings& settings);
// The tray's "Main Window" and "Setup" bring the windows to the front.
void connectTray(TrayIcon& tray, QWidget& mainWindow, QWidget& settings);
void connectShell(Settings& settings, ThreadSettingsPip& listener, MainWindow& window, TrayIcon& tray);
