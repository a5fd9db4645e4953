/*
 * Records what an ASIO host would see from a driver under test. The driver calls plain function
 * pointers with no context, so the static callbacks reach the one live instance through `current`.
 * Each buffer switch becomes a SwitchRecord: the caller's thread, any overlap with another switch,
 * whether the input half held new samples, and the position and time info. Tests read those
 * records back and wait on the counters by polling.
 */
#include "testhost.h"

#include <stdexcept>
#include <thread>

// Only one host may exist at a time, because every static callback dereferences this without a
// null check.
TestHost* TestHost::current = nullptr;

TestHost::TestHost(HostOptions options) : options(options) {
    if (current != nullptr) {
        throw std::logic_error("one TestHost at a time");
    }
    current = this;
    // sampleRateDidChange is always installed; the other three entries are left null when their
    // option is off, so the driver sees a host without them.
    hostCallbacks.bufferSwitch = options.bufferSwitch ? &onBufferSwitch : nullptr;
    hostCallbacks.sampleRateDidChange = &onSampleRateDidChange;
    hostCallbacks.asioMessage = options.asioMessage ? &onAsioMessage : nullptr;
    hostCallbacks.bufferSwitchTimeInfo = options.bufferSwitchTimeInfo ? &onBufferSwitchTimeInfo : nullptr;
}

TestHost::~TestHost() {
    current = nullptr;
}

void TestHost::watchInputHalves(int32_t* half0, int32_t* half1, int32_t frames) {
    halfFrames = frames;
    inputHalves[0] = half0;
    inputHalves[1] = half1;
}

void TestHost::playInto(int32_t* half0, int32_t* half1, int32_t frames, int32_t value) {
    halfFrames = frames;
    playbackValue = value;
    outputHalves[0] = half0;
    outputHalves[1] = half1;
}

// `inside` counts callbacks still running. A nonzero value before the increment means another
// switch is in progress, which is counted as an overlap.
void TestHost::recordSwitch(SwitchRecord& record) {
    record.thread = GetCurrentThreadId();
    if (inside.fetch_add(1) != 0) {
        ++overlaps;
    }
    if (!streaming) {
        ++outside;
    }
    // A switch whose index is neither 0 nor 1, or whose halves are not watched, counts as fresh.
    record.inputHalfFresh = true;
    int32_t* half = record.index == 0 || record.index == 1 ? inputHalves[record.index].load() : nullptr;
    if (half != nullptr) {
        bool fresh = false;
        // The half is fresh if any sample is nonzero. Zeroing it afterwards lets the next switch
        // on the same half tell new samples from old ones.
        for (int32_t i = 0; i < halfFrames; ++i) {
            fresh = fresh || half[i] != 0;
        }
        record.inputHalfFresh = fresh;
        for (int32_t i = 0; i < halfFrames; ++i) {
            half[i] = 0;
        }
    }
    int32_t* output = record.index == 0 || record.index == 1 ? outputHalves[record.index].load() : nullptr;
    if (output != nullptr) {
        for (int32_t i = 0; i < halfFrames; ++i) {
            output[i] = playbackValue;
        }
    }
    // Only the first kMaxRecords switches are stored, but the count keeps growing. Readers must
    // therefore clamp to kMaxRecords, as orderViolation and staleHalves do.
    int slot = switchCount.load();
    if (slot < static_cast<int>(kMaxRecords)) {
        records[static_cast<size_t>(slot)] = record;
    }
    switchCount.store(slot + 1);
    const int every = slowEvery.load();
    // When slowEvery is 2, every second switch (counts 2, 4, ...) sleeps slowMs to simulate a late
    // host.
    if (every > 0 && (slot + 1) % every == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
    }
    // exchange disarms the action before it runs, so it fires on exactly one switch. actionMs
    // stays -1 until that switch has run it.
    if (switchActionArmed.exchange(false)) {
        const auto before = std::chrono::steady_clock::now();
        switchAction();
        actionMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                .count();
    }
    --inside;
}

void TestHost::inNextSwitch(std::function<void()> action) {
    switchAction = std::move(action);
    actionMs = -1;
    switchActionArmed = true;
}

