// The mixer's side of the connected interface, without widgets: its own device
// connection, the bring-up of a device that arrived (pause the audio service,
// apply the saved options, resume the service 20 s later), the driver options
// with the steps that apply them, and the USB error count. The settings dialog
// shows its options and passes the user's choices on.
#pragma once

#include "devicestatus.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class AudioServiceWorker;
class MireltoIoControl;
class QSettings;
class QTimer;

class DeviceBringUp : public QObject {
    Q_OBJECT

  public:
    enum class Phase {
        // No connection, or its open failed.
        Offline,
        // Connected; no bring-up under way.
        Online,
        // A device arrived: nothing reaches it until "STOP_MONITOR" was sent or failed.
        Pausing,
        // Options applied and audio started; the service resumes when the timer ends.
        Settling,
    };
    Q_ENUM(Phase)

    // In the order a bring-up applies them.
    enum class Option { Latency, BufferSize, SafeMode };
    Q_ENUM(Option)

    // What became of audio after a step that followed stop-audio failed.
    enum class Recovery { AudioRestarted, AudioStopped };
    Q_ENUM(Recovery)

    explicit DeviceBringUp(QObject* parent = nullptr);
    ~DeviceBringUp() override;

    // The texts an option can take, the first one shown at construction.
    static QStringList items(Option option);

    Phase phase() const { return currentPhase; }
    bool isOnline() const { return deviceOnline; }
    // The text the dialog shows for `option`.
    QString value(Option option) const;

    // Opens a new connection of our own; its result is the online flag.
    bool connectDevice();
    // Pauses the audio service; the rest of the bring-up follows once the
    // pause was sent or failed.
    void onDeviceArrived();
    // The user picked `text`: applied when it is an item and differs from the
    // option's value; during the pause, once the saved options are in.
    void choose(Option option, const QString& text);

  public slots:
    // A known model was found: connect and, when that works, bring it up.
    void bringUpDevice();
    // Goes offline (bring-up cancelled, status reads stopped, connection
    // closed) and pauses the audio service.
    void onDeviceLost();
    // A buffer size reported by the ASIO driver. One that comes while the
    // device is away or being paused is kept and applied once it is brought up.
    bool applyDriverBufferSize(uint32_t size);

  signals:
    // The answer to bringUpDevice.
    void deviceConnected();
    void deviceConnectFailed();
    void phaseChanged(DeviceBringUp::Phase phase);
    // The option now shows `text`: chosen, loaded, lowered, or put back to what the device runs.
    void optionShown(DeviceBringUp::Option option, const QString& text);
    // The option reached the device and the settings file.
    void optionApplied(DeviceBringUp::Option option, const QString& text);
    // A step after stop-audio failed; the option shows what the device runs.
    void stepFailed(DeviceBringUp::Option option, DeviceBringUp::Recovery recovery);
    void usbErrorCountRead(uint32_t count);

  private slots:
    void onCommandFinished(const QString& command, bool sent, quint64 ticket);
    void finishDeviceInit();
    void refreshUsbErrorCount();

  private:
    void setPhase(Phase phase);
    void goOffline();
    void dropPendingChoices();
    void continueBringUp();
    void applySavedOptions();
    void passOnDriverBufferSize(uint32_t size);
    // Shows `text` and, when that changes the option, applies it.
    void select(Option option, const QString& text);
    void apply(Option option, const QString& previous);
    void applyBufferSize(const QString& previous);
    void applyLatency(const QString& previous);
    void applySafeMode(const QString& previous);
    // Audio was stopped and a later step failed: starts it again and shows
    // what the device runs (`previous` when that cannot be read).
    void recover(Option option, const QString& previous);
    void show(Option option, const QString& text);
    void saveOption(Option option);

    QSettings* settingsStore = nullptr;
    MireltoIoControl* device = nullptr;
    DeviceStatus statusRecord{};
    QTimer* usbErrorTimer = nullptr;
    AudioServiceWorker* audioService = nullptr;
    QPointer<QTimer> bringUpTimer;
    bool deviceOnline = false;
    Phase currentPhase = Phase::Offline;
    // The "STOP_MONITOR" a bring-up waits for.
    quint64 pauseTicket = 0;
    // The saved options were shown once: later arrivals check them all again.
    bool savedOptionsShown = false;
    std::optional<uint32_t> pendingDriverSize;
    // What the user chose while the device was being paused.
    std::optional<QString> pendingChoices[3];
    QString values[3];
};
