// Channel counts and names, buffer sizes, latencies and the host's buffers in
// the device's sample areas.
#include "bus_interface.h"
#include "driverfixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class ChannelsBuffersTest : public DriverFixture {
  protected:
    explicit ChannelsBuffersTest(const std::string& model = "RV2") : DriverFixture(model) { createDriver(); }

    ASIOChannelInfo channelInfo(int32_t channel, bool input, ASIOError* result = nullptr) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = input ? ASIOTrue : ASIOFalse;
        ASIOError error = driver->getChannelInfo(&info);
        if (result != nullptr) {
            *result = error;
        }
        return info;
    }

    static ASIOBufferInfo entry(bool input, int32_t channel) {
        return ASIOBufferInfo{input ? ASIOTrue : ASIOFalse, channel, {nullptr, nullptr}};
    }
};

TEST_F(ChannelsBuffersTest, ChannelCountsComeFromTheDeviceOnceAndStay) {
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, device()["inputs"].get<int32_t>());
    EXPECT_EQ(outputs, device()["outputs"].get<int32_t>());

    // Answered from the cache, even with the device gone.
    control().unplugAll();
    int32_t cachedInputs = -1, cachedOutputs = -1;
    EXPECT_EQ(driver->getChannels(&cachedInputs, &cachedOutputs), ASE_OK);
    EXPECT_EQ(cachedInputs, inputs);
    EXPECT_EQ(cachedOutputs, outputs);
    control().plug("RV1");
    EXPECT_EQ(driver->getChannels(&cachedInputs, &cachedOutputs), ASE_OK);
    EXPECT_EQ(cachedOutputs, outputs);
    EXPECT_EQ(requests(IOCTL_ASIO_GET_CHANNELS), 0); // the new device was never asked
}

TEST_F(ChannelsBuffersTest, ChannelCountFailuresAreRetriedAtTheNextCall) {
    int32_t inputs = -1, outputs = -1;
    control().failCode(IOCTL_ASIO_GET_CHANNELS, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x1f\n"), std::string::npos);
    control().zeroLengthReply(IOCTL_ASIO_GET_CHANNELS, 1);
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, device()["inputs"].get<int32_t>());
    EXPECT_EQ(requests(IOCTL_ASIO_GET_CHANNELS), 3);
}

struct NameCase {
    const char* model;
    uint32_t pid;
    bool input;
    int32_t channel;
    const char* name;
};

