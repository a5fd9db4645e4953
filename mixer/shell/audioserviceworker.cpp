/*
 * Runs a single background thread that takes queued commands in order, sends each with
 * sendAudioServiceCommand, and reports each outcome through commandFinished. Owner and thread
 * share one Shared block through shared_ptr, so the block stays alive for a thread left running
 * after its owner is gone. The queue, ticket counter and flags are guarded by mutex, and owner by
 * ownerMutex. The destructor sets stopping, cancels the current send and clears owner, then joins
 * the thread or detaches it after kStopWait.
 */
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
    struct Queued {
        QString command;
        quint64 ticket;
    };
    // Commands in arrival order, each with the ticket that send returned for it.
    std::deque<Queued> commands;
    // Tickets are pre-incremented from 0, so the first is 1 and 0 never names a queued command.
    quint64 lastTicket = 0;
    // True while the thread is inside sendAudioServiceCommand. Only then does send merge a
    // duplicate.
    bool sending = false;
    bool stopping = false;
    // Set by the thread as it leaves its loop. The destructor waits on ended for it.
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
        // wait_for with a predicate returns whether finished became true within 2.5 s.
        finished = shared->ended.wait_for(lock, kStopWait, [this] { return shared->finished; });
    }
    if (finished) {
        thread.join();
    } else {
        qWarning().noquote() << "The audio service did not take the command; quitting without it.";
        // A detached thread still holds its own copy of the shared_ptr, so Shared stays valid
        // until the thread ends.
        thread.detach();
    }
}

void AudioServiceWorker::start() {
    if (!thread.joinable()) {
        // std::thread copies the shared_ptr into the thread. The thread reaches the worker only
        // through owner.
        thread = std::thread(&AudioServiceWorker::run, shared);
    }
}

quint64 AudioServiceWorker::send(const QString& command) {
    quint64 ticket = 0;
    {
        const std::lock_guard lock(shared->mutex);
        // For example, while a send runs with "STOP_MONITOR" last in the queue, another
        // "STOP_MONITOR" returns that queued entry's ticket. With an empty queue, or when nothing
        // is being sent, the command is queued anew.
        if (shared->sending && !shared->commands.empty() && shared->commands.back().command == command) {
            return shared->commands.back().ticket;
        }
        ticket = ++shared->lastTicket;
        shared->commands.push_back({command, ticket});
    }
    shared->queued.notify_all();
    return ticket;
}

void AudioServiceWorker::run(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        QString command;
        quint64 ticket = 0;
        {
            std::unique_lock lock(shared->mutex);
            // Stopping wins over queued work: once it is set, nothing further is sent.
            shared->queued.wait(lock, [&] { return shared->stopping || !shared->commands.empty(); });
            if (shared->stopping) {
                break;
            }
            command = shared->commands.front().command;
            ticket = shared->commands.front().ticket;
            shared->commands.pop_front();
            shared->sending = true;
        }
        const bool sent = sendAudioServiceCommand(command, &shared->call);
        {
            const std::lock_guard lock(shared->mutex);
            shared->sending = false;
        }
        // The emit runs on this thread. A receiver connected with a queued connection gets the
        // call on its own thread.
        const std::lock_guard lock(shared->ownerMutex);
        if (shared->owner) {
            emit shared->owner->commandFinished(command, sent, ticket);
        }
    }
    {
        const std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->ended.notify_all();
}
