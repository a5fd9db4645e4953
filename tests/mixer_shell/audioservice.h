// The audio-service stand-in run as a child process for one test, in the
// runtime directory of the test's environment.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class AudioService {
  public:
    enum class Mode { Serving, Busy };

    explicit AudioService(Mode mode = Mode::Serving);
    ~AudioService();
    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;

    // True once the service's pipe exists.
    bool isReady() const { return ready; }
    // The messages received so far: {"command", "bytes", "hex"} each.
    QList<QJsonObject> received() const;
    QStringList commands() const;
    bool waitForCommands(int count, int timeoutMs = 15000) const;

  private:
    QTemporaryDir directory;
    QProcess process;
    bool ready = false;
};
