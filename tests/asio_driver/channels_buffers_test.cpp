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
    // Each test starts with a driver already created, against an RV2 unless another model is
    // named.
    explicit ChannelsBuffersTest(const std::string& model = "RV2") : DriverFixture(model) { createDriver(); }

    // Hands back the filled info even when the call fails. The error is stored only when the
    // caller passes somewhere to put it.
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
        // Both halves start null; a successful createBuffers fills them in.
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

// Neither a failed request nor an empty reply is cached. Three calls therefore mean three
// requests, and only the third, which gets a real answer, returns ASE_OK.
TEST_F(ChannelsBuffersTest, ChannelCountFailuresAreRetriedAtTheNextCall) {
    int32_t inputs = -1, outputs = -1;
    control().failCode(IOCTL_ASIO_GET_CHANNELS, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
    // 0x1f is ERROR_GEN_FAILURE, which is 31. This log line prints it in hex, while the PID and
    // buffer-size lines further down print it in decimal.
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
    // A null name: the device has no such channel, which is refused.
    const NameCase cases[] = {
        {"RV1", 1, true, 0, "MIC1"},     {"RV1", 1, true, 2, "OTG3"},       {"RV1", 1, true, 11, "IN12"},
        {"RV1", 1, false, 0, "OUT1"},    {"RV1", 1, false, 10, "OUT11"},    {"RV1", 1, false, 12, nullptr},
        {"RV2", 2, true, 3, "OTG4"},     {"RV2", 2, false, 13, "OUT14"},    {"RV2", 2, true, 12, nullptr},
        {"RV2MAX", 18, true, 5, "IN 6"}, {"RV2MAX", 18, false, 0, "OUT 1"}, {"QS", 15, true, 7, "IN 8"},
        {"QS", 15, true, 8, nullptr},
    };
    // Each case releases the old object and unplugs everything before plugging its model. Only one
    // device is present at a time, and the new object reads that device's counts.
    for (const NameCase& c : cases) {
        // A new object per model: the channel counts are read once per object.
        driver->Release();
        control().unplugAll();
        control().plug(c.model);
        createDriver();
        // Checks that the plugged model reports the pid the case expects, so a name mismatch
        // cannot come from the wrong device.
        ASSERT_EQ(device()["pid"].get<uint32_t>(), c.pid);
        ASIOError result = ASE_NotPresent;
        ASIOChannelInfo info = channelInfo(c.channel, c.input, &result);
        if (c.name == nullptr) {
            EXPECT_EQ(result, ASE_InvalidParameter) << c.model << " " << c.channel;
            continue;
        }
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
    // The RV2 has 12 inputs and 14 outputs.
    const int32_t edges[][3] = {{13, 0, ASE_OK},
                                {14, 0, ASE_InvalidParameter},
                                {127, 0, ASE_InvalidParameter},
                                {11, 1, ASE_OK},
                                {12, 1, ASE_InvalidParameter}};
    for (const auto& edge : edges) {
        channelInfo(edge[0], edge[1] != 0, &result);
        EXPECT_EQ(result, edge[2]) << edge[0] << (edge[1] ? " input" : " output");
    }

    // Only the next PID request fails. The channel query must report the failure instead of
    // guessing the model.
    control().failCode(IOCTL_GET_DEVICE_PID, 1, ERROR_GEN_FAILURE);
    channelInfo(0, true, &result);
    EXPECT_EQ(result, ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Failed to get  PID Failed: 31\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, TheBufferSizeIsTheDevicesOwn) {
    // The mixer chooses the size; the host can have that one and no other.
    for (const char* size : {"192", "32", "2048", "256"}) {
        // The device's size changes between calls, and each answer follows it. The size is not
        // read once and kept.
        control().set("buffer-size", size);
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(minimum, std::stoi(size));
        EXPECT_EQ(maximum, std::stoi(size));
        EXPECT_EQ(preferred, std::stoi(size));
        EXPECT_EQ(granularity, 0);
    }
    control().failCode(IOCTL_ASIO_GET_BUFFER_SIZE, 1, ERROR_GEN_FAILURE);
    int32_t value = 0;
    EXPECT_EQ(driver->getBufferSize(&value, &value, &value, &value), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Failed to get buffer size Failed: 31\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, ABufferSizeTheDeviceCannotRunIsAMalfunction) {
    // A reply without a value reads as 0 frames.
    control().zeroLengthReply(IOCTL_ASIO_GET_BUFFER_SIZE, 1);
    int32_t minimum = -1, maximum = -1, preferred = -1, granularity = -1;
    EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("Device buffer size 0 is out of range.\n"), std::string::npos);
    EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, device()["bufferSize"].get<int32_t>());
}

TEST_F(ChannelsBuffersTest, LatenciesFollowRateAndBufferSize) {
    TestHost& testHost = makeHost();
    struct Case {
        double rate;
        int32_t frames;
        int32_t input;
        int32_t output;
    };
    // Every row fits this rule: input is half the frames plus 2 ms of samples, and output adds 1
    // ms more. For 48000 Hz and 256 frames that gives 128+96 = 224 and 224+48 = 272; at 44100 Hz
    // the millisecond rounds down to 44 samples.
    const Case cases[] = {{48000, 256, 224, 272},
                          {44100, 256, 216, 260},
                          {48000, 32, 112, 160},
                          {192000, 2048, 1408, 1600},
                          {44100, 96, 136, 180}};
    for (const Case& c : cases) {
        ASSERT_EQ(driver->setSampleRate(c.rate), ASE_OK);
        // The device size is set to the row's frame count first, because createBuffers accepts
        // only the size the device reports.
        control().set("buffer-size", std::to_string(c.frames));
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
    // At 256 frames of 32-bit samples, one half is 1024 bytes. A channel takes two halves, so
    // channel c starts at c*2048 and its second half is 1024 further on. Input 3 is at 6144 and
    // 7168, output 5 at 10240 and 11264, each measured from channel 0 of its own direction.
    EXPECT_EQ(static_cast<const char*>(buffers[0].buffers[1]) - input, 1024);
    EXPECT_EQ(static_cast<const char*>(buffers[1].buffers[0]) - input, 6144);
    EXPECT_EQ(static_cast<const char*>(buffers[1].buffers[1]) - input, 7168);
    EXPECT_EQ(static_cast<const char*>(buffers[3].buffers[0]) - output, 10240);
    EXPECT_EQ(static_cast<const char*>(buffers[3].buffers[1]) - output, 11264);

    // Halves are cleared for each new set of buffers.
    for (const ASIOBufferInfo& buffer : buffers) {
        // Every half is dirtied, so the all-zero check after the second createBuffers proves each
        // half was cleared again.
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

    // Only the channels named in the last successful createBuffers are active, and each direction
    // counts separately. Input 5 stays inactive even though output 5 is active.
    EXPECT_EQ(channelInfo(3, true).isActive, ASIOTrue);
    EXPECT_EQ(channelInfo(5, false).isActive, ASIOTrue);
    EXPECT_EQ(channelInfo(5, true).isActive, ASIOFalse);
    EXPECT_EQ(channelInfo(1, false).isActive, ASIOFalse);
    // createBuffers has asked the host for time info at least once by now. Compare the refused
    // layouts below, where the count stays at zero.
    EXPECT_GE(testHost.timeInfoQueries(), 1);

    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(channelInfo(3, true).isActive, ASIOFalse);
}

TEST_F(ChannelsBuffersTest, BadLayoutsAreRefusedAndChangeNothing) {
    TestHost& testHost = makeHost();
    // Out of range (RV2: 12 inputs, 14 outputs), twice the same, too many.
    std::vector<std::vector<ASIOBufferInfo>> layouts = {
        {entry(true, 2), entry(false, 128)}, {entry(true, 2), entry(false, -1)},
        {entry(true, 2), entry(false, 14)},  {entry(true, 12), entry(false, 0)},
        {entry(true, 2), entry(true, 2)},    {entry(false, 3), entry(true, 3), entry(false, 3)},
    };
    std::vector<ASIOBufferInfo> many;
    // 129 entries cycling through outputs 0 to 13, which exceeds the 128-entry limit and also
    // repeats channels.
    for (int32_t i = 0; i < 129; ++i) {
        many.push_back(entry(false, i % 14));
    }
    layouts.push_back(many);
    auto refuseAll = [&] {
        for (std::vector<ASIOBufferInfo>& layout : layouts) {
            for (ASIOBufferInfo& buffer : layout) {
                // Both halves are set to a marker before each attempt. If the marker is still in
                // place afterwards, a refused call wrote nothing back.
                buffer.buffers[0] = buffer.buffers[1] = reinterpret_cast<void*>(0x1234);
            }
            EXPECT_EQ(driver->createBuffers(layout.data(), static_cast<int32_t>(layout.size()), 256,
                                            testHost.callbacks()),
                      ASE_InvalidParameter)
                << layout.size();
            EXPECT_EQ(layout[0].buffers[0], reinterpret_cast<void*>(0x1234));
        }
        // No layout at all.
        ASIOBufferInfo one = entry(true, 0);
        EXPECT_EQ(driver->createBuffers(nullptr, 1, 256, testHost.callbacks()), ASE_InvalidParameter);
        EXPECT_EQ(driver->createBuffers(&one, 0, 256, testHost.callbacks()), ASE_InvalidParameter);
    };
    refuseAll();
    EXPECT_EQ(channelInfo(2, true).isActive, ASIOFalse);
    // Without a successful createBuffers the host's callbacks are not known.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_EQ(testHost.timeInfoQueries(), 0);

    // Refusals leave earlier buffers as they were.
    ASIOBufferInfo kept = entry(true, 5);
    ASSERT_EQ(driver->createBuffers(&kept, 1, 256, testHost.callbacks()), ASE_OK);
    // Marks the kept buffer so that the refusals below can be shown to have left its memory alone.
    memset(kept.buffers[0], 0x11, 1024);
    refuseAll();
    EXPECT_EQ(channelInfo(5, true).isActive, ASIOTrue);
    EXPECT_EQ(channelInfo(2, true).isActive, ASIOFalse);
    EXPECT_EQ(static_cast<unsigned char*>(kept.buffers[0])[0], 0x11);
}

TEST_F(ChannelsBuffersTest, BufferSizesOtherThanTheDevicesAreRefusedWithNothingWritten) {
    TestHost& testHost = makeHost();
    ASIOBufferInfo kept = entry(true, 0);
    ASSERT_EQ(driver->createBuffers(&kept, 1, 256, testHost.callbacks()), ASE_OK);
    memset(kept.buffers[0], 0x11, 1024);
    int32_t latencyBefore = 0, unused = 0;
    driver->getLatencies(&latencyBefore, &unused);

    // The device signals halves of its own size (256 here): any other would
    // put channels on the wrong samples.
    for (int32_t frames : {128, 255, 257, 512, 2064, 1 << 20, 0x7fffffff}) {
        std::vector<ASIOBufferInfo> buffers = {entry(true, 0), entry(true, 11)};
        for (ASIOBufferInfo& buffer : buffers) {
            buffer.buffers[0] = buffer.buffers[1] = reinterpret_cast<void*>(0x1234);
        }
        EXPECT_EQ(driver->createBuffers(buffers.data(), 2, frames, testHost.callbacks()), ASE_InvalidMode)
            << frames;
        EXPECT_EQ(buffers[0].buffers[0], reinterpret_cast<void*>(0x1234));
    }
    // A size of zero or below counts as a bad argument rather than a wrong mode. It too leaves the
    // kept buffers alone.
    for (int32_t frames : {0, -256}) {
        EXPECT_EQ(driver->createBuffers(&kept, 1, frames, testHost.callbacks()), ASE_InvalidParameter);
    }
    // The earlier buffers are untouched and still active.
    EXPECT_EQ(static_cast<unsigned char*>(kept.buffers[0])[0], 0x11);
    EXPECT_EQ(channelInfo(0, true).isActive, ASIOTrue);
    int32_t latencyAfter = 0;
    driver->getLatencies(&latencyAfter, &unused);
    EXPECT_EQ(latencyAfter, latencyBefore);

    // The last channel at the largest size fits the areas.
    control().set("buffer-size", "2048");
    ASIOBufferInfo last = entry(false, 13);
    EXPECT_EQ(driver->createBuffers(&last, 1, 2048, testHost.callbacks()), ASE_OK);
}

TEST_F(ChannelsBuffersTest, SharedMemoryFailure) {
    TestHost& testHost = makeHost();
    control().failCode(IOCTL_ASIO_GET_SHARED_MEMORY, 1, ERROR_GEN_FAILURE);
    ASIOBufferInfo buffer = entry(true, 0);
    // The failed shared-memory request ends createBuffers with ASE_HWMalfunction and logs the code
    // in hex.
    EXPECT_EQ(driver->createBuffers(&buffer, 1, 256, testHost.callbacks()), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("failed to set input buffers: 0x1f\n"), std::string::npos);
}

TEST_F(ChannelsBuffersTest, DisposeWithoutBuffers) {
    // Disposing when nothing was created succeeds, and a second dispose behaves the same.
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(requests(IOCTL_ASIO_STOP), 0); // nothing is sent to the device
}

} // namespace

namespace {

class DeviceSwapTest : public DriverFixture {
  protected:
    DeviceSwapTest() : DriverFixture("RV1") {}
};

// A host that calls init again after a reset meets the device now plugged.
TEST_F(DeviceSwapTest, InitReadsTheChannelCountsAgain) {
    ASSERT_NE(createDriver(), nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(outputs, 12);
    control().unplugAll();
    control().plug("RV2");
    // Calling init again re-reads the counts: outputs go from the RV1's 12 to the RV2's 14, and
    // index 13, out of range before, now has a name.
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(outputs, 14);
    ASIOChannelInfo info{};
    info.channel = 13;
    info.isInput = ASIOFalse;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_STREQ(info.name, "OUT14");
}

} // namespace
