// Sends the audio-service commands on a thread of its own, in the order they
// were given, so that a busy or missing service never holds up the GUI.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class AudioServiceWorker : public QObject {
    Q_OBJECT

  public:
    explicit AudioServiceWorker(QObject* parent = nullptr);
    // Cancels the command being sent and drops those still queued. Waits for the
    // thread a bounded time only: a service that never reads must not hold up
    // quitting; a thread still stuck in the pipe after that is left behind.
    ~AudioServiceWorker() override;

    // Starts the sending thread; once only.
    void start();

    // Queues `command` and returns the ticket its commandFinished will carry.
    // While a send is under way, a command equal to the last one queued adds
    // nothing and shares that one's ticket, so a service that stays busy cannot
    // make the queue grow.
    quint64 send(const QString& command);

  signals:
    // Emitted from the worker's thread once a command has been tried.
    void commandFinished(const QString& command, bool sent, quint64 ticket);

  private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;
};
