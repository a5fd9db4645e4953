/*
 * Runs one ASIO stream against a loaded driver and collects what happened. run() claims the
 * process-wide active slot and calls prepare() to set the rate and pick the channel buffers.
 * beginSegment() then creates buffers and starts, and the main thread polls until the deadline, an
 * interrupt, or a reset request. A followed reset ends the segment and begins another at the
 * driver's new preferred size. The driver's static callbacks find the session through gActive and
 * only record or count: onSwitch logs each switch, fills output halves and runs the probe.
 * asioMessage counts requests in atomics that run() copies into the Outcome at the end.
 */
#include "streamsession.h"

#include "asionames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace asiohost {

namespace {

// Driver callbacks are plain functions with no context pointer, so they reach the session through
// this single global. Only one session can therefore stream per process.
std::atomic<StreamSession*> gActive{nullptr};
// Set by requestStop. Nothing here clears it, so once set, any later run ends at its first poll.
std::atomic<bool> gStopRequested{false};

// Polling period of the main loop. It bounds how late a stop, control panel request or reset
// request is noticed.
constexpr auto kPoll = std::chrono::milliseconds(5);

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ASIO hands 64-bit values over as hi and lo 32-bit halves. Example: hi 1 and lo 5 give
// 4294967301.
int64_t wide(uint32_t hi, uint32_t lo) {
    return static_cast<int64_t>((uint64_t{hi} << 32) | lo);
}

size_t logCapacity(const StreamSession::Options& o) {
    // Enough for the smallest buffer a driver may choose at the highest rate,
    // so that a reset to another size still fits.
    const double rate = o.sampleRate > 0.0 ? o.sampleRate : 192000.0;
    const double seconds = o.seconds > 0.0 ? o.seconds : 0.0;
    // Example: 10 s at 48000 Hz gives 10 * 48000 / 32 * 1.1 = 16500, plus 1024 = 17524 records.
    // With no rate given, 192000 Hz is assumed.
    return static_cast<size_t>(seconds * rate / 32.0 * 1.1) + 1024;
}

} // namespace

StreamSession::StreamSession(IASIO* driver, Options options)
    : driver_(driver), options_(std::move(options)), log_(logCapacity(options_)) {
    callbacks_.bufferSwitch = &StreamSession::bufferSwitch;
    callbacks_.sampleRateDidChange = &StreamSession::sampleRateDidChange;
    callbacks_.asioMessage = &StreamSession::asioMessage;
    callbacks_.bufferSwitchTimeInfo = &StreamSession::bufferSwitchTimeInfo;
}

// Clears the active slot only if it still points at this session, so destroying a session that
// never claimed it leaves another session's claim alone.
StreamSession::~StreamSession() {
    StreamSession* self = this;
    gActive.compare_exchange_strong(self, nullptr);
}

void StreamSession::requestStop() {
    gStopRequested.store(true);
}

void StreamSession::bufferSwitch(int32_t index, ASIOBool) {
    StreamSession* s = gActive.load(std::memory_order_acquire);
    if (s != nullptr)
        s->onSwitch(index, nullptr);
}

ASIOTime* StreamSession::bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
    StreamSession* s = gActive.load(std::memory_order_acquire);
    if (s != nullptr)
        s->onSwitch(index, params);
    return nullptr;
}

void StreamSession::sampleRateDidChange(ASIOSampleRate) {
    StreamSession* s = gActive.load(std::memory_order_acquire);
    if (s != nullptr)
        s->rateChangeCount_.fetch_add(1);
}

// Once no session is active, every message is answered with 0.
int32_t StreamSession::asioMessage(int32_t selector, int32_t value, void*, double*) {
    StreamSession* s = gActive.load(std::memory_order_acquire);
    if (s == nullptr)
        return 0;
    switch (selector) {
    case kAsioSelectorSupported:
        // Advertises support for exactly the five selectors handled below.
        return value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioResyncRequest ||
                       value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest: {
        // Acted upon by the main thread: a host must not rebuild its buffers
        // inside a driver's call.
        const uint32_t slot = s->resetCount_.fetch_add(1);
        if (slot < kMaxResetTimes)
            s->resetTimes_[slot].store(steadyNs());
        // The flag is consumed by the main loop's poll, which decides whether to rebuild.
        s->resetPending_.store(true);
        return 1;
    }
    case kAsioResyncRequest:
        s->resyncCount_.fetch_add(1);
        return 1;
    case kAsioLatenciesChanged:
        s->latencyChangeCount_.fetch_add(1);
        return 1;
    case kAsioSupportsTimeInfo:
        s->timeInfoAsked_.store(true);
        // Time info is offered only when the options allow it. run() reports it as used only if
        // the driver also asked.
        return s->options_.timeInfo ? 1 : 0;
    default:
        return 0;
    }
}

