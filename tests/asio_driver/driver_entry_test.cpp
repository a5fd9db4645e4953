// Identification, initialisation, sample rate, clock and options against the
// virtual device.
#include "bus_interface.h"
#include "driverfixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Takes the fixture's default model, so an RV2 is plugged before the module loads, and creates one
// driver object per test that the fixture releases.
class DriverEntryTest : public DriverFixture {
  protected:
    DriverEntryTest() { createDriver(); }
};

class DriverWithoutDeviceTest : public DriverFixture {
  protected:
    // An empty model plugs nothing, so the driver object is created with no device on the bus.
    DriverWithoutDeviceTest() : DriverFixture("") { createDriver(); }
};

TEST_F(DriverEntryTest, InitOpensTheDeviceOnce) {
    // Standard output is captured from before the first init because the driver announces each
    // successful open there, not in the debug log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(console, "Opened the device successfully.\n"), 2) << console; // stop's and init's own
    // The stop sequence of the first init reaches the device; the second init does nothing.
    EXPECT_EQ(requests(IOCTL_ASIO_STOP), 1);
    // The debug log shows init entered twice but reaching its success line only once, which is how
    // the test tells that the second call returns early.
    EXPECT_EQ(countOf(debugLog(), "asio init.\n"), 2);
    EXPECT_EQ(countOf(debugLog(), "Init Ok!\n"), 1);
}

// Init looks for the device on each call rather than once at load: a device plugged after the
// object exists is picked up by the next init.
TEST_F(DriverWithoutDeviceTest, InitFailsUntilADeviceIsThere) {
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    // The Chinese text goes out in code page 936; the debug output shows it as UTF-8.
    EXPECT_NE(debugLog().find("无法打开MIRELTO 声卡设备\n"), std::string::npos) << debugLog();
    control().plug("RV1");
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
}

TEST_F(DriverWithoutDeviceTest, DeviceEntryPointsReportTheMissingDevice) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    ASIOChannelInfo info{};
    // One input on channel 0 with empty buffer pointers: valid arguments, so the expected failure
    // below comes from the missing device.
    ASIOBufferInfo buffer{ASIOTrue, 0, {}};
    // The host is made first so that createBuffers receives real callbacks; they outlive the
    // driver object.
    TestHost& testHost = makeHost();
    EXPECT_EQ(driver->getChannels(&a, &b), ASE_HWMalfunction);
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_HWMalfunction);
    EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(driver->setSampleRate(48000.0), ASE_HWMalfunction);
    EXPECT_EQ(driver->createBuffers(&buffer, 1, 256, testHost.callbacks()), ASE_HWMalfunction);
    // With no device, every query above reports ASE_HWMalfunction while start reports
    // ASE_NotPresent and stop still succeeds, so stop is harmless to call without a device.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_EQ(driver->stop(), ASE_OK);
    std::string log = debugLog();
    EXPECT_NE(log.find("getChannels Mirelto Handle is Failed...."), std::string::npos);
    EXPECT_NE(log.find("句柄无效！！！！\n"), std::string::npos);
    EXPECT_NE(log.find("Mirelto Handle is NULL\n"), std::string::npos);
}

TEST_F(DriverEntryTest, NamesAndMessagesStayInsideTheHostsBuffers) {
    char name[64];
    // Filling with 'x' shows how far the driver writes: the name must be terminated inside the 32
    // bytes a host gives for it, and byte 32 must stay 'x'.
    memset(name, 'x', sizeof name);
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Mirelto ASIO");
    EXPECT_EQ(name[32], 'x');
    EXPECT_EQ(driver->getDriverVersion(), 1);

    // Empty in every state, also after failures.
    char message[200];
    // The second round checks the message again after the first round's refused rate and refused
    // start, so failures must leave it empty and within 124 bytes.
    for (int round = 0; round < 2; ++round) {
        memset(message, 'x', sizeof message);
        driver->getErrorMessage(message);
        EXPECT_STREQ(message, "");
        EXPECT_EQ(message[124], 'x');
        EXPECT_EQ(driver->setSampleRate(22050.0), ASE_NoClock);
        EXPECT_EQ(driver->start(), ASE_NotPresent);
    }
    // No crash on null buffers.
    driver->getDriverName(nullptr);
    driver->getErrorMessage(nullptr);
}

struct RateCase {
    double rate;
    ASIOError expected;
};

