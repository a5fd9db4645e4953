// The host's own bookkeeping of a stream, against a driver that does nothing
// but what the case needs.
#include "streamreport.h"
#include "streamsession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No channels, no device: a driver that asks for a reset `resets` times at start.
class ResettingDriver : public IASIO {
  public:
    explicit ResettingDriver(int resets) : resets_(resets) {}

    // The COM methods are stubs: no other interface is offered and the reference count stays at 1,
    // as each driver lives on the test's stack.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    ASIOBool init(void*) override { return ASIOTrue; }
    void getDriverName(char* name) override { name[0] = '\0'; }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override { text[0] = '\0'; }
    // Sends every reset request synchronously from inside start through the callbacks kept by
    // createBuffers, so start must come after createBuffers or callbacks_ is still null.
    ASIOError start() override {
        for (int i = 0; i < resets_; ++i)
            callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        return ASE_OK;
    }
    ASIOError stop() override { return ASE_OK; }
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override {
        *inputs = *outputs = 0;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* input, int32_t* output) override {
        *input = *output = 0;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                            int32_t* granularity) override {
        *minSize = *maxSize = *preferred = 256;
        *granularity = 0;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError getSampleRate(ASIOSampleRate* rate) override {
        *rate = 48000.0;
        return ASE_OK;
    }
    ASIOError setSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError getClockSources(ASIOClockSource*, int32_t* count) override {
        *count = 0;
        return ASE_OK;
    }
    ASIOError setClockSource(int32_t) override { return ASE_OK; }
    // Reports ASE_NotPresent for the sample position and rejects every channel query; a session
    // with no channels and no probe is run against this.
    ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_NotPresent; }
    ASIOError getChannelInfo(ASIOChannelInfo*) override { return ASE_InvalidParameter; }
    ASIOError createBuffers(ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks* callbacks) override {
        callbacks_ = callbacks;
        return ASE_OK;
    }
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(int32_t, void*) override { return ASE_InvalidParameter; }
    ASIOError outputReady() override { return ASE_OK; }

  private:
    const int resets_;
    ASIOCallbacks* callbacks_ = nullptr;
};

TEST(StreamSession, CountsEveryResetRequest) {
    for (const int resets : {0, 1, 64, 65, 200}) {
        // Each count gets its own driver and session, and SCOPED_TRACE labels any failure with
        // that count.
        SCOPED_TRACE(resets);
        ResettingDriver driver(resets);
        asiohost::StreamSession::Options options;
        // A 20 ms run with no inputs, no outputs and no probe leaves only the resets sent during
        // start to be counted.
        options.seconds = 0.02;
        options.outputs.clear();
        options.inputs.clear();
        options.probe = false;
        asiohost::StreamSession session(&driver, options);
        const asiohost::StreamSession::Outcome outcome = session.run();
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.resetRequests, static_cast<uint32_t>(resets));

        asiohost::StreamReport report({}, "Resetting", 1, options, outcome, session);
        asiohost::JsonWriter json;
        report.writeJson(json);
        // The trailing comma keeps a count of 6 from matching inside 64 and requires resetRequests
        // not to be the last field.
        EXPECT_NE(json.text().find("\"resetRequests\":" + std::to_string(resets) + ","), std::string::npos)
            << json.text();
    }
}

} // namespace