// Runs on the driver's callback thread. The hook sees every call, including those outside the
// start..stop window.
void StreamSession::onSwitch(int32_t index, const ASIOTime* time) {
    const int64_t entry = steadyNs();
    if (options_.hook != nullptr)
        options_.hook(options_.hookContext, index, entry);
    // Outside the start..stop window the buffers may be absent or being rebuilt, so the call is
    // only counted.
    if (!inWindow_.load(std::memory_order_acquire)) {
        outsideCount_.fetch_add(1);
        return;
    }
    SwitchRecord r{};
    r.entryNs = entry;
    r.index = index;
    if (time != nullptr) {
        r.samplePosition = wide(time->timeInfo.samplePosition.hi, time->timeInfo.samplePosition.lo);
        r.systemTimeNs = wide(time->timeInfo.systemTime.hi, time->timeInfo.systemTime.lo);
        r.timeInfoFlags = time->timeInfo.flags;
    } else {
        // Without time info, the position and stamp come from getSamplePosition, and the flags
        // stay zero.
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        driver_->getSamplePosition(&position, &stamp);
        r.samplePosition = wide(position.hi, position.lo);
        r.systemTimeNs = wide(stamp.hi, stamp.lo);
    }
    log_.append(r);
    // The record stays in the log, but an index other than 0 or 1 cannot select a buffer half, so
    // no audio is touched.
    if (index != 0 && index != 1) {
        invalidIndexCount_.fetch_add(1);
        return;
    }
    // Output buffers follow the inputCount_ input buffers in buffers_, so output k sits at
    // inputCount_ + k.
    for (size_t i = inputCount_; i < buffers_.size(); ++i) {
        signal_.fill(i - inputCount_, static_cast<int32_t*>(buffers_[i].buffers[index]), frames_);
    }
    if (probeOutput_ >= 0) {
        // The probe reads and writes the same half index the driver just handed over.
        const int32_t* input =
            probeInput_ >= 0
                ? static_cast<const int32_t*>(buffers_[static_cast<size_t>(probeInput_)].buffers[index])
                : nullptr;
        probe_.process(r.samplePosition, input,
                       static_cast<int32_t*>(buffers_[static_cast<size_t>(probeOutput_)].buffers[index]),
                       frames_);
    }
}

// Stops at the first step the driver refuses and sets outcome.error. On success, buffers_ holds
// every chosen input and then every output, all ASIOSTInt32LSB.
bool StreamSession::prepare(Outcome& outcome) {
    if (options_.sampleRate > 0.0) {
        const ASIOError can = driver_->canSampleRate(options_.sampleRate);
        if (can != ASE_OK) {
            outcome.error = "the driver cannot run at " + std::to_string(std::lround(options_.sampleRate)) +
                            " Hz (canSampleRate: " + asioErrorName(can) + ")";
            return false;
        }
        const ASIOError set = driver_->setSampleRate(options_.sampleRate);
        if (set != ASE_OK) {
            outcome.error = "setSampleRate failed: " + asioErrorName(set);
            return false;
        }
    }
    const ASIOError got = driver_->getSampleRate(&outcome.sampleRate);
    if (got != ASE_OK || !(outcome.sampleRate > 0.0)) {
        outcome.error = "getSampleRate failed: " + asioErrorName(got);
        return false;
    }

    int32_t inputs = 0;
    int32_t outputs = 0;
    const ASIOError channels = driver_->getChannels(&inputs, &outputs);
    if (channels != ASE_OK) {
        outcome.error = "getChannels failed: " + asioErrorName(channels);
        return false;
    }
    buffers_.clear();
    // Inputs are gathered first, so inputCount_ marks where the outputs begin in buffers_.
    for (int direction = 1; direction >= 0; --direction) {
        const int32_t available = direction == 1 ? inputs : outputs;
        std::vector<int32_t> wanted = direction == 1 ? options_.inputs : options_.outputs;
        // Inputs then mirror the output channel numbers, dropping those the device lacks. Example:
        // outputs {0, 5} on a device with 4 inputs give inputs {0}.
        if (direction == 1 && options_.inputsFromOutputs) {
            wanted.clear();
            for (int32_t ch : options_.outputs) {
                if (ch < inputs)
                    wanted.push_back(ch);
            }
        }
        for (int32_t ch : wanted) {
            const char* what = direction == 1 ? "input" : "output";
            if (ch < 0 || ch >= available) {
                outcome.error = std::string("the driver has no ") + what + " " + std::to_string(ch) +
                                " (it has " + std::to_string(available) + ")";
                return false;
            }
            ASIOChannelInfo info{};
            info.channel = ch;
            info.isInput = direction;
            const ASIOError r = driver_->getChannelInfo(&info);
            if (r != ASE_OK) {
                outcome.error = std::string("getChannelInfo for ") + what + " " + std::to_string(ch) +
                                " failed: " + asioErrorName(r);
                return false;
            }
            // The signal generator and the probe handle int32 samples directly, so every other
            // sample format is refused.
            if (info.type != ASIOSTInt32LSB) {
                outcome.error = std::string(what) + " " + std::to_string(ch) + " is " +
                                sampleTypeName(info.type) +
                                "; this host plays and records ASIOSTInt32LSB only";
                return false;
            }
            // Forces a terminator in case the driver filled the whole name field.
            info.name[sizeof(info.name) - 1] = '\0';
            (direction == 1 ? outcome.inputChannels : outcome.outputChannels).push_back(ch);
            (direction == 1 ? outcome.inputNames : outcome.outputNames).push_back(info.name);
            ASIOBufferInfo b{};
            b.isInput = direction;
            b.channelNum = ch;
            buffers_.push_back(b);
        }
        if (direction == 1)
            inputCount_ = buffers_.size();
    }
    // The impulse goes out on the first output and comes back, through the
    // device's loopback, on the input of the same number.
    probeInput_ = probeOutput_ = -1;
    // The loop keeps the last input matching the first output. Without a match the first input is
    // used; with no inputs at all, every probe times out and counts as lost.
    if (options_.probe && buffers_.size() > inputCount_) {
        probeOutput_ = static_cast<int>(inputCount_);
        for (size_t i = 0; i < inputCount_; ++i) {
            if (buffers_[i].channelNum == buffers_[inputCount_].channelNum)
                probeInput_ = static_cast<int>(i);
        }
        if (probeInput_ < 0 && inputCount_ > 0)
            probeInput_ = 0;
    }
    signal_.configure(options_.signal, outcome.sampleRate, buffers_.size() - inputCount_);
    return true;
}

