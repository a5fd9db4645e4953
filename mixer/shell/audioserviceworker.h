// Sends the audio-service commands on a thread of its own, in the order they
// were given, so that a busy or missing service never holds up the GUI.
#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>

class AudioServiceWorker : public QThread {
    Q_OBJECT

  public:
    explicit AudioServiceWorker(QObject* parent = nullptr);
    // Finishes the command being sent; commands still queued are dropped.
    ~AudioServiceWorker() override;

    // Queues `command`. While a send is under way, a command equal to the last
    // one queued adds nothing, so a service that stays busy cannot make the
    // queue grow.
    void send(const QString& command);

  signals:
    // Emitted from the worker's thread once a command has been tried.
    void commandFinished(const QString& command, bool sent);

  protected:
    void run() override;

  private:
    QMutex mutex;
    QWaitCondition queued;
    std::deque<QString> commands;
    bool sending = false;
    bool stopping = false;
};
