#include "daemon/device.h"

#include "control_codes.h"
#include "device_records.h"
#include "wire/wire_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <iterator>
#include <optional>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace devsim {

using namespace devsim::wire;

namespace {

constexpr size_t kLastPackets = 16;
// Further behind than this many periods, the clock gives up catching up and
// resumes at the present period (the ticks in between are counted as late).
constexpr uint64_t kMaxCatchUp = 8;

bool supportedRate(uint32_t rate) {
    for (uint32_t r : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        if (r == rate)
            return true;
    }
    return false;
}

bool supportedBufferSize(uint32_t frames) {
    return frames >= Device::kMinBufferSize && frames <= Device::kMaxBufferSize &&
           frames % Device::kBufferGranularity == 0;
}

bool supportedLatency(uint32_t frames) {
    return frames == 8 || frames == 16 || frames == 24 || frames == 32;
}

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void sleepUntil(int64_t ns) {
    timespec ts{};
    ts.tv_sec = ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool eventPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void signalEvent(int fd) {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
}

bool isEventFd(int fd) {
    char link[64];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof(link) - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    return std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

uint32_t readU32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> u32Reply(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Device::Reply failure(uint32_t error) {
    Device::Reply r;
    r.error = error;
    return r;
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

std::optional<std::vector<uint8_t>> fromHex(const std::string& text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

} // namespace

std::string Device::toHex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof(b), "%02x", v);
        s += b;
    }
    return s;
}

SimulationSetup Device::defaultSetup(const DeviceModel& model) {
    SimulationSetup setup;
    setup.generators.resize(model.inputs);
    // Microphone inputs carry a tone at -18 dBFS, the phone input one at -24 dBFS.
    for (uint32_t ch = 0; ch < model.inputs && ch < 4; ++ch) {
        Generator& g = setup.generators[ch];
        g.signal = Generator::Signal::Sine;
        g.frequency = ch < 2 ? 1000.0 : 440.0;
        g.levelDb = ch < 2 ? -18.0 : -24.0;
    }
    return setup;
}

Device::Device(Identity identity, SimulationSetup setup, uint64_t daemonId, bool realtime,
               std::string streamClockPath)
    : identity_(std::move(identity)), daemonId_(daemonId), realtime_(realtime), pid_(identity_.pid),
      firmwareVersion_(setup.firmwareVersion), rebootDelayMs_(setup.rebootDelayMs),
      mics_(identity_.model.micChannels), outVolume_(identity_.model.outputs, 100),
      signal_(identity_.model.inputs, identity_.model.outputs, kDefaultSampleRate),
      streamClock_(std::move(streamClockPath)) {
    for (uint32_t ch = 0; ch < identity_.model.inputs && ch < setup.generators.size(); ++ch) {
        signal_.setGenerator(ch, setup.generators[ch]);
    }
    signal_.setLoopback(setup.loopback, setup.loopbackDelay);
    signal_.setMeterIntervalMs(setup.meterIntervalMs);
    for (const Fault& f : setup.faults)
        faults_.add(f);
    // Power-on routing: host playback k to output k at unity.
    mirelto::MixTable table{};
    for (uint32_t k = 0; k < identity_.model.outputs && k < 32; ++k)
        table.route[mirelto::kMixRowFromPlayback + k][k] = 1.0;
    for (auto& row : table.tail)
        std::fill(std::begin(row), std::end(row), 1.0);
    signal_.setMixTable(table);
    applyMicSettings();
    clock_ = std::thread([this] { clockLoop(); });
}

Device::~Device() {
    detach();
}

bool Device::present() const {
    Lock lock(mutex_);
    return present_;
}

void Device::detach() {
    {
        Lock lock(mutex_);
        if (present_) {
            present_ = false;
            if (streaming_ && events_[2] >= 0) {
                signalEvent(events_[2]);
                ++hardwareStops_;
            }
            streaming_ = false;
            closeEvents();
            owner_ = 0;
        }
        quit_ = true;
        wake_.notify_all();
    }
    if (clock_.joinable())
        clock_.join();
}

void Device::removeStreamClock() {
    Lock lock(mutex_);
    streamClock_.remove();
}

Device::Reply Device::control(uint64_t token, uint32_t code, const uint8_t* in, size_t inSize,
                              uint32_t outSize, std::vector<int> fds) {
    Reply reply;
    {
        Lock lock(mutex_);
        reply = dispatch(Request{token, code, in, inSize, fds}, outSize);
    }
    for (int fd : fds)
        ::close(fd);
    return reply;
}

Device::Reply Device::dispatch(const Request& request, uint32_t outSize) {
    const uint32_t code = request.code;
    countRequest(code);
    if (!present_)
        return failure(kErrorDeviceNotConnected);
    const mirelto::ControlCode* shape = mirelto::findControlCode(code);
    const CodeHandler handler = handlerFor(code);
    if (shape == nullptr || handler == nullptr)
        return failure(kErrorInvalidFunction);

    const FaultTable::Effect fault = faults_.takeForCode(code);
    if (fault.fail || fault.zeroLength) {
        Reply r = failure(fault.fail ? fault.error : kErrorSuccess);
        r.delayMs = fault.delayMs;
        return r;
    }
    const bool inOk =
        request.inSize == shape->requestSize || (code == IOCTL_ASIO_SET_EVENTS && request.inSize == 0);
    Reply r = !inOk                        ? failure(kErrorInvalidParameter)
              : outSize < shape->replySize ? failure(kErrorInsufficientBuffer)
                                           : (this->*handler)(request);
    r.delayMs = fault.delayMs;
    return r;
}

Device::CodeHandler Device::handlerFor(uint32_t code) {
    static constexpr std::pair<uint32_t, CodeHandler> kHandlers[] = {
        {IOCTL_ASIO_START, &Device::startStream},
        {IOCTL_ASIO_STOP, &Device::stopStream},
        {IOCTL_ASIO_SET_EVENTS, &Device::setEvents},
        {IOCTL_ASIO_GET_BUFFER_SIZE, &Device::getBufferSize},
        {IOCTL_ASIO_GET_CHANNELS, &Device::getChannels},
        {IOCTL_ASIO_SET_SAMPLE_RATE, &Device::setSampleRate},
        {IOCTL_ASIO_GET_SAMPLE_RATE, &Device::getSampleRate},
        {IOCTL_ASIO_GET_SHARED_MEMORY, &Device::getSharedMemory},
        {IOCTL_GET_DEVICE_PID, &Device::getPid},
        {IOCTL_MIXER_WRITE_MIX_TABLE, &Device::writeMixTable},
        {IOCTL_MIXER_SET_BUFFER_SIZE, &Device::setBufferSize},
        {IOCTL_MIXER_GET_BUFFER_SIZE, &Device::getBufferSize},
        {IOCTL_MIXER_GET_USB_LATENCY, &Device::getUsbLatency},
        {IOCTL_MIXER_SET_USB_LATENCY, &Device::setUsbLatency},
        {IOCTL_MIXER_READ_METERS, &Device::readMeters},
        {IOCTL_MIXER_STOP_AUDIO, &Device::stopAudio},
        {IOCTL_MIXER_START_AUDIO, &Device::startAudio},
        {IOCTL_MIXER_ENABLE_USB_SLOW_MODE, &Device::setSlowMode},
        {IOCTL_MIXER_DISABLE_USB_SLOW_MODE, &Device::setSlowMode},
        {IOCTL_MIXER_SEND_COMMAND, &Device::command},
        {IOCTL_MIXER_QUERY_COMMAND, &Device::query},
        {IOCTL_MIXER_GET_STATUS, &Device::getStatus},
    };
    static_assert(std::size(kHandlers) == std::size(mirelto::kControlCodes), "a handler for every code");
    for (const auto& [c, handler] : kHandlers) {
        if (c == code)
            return handler;
    }
    return nullptr;
}

Device::Reply Device::startStream(const Request& request) {
    if (ownedByOther(request.token))
        return failure(kErrorBusy);
    owner_ = request.token;
    if (!streaming_) {
        streaming_ = true;
        resetStreamCounters();
        changeTiming();
    }
    return {};
}

Device::Reply Device::stopStream(const Request& request) {
    if (ownedByOther(request.token))
        return failure(kErrorBusy);
    if (streaming_) {
        streaming_ = false;
        changeTiming();
    }
    dropOwnerIfIdle();
    return {};
}

Device::Reply Device::setEvents(const Request& request) {
    if (ownedByOther(request.token))
        return failure(kErrorBusy);
    Reply ok;
    ok.payload = {0};
    if (request.inSize == 0) {
        closeEvents();
        dropOwnerIfIdle();
        return ok;
    }
    std::vector<int>& fds = request.fds;
    if (fds.size() != 3 || !std::all_of(fds.begin(), fds.end(), isEventFd))
        return failure(kErrorInvalidHandle);
    closeEvents();
    std::copy(fds.begin(), fds.end(), events_.begin());
    fds.clear();
    owner_ = request.token;
    return ok;
}

Device::Reply Device::getBufferSize(const Request&) {
    Reply ok;
    ok.payload = u32Reply(bufferSize_);
    return ok;
}

Device::Reply Device::getChannels(const Request&) {
    Reply ok;
    ok.payload = u32Reply(identity_.model.inputs);
    for (uint8_t b : u32Reply(identity_.model.outputs))
        ok.payload.push_back(b);
    return ok;
}

Device::Reply Device::setSampleRate(const Request& request) {
    const uint32_t rate = readU32(request.in);
    if (!supportedRate(rate))
        return failure(kErrorInvalidParameter);
    if (rate != sampleRate_) {
        sampleRate_ = rate;
        signal_.setSampleRate(rate);
        changeTiming();
    }
    return {};
}

Device::Reply Device::getSampleRate(const Request&) {
    Reply ok;
    ok.payload = u32Reply(sampleRate_);
    return ok;
}

Device::Reply Device::getSharedMemory(const Request&) {
    if (!areas_.valid())
        return failure(kErrorGenFailure);
    SharedAreaReply info{SampleAreas::kAreaBytes, daemonId_, identity_.id};
    Reply ok;
    ok.payload.resize(sizeof(info));
    std::memcpy(ok.payload.data(), &info, sizeof(info));
    ok.fds = {areas_.inputFd(), areas_.outputFd()};
    return ok;
}

Device::Reply Device::getPid(const Request&) {
    Reply ok;
    ok.payload = u32Reply(pid_);
    return ok;
}

Device::Reply Device::writeMixTable(const Request& request) {
    for (size_t at = 0; at < sizeof(mirelto::MixTable); at += sizeof(double)) {
        double gain;
        std::memcpy(&gain, request.in + at, sizeof(gain));
        if (!std::isfinite(gain))
            return failure(kErrorInvalidParameter);
    }
    auto table = std::make_unique<mirelto::MixTable>();
    std::memcpy(table.get(), request.in, sizeof(*table));
    signal_.setMixTable(*table);
    ++mixTableWrites_;
    return {};
}

Device::Reply Device::setBufferSize(const Request& request) {
    const uint32_t frames = readU32(request.in);
    if (!supportedBufferSize(frames))
        return failure(kErrorInvalidParameter);
    if (audioStarted_)
        return failure(kErrorBusy);
    bufferSize_ = frames;
    changeTiming();
    return {};
}

Device::Reply Device::getUsbLatency(const Request&) {
    Reply ok;
    ok.payload = u32Reply(usbLatency_);
    return ok;
}

Device::Reply Device::setUsbLatency(const Request& request) {
    const uint32_t frames = readU32(request.in);
    if (!supportedLatency(frames))
        return failure(kErrorInvalidParameter);
    if (audioStarted_)
        return failure(kErrorBusy);
    usbLatency_ = frames;
    return {};
}

Device::Reply Device::readMeters(const Request&) {
    const mirelto::MeterRecord record = signal_.meterRecord();
    Reply ok;
    ok.payload.resize(sizeof(record));
    std::memcpy(ok.payload.data(), &record, sizeof(record));
    return ok;
}

Device::Reply Device::stopAudio(const Request&) {
    if (audioStarted_) {
        audioStarted_ = false;
        signal_.silenceMeters();
        changeTiming();
    }
    return {};
}

Device::Reply Device::startAudio(const Request&) {
    if (!audioStarted_) {
        audioStarted_ = true;
        changeTiming();
    }
    return {};
}

Device::Reply Device::setSlowMode(const Request& request) {
    if (audioStarted_)
        return failure(kErrorBusy);
    slowMode_ = request.code == IOCTL_MIXER_ENABLE_USB_SLOW_MODE;
    return {};
}

Device::Reply Device::getStatus(const Request&) {
    const uint16_t word = (audioStarted_ ? 1 : 0) | (streaming_ ? 2 : 0) | (slowMode_ ? 4 : 0);
    Reply ok;
    ok.payload = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                  static_cast<uint8_t>(usbLatency_)};
    for (uint8_t b : u32Reply(usbErrorCount_))
        ok.payload.push_back(b);
    return ok;
}

Device::Reply Device::command(const Request& request) {
    const uint8_t* p = request.in;
    ++commandCount_;
    lastCommands_.emplace_back(p, p + mirelto::kCommandPacketSize);
    if (lastCommands_.size() > kLastPackets)
        lastCommands_.pop_front();
    if (p[0] != 0x01 || p[2] != 0x00)
        return failure(kErrorInvalidParameter);
    const uint8_t op = p[1];
    const uint8_t mode = p[3];
    const uint32_t channel = p[4];
    const uint16_t value = static_cast<uint16_t>(p[5] | p[6] << 8);
    const DeviceModel& model = identity_.model;
    const bool micChannel = channel >= 1 && channel <= model.micChannels;
    Reply ok;
    switch (op) {
    case mirelto::kOpOutVolume:
        if (mode != 0x02 || channel < 1 || channel > model.outputs)
            return failure(kErrorInvalidParameter);
        outVolume_[channel - 1] = value;
        signal_.setOutputVolume(channel - 1, std::min<uint16_t>(value, 100) / 100.0);
        return ok;
    case mirelto::kOpMicVolume:
        if (mode != 0x02 || !micChannel)
            return failure(kErrorInvalidParameter);
        mics_[channel - 1].gainDb = std::clamp(value / 2.0, 0.0, model.maxMicGainDb);
        applyMicSettings();
        return ok;
    case mirelto::kOpMic20dB:
    case mirelto::kOpMic48V:
    case mirelto::kOpMicInstrument:
        if (mode > 1 || !micChannel)
            return failure(kErrorInvalidParameter);
        (op == mirelto::kOpMic20dB  ? mics_[channel - 1].pad
         : op == mirelto::kOpMic48V ? mics_[channel - 1].phantom
                                    : mics_[channel - 1].instrument) = mode == 1;
        applyMicSettings();
        return ok;
    case mirelto::kOpUpgradeFirmware:
        ok.leaveBus = true;
        ok.leaveCommand.assign(p, p + mirelto::kCommandPacketSize);
        return ok;
    default:
        return failure(kErrorInvalidParameter);
    }
}

Device::Reply Device::query(const Request& request) {
    const uint8_t* p = request.in;
    ++queryCount_;
    lastQueries_.emplace_back(p, p + mirelto::kCommandPacketSize);
    if (lastQueries_.size() > kLastPackets)
        lastQueries_.pop_front();
    if (p[0] != 0x01 || p[1] != mirelto::kOpFirmwareVersion)
        return failure(kErrorInvalidParameter);
    Reply ok;
    ok.payload.assign(mirelto::kQueryResponseSize, 0);
    std::memcpy(ok.payload.data(), firmwareVersion_.data(),
                std::min(firmwareVersion_.size(), mirelto::kFirmwareVersionLength));
    return ok;
}

void Device::countRequest(uint32_t code) {
    // Known codes and the first few unknown ones by code, further unknown codes
    // together: a caller trying every code must not grow the state without bound.
    if (const auto it = requestCounts_.find(code); it != requestCounts_.end()) {
        ++it->second;
    } else if (mirelto::findControlCode(code) != nullptr) {
        requestCounts_.emplace(code, 1);
    } else if (unknownCodesCounted_ < kMaxUnknownCodesCounted) {
        requestCounts_.emplace(code, 1);
        ++unknownCodesCounted_;
    } else {
        ++otherRequests_;
    }
}

void Device::applyMicSettings() {
    const DeviceModel& model = identity_.model;
    for (uint32_t c = 0; c < mics_.size(); ++c) {
        const Mic& m = mics_[c];
        const double db = m.gainDb + (m.pad ? kPadDb : 0.0) + (m.instrument ? kInstrumentDb : 0.0);
        if (model.stereoMic) {
            for (uint32_t ch = 0; ch < 2 && ch < model.inputs; ++ch)
                signal_.setInputGainDb(ch, db);
        } else if (c < model.inputs) {
            signal_.setInputGainDb(c, db);
        }
    }
}

void Device::closeEvents() {
    for (int& fd : events_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void Device::dropOwnerIfIdle() {
    if (!streaming_ && events_[0] < 0)
        owner_ = 0;
}

void Device::changeTiming() {
    ++timingEpoch_;
    wake_.notify_all();
}

void Device::resetStreamCounters() {
    halvesSignalled_ = 0;
    halvesMissed_ = 0;
    ticks_ = 0;
    ticksLate_ = 0;
    latency_.clear();
}

FaultTable::Effect Device::takeOpenFault() {
    Lock lock(mutex_);
    return faults_.takeForOpen();
}

void Device::handleOpened() {
    Lock lock(mutex_);
    ++openHandles_;
}

void Device::handleClosed() {
    Lock lock(mutex_);
    --openHandles_;
}

void Device::releaseOwner(uint64_t token) {
    Lock lock(mutex_);
    if (owner_ != token)
        return;
    if (streaming_) {
        streaming_ = false;
        changeTiming();
    }
    closeEvents();
    owner_ = 0;
}

void Device::clockLoop() {
    if (realtime_) {
        sched_param param{};
        param.sched_priority = 70;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // an ordinary thread where not permitted
    }
    Lock lock(mutex_);
    while (!quit_) {
        if (!audioStarted_) {
            wake_.wait(lock, [this] { return quit_ || audioStarted_; });
            continue;
        }
        const uint64_t epoch = timingEpoch_;
        const bool stream = streaming_;
        const uint32_t rate = sampleRate_;
        // Without a stream the engine still runs (meters, monitoring) in 10 ms blocks.
        const uint32_t frames = stream ? bufferSize_ : std::max<uint32_t>(rate / 100, 1);
        signal_.restartStream();
        if (stream)
            streamClock_.beginStream(); // the ticks start again at 0
        const int64_t start = monotonicNs();
        const auto deadline = [&](uint64_t n) {
            return start +
                   static_cast<int64_t>(static_cast<unsigned __int128>(n + 1) * frames * 1000000000u / rate);
        };
        for (uint64_t n = 0;; ++n) {
            int64_t due = deadline(n);
            lock.unlock();
            sleepUntil(due);
            lock.lock();
            if (quit_ || !audioStarted_ || timingEpoch_ != epoch)
                break;
            const int64_t now = monotonicNs();
            if (now >= deadline(n + 1)) {
                // Late by more than a period: counted, never hidden.
                const uint64_t current = static_cast<uint64_t>(static_cast<unsigned __int128>(now - start) *
                                                               rate / (uint64_t{frames} * 1000000000u)) -
                                         1;
                const uint64_t behind = current - n;
                if (stream)
                    ticksLate_ += behind > kMaxCatchUp ? behind : 1;
                if (behind > kMaxCatchUp) {
                    n = current;
                    due = deadline(n);
                }
            }
            if (stream) {
                streamTick(n, due);
            } else {
                signal_.process(frames, nullptr, nullptr);
            }
        }
    }
}

void Device::streamTick(uint64_t tick, int64_t deadlineNs) {
    const uint32_t half = static_cast<uint32_t>(tick & 1);
    const uint32_t previous = half ^ 1;
    const uint32_t frames = bufferSize_;
    const bool events = events_[0] >= 0 && events_[1] >= 0;
    if (events && tick > 0 && eventPending(events_[previous]))
        ++halvesMissed_;

    std::array<const int32_t*, SampleAreas::kChannels> playback{};
    std::array<int32_t*, SampleAreas::kChannels> capture{};
    for (uint32_t k = 0; k < identity_.model.outputs; ++k)
        playback[k] = areas_.outputHalf(k, previous, frames);
    for (uint32_t ch = 0; ch < identity_.model.inputs; ++ch)
        capture[ch] = areas_.inputHalf(ch, half, frames);
    if (areas_.valid()) {
        // The input half the host is about to read is filled, the output half it
        // filled during the last period is taken, then the half is announced.
        signal_.process(frames, tick > 0 ? playback.data() : nullptr, capture.data());
    }
    ++ticks_;
    if (events) {
        const int64_t signalNs = monotonicNs();
        streamClock_.recordSignal(signalNs, tick);
        signalEvent(events_[half]);
        ++halvesSignalled_;
        latency_.add(signalNs - deadlineNs);
    }
}

bool Device::setValue(const std::string& name, const std::string& value, std::string* why) {
    Lock lock(mutex_);
    bool handled = false;
    std::string reason = setTextSetting(name, value, &handled);
    if (!handled) {
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
        const bool numeric = !value.empty() && end != nullptr && *end == '\0';
        reason = !numeric || number > 0xffffffffull ? name + " takes a number"
                                                    : setNumberSetting(name, static_cast<uint32_t>(number));
    }
    if (reason.empty())
        return true;
    if (why)
        *why = reason;
    return false;
}

std::string Device::setTextSetting(const std::string& name, const std::string& value, bool* handled) {
    *handled = true;
    const auto onOff = [&](bool* target) -> std::string {
        if (value != "on" && value != "off")
            return name + " takes on or off";
        *target = value == "on";
        return {};
    };
    if (name == "firmware") {
        if (value.size() != mirelto::kFirmwareVersionLength)
            return "a firmware version has 10 characters";
        firmwareVersion_ = value;
        return {};
    }
    if (name == "firmware-hex") {
        // Hex carries what text cannot: zero bytes and bytes above 0x7f.
        const auto bytes = fromHex(value);
        if (!bytes || bytes->size() != mirelto::kFirmwareVersionLength)
            return "firmware-hex takes exactly 20 hex digits (10 bytes)";
        firmwareVersion_.assign(bytes->begin(), bytes->end());
        return {};
    }
    if (name == "slow-mode")
        return onOff(&slowMode_);
    if (name == "audio") {
        bool on = audioStarted_;
        if (std::string reason = onOff(&on); !reason.empty())
            return reason;
        if (on != audioStarted_) {
            audioStarted_ = on;
            if (!on)
                signal_.silenceMeters();
            changeTiming();
        }
        return {};
    }
    *handled = false;
    return {};
}

std::string Device::setNumberSetting(const std::string& name, uint32_t v) {
    if (name == "buffer-size" || name == "sample-rate") {
        if (streaming_)
            return "a host is streaming";
        if (name == "buffer-size") {
            if (!supportedBufferSize(v))
                return "buffer sizes are 32..2048 in steps of 16";
            bufferSize_ = v;
        } else {
            if (!supportedRate(v))
                return "unsupported sample rate";
            sampleRate_ = v;
            signal_.setSampleRate(v);
        }
        changeTiming();
        return {};
    }
    if (name == "usb-latency") {
        if (!supportedLatency(v))
            return "USB latency is 8, 16, 24 or 32";
        usbLatency_ = v;
        return {};
    }
    uint32_t* const plain = name == "pid"            ? &pid_
                            : name == "reboot-delay" ? &rebootDelayMs_
                            : name == "usb-errors"   ? &usbErrorCount_
                                                     : nullptr;
    if (plain != nullptr) {
        *plain = v;
        return {};
    }
    if (name == "meter-interval") {
        signal_.setMeterIntervalMs(v);
        return {};
    }
    return "unknown setting " + name;
}

bool Device::setGenerator(int channel, const Generator& generator, std::string* why) {
    Lock lock(mutex_);
    const int inputs = static_cast<int>(identity_.model.inputs);
    if (channel >= inputs) {
        if (why)
            *why = "the device has " + std::to_string(inputs) + " inputs";
        return false;
    }
    for (int ch = channel < 0 ? 0 : channel; ch < (channel < 0 ? inputs : channel + 1); ++ch) {
        signal_.setGenerator(static_cast<uint32_t>(ch), generator);
    }
    return true;
}

void Device::setLoopback(bool on, uint32_t delayFrames) {
    Lock lock(mutex_);
    signal_.setLoopback(on, delayFrames);
}

void Device::addFault(const Fault& fault) {
    Lock lock(mutex_);
    faults_.add(fault);
}

void Device::clearFaults() {
    Lock lock(mutex_);
    faults_.clear();
}

void Device::addUsbErrors(uint32_t count) {
    Lock lock(mutex_);
    usbErrorCount_ += count;
}

SimulationSetup Device::setup() const {
    Lock lock(mutex_);
    SimulationSetup s;
    for (uint32_t ch = 0; ch < identity_.model.inputs; ++ch)
        s.generators.push_back(signal_.generator(ch));
    s.loopback = signal_.loopback();
    s.loopbackDelay = signal_.loopbackDelay();
    s.rebootDelayMs = rebootDelayMs_;
    s.meterIntervalMs = signal_.meterIntervalMs();
    s.firmwareVersion = firmwareVersion_;
    s.faults = faults_.faults();
    return s;
}

} // namespace devsim
