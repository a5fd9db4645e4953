#include "asiomirelto.h"

#include "asio_status_message.h"
#include "bus_interface.h"
#include "busdevice.h"
#include "classid.h"
#include "currentusersecurity.h"
#include "debugprint.h"
#include "factoryentry.h"

#include <avrt.h>
#include <mmsystem.h>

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
constexpr int32_t kMinBufferFrames = 32;
constexpr int32_t kMaxBufferFrames = 2048;
constexpr int32_t kBufferGranularity = 16;
constexpr double kMaxSampleRate = 192000.0;
constexpr DWORD kStreamWaitMs = 500;
constexpr DWORD kTimerOffWaitMs = 1000;
constexpr DWORD kListenerPollMs = 500;
constexpr double kTwoPow32 = 4294967296.0;

// Channel names of the models whose panels label their sockets (device PIDs 1
// and 2); the others get numbered names.
constexpr const char* kSharedInputNames[] = {"MIC1", "MIC2", "OTG3", "OTG4", "IN5",  "IN6",
                                             "IN7",  "IN8",  "IN9",  "IN10", "IN11", "IN12"};
constexpr const char* kOutputNames[] = {"OUT1", "OUT2", "OUT3",  "OUT4",  "OUT5",  "OUT6",  "OUT7",
                                        "OUT8", "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};
constexpr int kRv1Outputs = 12;
constexpr int kRv2Outputs = 14;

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

// The rates the device runs at: whole multiples of 44100 or 48000 up to 192000.
// Checked before any conversion, so that 0, negative, NaN and infinite rates
// never reach an integer cast.
bool isSupportedRate(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0 || rate > kMaxSampleRate) {
        return false;
    }
    uint32_t whole = static_cast<uint32_t>(rate);
    return whole != 0 && (whole % 44100 == 0 || whole % 48000 == 0);
}

// Process-wide state of the driver's two threads. There is one driver object
// per process; keeping this outside the object means a thread that comes back
// from a host callback after its object is gone touches only memory that is
// still there.
struct WorkerThread {
    HANDLE handle = nullptr;
    DWORD id = 0;
    // The token of the thread that is to run, 0 when none is (the exit flag).
    // Each thread is started with its own token and ends once it changes, so a
    // thread that a host callback held up never serves a later stream.
    std::atomic<uint32_t> token{0};
    // A thread that had not ended when it was given up on; joined before the
    // driver object goes.
    HANDLE lingering = nullptr;
    DWORD lingeringId = 0;
    // The driver object the thread serves.
    std::atomic<AsioMirelto*> driver{nullptr};
};

WorkerThread asioThread;
WorkerThread pipeReadThreadState;
std::atomic<uint32_t> lastThreadToken{0};
// Index of the "Pro Audio" task, 0 until a streaming thread has joined it once.
std::atomic<DWORD> mmTaskIndex{0};
// Buffer size of the last createBuffers in this process; the mixer is told it.
std::atomic<int32_t> lastBufferSize{0};

uint32_t newThreadToken() {
    uint32_t token = 0;
    while (token == 0) {
        token = ++lastThreadToken;
    }
    return token;
}

LPVOID tokenParam(uint32_t token) {
    return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(token));
}
uint32_t paramToken(LPVOID param) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
}

// Waits for a thread to end and closes its handle. A thread cannot wait for
// itself (a host may call back into the driver from its own callbacks): then
// only the handle is closed.
void joinThread(HANDLE& handle, DWORD& id) {
    if (handle == nullptr) {
        return;
    }
    if (id != GetCurrentThreadId()) {
        WaitForSingleObject(handle, INFINITE);
    }
    CloseHandle(handle);
    handle = nullptr;
    id = 0;
}

// Keeps the current thread of `worker` as its lingering one.
void keepLingering(WorkerThread& worker) {
    joinThread(worker.lingering, worker.lingeringId);
    worker.lingering = worker.handle;
    worker.lingeringId = worker.id;
    worker.handle = nullptr;
    worker.id = 0;
}

