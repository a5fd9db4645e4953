// The driver object a host talks to: the ASIO entry points over its parts, the
// device session, the host's buffers, the stream and the link to the mixer.
// Its state is which parts are present: initialised, prepared (buffers), and
// running (a stream). At most one object of a process streams.
#pragma once

#include "asio/iasio.h"
#include "asiostream.h"
#include "bufferset.h"
#include "cunknown.h"
#include "devicesession.h"
#include "panellink.h"
#include "timeline.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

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
    // Buffers exist: the host's layout and how it takes its buffer switches.
    struct Prepared {
        BufferSet buffers;
        bool timeInfoMode = false;
    };

    // Ends the stream this object runs, if any, and tells the device to stop.
    void stopStream();
    void endStream();
    // Withdraws the events, stops the device's stream and frees the process's stream.
    void stopDevice();
    // After the device ended the stream on its own: the teardown of a hardware
    // stop, done here on the host's thread rather than on the streaming thread.
    void settleDeviceEnd();
    void releaseBuffers();
    void setCallbacks(ASIOCallbacks* hostCallbacks);
    PanelLink::Send sendStatusToPanel(uint32_t driverActive, uint32_t openPanel, bool announceConnection);
    void restartListener();
    // The channel counts, read from the device once.
    ASIOError channelCounts(int32_t* inputs, int32_t* outputs);

    DeviceSession device;
    PanelLink panel;
    bool initialised = false;
    ASIOCallbacks* callbacks = nullptr;
    // Present while the host has buffers (Prepared) and while it streams (Running).
    std::optional<Prepared> prepared;
    AsioStream::Owner stream{nullptr, AsioStream::finish};
    const std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    double sampleRate = 44100.0;
    // Time-info change bits noted while not streaming, for the first buffer.
    uint32_t pendingTimeInfoFlags = 0;
    int32_t blockFrames = 256;
    bool tcRead = false;
    char errorMessage[128] = {};
    bool channelsNeedQuery = true;
    uint32_t cachedInputs = 0;
    uint32_t cachedOutputs = 0;
};
