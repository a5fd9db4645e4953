// getBufferSize writes the size it read to the mixer's debug log: through Qt's
// logger in the Qt build, to the debug output without Qt. Both are sent to
// standard error here so that one test reads either.
#include "device_fixture.h"

#include <windows.h>

#include "control_codes.h"

#include <cstdlib>
#include <string>

namespace mixertest {
namespace {

class BufferSizeLog : public OpenMixerDevice {
  protected:
    void SetUp() override {
        setenv("QT_FORCE_STDERR_LOGGING", "1", 1);
        setenv("MIRELTO_DEBUG_OUTPUT", "stderr", 1);
        OpenMixerDevice::SetUp();
    }
};

TEST_F(BufferSizeLog, SuccessfulReadLogsTheValue) {
    ASSERT_TRUE(io.stopAudio());
    ASSERT_TRUE(io.setBufferSize(128));
    uint32_t frames = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(io.getBufferSize(frames));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer size: 128\n");
}

TEST_F(BufferSizeLog, FailedReadLogsNothing) {
    control().failCode(IOCTL_MIXER_GET_BUFFER_SIZE, 1, ERROR_GEN_FAILURE);
    uint32_t frames = 7;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(io.getBufferSize(frames));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(frames, 7u);
}

} // namespace
} // namespace mixertest