void clearDriver(std::atomic<AsioMirelto*>& slot, AsioMirelto* driver) {
    slot.compare_exchange_strong(driver, nullptr);
}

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
    stop();
    disposeBuffers();
    sendStatusToPanel(0, 0, true);
    pipeReadTheadClose();
    callbacks = nullptr;
    // Threads given up on earlier still use this object until they end.
    joinThread(asioThread.lingering, asioThread.lingeringId);
    joinThread(pipeReadThreadState.lingering, pipeReadThreadState.lingeringId);
    clearDriver(asioThread.driver, this);
    clearDriver(pipeReadThreadState.driver, this);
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
// Device access

void AsioMirelto::closeBusDevice() {
    if (isDeviceHandle(deviceHandle)) {
        CloseHandle(deviceHandle);
    }
    deviceHandle = nullptr;
}

bool AsioMirelto::reopenBusDevice() {
    closeBusDevice();
    deviceHandle = openBusDevice();
    return isDeviceHandle(deviceHandle);
}

bool AsioMirelto::sendControl(DWORD code, void* request, DWORD requestSize, void* reply, DWORD replySize,
                              DWORD* returned) {
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(deviceHandle, code, request, requestSize, reply, replySize, &bytes, nullptr);
    if (returned != nullptr) {
        *returned = bytes;
    }
    return ok != FALSE;
}

bool AsioMirelto::readDeviceValue(DWORD code, uint32_t* value) {
    *value = 0;
    return sendControl(code, nullptr, 0, value, sizeof *value);
}

// ---------------------------------------------------------------------------
// Identification, sample rate, clock, options

