#include "asiomirelto.h"

#include "asio_status_message.h"
#include "bus_interface.h"
#include "classid.h"
#include "debugprint.h"
#include "factoryentry.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// "句柄无效！！！！" in code page 936, the ANSI code page OutputDebugStringA expects.
constexpr char kInvalidHandleText[] = "\xbe\xe4\xb1\xfa\xce\xde\xd0\xa7\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1";

constexpr char kDriverName[] = "Mirelto ASIO";
constexpr size_t kHostNameSize = 32;     // names in the host's structures and buffers
constexpr size_t kHostMessageSize = 124; // the host's error-message buffer

// Channel names of the models whose panels label their sockets (device PIDs 1
// and 2); the others get numbered names.
constexpr const char* kSharedInputNames[] = {"MIC1", "MIC2", "OTG3", "OTG4", "IN5",  "IN6",
                                             "IN7",  "IN8",  "IN9",  "IN10", "IN11", "IN12"};
constexpr const char* kOutputNames[] = {"OUT1", "OUT2", "OUT3",  "OUT4",  "OUT5",  "OUT6",  "OUT7",
                                        "OUT8", "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};
constexpr int kRv1Outputs = 12;
constexpr int kRv2Outputs = 14;
// The buffer sizes the device can run.
constexpr uint32_t kMinDeviceFrames = 32;
constexpr uint32_t kMaxDeviceFrames = 2048;
// How long a start waits for a streaming thread whose stop gave up waiting.
constexpr DWORD kOldThreadWaitMs = 2000;

// The name of a channel, or null where the model's table has none.
const char* tableChannelName(uint32_t pid, bool input, int32_t channel) {
    if (pid != mirelto::kPidRv1 && pid != mirelto::kPidRv2) {
        return nullptr;
    }
    if (input) {
        return channel < static_cast<int32_t>(std::size(kSharedInputNames)) ? kSharedInputNames[channel]
                                                                            : nullptr;
    }
    int outputs = pid == mirelto::kPidRv1 ? kRv1Outputs : kRv2Outputs;
    return channel < outputs ? kOutputNames[channel] : nullptr;
}

// Copies `text` into a host buffer of `size` bytes, always terminated.
void copyToHost(char* destination, size_t size, const char* text) {
    size_t length = strnlen(text, size - 1);
    memcpy(destination, text, length);
    destination[length] = '\0';
}

// Buffer size of the last createBuffers in this process; the mixer is told it.
std::atomic<int32_t> lastBufferSize{0};

// "无法打开MIRELTO 声卡设备\n"
constexpr char kNoDeviceText[] = "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa"
                                 "MIRELTO "
                                 "\xc9\xf9\xbf\xa8\xc9\xe8\xb1\xb8\n";

} // namespace

const FactoryEntry kDriverFactoryEntry = {"ASIOMIRELTO", &CLSID_MireltoASIO, &AsioMirelto::createInstance};

// ---------------------------------------------------------------------------
// Construction, COM

AsioMirelto::AsioMirelto(LPUNKNOWN outer, HRESULT* result) : CUnknown("ASIOMIRELTO", outer) {
    if (result != nullptr) {
        *result = S_OK;
    }
}

CUnknown* AsioMirelto::createInstance(LPUNKNOWN outer, HRESULT* result) {
    return new (std::nothrow) AsioMirelto(outer, result);
}

AsioMirelto::~AsioMirelto() {
    debugPrint("asio destructor called.\n");
    {
        Guard guard(entry);
        stopLocked(guard);
        disposeLocked(guard);
    }
    sendStatusToPanel(0, 0, true);
    panel.stopListener();
    setCallbacks(nullptr);
}