void TestHost::onBufferSwitch(int32_t index, ASIOBool directProcess) {
    SwitchRecord record{};
    record.index = index;
    record.directProcess = directProcess;
    // Plain bufferSwitch carries no position, so one is asked from the attached driver. Without a
    // driver the position stays 0.
    if (current->attached != nullptr) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        current->attached->getSamplePosition(&position, &stamp);
        record.samplePosition = (static_cast<uint64_t>(position.hi) << 32) | position.lo;
        record.systemTime = (static_cast<uint64_t>(stamp.hi) << 32) | stamp.lo;
    }
    current->recordSwitch(record);
}

ASIOTime* TestHost::onBufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess) {
    SwitchRecord record{};
    record.index = index;
    record.directProcess = directProcess;
    record.timeInfo = true;
    const AsioTimeInfo& info = params->timeInfo;
    record.samplePosition = (static_cast<uint64_t>(info.samplePosition.hi) << 32) | info.samplePosition.lo;
    record.systemTime = (static_cast<uint64_t>(info.systemTime.hi) << 32) | info.systemTime.lo;
    record.timeInfoFlags = info.flags;
    record.sampleRate = info.sampleRate;
    record.timeCodeLo = params->timeCode.timeCodeSamples.lo;
    record.timeCodeHi = params->timeCode.timeCodeSamples.hi;
    record.timeCodeFlags = params->timeCode.flags;
    current->recordSwitch(record);
    // A null return gives the driver no time info back.
    return nullptr;
}

void TestHost::onSampleRateDidChange(ASIOSampleRate rate) {
    current->lastRate = rate;
    ++current->rateChanges;
}

int32_t TestHost::onAsioMessage(int32_t selector, int32_t, void*, double*) {
    ++current->messageCount;
    switch (selector) {
    case kAsioSupportsTimeInfo:
        ++current->timeInfoAsked;
        return current->options.supportsTimeInfo ? 1 : 0;
    case kAsioResyncRequest:
        ++current->resyncs;
        return 1;
    case kAsioResetRequest:
        // The time is stamped before the action, and `resets` is raised after it. When
        // waitForResetRequests returns, any resetAction has therefore already finished.
        if (current->resets == 0) {
            current->firstReset = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        if (current->resetAction) {
            current->resetAction();
        }
        ++current->resets;
        return 1;
    default:
        return 0;
    }
}

// Positions must rise in whole halves. The first record is measured from 0, so a first position of
// 256 with frames 256 is one half and nothing lost. Example with frames 256: a previous record at
// 512 with index 1, then 1280, gives 3 halves and adds 2 to `lost`. Because the count is odd, the
// index must flip, so 1^1 = 0.
std::string TestHost::orderViolation(int from, int to, int32_t frames, uint64_t* lost) const {
    *lost = 0;
    for (int i = from; i < to && i < static_cast<int>(kMaxRecords); ++i) {
        const SwitchRecord& now = records[static_cast<size_t>(i)];
        const uint64_t before = i == from ? 0 : records[static_cast<size_t>(i - 1)].samplePosition;
        const uint64_t step = now.samplePosition - before;
        if (now.samplePosition <= before || step % static_cast<uint64_t>(frames) != 0) {
            return "switch " + std::to_string(i) + ": position " + std::to_string(now.samplePosition) +
                   " after " + std::to_string(before);
        }
        const uint64_t halves = step / static_cast<uint64_t>(frames);
        *lost += halves - 1;
        if (i > from &&
            now.index != (records[static_cast<size_t>(i - 1)].index ^ static_cast<int32_t>(halves % 2))) {
            return "switch " + std::to_string(i) + ": index " + std::to_string(now.index) + " after " +
                   std::to_string(halves) + " halves";
        }
    }
    return {};
}

// Counts the switches whose input half held no new samples since that half was last seen.
int TestHost::staleHalves(int from, int to) const {
    int stale = 0;
    for (int i = from; i < to && i < static_cast<int>(kMaxRecords); ++i) {
        stale += records[static_cast<size_t>(i)].inputHalfFresh ? 0 : 1;
    }
    return stale;
}

namespace {

// Polls every 2 ms and returns false once the deadline has passed with the count still short.
template <typename Counter>
bool waitForCount(const Counter& counter, int count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (counter.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

bool TestHost::waitForSwitches(int count, std::chrono::milliseconds timeout) const {
    return waitForCount(switchCount, count, timeout);
}

bool TestHost::waitForResetRequests(int count, std::chrono::milliseconds timeout) const {
    return waitForCount(resets, count, timeout);
}
