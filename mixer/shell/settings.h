// The driver options dialog: ASIO buffer size, USB latency and safe mode. It
// shows the options of the device bring-up it owns and passes the user's
// choices on; applying them, the device connection and the audio-service
// commands belong to the bring-up.
#pragma once

#include "devicebringup.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QVBoxLayout;

class Settings : public QDialog {
    Q_OBJECT

  public:
    Settings();
    ~Settings() override;

    DeviceBringUp& bringUp() { return *controller; }

  signals:
    // "OK": the ASIO driver is to be asked for a reset.
    void resetRequested();

  public slots:
    void showOnDriverRequest();

  private:
    QComboBox* boxOf(DeviceBringUp::Option option) const;
    void showOption(DeviceBringUp::Option option, const QString& text);
    void showFailure(DeviceBringUp::Option option, DeviceBringUp::Recovery recovery);
    void showUsbErrorCount(uint32_t count);

    QVBoxLayout* mainLayout = nullptr;
    QComboBox* latencyBox = nullptr;
    QComboBox* bufferSizeBox = nullptr;
    QComboBox* safeModeBox = nullptr;
    QLabel* usbErrorLabel = nullptr;
    // Created at the first failure, under the "OK" button.
    QLabel* failureLabel = nullptr;
    DeviceBringUp* controller = nullptr;
};
