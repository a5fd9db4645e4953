// The mixer's permanent presence: the notification-area icon and its menu.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;
class QProcess;

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

  signals:
    // The user asks for the main window or the settings dialog; with nothing
    // connected the tray warns instead.
    void mainWindowRequested();
    void settingsRequested();

  private slots:
    void showSettings();
    void clickCallback(QSystemTrayIcon::ActivationReason reason);
    void openSoundPannel();
    void refreshDeviceList();

  private:
    void showMainWindow();
    void requestFirmwareUpgrade();

    QMenu* menu = nullptr;
    // The shell restart under way, if any.
    QPointer<QProcess> shellRestart;
};
