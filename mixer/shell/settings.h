// The driver options dialog: ASIO buffer size, USB latency and safe mode,
// each applied to the device at once and kept in "setting.ini". It also owns
// the mixer's side of a device bring-up and the audio-service commands.
#pragma once

#include "devicestatus.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>

class MireltoIoControl;
class QComboBox;
class QLabel;
class QSettings;
class QTimer;
class QVBoxLayout;
class AudioServiceWorker;

class Settings : public QDialog {
    Q_OBJECT

  public:
    Settings();
    ~Settings() override;

    // Opens the dialog's own device connection; its result is the online flag.
    bool connectDevice();
    // Pauses the audio service, replays the saved options, starts audio and
    // resumes the service 20 s later.
    void onDeviceArrived();

  signals:
    // The answer to bringUpDevice.
    void deviceConnected();
    void deviceConnectFailed();

  public slots:
    // A known model was found: connect and, when that works, bring it up.
    void bringUpDevice();
    // Goes offline (bring-up cancelled, status timer stopped, connection
    // closed) and pauses the audio service.
    void onDeviceLost();
    // A buffer size reported by the ASIO driver; selects it when it is offered.
    bool applyDriverBufferSize(uint32_t size);
    void showOnDriverRequest();
    // "OK": hides the dialog and asks the ASIO driver for a reset.
    void sendAsioResetSignal();

  private slots:
    void onBufferSizeChanged();
    void onLatencyChanged();
    void onSafeModeChanged();
    void refreshUsbErrorCount();
    void finishDeviceInit();

  private:
    void loadSavedOptions();
    void goOffline();
    static void selectText(QComboBox* box, const QString& text);
    static bool showsAlready(const QComboBox* box, const QString& text);
    void saveOption(const char* key, const QString& value);

    QVBoxLayout* mainLayout = nullptr;
    QComboBox* latencyBox = nullptr;
    QComboBox* bufferSizeBox = nullptr;
    QComboBox* safeModeBox = nullptr;
    QSettings* settingsStore = nullptr;
    MireltoIoControl* device = nullptr;
    DeviceStatus* statusRecord = nullptr;
    QLabel* usbErrorLabel = nullptr;
    QTimer* usbErrorTimer = nullptr;
    bool deviceOnline = false;
    // The saved options were put in the boxes once: later arrivals re-apply them.
    bool savedOptionsShown = false;
    QPointer<QTimer> bringUpTimer;
    AudioServiceWorker* audioService = nullptr;
};