HRESULT STDMETHODCALLTYPE AsioMirelto::QueryInterface(REFIID riid, void** object) {
    return GetOwner()->QueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE AsioMirelto::AddRef() {
    return GetOwner()->AddRef();
}

ULONG STDMETHODCALLTYPE AsioMirelto::Release() {
    return GetOwner()->Release();
}

HRESULT STDMETHODCALLTYPE AsioMirelto::NonDelegatingQueryInterface(REFIID riid, void** object) {
    // Hosts ask for IASIO with the driver's class ID as the interface ID.
    if (object != nullptr && IsEqualIID(riid, CLSID_MireltoASIO)) {
        return GetInterface(static_cast<IASIO*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// ---------------------------------------------------------------------------
// Identification, sample rate, clock, options

ASIOBool AsioMirelto::init(void*) {
    debugPrint("asio init.\n");
    Guard guard(entry);
    // A host calls init again after a reset; the device behind it may be another model.
    channelsNeedQuery = true;
    if (initialised) {
        return ASIOTrue;
    }
    // Ends what an earlier host of this process left streaming on the device;
    // a stream of another live object, here or in another process, is left alone.
    stopLocked(guard);
    if (!device.reopen()) {
        debugPrint("%s", kNoDeviceText);
        return ASIOFalse;
    }
    // Latencies and time info are right from the first call.
    uint32_t deviceRate = 0;
    if (device.readSampleRate(&deviceRate) == ASE_OK && deviceRate != 0) {
        sampleRate = deviceRate;
    }
    initialised = true;
    debugPrint("Init Ok!\n");
    return ASIOTrue;
}

void AsioMirelto::getDriverName(char* name) {
    if (name != nullptr) {
        copyToHost(name, kHostNameSize, kDriverName);
    }
}

int32_t AsioMirelto::getDriverVersion() {
    return 1;
}

void AsioMirelto::getErrorMessage(char* string) {
    if (string != nullptr) {
        copyToHost(string, kHostMessageSize, errorMessage);
    }
}

ASIOError AsioMirelto::canSampleRate(ASIOSampleRate rate) {
    // Only what the device accepts: a host must not be told the device can run
    // at a rate it then refuses.
    if (!DeviceSession::acceptsRate(rate)) {
        return ASE_NoClock;
    }
    debugPrint("ASIO Can Samplerate:  %d \n", static_cast<int>(rate));
    return ASE_OK;
}

ASIOError AsioMirelto::getSampleRate(ASIOSampleRate* rate) {
    debugPrint("getSampleRate.\n");
    if (rate == nullptr) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    if (!device.reopen()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t deviceRate = 0;
    if (ASIOError error = device.readSampleRate(&deviceRate); error != ASE_OK) {
        return error;
    }
    debugPrint("Device SampleRate is %d.\n", static_cast<int>(deviceRate));
    *rate = deviceRate;
    sampleRate = deviceRate;
    return ASE_OK;
}

ASIOError AsioMirelto::setSampleRate(ASIOSampleRate rate) {
    // Nothing that cannot be a rate is converted.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > 4294967295.0) {
        return ASE_NoClock;
    }
    uint32_t whole = static_cast<uint32_t>(static_cast<int64_t>(rate));
    debugPrint("ASIO need set Samplerate:  %d \n", static_cast<int>(whole));
    if (!DeviceSession::acceptsRate(rate)) {
        debugPrint("Failed Device SampleRate is %d.\n", static_cast<int>(whole));
        return ASE_NoClock;
    }
    Guard guard(entry);
    debugPrint("Set SampleRate Handle need Closed\n");
    device.close();
    debugPrint("Set SampleRate Handle Closed\n");
    if (!device.reopen()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t current = 0;
    if (ASIOError error = device.readSampleRate(&current); error != ASE_OK) {
        return error;
    }
    debugPrint("Device Samplerate is :%d\n", static_cast<int>(current));
    if (current != whole) {
        // Another object's stream runs at the device's rate: not to be moved.
        ASIOError error = ASE_NotPresent;
        if (!underClaim("setSampleRate", [&] { error = device.writeSampleRate(whole); })) {
            return ASE_NotPresent;
        }
        if (error != ASE_OK) {
            return error;
        }
        debugPrint("Set  Samplerate Success: %d\n", static_cast<int>(whole));
    }
    sampleRate = rate;
    if (prepared && prepared->running) {
        prepared->running->stream().noteSampleRate(rate);
    } else {
        pendingTimeInfoFlags |= kSampleRateChanged;
    }
    ASIOCallbacks* host = callbacks;
    guard.unlock();
    if (host != nullptr && host->sampleRateDidChange != nullptr) {
        host->sampleRateDidChange(rate);
    }
    return ASE_OK;
}

ASIOError AsioMirelto::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    debugPrint("getClockSources.\n");
    if (clocks == nullptr || numSources == nullptr) {
        return ASE_InvalidParameter;
    }
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    memset(clocks[0].name, 0, sizeof clocks[0].name);
    copyToHost(clocks[0].name, sizeof clocks[0].name, "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioMirelto::setClockSource(int32_t reference) {
    debugPrint("setClockSource.\n");
    if (reference != 0) {
        return ASE_NotPresent;
    }
    Guard guard(entry);
    if (prepared && prepared->running) {
        prepared->running->stream().noteTimeInfoChange(kClockSourceChanged);
    } else {
        pendingTimeInfoFlags |= kClockSourceChanged;
    }
    return ASE_OK;
}

ASIOError AsioMirelto::future(int32_t selector, void*) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead: {
        Guard guard(entry);
        tcRead = selector == kAsioEnableTimeCodeRead;
        if (prepared && prepared->running) {
            prepared->running->stream().setTimeCodeRead(tcRead);
        }
        return ASE_NotPresent;
    }
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_NotPresent;
    default:
        return ASE_InvalidParameter;
    }
}

ASIOError AsioMirelto::outputReady() {
    return ASE_OK;
}

// ---------------------------------------------------------------------------
// Channels and buffers

ASIOError AsioMirelto::channelCounts(int32_t* inputs, int32_t* outputs) {
    if (!channelsNeedQuery) {
        *inputs = static_cast<int32_t>(cachedInputs);
        *outputs = static_cast<int32_t>(cachedOutputs);
        return ASE_OK;
    }
    if (!device.reopen()) {
        debugPrint("getChannels Mirelto Handle is Failed....");
        return ASE_HWMalfunction;
    }
    mirelto::ChannelCounts counts{};
    if (ASIOError error = device.readChannels(&counts); error != ASE_OK) {
        return error;
    }
    cachedInputs = counts.inputs;
    cachedOutputs = counts.outputs;
    *inputs = static_cast<int32_t>(cachedInputs);
    *outputs = static_cast<int32_t>(cachedOutputs);
    channelsNeedQuery = false;
    return ASE_OK;
}

ASIOError AsioMirelto::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    debugPrint("get Channels.\n");
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    return channelCounts(numInputChannels, numOutputChannels);
}

ASIOError AsioMirelto::getChannelInfo(ASIOChannelInfo* info) {
    debugPrint("getChannelInfo.\n");
    if (info == nullptr || info->channel < 0 || info->channel >= BufferSet::kMaxChannels) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    // Only channels the device has; their count comes from the device once.
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (ASIOError error = channelCounts(&inputs, &outputs); error != ASE_OK) {
        return error;
    }
    const bool input = info->isInput != ASIOFalse;
    if (info->channel >= (input ? inputs : outputs)) {
        return ASE_InvalidParameter;
    }
    info->type = ASIOSTInt32LSB;
    if (!device.reopen()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t pid = 0;
    if (ASIOError error = device.readPid(&pid); error != ASE_OK) {
        return error;
    }
    debugPrint("Mirelto Device PID is: %d\n", static_cast<int>(pid));

    info->isActive = prepared && prepared->buffers.isActive(info->channel, input) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    memset(info->name, 0, sizeof info->name);
    // Channels beyond a model's table get the numbered names of the other models.
    const char* name = tableChannelName(pid, input, info->channel);
    if (name != nullptr) {
        copyToHost(info->name, sizeof info->name, name);
    } else {
        snprintf(info->name, sizeof info->name, input ? "IN %d" : "OUT %d",
                 static_cast<int>(info->channel + 1));
    }
    return ASE_OK;
}

ASIOError AsioMirelto::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                     int32_t* granularity) {
    debugPrint("getBufferSize.\n");
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    if (!device.reopen()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t frames = 0;
    if (ASIOError error = device.readBufferSize(&frames); error != ASE_OK) {
        return error;
    }
    // A size the device cannot run is a fault of the device, not a choice for the host.
    if (frames < kMinDeviceFrames || frames > kMaxDeviceFrames) {
        debugPrint("Device buffer size %d is out of range.\n", static_cast<int>(frames));
        return ASE_HWMalfunction;
    }
    // The device lays out and signals halves of its own size, which the mixer
    // chooses: that is the one size a host can have.
    *minSize = *maxSize = *preferredSize = static_cast<int32_t>(frames);
    *granularity = 0;
    return ASE_OK;
}

ASIOError AsioMirelto::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    debugPrint("getLatencies.\n");
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    // Half a buffer plus 2 ms of frames in, plus 3 ms out.
    const int32_t half = blockFrames / 2;
    const double rate = sampleRate;
    *inputLatency = static_cast<int32_t>(rate * 2 / 1000 + half);
    *outputLatency = static_cast<int32_t>(half + rate * 3 / 1000);
    return ASE_OK;
}

ASIOError AsioMirelto::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                     ASIOCallbacks* hostCallbacks) {
    if (hostCallbacks == nullptr || bufferInfos == nullptr || numChannels <= 0 || bufferSize <= 0) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    settleDeviceEnd(guard);
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (ASIOError error = channelCounts(&inputs, &outputs); error != ASE_OK) {
        return error;
    }
    if (!device.reopen()) {
        debugPrint("%s", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t deviceFrames = 0;
    if (ASIOError error = device.readBufferSize(&deviceFrames); error != ASE_OK) {
        return error;
    }
    if (static_cast<uint32_t>(bufferSize) != deviceFrames) {
        return ASE_InvalidMode;
    }
    mirelto::SharedMemoryInfo areas{};
    if (ASIOError error = device.readSharedMemory(&areas); error != ASE_OK) {
        return error;
    }
    if (areas.inputArea == 0 || areas.outputArea == 0) {
        debugPrint("dataInShareMemPointer in NULL!!!\n");
        return ASE_HWMalfunction;
    }
    // The sample areas are the device's, shared with every process: nothing
    // is written there before the device's stream is ours.
    std::shared_ptr<StreamClaim> claim = prepared ? prepared->claim : nullptr;
    if (!claim) {
        StreamClaim::Outcome outcome = StreamClaim::Outcome::Failed;
        claim = StreamClaim::take(device.path(), &outcome);
        if (outcome == StreamClaim::Outcome::Refused) {
            debugPrint("Another driver object streams on this device: no buffers.\n");
            return ASE_NotPresent;
        }
        if (!claim) {
            debugPrint("Failed to claim the device's stream: %d\n", static_cast<int>(GetLastError()));
            return ASE_HWMalfunction;
        }
    }
    std::optional<BufferSet> created;
    if (ASIOError error =
            BufferSet::create(areas, bufferInfos, numChannels, bufferSize, inputs, outputs, &created);
        error != ASE_OK) {
        return error;
    }
    // Asked with the lock let go: the answer is the host's code.
    guard.unlock();
    const bool timeInfoMode = hostCallbacks->asioMessage != nullptr &&
                              hostCallbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    guard.lock();
    // New buffers for a stream that runs: that stream ends first.
    windDown(guard, false);
    blockFrames = bufferSize;
    lastBufferSize = bufferSize;
    setCallbacks(hostCallbacks);
    prepared.emplace(std::move(claim), std::move(*created), timeInfoMode);
    pendingTimeInfoFlags = 0;
    return ASE_OK;
}

ASIOError AsioMirelto::disposeBuffers() {
    Guard guard(entry);
    disposeLocked(guard);
    return ASE_OK;
}

void AsioMirelto::disposeLocked(Guard& guard) {
    debugPrint("disposeBuffers.\n");
    settleDeviceEnd(guard);
    // No buffer switch may follow into buffers the host has let go.
    windDown(guard, false);
}

void AsioMirelto::setCallbacks(ASIOCallbacks* hostCallbacks) {
    callbacks = hostCallbacks;
    panel.setCallbacks(hostCallbacks);
}

AsioMirelto::Prepared::Prepared(std::shared_ptr<StreamClaim> claim, BufferSet buffers, bool timeInfoMode)
    : claim(std::move(claim)), buffers(std::move(buffers)), timeInfoMode(timeInfoMode) {}

AsioMirelto::Prepared::~Prepared() {
    running.reset();
    buffers.release();
}

void AsioMirelto::windDown(Guard& guard, bool keepBuffers) {
    if (prepared && prepared->running) {
        std::unique_ptr<Running> ending = std::move(prepared->running);
        guard.unlock();
        ending.reset();
        guard.lock();
    }
    if (!keepBuffers) {
        prepared.reset();
    }
}

void AsioMirelto::settleDeviceEnd(Guard& guard) {
    if (!prepared || !prepared->running || !prepared->running->stream().endedByDevice()) {
        return;
    }
    // The host was asked for a reset; until it creates buffers again start
    // answers ASE_NotPresent.
    windDown(guard, false);
    setCallbacks(nullptr);
}

template <typename Change> bool AsioMirelto::underClaim(const char* what, Change change) {
    if (prepared) {
        change();
        return true;
    }
    StreamClaim::Outcome outcome = StreamClaim::Outcome::Failed;
    std::shared_ptr<StreamClaim> moment = StreamClaim::take(device.path(), &outcome);
    if (!moment) {
        if (outcome == StreamClaim::Outcome::Refused) {
            debugPrint("Another driver object streams on this device: no %s.\n", what);
        } else {
            debugPrint("Failed to claim the device's stream: %d\n", static_cast<int>(GetLastError()));
        }
        return false;
    }
    change();
    return true;
}

// ---------------------------------------------------------------------------
// Start, stop, streaming

AsioMirelto::Running::Running(AsioStream::Owner stream, std::shared_ptr<StreamClaim> claim)
    : streamOwner(std::move(stream)), claim(std::move(claim)) {}

ASIOError AsioMirelto::Running::begin() {
    if (!device.reopen()) {
        return ASE_HWMalfunction;
    }
    if (ASIOError error = device.setEvents(streamOwner->deviceEvents()); error != ASE_OK) {
        return error;
    }
    Sleep(10);
    return streamOwner->launch() ? device.startStreaming() : ASE_HWMalfunction;
}

AsioMirelto::Running::~Running() {
    // From inside a callback on the streaming thread this returns at once; the
    // stream ends when the callback has returned.
    streamOwner.reset();
    if (!device.reopen()) {
        debugPrint("Mirelto Handle is NULL\n");
    } else {
        device.stopStreaming();
    }
    device.close();
}

ASIOError AsioMirelto::start() {
    debugPrint("asio start.\n");
    restartListener();
    PanelLink::Send sent = sendStatusToPanel(1, 0, false);
    if (sent == PanelLink::Send::WriteFailed || sent == PanelLink::Send::CloseFailed) {
        return ASE_InvalidParameter;
    }
    Guard guard(entry);
    settleDeviceEnd(guard);
    if (callbacks == nullptr) {
        return ASE_NotPresent;
    }
    if (!prepared) {
        return ASE_InvalidMode;
    }
    // A start while streaming keeps the stream: a restart would be heard.
    if (prepared->running) {
        return ASE_OK;
    }
    // The buffers were laid out for the size the device had then; the mixer
    // may have changed it since.
    if (!device.reopen()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t deviceFrames = 0;
    if (ASIOError error = device.readBufferSize(&deviceFrames); error != ASE_OK) {
        return error;
    }
    if (deviceFrames != static_cast<uint32_t>(prepared->buffers.frames())) {
        debugPrint("The device's buffer size is %d, the buffers' %d: asking the host for a reset.\n",
                   static_cast<int>(deviceFrames), static_cast<int>(prepared->buffers.frames()));
        ASIOCallbacks* host = callbacks;
        guard.unlock();
        // Last: a host may rebuild from inside the request.
        if (host->asioMessage != nullptr) {
            host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
        return ASE_InvalidMode;
    }
    // Never two threads in the host's callbacks: one whose stop gave up
    // waiting (a callback that blocks) must have left first. Waited for
    // without the lock, which that callback may be asking for.
    if (AsioStream::onStreamingThread()) {
        debugPrint("The last stream's thread is still in the host's callback.\n");
        return ASE_NotPresent;
    }
    guard.unlock();
    const bool threadGone = AsioStream::waitForNoThread(kOldThreadWaitMs);
    guard.lock();
    if (!threadGone) {
        debugPrint("The last stream's thread is still in the host's callback.\n");
        return ASE_NotPresent;
    }
    // What changed meanwhile (a callback of that thread) decides.
    if (callbacks == nullptr || !prepared) {
        return callbacks == nullptr ? ASE_NotPresent : ASE_InvalidMode;
    }
    if (prepared->running) {
        return ASE_OK;
    }
    timeline->reset();
    AsioStream::Owner stream =
        AsioStream::create(StreamSetup{callbacks, prepared->timeInfoMode, prepared->buffers.frames(),
                                       sampleRate, tcRead, pendingTimeInfoFlags, timeline});
    pendingTimeInfoFlags = 0;
    if (!stream) {
        return ASE_HWMalfunction; // no event: nothing reached the device yet
    }
    prepared->running = std::make_unique<Running>(std::move(stream), prepared->claim);
    // Whatever fails from here is undone before start answers.
    if (ASIOError result = prepared->running->begin(); result != ASE_OK) {
        windDown(guard, true);
        device.close();
        return result;
    }
    debugPrint("Start In..............!!!\n");
    return ASE_OK;
}

ASIOError AsioMirelto::stop() {
    Guard guard(entry);
    stopLocked(guard);
    return ASE_OK;
}

void AsioMirelto::stopLocked(Guard& guard) {
    debugPrint("asio stop.\n");
    if (prepared && prepared->running) {
        if (prepared->running->stream().endedByDevice()) {
            settleDeviceEnd(guard);
        } else {
            windDown(guard, true);
        }
        device.close();
        return;
    }
    debugPrint("Timer Off ASIOThreadHandle is NULL!\n");
    if (!device.reopen()) {
        debugPrint("Mirelto Handle is NULL\n");
    } else {
        // Whatever an earlier host left on the device ends; another object's stream does not.
        underClaim("stop", [this] { device.stopStreaming(); });
    }
    device.close();
}

ASIOError AsioMirelto::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    timeline->read(sPos, tStamp);
    return ASE_OK;
}

// ---------------------------------------------------------------------------
// Panel link

PanelLink::Send AsioMirelto::sendStatusToPanel(uint32_t driverActive, uint32_t openPanel,
                                               bool announceConnection) {
    mirelto::AsioStatusMessage message{};
    message.tag = mirelto::kAsioStatusTag;
    message.bufferSize = static_cast<uint32_t>(lastBufferSize.load());
    message.sampleRate = static_cast<uint32_t>(static_cast<int64_t>(sampleRate));
    message.driverActive = driverActive;
    message.openPanel = openPanel;
    return PanelLink::sendStatus(message, announceConnection);
}

void AsioMirelto::restartListener() {
    panel.stopListener();
    panel.startListener();
}

ASIOError AsioMirelto::controlPanel() {
    debugPrint("controlPanel.\n");
    PanelLink::Send sent = sendStatusToPanel(1, 1, true);
    if (sent == PanelLink::Send::NotOpened) {
        debugPrint("Failed to connect to the pipe.\n");
        return ASE_InvalidParameter;
    }
    if (sent != PanelLink::Send::Sent) {
        return ASE_InvalidParameter;
    }
    restartListener();
    return ASE_OK;
}
