// The mixer's window: finds out which model is connected, shows its panel with
// the model and firmware version in the title, and watches the connection.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <memory>

class MireltoIoControl;
class Panel;
class QLabel;
class QTimer;
class QVBoxLayout;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

  signals:
    // A known model was found; answered by onDeviceConnected or
    // onDeviceConnectFailed.
    void deviceArrived();
    // The device cannot be opened, or the watch gave it up.
    void deviceLost();

  public slots:
    // The settings dialog has connected and brought the device up.
    void onDeviceConnected();
    void onDeviceConnectFailed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void detectDevice();
    void watchDevice();

  private:
    void clearBaseLayout();
    void showStatus(const QString& text);
    void replaceMeterDevice();
    void readFirmwareVersion(MireltoIoControl& probe);
    // Builds the blank panel's model again; puts it in place once it has its device.
    void retryBlankPanel();

    uint32_t devicePid = 0;
    QVBoxLayout* baseLayout = nullptr;
    QTimer* detectTimer = nullptr;
    QTimer* meterTimer = nullptr;
    MireltoIoControl* meterDevice = nullptr;
    QLabel* statusLabel = nullptr;
    uint32_t pidErrorCount = 0;
    // The probe of a pass waiting for the dialog's answer.
    std::unique_ptr<MireltoIoControl> pendingProbe;
    // The PID of a device brought up whose firmware version could not be read
    // yet: the next passes only read the version again, until it is lost.
    uint32_t awaitingFirmwarePid = 0;
    // A panel shown without controls because its own open failed: retried each detection tick.
    QPointer<Panel> blankPanel;
};