TEST_F(ChannelsBuffersTest, ChannelNamesFollowTheDevicePid) {
    const NameCase cases[] = {
        {"RV1", 1, true, 0, "MIC1"},     {"RV1", 1, true, 2, "OTG3"},       {"RV1", 1, true, 11, "IN12"},
        {"RV1", 1, false, 0, "OUT1"},    {"RV1", 1, false, 10, "OUT11"},    {"RV1", 1, false, 12, "OUT 13"},
        {"RV2", 2, true, 3, "OTG4"},     {"RV2", 2, false, 13, "OUT14"},    {"RV2", 2, true, 12, "IN 13"},
        {"RV2MAX", 18, true, 5, "IN 6"}, {"RV2MAX", 18, false, 0, "OUT 1"}, {"QS", 15, true, 127, "IN 128"},
    };
    for (const NameCase& c : cases) {
        control().unplugAll();
        control().plug(c.model);
        ASSERT_EQ(device()["pid"].get<uint32_t>(), c.pid);
        ASIOError result = ASE_NotPresent;
        ASIOChannelInfo info = channelInfo(c.channel, c.input, &result);
        EXPECT_EQ(result, ASE_OK) << c.model << " " << c.channel;
        EXPECT_STREQ(info.name, c.name) << c.model << (c.input ? " input " : " output ") << c.channel;
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        EXPECT_EQ(info.isActive, ASIOFalse);
        EXPECT_EQ(info.channelGroup, 0);
        // The rest of the 32-byte name is cleared.
        EXPECT_EQ(std::string(info.name, sizeof info.name).find_first_not_of('\0', strlen(info.name)),
                  std::string::npos);
    }
    EXPECT_NE(debugLog().find("Mirelto Device PID is: 18\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, ChannelInfoRangeAndFailures) {
    ASIOError result = ASE_OK;
    channelInfo(128, true, &result);
    EXPECT_EQ(result, ASE_InvalidParameter);
    channelInfo(-1, false, &result);
    EXPECT_EQ(result, ASE_InvalidParameter);
    channelInfo(127, false, &result);
    EXPECT_EQ(result, ASE_OK);

    control().failCode(IOCTL_GET_DEVICE_PID, 1, ERROR_GEN_FAILURE);
    channelInfo(0, true, &result);
    EXPECT_EQ(result, ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Failed to get  PID Failed: 31\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, BufferSizesPassThePreferredSizeOn) {
    for (const char* size : {"192", "32", "2048", "256"}) {
        control().set("buffer-size", size);
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(minimum, 32);
        EXPECT_EQ(maximum, 2048);
        EXPECT_EQ(granularity, 16);
        EXPECT_EQ(preferred, std::stoi(size));
    }
    control().failCode(IOCTL_ASIO_GET_BUFFER_SIZE, 1, ERROR_GEN_FAILURE);
    int32_t value = 0;
    EXPECT_EQ(driver->getBufferSize(&value, &value, &value, &value), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Failed to get buffer size Failed: 31\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, LatenciesFollowRateAndBufferSize) {
    TestHost& testHost = makeHost();
    struct Case {
        double rate;
        int32_t frames;
        int32_t input;
        int32_t output;
    };
    const Case cases[] = {{48000, 256, 224, 272},
                          {44100, 256, 216, 260},
                          {48000, 32, 112, 160},
                          {192000, 2048, 1408, 1600},
                          {44100, 100, 138, 182}};
    for (const Case& c : cases) {
        ASSERT_EQ(driver->setSampleRate(c.rate), ASE_OK);
        ASIOBufferInfo buffer = entry(false, 0);
        ASSERT_EQ(driver->createBuffers(&buffer, 1, c.frames, testHost.callbacks()), ASE_OK);
        int32_t input = 0, output = 0;
        EXPECT_EQ(driver->getLatencies(&input, &output), ASE_OK);
        EXPECT_EQ(input, c.input) << c.rate << " " << c.frames;
        EXPECT_EQ(output, c.output) << c.rate << " " << c.frames;
    }
}

TEST_F(ChannelsBuffersTest, BuffersLieInTheSampleAreasByChannelAndHalf) {
    TestHost& testHost = makeHost();
    std::vector<ASIOBufferInfo> buffers = {entry(true, 0), entry(true, 3), entry(false, 0), entry(false, 5)};
    ASSERT_EQ(driver->createBuffers(buffers.data(), 4, 256, testHost.callbacks()), ASE_OK);
    const char* input = static_cast<const char*>(buffers[0].buffers[0]);
    const char* output = static_cast<const char*>(buffers[2].buffers[0]);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(static_cast<const char*>(buffers[0].buffers[1]) - input, 1024);
    EXPECT_EQ(static_cast<const char*>(buffers[1].buffers[0]) - input, 6144);
    EXPECT_EQ(static_cast<const char*>(buffers[1].buffers[1]) - input, 7168);
    EXPECT_EQ(static_cast<const char*>(buffers[3].buffers[0]) - output, 10240);
    EXPECT_EQ(static_cast<const char*>(buffers[3].buffers[1]) - output, 11264);

    // Halves are cleared for each new set of buffers.
    for (const ASIOBufferInfo& buffer : buffers) {
        memset(buffer.buffers[0], 0x7f, 1024);
        memset(buffer.buffers[1], 0x7f, 1024);
    }
    ASSERT_EQ(driver->createBuffers(buffers.data(), 4, 256, testHost.callbacks()), ASE_OK);
    for (const ASIOBufferInfo& buffer : buffers) {
        for (void* half : buffer.buffers) {
            const std::string bytes(static_cast<const char*>(half), 1024);
            EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
        }
    }

    EXPECT_EQ(channelInfo(3, true).isActive, ASIOTrue);
    EXPECT_EQ(channelInfo(5, false).isActive, ASIOTrue);
    EXPECT_EQ(channelInfo(5, true).isActive, ASIOFalse);
    EXPECT_EQ(channelInfo(1, false).isActive, ASIOFalse);
    EXPECT_GE(testHost.timeInfoQueries(), 1);

    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(channelInfo(3, true).isActive, ASIOFalse);
}

TEST_F(ChannelsBuffersTest, BadChannelNumbersLeaveNoActiveChannel) {
    TestHost& testHost = makeHost();
    for (int32_t bad : {128, -1}) {
        std::vector<ASIOBufferInfo> buffers = {entry(true, 2), entry(false, bad)};
        EXPECT_EQ(driver->createBuffers(buffers.data(), 2, 256, testHost.callbacks()), ASE_HWMalfunction)
            << bad;
        EXPECT_EQ(channelInfo(2, true).isActive, ASIOFalse) << bad;
    }
    // A 129th channel of one direction is refused the same way.
    std::vector<ASIOBufferInfo> many;
    for (int32_t i = 0; i < 129; ++i) {
        many.push_back(entry(false, i % 128));
    }
    EXPECT_EQ(driver->createBuffers(many.data(), 129, 32, testHost.callbacks()), ASE_HWMalfunction);
    EXPECT_EQ(channelInfo(0, false).isActive, ASIOFalse);
    // Without a successful createBuffers the host's callbacks are not known.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
}

TEST_F(ChannelsBuffersTest, NoEntriesStillKeepsTheCallbacks) {
    TestHost& testHost = makeHost();
    EXPECT_EQ(driver->createBuffers(nullptr, 0, 256, testHost.callbacks()), ASE_OK);
    EXPECT_EQ(testHost.timeInfoQueries(), 1);
    EXPECT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(ChannelsBuffersTest, BufferSizesOutsideTheAreasAreRefusedWithNothingWritten) {
    TestHost& testHost = makeHost();
    ASIOBufferInfo kept = entry(true, 0);
    ASSERT_EQ(driver->createBuffers(&kept, 1, 256, testHost.callbacks()), ASE_OK);
    memset(kept.buffers[0], 0x11, 1024);
    int32_t latencyBefore = 0, unused = 0;
    driver->getLatencies(&latencyBefore, &unused);

    const uint64_t areaBytes = 128ull * 2 * 2048 * 4; // what the device reports
    struct Case {
        int32_t channel;
        int32_t frames;
    };
    // Channel 127's second half ends exactly at the area's end at 2048 frames.
    const Case refused[] = {{127, 2064}, {64, 4096}, {0, 1 << 20}, {1, 0x7fffffff}};
    for (const Case& c : refused) {
        ASSERT_GT((static_cast<uint64_t>(c.channel) * 2 + 2) * c.frames * 4, areaBytes);
        std::vector<ASIOBufferInfo> buffers = {entry(true, 0), entry(true, c.channel)};
        for (ASIOBufferInfo& buffer : buffers) {
            buffer.buffers[0] = buffer.buffers[1] = reinterpret_cast<void*>(0x1234);
        }
        EXPECT_EQ(driver->createBuffers(buffers.data(), 2, c.frames, testHost.callbacks()),
                  ASE_InvalidParameter);
        EXPECT_EQ(buffers[0].buffers[0], reinterpret_cast<void*>(0x1234));
    }
    for (int32_t frames : {0, -256}) {
        EXPECT_EQ(driver->createBuffers(&kept, 1, frames, testHost.callbacks()), ASE_InvalidParameter);
    }
    // The earlier buffers are untouched and still active.
    EXPECT_EQ(static_cast<unsigned char*>(kept.buffers[0])[0], 0x11);
    EXPECT_EQ(channelInfo(0, true).isActive, ASIOTrue);
    int32_t latencyAfter = 0;
    driver->getLatencies(&latencyAfter, &unused);
    EXPECT_EQ(latencyAfter, latencyBefore);

    ASIOBufferInfo last = entry(false, 127);
    EXPECT_EQ(driver->createBuffers(&last, 1, 2048, testHost.callbacks()), ASE_OK);
}

TEST_F(ChannelsBuffersTest, SharedMemoryFailure) {
    TestHost& testHost = makeHost();
    control().failCode(IOCTL_ASIO_GET_SHARED_MEMORY, 1, ERROR_GEN_FAILURE);
    ASIOBufferInfo buffer = entry(true, 0);
    EXPECT_EQ(driver->createBuffers(&buffer, 1, 256, testHost.callbacks()), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("failed to set input buffers: 0x1f\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, DisposeWithoutBuffers) {
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(requests(IOCTL_ASIO_STOP), 0); // nothing is sent to the device
}

} // namespace