// Pushes exactly one Segment on every path, success or failure, which the report later pairs with
// statistics.
bool StreamSession::beginSegment(int32_t bufferSize, Outcome& outcome) {
    Segment seg;
    seg.bufferSize = bufferSize;
    // Cleared so that a driver reporting success without filling a half is caught below.
    for (ASIOBufferInfo& b : buffers_)
        b.buffers[0] = b.buffers[1] = nullptr;
    seg.createResult = driver_->createBuffers(buffers_.data(), static_cast<int32_t>(buffers_.size()),
                                              bufferSize, &callbacks_);
    if (seg.createResult != ASE_OK) {
        outcome.segments.push_back(seg);
        outcome.error =
            "createBuffers(" + std::to_string(bufferSize) + ") failed: " + asioErrorName(seg.createResult);
        return false;
    }
    for (const ASIOBufferInfo& b : buffers_) {
        if (b.buffers[0] == nullptr || b.buffers[1] == nullptr) {
            driver_->disposeBuffers();
            outcome.segments.push_back(seg);
            outcome.error =
                "createBuffers left a buffer of channel " + std::to_string(b.channelNum) + " empty";
            return false;
        }
    }
    frames_ = bufferSize;
    // Both halves start with the signal, as hosts prime their output before start.
    for (size_t i = inputCount_; i < buffers_.size(); ++i) {
        for (int half = 0; half < 2; ++half) {
            signal_.fill(i - inputCount_, static_cast<int32_t*>(buffers_[i].buffers[half]), frames_);
        }
    }
    seg.latenciesResult = driver_->getLatencies(&seg.inputLatency, &seg.outputLatency);
    probe_.configure(outcome.sampleRate, bufferSize);
    // These values mark where this segment begins in the cumulative log and probe counters;
    // endSegment closes the ranges.
    seg.firstSwitch = log_.count();
    seg.firstRoundTrip = probe_.found();
    lostAtSegmentStart_ = probe_.lost();
    seg.startNs = steadyNs();
    if (firstStartNs_ == 0)
        firstStartNs_ = seg.startNs;
    // The window opens before start, so a first callback arriving during start is recorded.
    inWindow_.store(true);
    seg.startResult = driver_->start();
    if (seg.startResult != ASE_OK) {
        // Closes the window and disposes of the buffers as endSegment does, recording the segment
        // with an empty range.
        driver_->stop();
        inWindow_.store(false);
        driver_->disposeBuffers();
        seg.endSwitch = log_.count();
        seg.endRoundTrip = probe_.found();
        seg.lostProbes = probe_.lost() - lostAtSegmentStart_;
        seg.stopNs = steadyNs();
        outcome.segments.push_back(seg);
        outcome.error = "start failed: " + asioErrorName(seg.startResult);
        return false;
    }
    outcome.segments.push_back(seg);
    return true;
}

