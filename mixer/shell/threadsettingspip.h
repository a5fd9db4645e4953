// The listener for the ASIO driver's status messages on
// \\.\pipe\MireltoASIOToPannel: a new buffer size goes to the settings dialog,
// a control-panel request brings the dialog up.
#pragma once

#include "namedpipeserver.h"

#include <QThread>

#include <cstdint>

class Settings;

class ThreadSettingsPip : public QThread {
    Q_OBJECT

  public:
    explicit ThreadSettingsPip(QObject* parent);
    ~ThreadSettingsPip() override;

    // Set by the dialog before the thread starts; reached only by queued calls.
    Settings* settingsDialog = nullptr;

  signals:
    void progressUpdated(int value);

  protected:
    void run() override;

  private:
    NamedPipeServer* pipe = nullptr;
    uint32_t currentBufferSize = 0;
    uint32_t lastBufferSize = 0;
};
