/*
 * Models one device's behaviour in a single object. DeviceState holds everything observable:
 * settings, ownership, counters, faults and request counts. signal_ generates and mixes the audio,
 * and faults_ supplies injected faults. control() is the request path: it counts the request,
 * checks presence, finds the handler and the code's request and reply sizes, applies any pending
 * fault, validates sizes and dispatches. A handler may return a HostStep for the host to carry
 * out. The clock side runs periods through clockPlan, deadlineNs, catchUp and streamTick, and
 * setValue and its helpers change settings from outside the request path.
 */
#include "model/device_core.h"

#include "control_codes.h"
#include "model/numeric.h"

namespace devsim::model {

namespace {

// Attenuations in dB that applyMicSettings adds to a mic channel's gain when its pad or instrument
// switch is on.
constexpr double kPadDb = -20.0;
constexpr double kInstrumentDb = -6.0;

constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

bool supportedRate(uint32_t rate) {
    for (uint32_t r : kRates) {
        if (r == rate)
            return true;
    }
    return false;
}

// An inclusive range plus a multiple of kBufferGranularity; a size inside the range but off the
// step is refused.
bool supportedBufferSize(uint32_t frames) {
    return frames >= kMinBufferSize && frames <= kMaxBufferSize && frames % kBufferGranularity == 0;
}

bool supportedLatency(uint32_t frames) {
    return frames == 8 || frames == 16 || frames == 24 || frames == 32;
}

// Little-endian; the top byte is widened before the 24-bit shift so it cannot shift into the sign
// bit of an int.
uint32_t readU32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void copyBytes(void* to, const void* from, size_t n) {
    __builtin_memcpy(to, from, n);
}

DeviceCore::Result failure(uint32_t error) {
    DeviceCore::Result r;
    r.error = error;
    return r;
}

DeviceCore::Result replied(uint32_t bytes) {
    DeviceCore::Result r;
    r.returned = bytes;
    return r;
}

// Walks both strings while they agree and is true only when both end at the same place.
bool same(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

size_t length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What strtoull(text, &end, 0) reads, true when it reads the whole (non-empty)
// text: blanks, a sign, 0x for hex, 0 for octal; too large reads as the largest.
bool parseNumber(const char* text, uint64_t* value) {
    if (*text == '\0')
        return false;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int base = 10;
    // 0x counts as a hex prefix only when a hex digit follows: "0x" alone reads as octal 0, stops
    // at 'x' and fails the whole-text check.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const char* digits = p;
    uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = hexDigit(*p)) >= 0 && d < base; ++p) {
        // v*base+d exceeds 2^64-1 exactly when v > (2^64-1-d)/base, so the test comes before the
        // multiply; once set, the value reads as the largest.
        if (v > (~uint64_t{0} - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            overflow = true;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (p == digits)
        return false;
    *value = overflow ? ~uint64_t{0} : negative ? 0 - v : v;
    return *p == '\0';
}

// A reason for a refusal, cut to the caller's buffer.
class Reason {
  public:
    // A null buffer gets size 0, so nothing is ever written to it; otherwise the text starts
    // empty.
    Reason(char* text, size_t size) : text_(text), size_(text != nullptr ? size : 0) {
        if (size_ > 0)
            text_[0] = '\0';
    }
    Reason& operator<<(const char* s) {
        // One byte is kept for the terminator and re-written after each character, so a cut text
        // is still a string: with size 5, "abcdef" leaves "abcd".
        while (*s != '\0' && used_ + 1 < size_) {
            text_[used_++] = *s++;
            text_[used_] = '\0';
        }
        return *this;
    }
    Reason& operator<<(uint32_t v) {
        // Ten digits hold any uint32_t; they are produced least significant first and reversed
        // into s.
        char digits[11];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        char s[12];
        for (int i = 0; i < n; ++i)
            s[i] = digits[n - 1 - i];
        s[n] = '\0';
        return *this << s;
    }

  private:
    char* text_;
    size_t size_;
    size_t used_ = 0;
};

} // namespace

DeviceCore::DeviceCore(const ModelInfo& model, const Setup& setup) {
    // Zero-filled whole, so a copy of the state carries no stale bytes; the
    // large blocks are written before they are read.
    __builtin_memset(static_cast<void*>(&state_), 0, sizeof(state_));
    // Clears work_ only up to loopbackLine; the members from there on are not touched here.
    __builtin_memset(static_cast<void*>(&work_), 0, offsetof(SignalWork, loopbackLine));
    state_.magic = DeviceState::kMagic;
    state_.version = DeviceState::kVersion;
    state_.size = sizeof(DeviceState);
    state_.model = model;
    // Forces a terminator even when the given name fills the whole array.
    state_.model.name[sizeof(state_.model.name) - 1] = '\0';
    // Channel counts are capped at kMaxChannels, so the per-channel loops below stay within their
    // arrays.
    state_.model.inputs = minOf(model.inputs, kMaxChannels);
    state_.model.outputs = minOf(model.outputs, kMaxChannels);
    state_.model.micChannels = minOf(model.micChannels, kMaxChannels);
    state_.pid = model.pid;
    state_.sampleRate = kDefaultSampleRate;
    state_.bufferSize = kDefaultBufferSize;
    state_.usbLatency = 8;
    // Power-on state: audio on, present on the bus, default rate and buffer size, 8 frames of USB
    // latency, and each output volume at 100.
    state_.audioStarted = 1;
    state_.present = 1;
    state_.rebootDelayMs = setup.rebootDelayMs;
    copyBytes(state_.firmwareVersion, setup.firmwareVersion, kFirmwareBytes);
    for (uint32_t k = 0; k < state_.model.outputs; ++k)
        state_.outVolume[k] = 100;

    signal_.reset();
    for (uint32_t ch = 0; ch < state_.model.inputs; ++ch)
        signal_.setGenerator(ch, setup.generators[ch]);
    signal_.setLoopback(setup.loopback != 0, setup.loopbackDelay);
    signal_.setMeterIntervalMs(setup.meterIntervalMs);
    // Only the first kMaxFaults of the setup's faults are added, whatever faultCount says.
    for (uint32_t i = 0; i < setup.faultCount && i < kMaxFaults; ++i)
        faults_.add(setup.faults[i]);
    // Power-on routing: host playback k to output k at unity.
    mirelto::MixTable& table = state_.mixTable;
    // On a 4-output model, playback 0..3 reach outputs 0..3 at 1.0; every other route gain stays
    // at the zero from the memset.
    for (uint32_t k = 0; k < state_.model.outputs; ++k)
        table.route[mirelto::kMixRowFromPlayback + k][k] = 1.0;
    for (auto& row : table.tail) {
        for (double& gain : row)
            gain = 1.0;
    }
    // The power-on table and mic gains are pushed into the signal engine before any request
    // arrives.
    signal_.mixTableChanged();
    applyMicSettings();
}

DeviceCore::Result DeviceCore::control(uint64_t owner, uint32_t code, const void* in, uint32_t inSize,
                                       void* out, uint32_t outSize) {
    // Counted before the presence check, so requests sent to a device that has left the bus still
    // appear in the counts.
    countRequest(code);
    if (state_.present == 0)
        return failure(kErrorDeviceNotConnected);
    const mirelto::ControlCode* shape = mirelto::findControlCode(code);
    const Handler handler = handlerFor(code);
    // Both must exist; the static_asserts in handlerFor keep the handler table and the code table
    // the same length.
    if (shape == nullptr || handler == nullptr)
        return failure(kErrorInvalidFunction);

    // The fault for the code is taken before any size check, so it applies even to a malformed
    // request; zeroLength gives success with no reply bytes and no handler run.
    const FaultTable::Effect fault = faults_.takeForCode(code);
    Result r;
    if (fault.fail || fault.zeroLength) {
        r = failure(fault.fail ? fault.error : kErrorSuccess);
    } else if (!(inSize == shape->requestSize || (code == IOCTL_ASIO_SET_EVENTS && inSize == 0)) ||
               (inSize > 0 && in == nullptr)) {
        r = failure(kErrorInvalidParameter);
    } else if (outSize < shape->replySize || (shape->replySize > 0 && out == nullptr)) {
        r = failure(kErrorInsufficientBuffer);
    } else {
        r = (this->*handler)(
            Call{owner, code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out)});
    }
    // The fault's delay applies to every outcome, including the refusals above.
    r.delayMs = fault.delayMs;
    return r;
}

DeviceCore::Handler DeviceCore::handlerFor(uint32_t code) {
    struct Entry {
        uint32_t code;
        Handler handler;
    };
    static constexpr Entry kHandlers[] = {
        {IOCTL_ASIO_START, &DeviceCore::startStream},
        {IOCTL_ASIO_STOP, &DeviceCore::stopStream},
        {IOCTL_ASIO_SET_EVENTS, &DeviceCore::setEvents},
        {IOCTL_ASIO_GET_BUFFER_SIZE, &DeviceCore::getBufferSize},
        {IOCTL_ASIO_GET_CHANNELS, &DeviceCore::getChannels},
        {IOCTL_ASIO_SET_SAMPLE_RATE, &DeviceCore::setSampleRate},
        {IOCTL_ASIO_GET_SAMPLE_RATE, &DeviceCore::getSampleRate},
        {IOCTL_ASIO_GET_SHARED_MEMORY, &DeviceCore::getSharedMemory},
        {IOCTL_GET_DEVICE_PID, &DeviceCore::getPid},
        {IOCTL_MIXER_WRITE_MIX_TABLE, &DeviceCore::writeMixTable},
        {IOCTL_MIXER_SET_BUFFER_SIZE, &DeviceCore::setBufferSize},
        {IOCTL_MIXER_GET_BUFFER_SIZE, &DeviceCore::getBufferSize},
        {IOCTL_MIXER_GET_USB_LATENCY, &DeviceCore::getUsbLatency},
        {IOCTL_MIXER_SET_USB_LATENCY, &DeviceCore::setUsbLatency},
        {IOCTL_MIXER_READ_METERS, &DeviceCore::readMeters},
        {IOCTL_MIXER_STOP_AUDIO, &DeviceCore::stopAudio},
        {IOCTL_MIXER_START_AUDIO, &DeviceCore::startAudio},
        {IOCTL_MIXER_ENABLE_USB_SLOW_MODE, &DeviceCore::setSlowMode},
        {IOCTL_MIXER_DISABLE_USB_SLOW_MODE, &DeviceCore::setSlowMode},
        {IOCTL_MIXER_SEND_COMMAND, &DeviceCore::command},
        {IOCTL_MIXER_QUERY_COMMAND, &DeviceCore::query},
        {IOCTL_MIXER_GET_STATUS, &DeviceCore::getStatus},
    };
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kKnownCodes, "a handler for every code");
    static_assert(sizeof(mirelto::kControlCodes) / sizeof(mirelto::kControlCodes[0]) == kKnownCodes);
    for (const Entry& e : kHandlers) {
        if (e.code == code)
            return e.handler;
    }
    return nullptr;
}

// Takes ownership for the caller even when already streaming; only the first start resets the
// per-stream counters and moves the timing epoch, so a repeated START changes nothing else.
DeviceCore::Result DeviceCore::startStream(const Call& call) {
    if (ownedByOther(call.owner))
        return failure(kErrorBusy);
    state_.owner = call.owner;
    if (state_.streaming == 0) {
        state_.streaming = 1;
        state_.halvesSignalled = 0;
        state_.halvesMissed = 0;
        state_.ticks = 0;
        state_.ticksLate = 0;
        ++state_.streamStarts;
        changeTiming();
    }
    return {};
}

DeviceCore::Result DeviceCore::stopStream(const Call& call) {
    if (ownedByOther(call.owner))
        return failure(kErrorBusy);
    if (state_.streaming != 0) {
        state_.streaming = 0;
        changeTiming();
    }
    // Ownership ends only once the stream is stopped and no events are held.
    dropOwnerIfIdle();
    return {};
}

DeviceCore::Result DeviceCore::setEvents(const Call& call) {
    if (ownedByOther(call.owner))
        return failure(kErrorBusy);
    // The one reply byte is always 0. A non-empty request only asks the host to accept the events;
    // eventsSet and the owner change later, in eventsTaken.
    call.out[0] = 0;
    Result r = replied(1);
    if (call.inSize == 0) {
        state_.eventsSet = 0;
        dropOwnerIfIdle();
        r.step = HostStep::ReleaseEvents;
    } else {
        r.step = HostStep::AcceptEvents;
    }
    return r;
}

// The host reports the outcome of AcceptEvents here; a failed hand-over leaves the state as it
// was.
void DeviceCore::eventsTaken(uint64_t owner, bool ok) {
    if (!ok)
        return;
    state_.eventsSet = 1;
    state_.owner = owner;
}

DeviceCore::Result DeviceCore::getBufferSize(const Call& call) {
    writeU32(call.out, state_.bufferSize);
    return replied(4);
}

DeviceCore::Result DeviceCore::getChannels(const Call& call) {
    writeU32(call.out, state_.model.inputs);
    writeU32(call.out + 4, state_.model.outputs);
    return replied(sizeof(mirelto::ChannelCounts));
}

DeviceCore::Result DeviceCore::setSampleRate(const Call& call) {
    const uint32_t rate = readU32(call.in);
    if (!supportedRate(rate))
        return failure(kErrorInvalidParameter);
    // The same rate again changes nothing, not even the timing epoch.
    if (rate != state_.sampleRate) {
        signal_.setSampleRate(rate);
        changeTiming();
    }
    return {};
}

DeviceCore::Result DeviceCore::getSampleRate(const Call& call) {
    writeU32(call.out, state_.sampleRate);
    return replied(4);
}

DeviceCore::Result DeviceCore::getSharedMemory(const Call& call) {
    // Only the area size is meaningful in this reply; the ShareAreas step has the host supply the
    // areas themselves.
    const mirelto::SharedMemoryInfo info{0, 0, SampleAreaLayout::kAreaBytes, 0};
    copyBytes(call.out, &info, sizeof(info));
    Result r = replied(sizeof(info));
    r.step = HostStep::ShareAreas;
    return r;
}

DeviceCore::Result DeviceCore::getPid(const Call& call) {
    writeU32(call.out, state_.pid);
    return replied(4);
}

DeviceCore::Result DeviceCore::writeMixTable(const Call& call) {
    // Every gain is checked before any is copied, so a table with a single NaN or infinity leaves
    // the old table in place.
    for (size_t at = 0; at < sizeof(mirelto::MixTable); at += sizeof(double)) {
        double gain;
        copyBytes(&gain, call.in + at, sizeof(gain));
        if (!isFinite(gain))
            return failure(kErrorInvalidParameter);
    }
    copyBytes(&state_.mixTable, call.in, sizeof(mirelto::MixTable));
    signal_.mixTableChanged();
    ++state_.mixTableWrites;
    return {};
}

DeviceCore::Result DeviceCore::setBufferSize(const Call& call) {
    const uint32_t frames = readU32(call.in);
    if (!supportedBufferSize(frames))
        return failure(kErrorInvalidParameter);
    // Buffer size, USB latency and slow mode change only while audio is stopped; otherwise the
    // request is busy.
    if (state_.audioStarted != 0)
        return failure(kErrorBusy);
    state_.bufferSize = frames;
    changeTiming();
    return {};
}

DeviceCore::Result DeviceCore::getUsbLatency(const Call& call) {
    writeU32(call.out, state_.usbLatency);
    return replied(4);
}

DeviceCore::Result DeviceCore::setUsbLatency(const Call& call) {
    const uint32_t frames = readU32(call.in);
    if (!supportedLatency(frames))
        return failure(kErrorInvalidParameter);
    if (state_.audioStarted != 0)
        return failure(kErrorBusy);
    state_.usbLatency = frames;
    return {};
}

DeviceCore::Result DeviceCore::readMeters(const Call& call) {
    mirelto::MeterRecord record;
    signal_.meterRecord(&record);
    copyBytes(call.out, &record, sizeof(record));
    return replied(sizeof(record));
}

DeviceCore::Result DeviceCore::stopAudio(const Call&) {
    setAudio(false);
    return {};
}

DeviceCore::Result DeviceCore::startAudio(const Call&) {
    setAudio(true);
    return {};
}

// A repeated start or stop does nothing; stopping silences the meters, and either change moves the
// timing epoch.
void DeviceCore::setAudio(bool on) {
    if (on == (state_.audioStarted != 0))
        return;
    state_.audioStarted = on ? 1 : 0;
    if (!on)
        signal_.silenceMeters();
    changeTiming();
}

DeviceCore::Result DeviceCore::setSlowMode(const Call& call) {
    if (state_.audioStarted != 0)
        return failure(kErrorBusy);
    state_.slowMode = call.code == IOCTL_MIXER_ENABLE_USB_SLOW_MODE ? 1 : 0;
    return {};
}

DeviceCore::Result DeviceCore::getStatus(const Call& call) {
    // Status word bits: 1 audio started, 2 streaming, 4 slow mode. It is sent little-endian, then
    // the latency byte, then the USB error count from byte 3. With audio on, streaming and latency
    // 8, the reply starts 03 00 08.
    const uint16_t word =
        static_cast<uint16_t>((state_.audioStarted != 0 ? 1 : 0) | (state_.streaming != 0 ? 2 : 0) |
                              (state_.slowMode != 0 ? 4 : 0));
    call.out[0] = static_cast<uint8_t>(word);
    call.out[1] = static_cast<uint8_t>(word >> 8);
    call.out[2] = static_cast<uint8_t>(state_.usbLatency);
    writeU32(call.out + 3, state_.usbErrorCount);
    return replied(mirelto::kDeviceStatusSize);
}

DeviceCore::Result DeviceCore::command(const Call& call) {
    const uint8_t* p = call.in;
    // Counted and recorded before validation, so refused commands appear in the history too.
    ++state_.commandCount;
    state_.lastCommands.push(p);
    // Byte 0 must be 0x01, byte 1 is the operation, byte 2 must be 0, byte 3 the mode, byte 4 the
    // 1-based channel, and bytes 5..6 a little-endian value.
    if (p[0] != 0x01 || p[2] != 0x00)
        return failure(kErrorInvalidParameter);
    const uint8_t op = p[1];
    const uint8_t mode = p[3];
    const uint32_t channel = p[4];
    const uint16_t value = static_cast<uint16_t>(p[5] | p[6] << 8);
    const ModelInfo& model = state_.model;
    const bool micChannel = channel >= 1 && channel <= model.micChannels;
    switch (op) {
    case mirelto::kOpOutVolume:
        if (mode != 0x02 || channel < 1 || channel > model.outputs)
            return failure(kErrorInvalidParameter);
        state_.outVolume[channel - 1] = value;
        // Stored as sent, but the engine gets at most 100 as a fraction: 50 gives 0.5, and 150
        // gives 1.0.
        signal_.setOutputVolume(channel - 1, minOf<uint16_t>(value, 100) / 100.0);
        return {};
    case mirelto::kOpMicVolume:
        if (mode != 0x02 || !micChannel)
            return failure(kErrorInvalidParameter);
        // The value is in half-decibels, so 40 means 20 dB, clamped to 0..maxMicGainDb.
        state_.mics[channel - 1].gainDb = clampTo(value / 2.0, 0.0, model.maxMicGainDb);
        applyMicSettings();
        return {};
    case mirelto::kOpMic20dB:
    case mirelto::kOpMic48V:
    case mirelto::kOpMicInstrument: {
        if (mode > 1 || !micChannel)
            return failure(kErrorInvalidParameter);
        // The mode, 0 or 1, goes into whichever of pad, phantom or instrument the operation names.
        MicState& mic = state_.mics[channel - 1];
        (op == mirelto::kOpMic20dB  ? mic.pad
         : op == mirelto::kOpMic48V ? mic.phantom
                                    : mic.instrument) = mode;
        applyMicSettings();
        return {};
    }
    case mirelto::kOpUpgradeFirmware: {
        Result r;
        // A firmware upgrade succeeds with no reply bytes and asks the host to take the device off
        // the bus.
        r.step = HostStep::LeaveBus;
        return r;
    }
    default:
        return failure(kErrorInvalidParameter);
    }
}

DeviceCore::Result DeviceCore::query(const Call& call) {
    const uint8_t* p = call.in;
    ++state_.queryCount;
    state_.lastQueries.push(p);
    if (p[0] != 0x01 || p[1] != mirelto::kOpFirmwareVersion)
        return failure(kErrorInvalidParameter);
    // The reply is the firmware bytes followed by zeros up to kQueryResponseSize.
    for (size_t i = 0; i < mirelto::kQueryResponseSize; ++i)
        call.out[i] = i < kFirmwareBytes ? state_.firmwareVersion[i] : 0;
    return replied(mirelto::kQueryResponseSize);
}

void DeviceCore::countRequest(uint32_t code) {
    // Known codes and the first few unknown ones by code, further unknown codes
    // together: a caller trying every code must not grow the state without bound.
    for (uint32_t i = 0; i < state_.requestCountEntries; ++i) {
        if (state_.requestCounts[i].code == code) {
            ++state_.requestCounts[i].count;
            return;
        }
    }
    const bool known = mirelto::findControlCode(code) != nullptr;
    if (!known && state_.unknownCodesCounted >= kMaxUnknownCodesCounted) {
        ++state_.otherRequests;
        return;
    }
    if (!known)
        ++state_.unknownCodesCounted;
    // A new entry starts at a count of 1; its middle field is left 0.
    state_.requestCounts[state_.requestCountEntries++] = {code, 0, 1};
}

void DeviceCore::applyMicSettings() {
    const ModelInfo& model = state_.model;
    for (uint32_t c = 0; c < model.micChannels; ++c) {
        const MicState& m = state_.mics[c];
        // With 30 dB of gain and both pad and instrument on: 30 - 20 - 6 = 4 dB.
        const double db = m.gainDb + (m.pad != 0 ? kPadDb : 0.0) + (m.instrument != 0 ? kInstrumentDb : 0.0);
        // On a stereo-mic model each mic channel's gain goes to inputs 0 and 1, so the last mic
        // channel's value is the one left.
        if (model.stereoMic != 0) {
            for (uint32_t ch = 0; ch < 2 && ch < model.inputs; ++ch)
                signal_.setInputGainDb(ch, db);
        } else if (c < model.inputs) {
            signal_.setInputGainDb(c, db);
        }
    }
}

void DeviceCore::dropOwnerIfIdle() {
    if (state_.streaming == 0 && state_.eventsSet == 0)
        state_.owner = 0;
}

void DeviceCore::changeTiming() {
    ++state_.timingEpoch;
}

// Open faults are taken apart from code faults, and the delay is reported even when the open
// succeeds.
uint32_t DeviceCore::takeOpenFault(uint32_t* delayMs) {
    const FaultTable::Effect fault = faults_.takeForOpen();
    if (delayMs != nullptr)
        *delayMs = fault.delayMs;
    return fault.fail ? fault.error : kErrorSuccess;
}

void DeviceCore::handleOpened() {
    ++state_.openHandles;
}

void DeviceCore::handleClosed() {
    --state_.openHandles;
}

// Stops the owner's stream and drops its events; false, changing nothing, when the device is owned
// by someone else.
bool DeviceCore::releaseOwner(uint64_t owner) {
    if (state_.owner != owner)
        return false;
    if (state_.streaming != 0) {
        state_.streaming = 0;
        changeTiming();
    }
    state_.eventsSet = 0;
    state_.owner = 0;
    return true;
}

bool DeviceCore::leaveBus() {
    if (state_.present == 0)
        return false;
    state_.present = 0;
    // A hardware stop is reported only when a host was streaming with events set, the case in
    // which it has a stop event to be told through.
    const bool stop = state_.streaming != 0 && state_.eventsSet != 0;
    if (stop)
        ++state_.hardwareStops;
    state_.streaming = 0;
    state_.eventsSet = 0;
    state_.owner = 0;
    changeTiming();
    return stop;
}

DeviceCore::ClockPlan DeviceCore::clockPlan() const {
    ClockPlan plan;
    plan.running = state_.present != 0 && state_.audioStarted != 0;
    plan.streaming = state_.streaming != 0;
    plan.rate = state_.sampleRate;
    // Without a stream the engine still runs (meters, monitoring) in 10 ms blocks.
    plan.frames = plan.streaming ? state_.bufferSize : maxOf<uint32_t>(state_.sampleRate / 100, 1);
    plan.epoch = state_.timingEpoch;
    return plan;
}

int64_t DeviceCore::deadlineNs(uint64_t n, uint32_t frames, uint32_t rate) {
    // End of period n: with 256 frames at 48000 Hz, period 0 ends at 5333333 ns. 128-bit
    // arithmetic keeps the product from overflowing for large n.
    return static_cast<int64_t>(static_cast<unsigned __int128>(n + 1) * frames * 1000000000u / rate);
}

uint64_t DeviceCore::tickAt(int64_t elapsedNs, uint32_t frames, uint32_t rate) {
    const uint64_t periods =
        static_cast<uint64_t>(static_cast<unsigned __int128>(maxOf<int64_t>(elapsedNs, 0)) * rate /
                              (uint64_t{frames} * 1000000000u));
    // Index of the last period that has fully ended, or 0 before any has: 12 ms at 256 frames and
    // 48000 Hz is 2.25 periods, giving tick 1.
    return periods > 0 ? periods - 1 : 0;
}

// Late ticks are counted only while a host streams.
void DeviceCore::countLate(uint64_t ticks) {
    if (state_.streaming != 0) {
        state_.ticksLate += ticks;
        state_.ticksLateTotal += ticks;
    }
}

uint64_t DeviceCore::catchUp(uint64_t n, int64_t elapsedNs, const ClockPlan& plan) {
    // On time while the next period's deadline is still ahead. Up to kMaxCatchUp behind, one late
    // tick is counted and n is kept, so the caller runs the missed periods in turn; further
    // behind, the whole gap is counted and the clock jumps to the current period.
    if (elapsedNs < deadlineNs(n + 1, plan.frames, plan.rate))
        return n;
    // Late by more than a period: counted, never hidden.
    const uint64_t current = tickAt(elapsedNs, plan.frames, plan.rate);
    const uint64_t behind = current - n;
    countLate(behind > kMaxCatchUp ? behind : 1);
    return behind > kMaxCatchUp ? current : n;
}

int DeviceCore::streamTick(uint64_t tick, int32_t* inputArea, const int32_t* outputArea, bool eventsSet,
                           bool previousStillSet) {
    const uint32_t half = static_cast<uint32_t>(tick & 1);
    const uint32_t previous = half ^ 1;
    const uint32_t frames = state_.bufferSize;
    // If the previous half's event is still set when this one comes, the host did not take the
    // last signal; tick 0 has no previous half.
    if (eventsSet && tick > 0 && previousStillSet) {
        ++state_.halvesMissed;
        ++state_.halvesMissedTotal;
    }
    // The input half the host is about to read is filled, the output half it
    // filled during the last period is taken, then the half is announced.
    const int32_t* playback[kMaxChannels] = {};
    int32_t* capture[kMaxChannels] = {};
    for (uint32_t k = 0; outputArea != nullptr && k < state_.model.outputs; ++k)
        playback[k] = outputArea + SampleAreaLayout::sampleOffset(k, previous, frames);
    for (uint32_t ch = 0; inputArea != nullptr && ch < state_.model.inputs; ++ch)
        capture[ch] = inputArea + SampleAreaLayout::sampleOffset(ch, half, frames);
    // Playback is skipped on tick 0, since the host has not filled an output half yet.
    signal_.process(frames, tick > 0 && outputArea != nullptr ? playback : nullptr,
                    inputArea != nullptr ? capture : nullptr);
    ++state_.ticks;
    // Returns the half to signal, 0 or 1, or -1 when no events are set.
    if (!eventsSet)
        return -1;
    ++state_.halvesSignalled;
    return static_cast<int>(half);
}

// A block with no host areas keeps the engine running (meters, monitoring) while nothing streams.
void DeviceCore::engineBlock(uint32_t frames) {
    signal_.process(frames, nullptr, nullptr);
}

void DeviceCore::restartClock() {
    signal_.restartStream();
}

bool DeviceCore::setValue(const char* name, const char* value, char* why, size_t whySize) {
    Reason reason(why, whySize);
    const char* refusal = nullptr;
    if (!setTextSetting(name, value, &refusal)) {
        uint64_t number = 0;
        bool unknown = false;
        // Text settings are tried first; any other value must be a whole number that fits in 32
        // bits.
        if (!parseNumber(value, &number) || number > 0xffffffffull) {
            reason << name << " takes a number";
            return false;
        }
        refusal = setNumberSetting(name, static_cast<uint32_t>(number), &unknown);
        if (unknown) {
            reason << "unknown setting " << name;
            return false;
        }
    }
    if (refusal == nullptr)
        return true;
    // A refusal naming the setting starts with it.
    if (refusal[0] == ' ')
        reason << name;
    reason << refusal;
    return false;
}

bool DeviceCore::setTextSetting(const char* name, const char* value, const char** why) {
    const auto onOff = [&](bool* on) {
        if (!same(value, "on") && !same(value, "off")) {
            *why = " takes on or off";
            return false;
        }
        *on = same(value, "on");
        return true;
    };
    // A text setting returns true whenever the name matched, whether or not the value was taken;
    // *why then holds the refusal.
    if (same(name, "firmware")) {
        if (length(value) != kFirmwareBytes) {
            *why = "a firmware version has 10 characters";
            return true;
        }
        copyBytes(state_.firmwareVersion, value, kFirmwareBytes);
        return true;
    }
    if (same(name, "firmware-hex")) {
        // Hex carries what text cannot: zero bytes and bytes above 0x7f.
        uint8_t bytes[kFirmwareBytes];
        bool ok = length(value) == 2 * kFirmwareBytes;
        for (size_t i = 0; ok && i < kFirmwareBytes; ++i) {
            const int high = hexDigit(value[2 * i]);
            const int low = hexDigit(value[2 * i + 1]);
            ok = high >= 0 && low >= 0;
            // A bad digit still yields a byte here, but ok turns false, ending the loop, and the
            // bytes are discarded.
            bytes[i] = static_cast<uint8_t>(high << 4 | low);
        }
        if (!ok) {
            *why = "firmware-hex takes exactly 20 hex digits (10 bytes)";
            return true;
        }
        copyBytes(state_.firmwareVersion, bytes, kFirmwareBytes);
        return true;
    }
    if (same(name, "slow-mode")) {
        bool on = false;
        if (onOff(&on))
            state_.slowMode = on ? 1 : 0;
        return true;
    }
    if (same(name, "audio")) {
        bool on = false;
        if (onOff(&on))
            setAudio(on);
        return true;
    }
    return false;
}

const char* DeviceCore::setNumberSetting(const char* name, uint32_t v, bool* unknown) {
    const bool bufferSize = same(name, "buffer-size");
    if (bufferSize || same(name, "sample-rate")) {
        // These two are refused while a host streams, whereas the request path checks audioStarted
        // instead.
        if (state_.streaming != 0)
            return "a host is streaming";
        if (bufferSize) {
            if (!supportedBufferSize(v))
                return "buffer sizes are 32..2048 in steps of 16";
            state_.bufferSize = v;
        } else {
            if (!supportedRate(v))
                return "unsupported sample rate";
            signal_.setSampleRate(v);
        }
        changeTiming();
        return nullptr;
    }
    if (same(name, "usb-latency")) {
        if (!supportedLatency(v))
            return "USB latency is 8, 16, 24 or 32";
        state_.usbLatency = v;
        return nullptr;
    }
    // These three are stored as given, with no range check.
    uint32_t* const plain = same(name, "pid")            ? &state_.pid
                            : same(name, "reboot-delay") ? &state_.rebootDelayMs
                            : same(name, "usb-errors")   ? &state_.usbErrorCount
                                                         : nullptr;
    if (plain != nullptr) {
        *plain = v;
        return nullptr;
    }
    if (same(name, "meter-interval")) {
        signal_.setMeterIntervalMs(v);
        return nullptr;
    }
    *unknown = true;
    return nullptr;
}

bool DeviceCore::setGenerator(int channel, const Generator& generator, char* why, size_t whySize) {
    Reason reason(why, whySize);
    const int inputs = static_cast<int>(state_.model.inputs);
    if (channel >= inputs) {
        reason << "the device has " << state_.model.inputs << " inputs";
        return false;
    }
    if (!isFinite(generator.frequency) || !isFinite(generator.levelDb)) {
        reason << "a generator takes finite values";
        return false;
    }
    // A negative channel sets every input, otherwise only that one: -1 on an 8-input model sets
    // channels 0..7.
    for (int ch = channel < 0 ? 0 : channel; ch < (channel < 0 ? inputs : channel + 1); ++ch)
        signal_.setGenerator(static_cast<uint32_t>(ch), generator);
    return true;
}

void DeviceCore::setLoopback(bool on, uint32_t delayFrames) {
    signal_.setLoopback(on, delayFrames);
}

bool DeviceCore::faultWaitsFor(uint32_t code) const {
    for (uint32_t i = 0; i < state_.faultCount && i < kMaxFaults; ++i) {
        const Fault& f = state_.faults[i];
        // Only active faults count, whether they target every code or this one; open faults are
        // not considered.
        if (f.remaining != 0 &&
            (f.target == Fault::Target::AllCodes || (f.target == Fault::Target::Code && f.code == code)))
            return true;
    }
    return false;
}

void DeviceCore::addRequests(DeviceState& state, uint32_t code, uint64_t count) {
    // Adds counts to the given state's table rather than this device's; zero counts and unknown
    // codes are skipped.
    if (count == 0 || mirelto::findControlCode(code) == nullptr)
        return;
    for (uint32_t i = 0; i < state.requestCountEntries; ++i) {
        if (state.requestCounts[i].code == code) {
            state.requestCounts[i].count += count;
            return;
        }
    }
    // Room for every known code is always left.
    state.requestCounts[state.requestCountEntries++] = {code, 0, count};
}

bool DeviceCore::addFault(const Fault& fault) {
    return faults_.add(fault);
}

void DeviceCore::clearFaults() {
    faults_.clear();
}

void DeviceCore::addUsbErrors(uint32_t count) {
    state_.usbErrorCount += count;
}

// Gathers the current state in the form the constructor takes: generators, loopback, reboot delay,
// meter interval, firmware and faults.
Setup DeviceCore::setup() const {
    Setup s;
    for (uint32_t ch = 0; ch < state_.model.inputs; ++ch)
        s.generators[ch] = state_.generators[ch];
    s.loopback = state_.loopback;
    s.loopbackDelay = state_.loopbackDelay;
    s.rebootDelayMs = state_.rebootDelayMs;
    s.meterIntervalMs = state_.meterIntervalMs;
    copyBytes(s.firmwareVersion, state_.firmwareVersion, kFirmwareBytes);
    s.faultCount = state_.faultCount;
    for (uint32_t i = 0; i < state_.faultCount; ++i)
        s.faults[i] = state_.faults[i];
    return s;
}

} // namespace devsim::model
