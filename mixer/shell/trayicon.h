// The mixer's permanent presence: the notification-area icon and its menu.
#pragma once

#include <QSystemTrayIcon>

class QMenu;
class QWidget;

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Keeps the earlier window when given none.
    void setMainWindow(QWidget* window);

    // Assigned by start-up.
    QWidget* settingsDialog = nullptr;

  private slots:
    void showSettings();
    void clickCallback(QSystemTrayIcon::ActivationReason reason);
    void openSoundPannel();
    void refreshDeviceList();

  private:
    void showMainWindow();
    void requestFirmwareUpgrade();

    QWidget* mainWindow = nullptr;
    QMenu* menu = nullptr;
};
