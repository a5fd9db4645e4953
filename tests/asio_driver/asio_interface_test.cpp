// The driver as a host built by another compiler sees it: every IASIO method
// reached through its vtable slot, with the object as first argument.
#include "classid.h"
#include "driverfixture.h"

#include <cstring>

namespace {

class AsioInterfaceTest : public DriverFixture {
  protected:
    AsioInterfaceTest() : DriverFixture("") {}

    // Calls slot `slot` of the driver's vtable, the way a C host does.
    template <typename Result, typename... Args> Result call(IasioSlot slot, Args... args) {
        // Reads the object's first pointer as its table of function pointers and calls the slot's
        // entry with the object passed as an explicit first argument, since a C host has no
        // member-call syntax. Each argument is passed by value exactly as the template deduced it.
        void** vtable = *reinterpret_cast<void***>(driver);
        using Function = Result (*)(IASIO*, Args...);
        return reinterpret_cast<Function>(vtable[slot])(driver, args...);
    }
};

TEST_F(AsioInterfaceTest, EverySlotAnswersAsItsMethod) {
    ASSERT_NE(createDriver(), nullptr);

    void* asio = nullptr;
    // The query under the driver's own class identifier must return the very same pointer and add
    // a reference. With the one createDriver holds, the count is then 2, so AddRef answers 3 and
    // the two Releases bring it back to 1.
    EXPECT_EQ(call<HRESULT>(kSlotQueryInterface, &CLSID_MireltoASIO, &asio), S_OK);
    EXPECT_EQ(asio, driver);
    EXPECT_EQ(call<ULONG>(kSlotAddRef), 3u);
    EXPECT_EQ(call<ULONG>(kSlotRelease), 2u);
    EXPECT_EQ(call<ULONG>(kSlotRelease), 1u);

    EXPECT_EQ(call<ASIOBool>(kSlotInit, nullptr), ASIOFalse); // no device plugged
    char name[32] = {};
    call<void>(kSlotGetDriverName, name);
    EXPECT_STREQ(name, "Mirelto ASIO");
    EXPECT_EQ(call<int32_t>(kSlotGetDriverVersion), 1);
    char message[124];
    // Filled with 'x' beforehand, so the empty-string check only passes if the driver actually
    // wrote a terminator.
    memset(message, 'x', sizeof message);
    call<void>(kSlotGetErrorMessage, message);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(call<ASIOError>(kSlotStart), ASE_NotPresent); // no buffers yet
    EXPECT_EQ(call<ASIOError>(kSlotStop), ASE_OK);
    EXPECT_EQ(call<ASIOError>(kSlotGetChannels, nullptr, nullptr), ASE_InvalidParameter);
    int32_t in = 0;
    int32_t out = 0;
    EXPECT_EQ(call<ASIOError>(kSlotGetLatencies, &in, &out), ASE_OK);
    EXPECT_EQ(in, 216); // 44100 Hz and 256 frames until told otherwise
    EXPECT_EQ(out, 260);
    EXPECT_EQ(call<ASIOError>(kSlotGetBufferSize, nullptr, nullptr, nullptr, nullptr), ASE_InvalidParameter);
    // The rates are answered differently: 48000 is accepted, while 22050 and, below, a rate of 0.0
    // get ASE_NoClock.
    EXPECT_EQ(call<ASIOError>(kSlotCanSampleRate, 48000.0), ASE_OK);
    EXPECT_EQ(call<ASIOError>(kSlotCanSampleRate, 22050.0), ASE_NoClock);
    EXPECT_EQ(call<ASIOError>(kSlotGetSampleRate, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(call<ASIOError>(kSlotSetSampleRate, 0.0), ASE_NoClock);
    ASIOClockSource clock{};
    int32_t clocks = 0;
    EXPECT_EQ(call<ASIOError>(kSlotGetClockSources, &clock, &clocks), ASE_OK);
    EXPECT_EQ(clocks, 1);
    EXPECT_STREQ(clock.name, "Internal");
    EXPECT_EQ(call<ASIOError>(kSlotSetClockSource, 1), ASE_NotPresent);
    // Both start at 1, so reading back 0 shows that the driver wrote the position.
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    EXPECT_EQ(call<ASIOError>(kSlotGetSamplePosition, &position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, 0u);
    ASIOChannelInfo info{};
    info.channel = 128;
    EXPECT_EQ(call<ASIOError>(kSlotGetChannelInfo, &info), ASE_InvalidParameter);
    EXPECT_EQ(call<ASIOError>(kSlotCreateBuffers, nullptr, 0, 256, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(call<ASIOError>(kSlotDisposeBuffers), ASE_OK);
    EXPECT_EQ(call<ASIOError>(kSlotControlPanel), ASE_InvalidParameter); // no mixer running
    // The same future slot answers by selector: the time-code request gets ASE_NotPresent and the
    // overload question ASE_InvalidParameter.
    EXPECT_EQ(call<ASIOError>(kSlotFuture, kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    EXPECT_EQ(call<ASIOError>(kSlotFuture, kAsioCanReportOverload, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(call<ASIOError>(kSlotOutputReady), ASE_OK);
}

} // namespace
