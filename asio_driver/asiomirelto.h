// The driver object a host talks to: the ASIO entry points over its parts, the
// device session, the host's buffers, the stream and the link to the mixer.
// Its state is which parts are present: initialised, prepared (buffers under
// the device's stream claim), and running (a stream inside the prepared
// state). At most one object of the session streams on a device.
#pragma once

#include "asio/iasio.h"
#include "asiostream.h"
#include "bufferset.h"
#include "cunknown.h"
#include "devicesession.h"
#include "panellink.h"
#include "streamclaim.h"
#include "timeline.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    using Guard = std::unique_lock<std::mutex>;

    // A stream that runs: its thread, then the device's stream, ended in this
    // order by the destructor (which may wait for the thread). It holds a
    // device handle and a share of the claim of its own, so that its end can
    // run without the object's lock while a host callback calls in.
    class Running {
      public:
        Running(AsioStream::Owner stream, std::shared_ptr<StreamClaim> claim);
        ~Running();

        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        // Hands the events to the device, starts the thread and the device.
        ASIOError begin();
        AsioStream& stream() { return *streamOwner; }

      private:
        AsioStream::Owner streamOwner;
        const std::shared_ptr<StreamClaim> claim;
        DeviceSession device;
    };

    // The host's buffers in the device's sample areas, under the claim of the
    // device's stream, and the stream while one runs. Going is the teardown.
    struct Prepared {
        Prepared(std::shared_ptr<StreamClaim> claim, BufferSet buffers, bool timeInfoMode);
        ~Prepared();

        const std::shared_ptr<StreamClaim> claim;
        BufferSet buffers;
        const bool timeInfoMode;
        std::unique_ptr<Running> running;
    };

    // Ends what runs and, unless `keepBuffers`, lets the buffers and the claim
    // go: the one teardown path. The stream is ended without the lock, as its
    // thread may be calling in from a host callback.
    void windDown(Guard& guard, bool keepBuffers);
    // After the device ended the stream on its own: the teardown of a hardware
    // stop, done here on the host's thread rather than on the streaming thread.
    void settleDeviceEnd(Guard& guard);
    void stopLocked(Guard& guard);
    void disposeLocked(Guard& guard);
    // Runs `change` where this object may change the device's stream state:
    // under its own claim, or one taken for the moment. False (with a log
    // line naming `what`) when another driver object holds the device.
    template <typename Change> bool underClaim(const char* what, Change change);
    void setCallbacks(ASIOCallbacks* hostCallbacks);
    PanelLink::Send sendStatusToPanel(uint32_t driverActive, uint32_t openPanel, bool announceConnection);
    void restartListener();
    // The channel counts, read from the device once per init.
    ASIOError channelCounts(int32_t* inputs, int32_t* outputs);

    // Serialises the entry points: the host's threads, and the driver's own
    // threads where a host callback calls back in (stop, disposeBuffers or
    // Release from a buffer switch or a reset request). Never held while a
    // host callback runs or while a driver thread is waited for.
    std::mutex entry;
    DeviceSession device;
    PanelLink panel;
    bool initialised = false;
    ASIOCallbacks* callbacks = nullptr;
    // Present while the host has buffers; holds the stream while it runs.
    std::optional<Prepared> prepared;
    const std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    // Read without the lock by getLatencies and the status messages.
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> blockFrames{256};
    // Time-info change bits noted while not streaming, for the first buffer.
    uint32_t pendingTimeInfoFlags = 0;
    bool tcRead = false;
    char errorMessage[128] = {};
    bool channelsNeedQuery = true;
    uint32_t cachedInputs = 0;
    uint32_t cachedOutputs = 0;
};
