// Finding and opening the device: what the driver prints while it looks for
// the bus driver's interface, and which device it takes.
#include "bus_interface.h"
#include "driverfixture.h"

namespace {

class DeviceAccessTest : public DriverFixture {
  protected:
    DeviceAccessTest() : DriverFixture("") { createDriver(); }

    // Runs `call` and returns what the driver printed to standard output.
    template <typename Call> std::string console(Call call) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(DeviceAccessTest, NoDevice) {
    std::string printed = console([&] { EXPECT_EQ(driver->init(nullptr), ASIOFalse); });
    EXPECT_NE(printed.find("Error: No active device interfaces found.\n Is the sample driver loaded?"),
              std::string::npos)
        << printed;
}

TEST_F(DeviceAccessTest, TwoDevicesTheFirstIsUsed) {
    control().plug("RV2MAX");
    control().plug("RV1");
    ASIOChannelInfo info{};
    std::string printed = console([&] { EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK); });
    EXPECT_NE(printed.find("Warning: More than one device interface instance found. \n"
                           "Selecting first matching device.\n\n"),
              std::string::npos)
        << printed;
    // The RV2 MAX was plugged first: numbered names, not the RV1's.
    EXPECT_STREQ(info.name, "OUT 1");
    EXPECT_NE(printed.find(device()["path"].get<std::string>()), std::string::npos) << printed;
    EXPECT_NE(printed.find("Opened the device successfully.\n"), std::string::npos);
}

TEST_F(DeviceAccessTest, PathTooLongForTheDriversBuffer) {
    control().plug("RV2", {"--long-path"});
    ASSERT_GE(device()["path"].get<std::string>().size(), 256u);
    std::string printed = console([&] { EXPECT_EQ(driver->init(nullptr), ASIOFalse); });
    EXPECT_NE(printed.find("Error: StringCchCopy failed with HRESULT 0x8007007a"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Opened the device"), std::string::npos);
    EXPECT_EQ(device()["openHandles"], 0);
}

TEST_F(DeviceAccessTest, OpenFailureIsReportedWithTheSystemError) {
    control().plug("RV2");
    control().failOpen(1, ERROR_ACCESS_DENIED);
    int32_t inputs = 0, outputs = 0;
    std::string printed =
        console([&] { EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction); });
    EXPECT_NE(printed.find("Failed to open the device, error - 5"), std::string::npos) << printed;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
}

TEST_F(DeviceAccessTest, EachEntryPointReopensAndStopCloses) {
    control().plug("RV2");
    int32_t value = 0;
    driver->getBufferSize(&value, &value, &value, &value);
    driver->getBufferSize(&value, &value, &value, &value);
    // The handle of the last exchange stays open; the earlier one was replaced.
    EXPECT_TRUE(waitForOpenHandles(1)) << device()["openHandles"];
    driver->stop();
    EXPECT_TRUE(waitForOpenHandles(0)) << device()["openHandles"];
}

} // namespace
