#include "audioserviceworker.h"

#include "audioserviceclient.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Quitting waits no longer than this for the send under way.
constexpr auto kStopWait = std::chrono::milliseconds(2500);

} // namespace

// What the thread shares with its owner; it outlives an owner that left it behind.
struct AudioServiceWorker::Shared {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable ended;
    std::deque<QString> commands;
    bool sending = false;
    bool stopping = false;
    bool finished = false;
    AudioServiceCall call;
    // Held while emitting, so that the owner is never used once it is going.
    std::mutex ownerMutex;
    AudioServiceWorker* owner = nullptr;
};

AudioServiceWorker::AudioServiceWorker(QObject* parent)
    : QObject(parent), shared(std::make_shared<Shared>()) {
    shared->owner = this;
}

AudioServiceWorker::~AudioServiceWorker() {
    {
        const std::lock_guard lock(shared->mutex);
        shared->stopping = true;
        shared->commands.clear();
    }
    shared->queued.notify_all();
    cancelAudioServiceCall(shared->call);
    {
        const std::lock_guard lock(shared->ownerMutex);
        shared->owner = nullptr;
    }
    if (!thread.joinable()) {
        return;
    }
    bool finished = false;
    {
        std::unique_lock lock(shared->mutex);
        finished = shared->ended.wait_for(lock, kStopWait, [this] { return shared->finished; });
    }
    if (finished) {
        thread.join();
    } else {
        qWarning().noquote() << "The audio service did not take the command; quitting without it.";
        thread.detach();
    }
}

void AudioServiceWorker::start() {
    if (!thread.joinable()) {
        thread = std::thread(&AudioServiceWorker::run, shared);
    }
}

void AudioServiceWorker::send(const QString& command) {
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->sending && !shared->commands.empty() && shared->commands.back() == command) {
            return;
        }
        shared->commands.push_back(command);
    }
    shared->queued.notify_all();
}

void AudioServiceWorker::run(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        QString command;
        {
            std::unique_lock lock(shared->mutex);
            shared->queued.wait(lock, [&] { return shared->stopping || !shared->commands.empty(); });
            if (shared->stopping) {
                break;
            }
            command = shared->commands.front();
            shared->commands.pop_front();
            shared->sending = true;
        }
        const bool sent = sendAudioServiceCommand(command, &shared->call);
        {
            const std::lock_guard lock(shared->mutex);
            shared->sending = false;
        }
        const std::lock_guard lock(shared->ownerMutex);
        if (shared->owner) {
            emit shared->owner->commandFinished(command, sent);
        }
    }
    {
        const std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->ended.notify_all();
}