TEST_F(DriverEntryTest, CanSampleRateAnswersWhatSetSampleRateAccepts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Accepted are the six device rates plus 48000.5, yet not 192000.5; refused are other
    // multiples such as 132300 (3 x 44100) and 144000 (3 x 48000), rates out of range and
    // non-finite values; 4294967296 + 48000 reduces to 48000 modulo 2^32, so its refusal shows the
    // rate is not narrowed to 32 bits first.
    const RateCase cases[] = {
        {44100, ASE_OK},       {48000, ASE_OK},
        {88200, ASE_OK},       {96000, ASE_OK},
        {132300, ASE_NoClock}, {176400, ASE_OK},
        {192000, ASE_OK},      {48000.5, ASE_OK},
        {22050, ASE_NoClock},  {32000, ASE_NoClock},
        {384000, ASE_NoClock}, {192000.5, ASE_NoClock},
        {0, ASE_NoClock},      {0.5, ASE_NoClock},
        {-48000, ASE_NoClock}, {nan, ASE_NoClock},
        {inf, ASE_NoClock},    {-inf, ASE_NoClock},
        {1e300, ASE_NoClock},  {4294967296.0 + 48000, ASE_NoClock},
        {144000, ASE_NoClock}, {240000, ASE_NoClock},
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(driver->canSampleRate(c.rate), c.expected) << c.rate;
    }
    // The device's rates are accepted by setSampleRate too.
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 48000.5}) {
        EXPECT_EQ(driver->setSampleRate(rate), ASE_OK) << rate;
    }
    // Only accepted rates are logged.
    EXPECT_EQ(countOf(debugLog(), "ASIO Can Samplerate:  22050 \n"), 0);
    // 96000 passes through both canSampleRate and setSampleRate here yet appears once, so only one
    // of the two writes this line.
    EXPECT_EQ(countOf(debugLog(), "ASIO Can Samplerate:  96000 \n"), 1);
}

TEST_F(DriverEntryTest, SetSampleRateRefusesUnsupportedRatesWithoutTouchingTheDevice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double refused[] = {0,      -44100, nan,  std::numeric_limits<double>::infinity(),
                              384000, 22050,  0.25, 200000};
    // Counts get and set requests beforehand, so the check after the loop proves a refused rate is
    // turned away before any request reaches the device.
    const int64_t before = requests(IOCTL_ASIO_GET_SAMPLE_RATE) + requests(IOCTL_ASIO_SET_SAMPLE_RATE);
    for (double rate : refused) {
        EXPECT_EQ(driver->setSampleRate(rate), ASE_NoClock) << rate;
    }
    EXPECT_EQ(requests(IOCTL_ASIO_GET_SAMPLE_RATE) + requests(IOCTL_ASIO_SET_SAMPLE_RATE), before);
    EXPECT_EQ(device()["sampleRate"], 48000);
    EXPECT_NE(debugLog().find("Failed Device SampleRate is 22050.\n"), std::string::npos);
}

TEST_F(DriverEntryTest, SetSampleRateSetsTheDeviceOnlyWhenItDiffers) {
    int before = device()["sampleRate"].get<int>();
    // Picks a rate the device does not have, so the first call must send a set request and the
    // second, now equal, must not.
    double other = before == 48000 ? 44100.0 : 48000.0;
    EXPECT_EQ(driver->setSampleRate(other), ASE_OK);
    EXPECT_EQ(device()["sampleRate"].get<int>(), static_cast<int>(other));
    EXPECT_EQ(requests(IOCTL_ASIO_SET_SAMPLE_RATE), 1);
    EXPECT_EQ(driver->setSampleRate(other), ASE_OK);
    EXPECT_EQ(requests(IOCTL_ASIO_SET_SAMPLE_RATE), 1);

    ASIOSampleRate read = 0;
    EXPECT_EQ(driver->getSampleRate(&read), ASE_OK);
    EXPECT_EQ(read, other);
    int32_t in = 0, out = 0;
    driver->getLatencies(&in, &out);
    // Input latency follows the rate: for 44100, 44100 * 2 / 1000 = 88.2, plus 128 is 216.2, which
    // truncates to 216.
    EXPECT_EQ(in, static_cast<int32_t>(other * 2 / 1000 + 128));
}

TEST_F(DriverEntryTest, SampleRateChangeReachesTheHostOnceItsCallbacksAreKnown) {
    TestHost& testHost = makeHost();
    // No callbacks yet: nobody to tell.
    EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(testHost.sampleRateChanges(), 0);

    ASIOBufferInfo buffer{ASIOTrue, 0, {}};
    // createBuffers hands the driver the host's callbacks; from here on a rate change is reported
    // to the host.
    ASSERT_EQ(driver->createBuffers(&buffer, 1, 256, testHost.callbacks()), ASE_OK);
    // The rate the device already has: no set command, yet the host is told.
    const int64_t sets = requests(IOCTL_ASIO_SET_SAMPLE_RATE);
    EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(requests(IOCTL_ASIO_SET_SAMPLE_RATE), sets);
    EXPECT_EQ(testHost.sampleRateChanges(), 1);
    EXPECT_EQ(testHost.lastRateChange(), 48000.0);
}

