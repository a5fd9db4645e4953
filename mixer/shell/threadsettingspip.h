// The mixer's end of the ASIO driver's two pipes. The listener serves
// \\.\pipe\MireltoASIOToPannel and reports a new buffer size and the driver's
// control-panel requests by signals, emitted from its own thread; the reset
// sender connects to \\.\pipe\MireltoPannelToASIO.
#pragma once

#include "namedpipeserver.h"

#include <QThread>

#include <cstdint>

class ThreadSettingsPip : public QThread {
    Q_OBJECT

  public:
    explicit ThreadSettingsPip(QObject* parent = nullptr);
    ~ThreadSettingsPip() override;

    // Connects to the driver's reset pipe: the connection makes the driver ask
    // its host for a reset. Runs on the caller's thread.
    static void sendAsioResetSignal();

  signals:
    // The driver's buffer size, when it differs from the last one reported.
    void bufferSizeReported(uint32_t size);
    // Value 1: the driver asks for the control panel.
    void progressUpdated(int value);

  protected:
    void run() override;

  private:
    NamedPipeServer* pipe = nullptr;
    uint32_t currentBufferSize = 0;
    uint32_t lastBufferSize = 0;
};
