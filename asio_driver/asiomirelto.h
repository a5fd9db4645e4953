// The driver object a host talks to: the ASIO entry points, device access,
// channels and buffers, the streaming thread and the link to the mixer.
#pragma once

#include "asio/iasio.h"
#include "cunknown.h"
#include "device_records.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

class AsioMirelto : public IASIO, public CUnknown {
  public:
    AsioMirelto(LPUNKNOWN outer, HRESULT* result);
    ~AsioMirelto() override;

    // The class factory's create function.
    static CUnknown* createInstance(LPUNKNOWN outer, HRESULT* result);

    // IUnknown of IASIO: forwarded to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Adds IASIO, asked for under the driver's class ID.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

  private:
    static constexpr int kMaxChannels = 128;

    // What became of one status message to the mixer.
    enum class PanelSend { NotOpened, WriteFailed, CloseFailed, Sent };

    // Device access.
    bool reopenBusDevice();
    void closeBusDevice();
    bool sendControl(DWORD code, void* request, DWORD requestSize, void* reply, DWORD replySize,
                     DWORD* returned = nullptr);
    bool readDeviceValue(DWORD code, uint32_t* value);

    // Streaming.
    void timerOn();
    void timerOff();
    void onBufferEvent(int32_t index);
    void hardwareStop();
    static DWORD WINAPI asioAudioThread(LPVOID param);

    // Panel link.
    PanelSend sendStatusToPanel(uint32_t driverActive, uint32_t openPanel, bool announceConnection);
    void pipeReadThreadStart();
    void pipeReadTheadClose();
    static DWORD WINAPI pipeReadThread(LPVOID param);

    HANDLE deviceHandle = nullptr;
    // Half 0 ready, half 1 ready, hardware stopped: the index of a signalled
    // event is the buffer index handed to the host.
    HANDLE bufferEvents[3] = {};
    bool initialised = false;
    std::atomic<bool> running{false};
    std::atomic<ASIOCallbacks*> callbacks{nullptr};
    // Frames handed to the host since start; written by the streaming thread only.
    std::atomic<double> samplePosition{0.0};
    std::atomic<double> sampleRate{44100.0};
    // Handed to bufferSwitchTimeInfo; owned by the streaming thread while it runs.
    ASIOTime asioTime{};
    // Time-info change bits from the host's thread, merged into asioTime by the
    // streaming thread at the next buffer.
    std::atomic<uint32_t> pendingTimeInfoFlags{0};
    // Time of the last buffer event in nanoseconds, hi word in the upper half.
    std::atomic<uint64_t> theSystemTime{0};
    void* inputBuffers[kMaxChannels][2] = {};
    void* outputBuffers[kMaxChannels][2] = {};
    mirelto::SharedMemoryInfo sharedMemory{};
    int32_t inputChannelNumbers[kMaxChannels] = {};
    int32_t outputChannelNumbers[kMaxChannels] = {};
    int32_t blockFrames = 256;
    int32_t activeInputs = 0;
    int32_t activeOutputs = 0;
    int32_t toggle = 0;
    std::atomic<bool> timeInfoMode{false};
    std::atomic<bool> tcRead{false};
    char errorMessage[128] = {};
    bool channelsNeedQuery = true;
    uint32_t cachedInputs = 0;
    uint32_t cachedOutputs = 0;
};
