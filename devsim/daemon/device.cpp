/*
 * Wraps a model::DeviceCore behind one mutex and carries out the host-side steps the core asks
 * for: adopting or closing three event descriptors, handing out the shared sample areas, or
 * leaving the bus. Each call that can change state builds a Change on the stack, and its
 * destructor republishes the status page, drops old latency figures when a new stream began, and
 * wakes the clock thread when the timing epoch moved. A clock thread, started in the constructor
 * and joined by detach, sleeps to absolute deadlines with the lock released. On each tick it
 * either runs an engine block or does a stream tick that signals one of two event descriptors and
 * records the signal's lateness.
 */
#include "daemon/device.h"

#include "control_codes.h"
#include "device_records.h"
#include "wire/wire_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace devsim {

using namespace devsim::wire;

namespace {

// The largest reply of any code: what a caller's output buffer needs at most.
constexpr uint32_t kLargestReply = [] {
    // Evaluated at compile time over every control code, so the stack buffer in control() fits any
    // reply.
    uint32_t largest = 0;
    for (const mirelto::ControlCode& c : mirelto::kControlCodes)
        largest = std::max(largest, c.replySize);
    return largest;
}();

// Same clock that sleepUntil sleeps on, so deadlines built from this value are directly
// comparable; 2 s plus 5 ns gives 2000000005.
int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// An absolute deadline keeps time spent inside a tick from piling up as drift; clock_nanosleep
// returns the error number rather than setting errno, and a signal only restarts the wait toward
// the same instant.
void sleepUntil(int64_t ns) {
    timespec ts{};
    ts.tv_sec = ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// A zero-timeout poll tells whether the eventfd's counter is still non-zero without blocking or
// consuming it.
bool eventPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Adds one to the eventfd counter; only EINTR is retried, other write failures are dropped.
void signalEvent(int fd) {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
}

// Judged by the /proc link target; a closed or invalid descriptor makes readlink fail and counts
// as not an eventfd.
bool isEventFd(int fd) {
    char link[64];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof(link) - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    return std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

// The model as plugged: a PID of the test bench's choice.
model::ModelInfo pluggedModel(const Device::Identity& identity) {
    model::ModelInfo m = identity.model;
    m.pid = identity.pid;
    return m;
}

} // namespace

// Captures the epoch and stream-start count before the change so the destructor can compare them
// afterwards.
Device::Change::Change(Device& device)
    : device_(device), epoch_(device.core_->state().timingEpoch),
      streamStarts_(device.core_->state().streamStarts) {}

Device::Change::~Change() {
    device_.publishStatus();
    const model::DeviceState& s = device_.core_->state();
    if (s.streamStarts != streamStarts_)
        device_.latency_.clear();
    // Reaches a clock thread waiting for the clock to run; a thread inside sleepUntil sees the new
    // epoch only at its next deadline.
    if (s.timingEpoch != epoch_)
        device_.wake_.notify_all();
}

Device::Device(Identity identity, const model::Setup& setup, uint64_t daemonId, bool realtime,
               std::string streamClockPath)
    : identity_(std::move(identity)), daemonId_(daemonId), realtime_(realtime),
      core_(std::make_unique<model::DeviceCore>(pluggedModel(identity_), setup)),
      streamClock_(std::move(streamClockPath)) {
    // Published before the clock thread exists, so the page is valid from construction on.
    publishStatus();
    clock_ = std::thread([this] { clockLoop(); });
}

Device::~Device() {
    detach();
}

bool Device::present() const {
    Lock lock(mutex_);
    return core_->present();
}

void Device::detach() {
    {
        Lock lock(mutex_);
        if (core_->present()) {
            // The third event descriptor is signalled before closeEvents closes all three.
            if (core_->leaveBus() && events_[2] >= 0)
                signalEvent(events_[2]);
            closeEvents();
            publishStatus();
        }
        quit_ = true;
        wake_.notify_all();
    }
    // Joined after the mutex is released: the clock thread must relock it to see quit_, so joining
    // under the lock would deadlock.
    if (clock_.joinable())
        clock_.join();
}

void Device::removeStreamClock() {
    Lock lock(mutex_);
    streamClock_.remove();
}

// The descriptors are taken by value; any not adopted by the device are closed before returning,
// on every path.
Device::Reply Device::control(uint64_t token, uint32_t code, const uint8_t* in, size_t inSize,
                              uint32_t outSize, std::vector<int> fds) {
    Reply reply;
    {
        Lock lock(mutex_);
        const Change change(*this);
        uint8_t out[kLargestReply];
        // More room than any reply needs changes nothing; the size check still sees the caller's.
        const model::DeviceCore::Result r =
            core_->control(token, code, in, static_cast<uint32_t>(std::min<size_t>(inSize, UINT32_MAX)), out,
                           std::min(outSize, kLargestReply));
        reply.error = r.error;
        reply.delayMs = r.delayMs;
        reply.payload.assign(out, out + r.returned);
        switch (r.step) {
        case model::DeviceCore::HostStep::AcceptEvents: {
            // Exactly three eventfds are required; on success the old ones are closed and fds is
            // emptied so the close loop below leaves the adopted ones open, and the core hears the
            // outcome either way.
            const bool ok = fds.size() == 3 && std::all_of(fds.begin(), fds.end(), isEventFd);
            if (ok) {
                closeEvents();
                std::copy(fds.begin(), fds.end(), events_.begin());
                fds.clear();
            } else {
                reply.error = kErrorInvalidHandle;
                reply.payload.clear();
            }
            core_->eventsTaken(token, ok);
            break;
        }
        case model::DeviceCore::HostStep::ReleaseEvents:
            closeEvents();
            break;
        case model::DeviceCore::HostStep::ShareAreas:
            reply.payload.clear();
            if (!areas_.valid()) {
                reply.error = kErrorGenFailure;
                break;
            }
            {
                // Tells the caller the size of each area plus the daemon and device ids alongside
                // the input and output area descriptors.
                const SharedAreaReply info{SampleAreas::kAreaBytes, daemonId_, identity_.id};
                const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
                reply.payload.assign(bytes, bytes + sizeof(info));
                reply.fds = {areas_.inputFd(), areas_.outputFd()};
            }
            break;
        case model::DeviceCore::HostStep::LeaveBus:
            reply.leaveBus = true;
            // Keeps the command packet itself so the daemon can bring the device back with the
            // command that sent it away.
            reply.leaveCommand.assign(in, in + mirelto::kCommandPacketSize);
            break;
        case model::DeviceCore::HostStep::None:
            break;
        }
    }
    for (int fd : fds)
        ::close(fd);
    return reply;
}

void Device::publishStatus() {
    // Ready means present on the bus with no fault holding back IOCTL_ASIO_GET_BUFFER_SIZE.
    statusPage_.publish(core_->state().bufferSize,
                        core_->present() && !core_->faultWaitsFor(IOCTL_ASIO_GET_BUFFER_SIZE));
}

void Device::closeEvents() {
    for (int& fd : events_) {
        if (fd >= 0)
            ::close(fd);
        // Resetting to -1 makes repeated calls harmless.
        fd = -1;
    }
}

Device::OpenFault Device::takeOpenFault() {
    Lock lock(mutex_);
    OpenFault fault;
    fault.error = core_->takeOpenFault(&fault.delayMs);
    return fault;
}

void Device::handleOpened() {
    Lock lock(mutex_);
    core_->handleOpened();
}

void Device::handleClosed() {
    Lock lock(mutex_);
    core_->handleClosed();
}

void Device::releaseOwner(uint64_t token) {
    Lock lock(mutex_);
    const Change change(*this);
    if (core_->releaseOwner(token))
        closeEvents();
}

void Device::clockLoop() {
    if (realtime_) {
        sched_param param{};
        param.sched_priority = 70;
        // The result is ignored, so without permission the clock runs at normal priority.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // an ordinary thread where not permitted
    }
    using model::DeviceCore;
    Lock lock(mutex_);
    while (!quit_) {
        const DeviceCore::ClockPlan plan = core_->clockPlan();
        if (!plan.running) {
            wake_.wait(lock, [this] { return quit_ || core_->clockPlan().running; });
            continue;
        }
        // Each run of the loop starts from tick 0 at a fresh start time.
        core_->restartClock();
        if (plan.streaming)
            streamClock_.beginStream(); // the ticks start again at 0
        const int64_t start = monotonicNs();
        for (uint64_t n = 0;; ++n) {
            // Every deadline is measured from start, not from the previous tick.
            int64_t due = start + DeviceCore::deadlineNs(n, plan.frames, plan.rate);
            lock.unlock();
            sleepUntil(due);
            lock.lock();
            const DeviceCore::ClockPlan now = core_->clockPlan();
            // A stop, a halted clock or a new epoch ends this run; the outer loop then takes a
            // fresh plan.
            if (quit_ || !now.running || now.epoch != plan.epoch)
                break;
            // When the thread fell behind, catchUp may jump to a later tick, and the deadline is
            // recomputed so lateness is measured against that tick.
            const uint64_t tick = core_->catchUp(n, monotonicNs() - start, plan);
            if (tick != n) {
                n = tick;
                due = start + DeviceCore::deadlineNs(n, plan.frames, plan.rate);
            }
            if (plan.streaming) {
                streamTick(n, due);
            } else {
                core_->engineBlock(plan.frames);
            }
        }
    }
}

void Device::streamTick(uint64_t tick, int64_t deadlineNs) {
    const bool events = events_[0] >= 0 && events_[1] >= 0;
    // Checks the other half's descriptor: for tick 5, (5 & 1) ^ 1 is 0, so events_[0]; tick 0 has
    // no previous signal.
    const bool previousStillSet = events && tick > 0 && eventPending(events_[(tick & 1) ^ 1]);
    const int half = core_->streamTick(tick, areas_.valid() ? areas_.input() : nullptr,
                                       areas_.valid() ? areas_.output() : nullptr, events, previousStillSet);
    // A negative half means the core chose not to signal this tick, so nothing is recorded.
    if (half < 0)
        return;
    const int64_t signalNs = monotonicNs();
    streamClock_.recordSignal(signalNs, tick);
    signalEvent(events_[half]);
    latency_.add(signalNs - deadlineNs);
}

bool Device::setValue(const std::string& name, const std::string& value, std::string* why) {
    Lock lock(mutex_);
    const Change change(*this);
    char reason[256];
    // The reason text reaches the caller only on failure and only when why is non-null.
    if (core_->setValue(name.c_str(), value.c_str(), reason, sizeof(reason)))
        return true;
    if (why)
        *why = reason;
    return false;
}

bool Device::setGenerator(int channel, const model::Generator& generator, std::string* why) {
    Lock lock(mutex_);
    char reason[256];
    if (core_->setGenerator(channel, generator, reason, sizeof(reason)))
        return true;
    if (why)
        *why = reason;
    return false;
}

void Device::setLoopback(bool on, uint32_t delayFrames) {
    Lock lock(mutex_);
    core_->setLoopback(on, delayFrames);
}

bool Device::addFault(const model::Fault& fault) {
    Lock lock(mutex_);
    const bool added = core_->addFault(fault);
    // A fault can withhold GET_BUFFER_SIZE readiness, so the page is refreshed right away.
    publishStatus();
    return added;
}

void Device::clearFaults() {
    Lock lock(mutex_);
    core_->clearFaults();
    publishStatus();
}

void Device::addUsbErrors(uint32_t count) {
    Lock lock(mutex_);
    core_->addUsbErrors(count);
}

model::Setup Device::setup() const {
    Lock lock(mutex_);
    return core_->setup();
}

Device::Snapshot Device::snapshot() const {
    Snapshot s;
    // Allocated before locking so the allocation does not lengthen the time under mutex_.
    s.state = std::make_unique<model::DeviceState>();
    Lock lock(mutex_);
    *s.state = core_->state();
    // Reads of the status page are counted as GET_BUFFER_SIZE requests in the reported state.
    model::DeviceCore::addRequests(*s.state, IOCTL_ASIO_GET_BUFFER_SIZE, statusPage_.reads());
    s.latencyCount = latency_.count();
    s.latencyMedianUs = latency_.quantileUs(0.5);
    s.latencyP99Us = latency_.quantileUs(0.99);
    s.latencyMaxUs = latency_.maxUs();
    return s;
}

} // namespace devsim
