#include "audioserviceworker.h"

#include "audioserviceclient.h"

#include <QMutexLocker>

AudioServiceWorker::AudioServiceWorker(QObject* parent) : QThread(parent) {}

AudioServiceWorker::~AudioServiceWorker() {
    {
        const QMutexLocker lock(&mutex);
        stopping = true;
        queued.wakeAll();
    }
    wait();
}

void AudioServiceWorker::send(const QString& command) {
    const QMutexLocker lock(&mutex);
    if (sending && !commands.empty() && commands.back() == command) {
        return;
    }
    commands.push_back(command);
    queued.wakeAll();
}

void AudioServiceWorker::run() {
    for (;;) {
        QString command;
        {
            QMutexLocker lock(&mutex);
            while (!stopping && commands.empty()) {
                queued.wait(&mutex);
            }
            if (stopping) {
                return;
            }
            command = commands.front();
            commands.pop_front();
            sending = true;
        }
        const bool sent = sendAudioServiceCommand(command);
        {
            const QMutexLocker lock(&mutex);
            sending = false;
        }
        emit commandFinished(command, sent);
    }
}