void StreamSession::endSegment(Outcome& outcome) {
    // Stops before closing the window, so callbacks up to the stop are still recorded. Disposes of
    // the buffers last.
    driver_->stop();
    inWindow_.store(false);
    Segment& seg = outcome.segments.back();
    seg.stopNs = steadyNs();
    seg.endSwitch = log_.count();
    seg.endRoundTrip = probe_.found();
    seg.lostProbes = probe_.lost() - lostAtSegmentStart_;
    driver_->disposeBuffers();
}

void StreamSession::askForControlPanel(Outcome& outcome) {
    outcome.controlPanelAsked = true;
    // Measured from the first segment's start, not the current segment's.
    outcome.controlPanelNs = steadyNs() - firstStartNs_;
    outcome.controlPanelResult = driver_->controlPanel();
}

StreamSession::Outcome StreamSession::run() {
    Outcome outcome;
    StreamSession* expected = nullptr;
    // Fails without touching the driver when another session holds the slot.
    if (!gActive.compare_exchange_strong(expected, this)) {
        outcome.error = "another stream is active in this process";
        return outcome;
    }
    if (!prepare(outcome))
        return outcome;

    int32_t minSize = 0, maxSize = 0, granularity = 0;
    const ASIOError sizes =
        driver_->getBufferSize(&minSize, &maxSize, &outcome.preferredBufferSize, &granularity);
    if (sizes != ASE_OK) {
        outcome.error = "getBufferSize failed: " + asioErrorName(sizes);
        return outcome;
    }
    // Zero or a negative size means the driver's preferred size.
    const int32_t bufferSize = options_.bufferSize > 0 ? options_.bufferSize : outcome.preferredBufferSize;
    if (!beginSegment(bufferSize, outcome))
        return outcome;
    outcome.ok = true;
    // A delay of zero or less asks at once, before the poll loop starts.
    if (options_.controlPanel && options_.controlPanelAfter <= 0.0)
        askForControlPanel(outcome);

    // The deadline counts from the first start, so time spent rebuilding after resets comes out of
    // the run rather than extending it.
    const int64_t deadline = firstStartNs_ + static_cast<int64_t>(options_.seconds * 1e9);
    bool streaming = true;
    while (steadyNs() < deadline) {
        if (gStopRequested.load()) {
            outcome.interrupted = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
        if (options_.controlPanel && !outcome.controlPanelAsked &&
            steadyNs() - firstStartNs_ >= static_cast<int64_t>(options_.controlPanelAfter * 1e9)) {
            askForControlPanel(outcome);
        }
        // exchange clears the flag even when resets are not followed, so each burst of requests is
        // handled at most once. asioMessage counts them either way.
        if (!resetPending_.exchange(false) || !options_.followResets)
            continue;
        // As a host does on kAsioResetRequest: tear down and build again at the
        // size the driver now prefers.
        endSegment(outcome);
        // If the rebuild fails, streaming stays false, so no second endSegment runs after the
        // loop.
        streaming = false;
        int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        const ASIOError r = driver_->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        if (r != ASE_OK) {
            outcome.error = "after a reset request, getBufferSize failed: " + asioErrorName(r);
            break;
        }
        ++outcome.resetsFollowed;
        if (!beginSegment(preferred, outcome))
            break;
        streaming = true;
    }
    if (streaming)
        endSegment(outcome);
    outcome.runNs = steadyNs() - firstStartNs_;

    // Time info counts as used only when the options offered it and the driver asked for it.
    outcome.timeInfoUsed = options_.timeInfo && timeInfoAsked_.load();
    const uint32_t resets = resetCount_.load();
    outcome.resetRequests = resets;
    // Reads at most kMaxResetTimes stamps. Zero entries are skipped, and the rest become times
    // since the first start.
    for (uint32_t i = 0; i < resets && i < kMaxResetTimes; ++i) {
        const int64_t t = resetTimes_[i].load();
        if (t != 0)
            outcome.resetRequestNs.push_back(t - firstStartNs_);
    }
    outcome.resyncRequests = resyncCount_.load();
    outcome.latencyChanges = latencyChangeCount_.load();
    outcome.sampleRateChanges = rateChangeCount_.load();
    outcome.callbacksOutsideStartStop = outsideCount_.load();
    outcome.invalidIndexes = invalidIndexCount_.load();
    return outcome;
}

} // namespace asiohost