ASIOBool AsioMirelto::init(void*) {
    debugPrint("asio init.\n");
    if (initialised) {
        return ASIOTrue;
    }
    // Ends a streaming thread left over by an earlier host in this process.
    stop();
    if (!reopenBusDevice()) {
        deviceHandle = nullptr;
        // "无法打开MIRELTO 声卡设备\n"
        debugPrint("\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa"
                   "MIRELTO "
                   "\xc9\xf9\xbf\xa8\xc9\xe8\xb1\xb8\n");
        return ASIOFalse;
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
    // Only what setSampleRate accepts: a host must not be told the device can
    // run at a rate it then refuses.
    if (!isSupportedRate(rate)) {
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
    if (!reopenBusDevice()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t deviceRate = 0;
    if (!readDeviceValue(IOCTL_ASIO_GET_SAMPLE_RATE, &deviceRate)) {
        debugPrint("Failed to get  Samplerate Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Device SampleRate is %d.\n", static_cast<int>(deviceRate));
    *rate = deviceRate;
    sampleRate = deviceRate;
    return ASE_OK;
}

ASIOError AsioMirelto::setSampleRate(ASIOSampleRate rate) {
    // Nothing outside the device's range is converted or sent.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > kMaxSampleRate) {
        return ASE_NoClock;
    }
    uint32_t whole = static_cast<uint32_t>(static_cast<int64_t>(rate));
    debugPrint("ASIO need set Samplerate:  %d \n", static_cast<int>(whole));
    if (!isSupportedRate(rate)) {
        debugPrint("Failed Device SampleRate is %d.\n", static_cast<int>(whole));
        return ASE_NoClock;
    }
    debugPrint("Set SampleRate Handle need Closed\n");
    closeBusDevice();
    debugPrint("Set SampleRate Handle Closed\n");
    deviceHandle = openBusDevice();
    if (!isDeviceHandle(deviceHandle)) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t current = 0;
    if (!readDeviceValue(IOCTL_ASIO_GET_SAMPLE_RATE, &current)) {
        debugPrint("Failed to get  Samplerate Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Device Samplerate is :%d\n", static_cast<int>(current));
    if (current != whole) {
        if (!sendControl(IOCTL_ASIO_SET_SAMPLE_RATE, &whole, sizeof whole, nullptr, 0)) {
            debugPrint("Failed to set  Samplerate Failed: %d\n", static_cast<int>(GetLastError()));
            return ASE_HWMalfunction;
        }
        debugPrint("Set  Samplerate Success: %d\n", static_cast<int>(whole));
    }
    sampleRate = rate;
    pendingTimeInfoFlags |= kSampleRateChanged;
    ASIOCallbacks* host = callbacks;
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
    pendingTimeInfoFlags |= kClockSourceChanged;
    return ASE_OK;
}

ASIOError AsioMirelto::future(int32_t selector, void*) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        tcRead = true;
        return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
        tcRead = false;
        return ASE_NotPresent;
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

ASIOError AsioMirelto::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    debugPrint("get Channels.\n");
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    if (!channelsNeedQuery) {
        *numInputChannels = static_cast<int32_t>(cachedInputs);
        *numOutputChannels = static_cast<int32_t>(cachedOutputs);
        return ASE_OK;
    }
    if (!reopenBusDevice()) {
        deviceHandle = nullptr;
        debugPrint("getChannels Mirelto Handle is Failed....");
        channelsNeedQuery = true;
        return ASE_HWMalfunction;
    }
    mirelto::ChannelCounts counts{};
    DWORD returned = 0;
    if (!sendControl(IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, sizeof counts, &returned)) {
        debugPrint("send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x%x\n", static_cast<unsigned>(GetLastError()));
        channelsNeedQuery = true;
        return ASE_HWMalfunction;
    }
    if (returned == 0) {
        channelsNeedQuery = true;
        return ASE_HWMalfunction;
    }
    cachedInputs = counts.inputs;
    cachedOutputs = counts.outputs;
    *numInputChannels = static_cast<int32_t>(cachedInputs);
    *numOutputChannels = static_cast<int32_t>(cachedOutputs);
    channelsNeedQuery = false;
    return ASE_OK;
}

ASIOError AsioMirelto::getChannelInfo(ASIOChannelInfo* info) {
    debugPrint("getChannelInfo.\n");
    if (info == nullptr || info->channel < 0 || info->channel >= kMaxChannels) {
        return ASE_InvalidParameter;
    }
    info->type = ASIOSTInt32LSB;
    if (!reopenBusDevice()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t pid = 0;
    if (!readDeviceValue(IOCTL_GET_DEVICE_PID, &pid)) {
        debugPrint("Failed to get  PID Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Mirelto Device PID is: %d\n", static_cast<int>(pid));

    bool input = info->isInput != ASIOFalse;
    const int32_t* numbers = input ? inputChannelNumbers : outputChannelNumbers;
    int32_t active = input ? activeInputs : activeOutputs;
    info->isActive = ASIOFalse;
    info->channelGroup = 0;
    for (int32_t i = 0; i < active; ++i) {
        if (numbers[i] == info->channel) {
            info->isActive = ASIOTrue;
            break;
        }
    }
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
    if (!reopenBusDevice()) {
        debugPrint("%s\n", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    uint32_t preferred = 0;
    if (!readDeviceValue(IOCTL_ASIO_GET_BUFFER_SIZE, &preferred)) {
        debugPrint("Failed to get buffer size Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    *minSize = kMinBufferFrames;
    *maxSize = kMaxBufferFrames;
    // The mixer sets the bus driver's size; it is passed on even outside the range.
    *preferredSize = static_cast<int32_t>(preferred);
    *granularity = kBufferGranularity;
    return ASE_OK;
}

ASIOError AsioMirelto::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    debugPrint("getLatencies.\n");
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    // Half a buffer plus 2 ms of frames in, plus 3 ms out.
    int32_t half = blockFrames / 2;
    double rate = sampleRate;
    *inputLatency = static_cast<int32_t>(rate * 2 / 1000 + half);
    *outputLatency = static_cast<int32_t>(half + rate * 3 / 1000);
    return ASE_OK;
}

ASIOError AsioMirelto::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                     ASIOCallbacks* hostCallbacks) {
    if (hostCallbacks == nullptr || numChannels < 0 || (bufferInfos == nullptr && numChannels > 0) ||
        bufferSize <= 0) {
        return ASE_InvalidParameter;
    }
    if (!reopenBusDevice()) {
        debugPrint("%s", kInvalidHandleText);
        return ASE_HWMalfunction;
    }
    mirelto::SharedMemoryInfo areas{};
    if (!sendControl(IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, &areas, sizeof areas)) {
        debugPrint("failed to set input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    sharedMemory = areas;
    if (sharedMemory.inputArea == 0 || sharedMemory.outputArea == 0) {
        debugPrint("dataInShareMemPointer in NULL!!!\n");
        if constexpr (sizeof(void*) == 8) {
            disposeBuffers();
        }
        return ASE_HWMalfunction;
    }

    const size_t halfBytes = static_cast<size_t>(bufferSize) * sizeof(int32_t);
    // Refuse, before anything is written, a layout that would reach beyond the
    // areas the bus driver mapped (it reports their size; 0 means it did not).
    if (sharedMemory.areaBytes != 0) {
        int32_t inputs = 0;
        int32_t outputs = 0;
        for (int32_t i = 0; i < numChannels; ++i) {
            const ASIOBufferInfo& entry = bufferInfos[i];
            int32_t& count = entry.isInput != ASIOFalse ? inputs : outputs;
            if (static_cast<uint32_t>(entry.channelNum) >= kMaxChannels || count == kMaxChannels) {
                break; // the loop below refuses this entry
            }
            ++count;
            uint64_t end = (static_cast<uint64_t>(entry.channelNum) * 2 + 2) *
                           static_cast<uint64_t>(bufferSize) * sizeof(int32_t);
            if (end > sharedMemory.areaBytes) {
                return ASE_InvalidParameter;
            }
        }
    }

    blockFrames = bufferSize;
    lastBufferSize = bufferSize;
    activeInputs = 0;
    activeOutputs = 0;
    bool failed = false;
    bool missingArea = false;
    for (int32_t i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& entry = bufferInfos[i];
        if (static_cast<uint32_t>(entry.channelNum) >= kMaxChannels) {
            failed = true;
            break;
        }
        bool input = entry.isInput != ASIOFalse;
        int32_t& count = input ? activeInputs : activeOutputs;
        if (count == kMaxChannels) {
            failed = true;
            break;
        }
        // The 32-bit build uses the low half of the 64-bit address.
        uintptr_t area = static_cast<uintptr_t>(input ? sharedMemory.inputArea : sharedMemory.outputArea);
        void*(&pair)[2] = input ? inputBuffers[count] : outputBuffers[count];
        (input ? inputChannelNumbers : outputChannelNumbers)[count] = entry.channelNum;
        if (area == 0) {
            debugPrint(input ? "Driver In User Buffer is NULL\n" : "Driver Out User Buffer is NULL\n");
            entry.buffers[0] = entry.buffers[1] = nullptr;
            pair[0] = pair[1] = nullptr;
            missingArea = true;
        } else {
            char* half0 =
                reinterpret_cast<char*>(area) + static_cast<size_t>(entry.channelNum) * 2 * halfBytes;
            char* half1 = half0 + halfBytes;
            entry.buffers[0] = pair[0] = half0;
            entry.buffers[1] = pair[1] = half1;
            memset(half0, 0, 2 * halfBytes);
        }
        ++count;
    }
    if (failed) {
        disposeBuffers();
        return ASE_HWMalfunction;
    }
    if (missingArea) {
        disposeBuffers();
        return ASE_NoMemory;
    }

    callbacks = hostCallbacks;
    int32_t timeInfo = hostCallbacks->asioMessage != nullptr
                           ? hostCallbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr)
                           : 0;
    if (timeInfo != 0) {
        timeInfoMode = true;
        memset(&asioTime, 0, sizeof asioTime);
        asioTime.timeInfo.speed = 1.0;
        asioTime.timeInfo.sampleRate = sampleRate;
        asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        asioTime.timeCode.speed = 1.0;
        asioTime.timeCode.flags = kTcValid | kTcRunning;
        pendingTimeInfoFlags = 0;
    } else {
        timeInfoMode = false;
    }
    return ASE_OK;
}

ASIOError AsioMirelto::disposeBuffers() {
    debugPrint("disposeBuffers.\n");
    for (int32_t i = 0; i < activeInputs; ++i) {
        if (inputBuffers[i][0] != nullptr && inputBuffers[i][1] != nullptr) {
            inputBuffers[i][0] = inputBuffers[i][1] = nullptr;
        } else {
            debugPrint("inputBuffers[%d] is NULL\n", static_cast<int>(i));
        }
    }
    activeInputs = 0;
    for (int32_t i = 0; i < activeOutputs; ++i) {
        if (outputBuffers[i][0] != nullptr && outputBuffers[i][1] != nullptr) {
            outputBuffers[i][0] = outputBuffers[i][1] = nullptr;
        } else {
            debugPrint("outputBuffers[%d] is NULL\n", static_cast<int>(i));
        }
    }
    activeOutputs = 0;
    return ASE_OK;
}

// ---------------------------------------------------------------------------
// Start, stop, streaming

ASIOError AsioMirelto::start() {
    debugPrint("asio start.\n");
    pipeReadTheadClose();
    pipeReadThreadStart();
    PanelSend sent = sendStatusToPanel(1, 0, false);
    if (sent == PanelSend::WriteFailed || sent == PanelSend::CloseFailed) {
        return ASE_InvalidParameter;
    }
    if (callbacks == nullptr) {
        return ASE_NotPresent;
    }
    // A start without a stop (also after a start that failed half-way) first
    // ends what the earlier one started, so that one thread waits on the events
    // the bus driver actually signals.
    if (running) {
        stop();
    }
    running = false;
    samplePosition = 0.0;
    theSystemTime = 0;
    toggle = 0;

    for (HANDLE& event : bufferEvents) {
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    running = true;
    if (!reopenBusDevice()) {
        return ASE_HWMalfunction;
    }
    // Without all three events the thread would have nothing to wait on.
    if (bufferEvents[0] == nullptr || bufferEvents[1] == nullptr || bufferEvents[2] == nullptr) {
        return ASE_HWMalfunction;
    }
    HANDLE request[3] = {bufferEvents[0], bufferEvents[1], bufferEvents[2]};
    BYTE reply = 0;
    if (!sendControl(IOCTL_ASIO_SET_EVENTS, request, sizeof request, &reply, sizeof reply)) {
        debugPrint("failed to set event: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    Sleep(10);
    timerOn();
    if (!sendControl(IOCTL_ASIO_START, nullptr, 0, nullptr, 0)) {
        debugPrint("failed to Start input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Start In..............!!!\n");
    return ASE_OK;
}

ASIOError AsioMirelto::stop() {
    debugPrint("asio stop.\n");
    running = false;
    timerOff();
    if (!reopenBusDevice()) {
        debugPrint("Mirelto Handle is NULL\n");
    } else {
        BYTE reply = 0;
        sendControl(IOCTL_ASIO_SET_EVENTS, nullptr, 0, &reply, sizeof reply);
        if (!sendControl(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0)) {
            debugPrint("failed to stop: 0x%x\n", static_cast<unsigned>(GetLastError()));
        }
    }
    closeBusDevice();
    for (HANDLE& event : bufferEvents) {
        if (event != nullptr) {
            CloseHandle(event);
            event = nullptr;
        }
    }
    return ASE_OK;
}

ASIOError AsioMirelto::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    uint64_t stamp = theSystemTime;
    tStamp->hi = static_cast<uint32_t>(stamp >> 32);
    tStamp->lo = static_cast<uint32_t>(stamp);
    double position = samplePosition;
    if (position >= kTwoPow32) {
        sPos->hi = static_cast<uint32_t>(position / kTwoPow32);
        sPos->lo = static_cast<uint32_t>(position - sPos->hi * kTwoPow32);
    } else {
        sPos->hi = 0;
        sPos->lo = static_cast<uint32_t>(position);
    }
    return ASE_OK;
}

void AsioMirelto::timerOn() {
    asioThread.driver = this;
    uint32_t token = newThreadToken();
    asioThread.token = token;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, asioAudioThread, tokenParam(token), CREATE_SUSPENDED, &id);
    if (thread == nullptr) {
        // "创建线程失败 Created ID is %d!\n"
        debugPrint("\xb4\xb4\xbd\xa8\xcf\xdf\xb3\xcc\xca\xa7\xb0\xdc Created ID is %d!\n", 0);
        return;
    }
    asioThread.handle = thread;
    asioThread.id = id;
    debugPrint("ASIOThreadHandle Created ID is %d!, Task Id is %d\n", static_cast<int>(id),
               static_cast<int>(mmTaskIndex.load()));

    // Each failure is only logged: streaming goes on with whatever was set.
    if (!SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS)) {
        debugPrint(
            "\xc9\xe8\xd6\xc3\xbd\xf8\xb3\xcc\xd3\xc5\xcf\xc8\xbc\xb6\xca\xa7\xb0\xdc"); // "设置进程优先级失败"
    }
    if (!SetThreadPriorityBoost(thread, TRUE)) {
        debugPrint(
            "\xbd\xfb\xd3\xc3\xd3\xc5\xcf\xc8\xbc\xb6\xcc\xe1\xc9\xfd\xca\xa7\xb0\xdc"); // "禁用优先级提升失败"
    }
    if (!SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL)) {
        debugPrint(
            "\xc9\xe8\xd6\xc3\xcf\xdf\xb3\xcc\xd3\xc5\xcf\xc8\xbc\xb6\xca\xa7\xb0\xdc"); // "设置线程优先级失败"
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    DWORD processors = system.dwNumberOfProcessors;
    DWORD_PTR mask = processors >= 4 ? 0xF : (static_cast<DWORD_PTR>(1) << processors) - 1;
    if (SetThreadAffinityMask(thread, mask) == 0) {
        debugPrint("SetThreadAffinityMask failed: %d\n", static_cast<int>(GetLastError()));
    }
    ResumeThread(thread);
    debugPrint("Timer On Func!\n");
}

void AsioMirelto::timerOff() {
    asioThread.token = 0;
    if (asioThread.handle == nullptr) {
        debugPrint("Timer Off ASIOThreadHandle is NULL!\n");
        return;
    }
    debugPrint("Timer Off ASIOThreadHandle is not NULL!\n");
    // On a hardware stop this runs on the streaming thread itself, so the wait
    // ends with the time-out.
    DWORD waited = WaitForSingleObject(asioThread.handle, kTimerOffWaitMs);
    debugPrint("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
    if (waited != WAIT_OBJECT_0) {
        // Still running (a host callback that blocks, or the thread stopping
        // itself): its token is gone so it serves no more buffers, and it is
        // joined before the object goes.
        keepLingering(asioThread);
        debugPrint("Timer Off ASIOThreadHandle Close Handle Success!\n");
        return;
    }
    if (CloseHandle(asioThread.handle)) {
        debugPrint("Timer Off ASIOThreadHandle Close Handle Success!\n");
    } else {
        debugPrint("Timer Off ASIOThreadHandle Close Handle Failed!\n");
    }
    asioThread.handle = nullptr;
    asioThread.id = 0;
}

DWORD WINAPI AsioMirelto::asioAudioThread(LPVOID param) {
    const uint32_t token = paramToken(param);
    AsioMirelto* driver = asioThread.driver;
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
    if (task == nullptr) {
        debugPrint("AvSetMmThreadCharacteristics failed: %d\n", static_cast<int>(GetLastError()));
    } else {
        mmTaskIndex = taskIndex;
    }
    debugPrint("Start ASIO Audio Thread!\n");

    // Created by start before this thread, closed by stop only after it ended.
    const HANDLE events[3] = {driver->bufferEvents[0], driver->bufferEvents[1], driver->bufferEvents[2]};
    while (asioThread.token == token) {
        DWORD waited = WaitForMultipleObjects(3, events, FALSE, kStreamWaitMs);
        if (!driver->running) {
            break;
        }
        if (waited == WAIT_TIMEOUT) {
            continue;
        }
        if (waited == WAIT_OBJECT_0 + 2) {
            debugPrint("Hardware Stop! Envent is %d\n", 2);
            driver->hardwareStop();
            break; // the driver object may be gone once the host had its reset request
        }
        if (waited != WAIT_OBJECT_0 && waited != WAIT_OBJECT_0 + 1) {
            break; // a failed wait: the host only ever sees the indexes 0 and 1
        }
        driver->onBufferEvent(static_cast<int32_t>(waited - WAIT_OBJECT_0));
    }

    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    debugPrint("End ASIO Audio Thread %d!\n", static_cast<int>(reinterpret_cast<intptr_t>(task)));
    return 0;
}

// The streaming path: no allocation, no logging, no control code.
void AsioMirelto::onBufferEvent(int32_t index) {
    ASIOCallbacks* host = callbacks;
    if (!running || host == nullptr) {
        return;
    }
    toggle = index;
    double now = static_cast<double>(timeGetTime()) * 1000000.0;
    uint32_t hi = static_cast<uint32_t>(now / kTwoPow32);
    uint32_t lo = static_cast<uint32_t>(now - hi * kTwoPow32);
    theSystemTime = (static_cast<uint64_t>(hi) << 32) | lo;
    samplePosition = samplePosition + blockFrames;

    if (!timeInfoMode) {
        if (host->bufferSwitch != nullptr) {
            host->bufferSwitch(toggle, ASIOTrue);
        }
        return;
    }
    uint32_t changes = pendingTimeInfoFlags.exchange(0);
    asioTime.timeInfo.flags |= changes;
    if (changes & kSampleRateChanged) {
        asioTime.timeInfo.sampleRate = sampleRate;
    }
    getSamplePosition(&asioTime.timeInfo.samplePosition, &asioTime.timeInfo.systemTime);
    if (tcRead) {
        // The time code runs 600 seconds of frames ahead of the sample position.
        asioTime.timeCode.timeCodeSamples.hi = 0;
        asioTime.timeCode.timeCodeSamples.lo = asioTime.timeInfo.samplePosition.lo +
                                               static_cast<uint32_t>(static_cast<int64_t>(sampleRate * 600));
    }
    // A host that answers kAsioSupportsTimeInfo but leaves bufferSwitchTimeInfo
    // empty still gets its buffers.
    if (host->bufferSwitchTimeInfo != nullptr) {
        host->bufferSwitchTimeInfo(&asioTime, toggle, ASIOTrue);
    } else if (host->bufferSwitch != nullptr) {
        host->bufferSwitch(toggle, ASIOTrue);
    }
    // Each change is reported once.
    asioTime.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
}

void AsioMirelto::hardwareStop() {
    debugPrint("Hardware stop.\n");
    running = false;
    disposeBuffers();
    stop();
    // Forgotten before the host hears of it, so that a host that rebuilds its
    // buffers from inside the callback keeps the callbacks it passes then.
    ASIOCallbacks* host = callbacks.exchange(nullptr);
    if (host != nullptr && host->asioMessage != nullptr) {
        host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Panel link

AsioMirelto::PanelSend AsioMirelto::sendStatusToPanel(uint32_t driverActive, uint32_t openPanel,
                                                      bool announceConnection) {
    HANDLE pipe = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return PanelSend::NotOpened;
    }
    if (announceConnection) {
        debugPrint("Connected to the pipe.\n");
    }
    mirelto::AsioStatusMessage message{};
    message.tag = mirelto::kAsioStatusTag;
    message.bufferSize = static_cast<uint32_t>(lastBufferSize.load());
    message.sampleRate = static_cast<uint32_t>(static_cast<int64_t>(sampleRate.load()));
    message.driverActive = driverActive;
    message.openPanel = openPanel;
    DWORD written = 0;
    PanelSend result = PanelSend::Sent;
    if (!WriteFile(pipe, &message, sizeof message, &written, nullptr)) {
        debugPrint("Failed to write to the pipe: %d\n", static_cast<int>(GetLastError()));
        result = PanelSend::WriteFailed;
    }
    if (!CloseHandle(pipe)) {
        debugPrint("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
        result = PanelSend::CloseFailed;
    }
    return result;
}

ASIOError AsioMirelto::controlPanel() {
    debugPrint("controlPanel.\n");
    PanelSend sent = sendStatusToPanel(1, 1, true);
    if (sent == PanelSend::NotOpened) {
        debugPrint("Failed to connect to the pipe.\n");
        return ASE_InvalidParameter;
    }
    if (sent != PanelSend::Sent) {
        return ASE_InvalidParameter;
    }
    pipeReadTheadClose();
    pipeReadThreadStart();
    return ASE_OK;
}

void AsioMirelto::pipeReadThreadStart() {
    pipeReadThreadState.driver = this;
    debugPrint("ASIO waiting Pannel \n");
    if (pipeReadThreadState.handle != nullptr) {
        debugPrint("pipeReadThreadHandle is not NULL!\n");
        pipeReadTheadClose();
    }
    uint32_t token = newThreadToken();
    pipeReadThreadState.token = token;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, pipeReadThread, tokenParam(token), 0, &id);
    DWORD error = GetLastError();
    pipeReadThreadState.handle = thread;
    pipeReadThreadState.id = id;
    debugPrint("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(id));
    if (thread != nullptr) {
        consolePrint("Thread created successfully. Thread ID: %d\n", static_cast<int>(id));
    } else {
        consolePrint("Failed to create thread. Error: %d\n", static_cast<int>(error));
    }
}

void AsioMirelto::pipeReadTheadClose() {
    debugPrint("pipeReadTheadClose call!\n");
    pipeReadThreadState.token = 0;
    if (pipeReadThreadState.handle != nullptr) {
        debugPrint("WaitForSingleObject call!\n");
        if (pipeReadThreadState.id == GetCurrentThreadId()) {
            // Called from the listener's own reset request: it ends after the
            // host's callback returns.
            keepLingering(pipeReadThreadState);
        } else {
            WaitForSingleObject(pipeReadThreadState.handle, INFINITE);
            debugPrint("CloseHandle call!\n");
            CloseHandle(pipeReadThreadState.handle);
            pipeReadThreadState.handle = nullptr;
            pipeReadThreadState.id = 0;
        }
    }
    debugPrint("pipeReadTheadClose call!\n");
}

DWORD WINAPI AsioMirelto::pipeReadThread(LPVOID param) {
    const uint32_t token = paramToken(param);
    HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (connected == nullptr) {
        debugPrint("Failed to create event: %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    debugPrint("pipeReadThread start.\n");
    // Local clients of this user only.
    CurrentUserSecurity security;
    HANDLE pipe =
        security.attributes() == nullptr
            ? INVALID_HANDLE_VALUE
            : CreateNamedPipeA(mirelto::kPanelToAsioPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000, security.attributes());
    if (pipe == INVALID_HANDLE_VALUE) {
        debugPrint("Failed to create the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(connected);
        return 0;
    }
    debugPrint("Pipe Created, Waiting for client connection...\n");

    OVERLAPPED overlapped{};
    overlapped.hEvent = connected;
    while (pipeReadThreadState.token == token) {
        if (ConnectNamedPipe(pipe, &overlapped)) {
            debugPrint("Client connected immediately.\n");
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD waited = WaitForSingleObject(connected, kListenerPollMs);
            if (waited == WAIT_OBJECT_0) {
                debugPrint("Client connected.\n");
                // The connection itself is the mixer's reset request.
                AsioMirelto* driver = pipeReadThreadState.driver;
                ASIOCallbacks* host = driver != nullptr ? driver->callbacks.load() : nullptr;
                if (host != nullptr && host->asioMessage != nullptr) {
                    host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
                }
            } else if (waited != WAIT_TIMEOUT) {
                debugPrint("Wait failed: %d\n", static_cast<int>(GetLastError()));
                break;
            }
        } else if (error == ERROR_PIPE_CONNECTED) {
            debugPrint("Client already connected.\n");
            // A client that keeps its end open must not cost the host a spinning thread.
            Sleep(kListenerPollMs);
        } else {
            debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(error));
            break;
        }
    }

    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    CloseHandle(connected);
    uint32_t expected = token;
    pipeReadThreadState.token.compare_exchange_strong(expected, 0);
    debugPrint("pipeReadThead exit.\n");
    return 0;
}