TEST_F(DriverEntryTest, SampleRateFailuresAreHardwareMalfunctions) {
    // Arms two get failures with ERROR_GEN_FAILURE (31): getSampleRate takes one and
    // setSampleRate, which reads the current rate before setting, takes the other.
    control().failCode(IOCTL_ASIO_GET_SAMPLE_RATE, 2, ERROR_GEN_FAILURE);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(driver->setSampleRate(96000.0), ASE_HWMalfunction);
    EXPECT_EQ(countOf(debugLog(), "Failed to get  Samplerate Failed: 31\n"), 2);

    // Now the read succeeds and only the set fails; the device keeps 48000 and the driver reports
    // a hardware malfunction.
    control().failCode(IOCTL_ASIO_SET_SAMPLE_RATE, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver->setSampleRate(96000.0), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Failed to set  Samplerate Failed: 31\n"), std::string::npos);
    EXPECT_EQ(device()["sampleRate"], 48000);
}

TEST_F(DriverEntryTest, OneInternalClock) {
    ASIOClockSource clocks[2];
    // The 0x55 fill shows any field the driver leaves unwritten; count 2 offers room for two
    // sources, and the driver answers with one.
    memset(clocks, 0x55, sizeof clocks);
    int32_t count = 2;
    EXPECT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].associatedGroup, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);
    EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(driver->setClockSource(-1), ASE_NotPresent);
}

TEST_F(DriverEntryTest, FutureSelectors) {
    // Time code, input monitor and time info queries are answered as not present; transport, I/O
    // format and unknown selectors such as 0 and -1 as invalid parameters.
    const std::pair<int32_t, ASIOError> cases[] = {
        {kAsioEnableTimeCodeRead, ASE_NotPresent},
        {kAsioDisableTimeCodeRead, ASE_NotPresent},
        {kAsioSetInputMonitor, ASE_NotPresent},
        {kAsioCanInputMonitor, ASE_NotPresent},
        {kAsioCanTimeInfo, ASE_NotPresent},
        {kAsioCanTimeCode, ASE_NotPresent},
        {kAsioTransport, ASE_InvalidParameter},
        {kAsioCanTransport, ASE_InvalidParameter},
        {kAsioSetIoFormat, ASE_InvalidParameter},
        {0, ASE_InvalidParameter},
        {-1, ASE_InvalidParameter},
    };
    for (const auto& [selector, expected] : cases) {
        EXPECT_EQ(driver->future(selector, nullptr), expected) << selector;
    }
    EXPECT_EQ(driver->outputReady(), ASE_OK);
}

TEST_F(DriverEntryTest, NullPointersAreInvalidParametersEverywhere) {
    TestHost& testHost = makeHost();
    int32_t value = 0;
    ASIOClockSource clock{};
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    // Counts every request before the calls, so the final comparison proves each bad argument is
    // refused before the device is asked.
    const int64_t before = totalRequests();
    EXPECT_EQ(driver->getChannels(nullptr, &value), ASE_InvalidParameter);
    EXPECT_EQ(driver->getChannels(&value, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getLatencies(nullptr, &value), ASE_InvalidParameter);
    EXPECT_EQ(driver->getLatencies(&value, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getBufferSize(&value, &value, &value, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getBufferSize(nullptr, &value, &value, &value), ASE_InvalidParameter);
    EXPECT_EQ(driver->getSampleRate(nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getClockSources(nullptr, &value), ASE_InvalidParameter);
    EXPECT_EQ(driver->getClockSources(&clock, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getSamplePosition(nullptr, &stamp), ASE_InvalidParameter);
    EXPECT_EQ(driver->getSamplePosition(&position, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->getChannelInfo(nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(nullptr, 1, 256, testHost.callbacks()), ASE_InvalidParameter);
    ASIOBufferInfo buffer{ASIOTrue, 0, {}};
    EXPECT_EQ(driver->createBuffers(&buffer, 1, 256, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(&buffer, -1, 256, testHost.callbacks()), ASE_InvalidParameter);
    // None of these reached the device.
    EXPECT_EQ(totalRequests(), before);
}

} // namespace
