// The command setters and the firmware upgrade report an exception on one
// standard-error line, "<what failed>: <reason>", and return false; the next
// call goes out as usual. The transport is made to throw on the way to the bus
// driver: this executable is linked with --wrap=DeviceIoControl.
#include "device_fixture.h"

#include <windows.h>

#include "control_codes.h"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

// The executable is linked with --wrap=DeviceIoControl, so this name reaches the system's
// DeviceIoControl, and the wrapper below passes every call on through it.
extern "C" BOOL WINAPI __real_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                              DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);

namespace {

// Which throw the next command packet meets: a std::exception-derived one, a value of another
// type, or none.
enum class Throw { Nothing, StandardException, SomethingElse };
// Shared by the wrapper and the fixture; the wrapper clears it on the first command packet, so at
// most one packet throws per arming.
Throw nextCommand = Throw::Nothing;
// Reset by callThrowing before each call; a packet that throws is not counted.
int commandsSent = 0; // packets that went on to the bus driver

} // namespace

// Every DeviceIoControl call in this executable lands here. Only the send-command code is
// intercepted; all other control codes go straight to the real function.
extern "C" BOOL WINAPI __wrap_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                              DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    if (code == IOCTL_MIXER_SEND_COMMAND) {
        // The flag is read and cleared before throwing, so NextCallGoesOut finds it disarmed even
        // though the call that consumed it never returned.
        const Throw what = nextCommand;
        nextCommand = Throw::Nothing;
        if (what == Throw::StandardException) {
            // The setters must copy this text after their prefix, as ReportsTheReasonOnOneLine
            // checks.
            throw std::runtime_error("connection to the bus driver lost");
        }
        if (what == Throw::SomethingElse) {
            // An int, not a std::exception, so there is no what() text and the setters can only
            // write "Unknown error".
            throw 42;
        }
        // Counted only after both throw checks, so a count of 0 means the packet never went on to
        // the bus driver.
        ++commandsSent;
    }
    return __real_DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

namespace mixertest {
namespace {

// One operation under test: a label for test output, the call on the open instance, and the prefix
// its error line must start with.
struct SetterCase {
    const char* name;
    std::function<bool(MireltoIoControl&)> call;
    const char* prefix;
    // Lets googletest name each instance by its label instead of printing the struct's bytes.
    friend void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }
};

// Built on OpenMixerDevice, so every case starts with an RV2 plugged and io already open.
class SetterException : public OpenMixerDevice, public testing::WithParamInterface<SetterCase> {
  protected:
    // The call with the given exception on its way out: its result and what it wrote.
    std::pair<bool, std::string> callThrowing(Throw what) {
        commandsSent = 0;
        testing::internal::CaptureStderr();
        // Armed after capture starts and just before the call, so no earlier command packet takes
        // the throw.
        nextCommand = what;
        const bool result = GetParam().call(io);
        // Disarmed even when the call sent no command, so a leftover flag cannot hit a later
        // packet.
        nextCommand = Throw::Nothing;
        return {result, testing::internal::GetCapturedStderr()};
    }
};

TEST_P(SetterException, ReportsTheReasonOnOneLine) {
    const auto [result, written] = callThrowing(Throw::StandardException);
    EXPECT_FALSE(result);
    EXPECT_EQ(written, std::string(GetParam().prefix) + "connection to the bus driver lost\n");
    // The throw happens before the counter is incremented, so nothing was counted.
    EXPECT_EQ(commandsSent, 0);
}

TEST_P(SetterException, ReportsAnUnknownError) {
    const auto [result, written] = callThrowing(Throw::SomethingElse);
    EXPECT_FALSE(result);
    EXPECT_EQ(written, std::string(GetParam().prefix) + "Unknown error\n");
    EXPECT_EQ(commandsSent, 0);
}

TEST_P(SetterException, NextCallGoesOut) {
    callThrowing(Throw::StandardException);
    testing::internal::CaptureStderr();
    // A true result with nothing on standard error shows the thrown call left no error state
    // behind.
    EXPECT_TRUE(GetParam().call(io));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // callThrowing left the counter at 0, so 1 means this call sent exactly one packet.
    EXPECT_EQ(commandsSent, 1);
}

// Each of the six cases runs all three tests above.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterException,
    testing::Values(SetterCase{"SetOutVolume", [](MireltoIoControl& io) { return io.setOutVolume(1, 100); },
                               "Failed to set out volume: "},
                    SetterCase{"SetMicVolume", [](MireltoIoControl& io) { return io.setMicVolume(2, 40); },
                               "Failed to set mic volume: "},
                    SetterCase{"SetMic20dB", [](MireltoIoControl& io) { return io.setMic20dB(1, 1); },
                               "Failed to set mic 20dB: "},
                    SetterCase{"SetMic48V", [](MireltoIoControl& io) { return io.setMic48V(2, 1); },
                               "Failed to set mic 48V: "},
                    SetterCase{"SwitchMicInstrument",
                               [](MireltoIoControl& io) { return io.switchMicInstrument(1, 1); },
                               "Failed to switch mic instruction: "},
                    SetterCase{"UpgradeFirmware", [](MireltoIoControl& io) { return io.upgradeFirmware(); },
                               "Failed to upgrade firmware: "}));

} // namespace
} // namespace mixertest
