// Bad input, injected faults, a daemon that dies and a device that reboots.
#include "wire_fixture.h"

#include "wire/packet_io.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <ftw.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace devsim::test {
namespace {

using Clock = std::chrono::steady_clock;
using wire::kErrorDeviceNotConnected;

// Extends WireTest with helpers that talk to the daemon's socket directly instead of through
// WireDevice, so a block can send packets that WireDevice would never build and read the raw
// reply.
class RobustnessTest : public WireTest {
  protected:
    // Each call opens a separate connection, so a block whose connection the daemon drops leaves
    // the later blocks unaffected.
    int rawSocket() const { return wire::connectPacketSocket(wire::socketPath(dir()), 2000); }

    // Magic and version are filled with the valid constants, so a block changes only the one field
    // it means to test; the fixed sequence of 7 is not checked anywhere here.
    static wire::RequestHeader header(wire::Kind kind, uint32_t payloadSize, uint32_t code = 0,
                                      uint32_t outSize = 0) {
        wire::RequestHeader h{};
        h.magic = wire::kMagic;
        h.version = wire::kVersion;
        h.kind = static_cast<uint16_t>(kind);
        h.sequence = 7;
        h.code = code;
        h.payloadSize = payloadSize;
        h.outSize = outSize;
        return h;
    }

    // The reply's error, or -1 when the daemon closed the connection instead.
    static int64_t replyError(int fd) {
        std::vector<uint8_t> message;
        // The 1 << 20 (1 MiB) limit bounds the read; any result other than Ok, such as a closed
        // peer, is reported as -1.
        if (wire::receivePacket(fd, message, 1 << 20) != wire::ReceiveResult::Ok)
            return -1;
        wire::ReplyHeader reply{};
        // A message shorter than ReplyHeader also counts as a dropped connection rather than a
        // reply.
        if (message.size() < sizeof(reply))
            return -1;
        // Copying the header out of the byte vector avoids reading a struct through a possibly
        // misaligned pointer.
        std::memcpy(&reply, message.data(), sizeof(reply));
        return reply.error;
    }

    // Opens a new handle and expects the device PID of 2, which shows the daemon still answers a
    // normal request after whatever the test did.
    void expectDaemonServes() {
        auto device = openDevice();
        EXPECT_EQ(asU32(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).data), 2u);
    }
};

TEST_F(RobustnessTest, MalformedRequestsDisturbNeitherDaemonNorOtherClients) {
    auto bystander = openDevice(kProcessB);

    { // Too short for a header: the connection is dropped.
        const int fd = rawSocket();
        // Five bytes is shorter than a RequestHeader, so the daemon cannot parse a request and
        // closes the connection.
        const char junk[5] = {1, 2, 3, 4, 5};
        ASSERT_TRUE(wire::sendPacket(fd, junk, sizeof(junk), nullptr, 0));
        EXPECT_EQ(replyError(fd), -1);
        ::close(fd);
    }
    { // Wrong magic: dropped.
        const int fd = rawSocket();
        auto h = header(wire::Kind::ListDevices, 0);
        // Only the magic differs from a valid header, so this isolates the magic check.
        h.magic = 0x12345678;
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), nullptr, 0));
        EXPECT_EQ(replyError(fd), -1);
        ::close(fd);
    }
    { // Another protocol version, a lying size, an unknown kind, a control code
        // before any open: each refused, the connection stays usable.
        const int fd = rawSocket();
        // The four requests in this block share one fd; each gets an error reply, and the next
        // request on the same fd is still read, which is what shows the connection stays usable.
        auto h = header(wire::Kind::ListDevices, 0);
        h.version = 99;
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), nullptr, 0));
        EXPECT_EQ(replyError(fd), wire::kErrorRevisionMismatch);
        // The header claims a 100-byte payload but only 4 bytes follow, so the daemon answers
        // invalid parameter.
        h = header(wire::Kind::Control, 100, IOCTL_GET_DEVICE_PID, 4);
        const uint32_t four = 4;
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), &four, sizeof(four)));
        EXPECT_EQ(replyError(fd), wire::kErrorInvalidParameter);
        // 77 is cast into Kind without matching a named enumerator, so the daemon answers invalid
        // function.
        h = header(static_cast<wire::Kind>(77), 0);
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), nullptr, 0));
        EXPECT_EQ(replyError(fd), wire::kErrorInvalidFunction);
        // The header is well formed, but this connection has opened no device, so there is no
        // handle to run the control code on.
        h = header(wire::Kind::Control, 0, IOCTL_GET_DEVICE_PID, 4);
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), nullptr, 0));
        EXPECT_EQ(replyError(fd), wire::kErrorInvalidHandle);
        // payloadSize 3 matches the 3 bytes sent, so only the unknown path "bad" is at fault.
        h = header(wire::Kind::OpenDevice, 3);
        ASSERT_TRUE(wire::sendPacket(fd, &h, sizeof(h), "bad", 3));
        EXPECT_EQ(replyError(fd), wire::kErrorFileNotFound);
        ::close(fd);
    }
    { // A message far beyond any request: dropped.
        const int fd = rawSocket();
        // The send buffer is raised to 1 MiB so that the 600 KiB message can go out as a single
        // packet.
        int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        std::vector<uint8_t> big(600 * 1024, 0xAB);
        const auto h =
            header(wire::Kind::Control, static_cast<uint32_t>(big.size()), IOCTL_MIXER_WRITE_MIX_TABLE);
        // If the oversized send fails on this side, nothing is checked; only a message that
        // actually went out must be answered by a dropped connection.
        if (wire::sendPacket(fd, &h, sizeof(h), big.data(), big.size())) {
            EXPECT_EQ(replyError(fd), -1);
        }
        ::close(fd);
    }
    { // Events that are not events.
        auto device = openDevice(kProcessA);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // Three pointer-sized zero words form the request body; the event handles travel as file
        // descriptors beside it.
        const std::vector<uint8_t> request(3 * sizeof(void*), 0);
        // Pipe ends are passed where events are expected, so the daemon refuses them as invalid
        // handles.
        EXPECT_EQ(
            call(*device, IOCTL_ASIO_SET_EVENTS, request, 1, {pipeFds[0], pipeFds[1], pipeFds[0]}).error,
            wire::kErrorInvalidHandle);
        // With no descriptors attached at all, the request is refused the same way.
        EXPECT_EQ(call(*device, IOCTL_ASIO_SET_EVENTS, request, 1).error, wire::kErrorInvalidHandle);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
    EXPECT_EQ(asU32(call(*bystander, IOCTL_GET_DEVICE_PID, {}, 4).data), 2u);
    expectDaemonServes();
}

TEST_F(RobustnessTest, UnknownCodesAreCountedWithinABound) {
    auto device = openDevice();
    constexpr uint32_t kTried = 3000;
    // Codes step by 4 from 0x00010000; the test expects every one to be unknown and refused with
    // invalid function.
    for (uint32_t i = 0; i < kTried; ++i)
        ASSERT_EQ(call(*device, 0x00010000 + i * 4).error, wire::kErrorInvalidFunction);
    ASSERT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, 0u);

    // requestCounts maps a hex code string, or "other", to the number of requests seen.
    const nlohmann::json counts = control().device()["requestCounts"];
    uint64_t total = 0;
    size_t unknown = 0;
    for (const auto& [name, n] : counts.items()) {
        total += n.get<uint64_t>();
        // stoul with base 16 accepts the "0x" prefix, so each key parses back to a code that
        // findControlCode can look up.
        if (name != "other" &&
            !mirelto::findControlCode(static_cast<uint32_t>(std::stoul(name, nullptr, 16))))
            ++unknown;
    }
    // Only 16 unknown codes get keys of their own; the remaining 3000 - 16 = 2984 are pooled under
    // "other", which keeps the map bounded.
    EXPECT_EQ(unknown, 16u);
    EXPECT_EQ(counts["other"], kTried - 16);
    EXPECT_EQ(counts["0xFFDC2084"], 1);
    // 3000 unknown requests plus the one known request give 3001, so opening the device adds
    // nothing to these counts.
    EXPECT_EQ(total, kTried + 1);
}

TEST_F(RobustnessTest, InjectedFaults) {
    auto device = openDevice();
    // Fails the next 2 GET_DEVICE_PID requests with the given error; the third request passes
    // again, as the next lines trace.
    control().failCode(IOCTL_GET_DEVICE_PID, 2, wire::kErrorGenFailure);
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, wire::kErrorGenFailure);
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, wire::kErrorGenFailure);
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, 0u);

    // One reply reports success but carries no data; the following call gets its normal 8 bytes
    // again.
    control().zeroLengthReply(IOCTL_ASIO_GET_CHANNELS, 1);
    const auto empty = call(*device, IOCTL_ASIO_GET_CHANNELS, {}, 8);
    EXPECT_EQ(empty.error, 0u);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(call(*device, IOCTL_ASIO_GET_CHANNELS, {}, 8).data.size(), 8u);

    control().delayReplies(IOCTL_MIXER_GET_STATUS, 150, 1);
    const auto before = Clock::now();
    EXPECT_EQ(call(*device, IOCTL_MIXER_GET_STATUS, {}, 7).error, 0u);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(150));

    control().failOpen(1, 5);
    WireDevice refused(dir(), kProcessA);
    EXPECT_EQ(refused.open(path()), 5u);
    EXPECT_EQ(refused.open(path()), 0u);

    control().failCode(IOCTL_MIXER_READ_METERS, 100, wire::kErrorBusy);
    // A fault with 100 failures left stays listed until clearFaults removes it, after which
    // READ_METERS succeeds at once.
    EXPECT_EQ(control().device()["faults"].size(), 1u);
    control().clearFaults();
    EXPECT_EQ(call(*device, IOCTL_MIXER_READ_METERS, {}, 768).error, 0u);
}

TEST_F(RobustnessTest, FaultsCanLetTheFirstRequestsThrough) {
    struct AfterCase {
        const char* name;
        std::vector<std::string> fault; // devsimctl words
        bool open;                      // opens, else IOCTL_GET_DEVICE_PID requests
        std::vector<uint32_t> results;  // of successive requests
    };
    // --after lets that many requests through before --fail takes effect. For "after 2, fail 2"
    // this traces as opens 1 and 2 passing, 3 and 4 failing busy, and 5 passing. Without --error,
    // the code case fails with kErrorGenFailure.
    const AfterCase cases[] = {
        {"open, after 1",
         {"--code", "open", "--fail", "1", "--error", "5", "--after", "1"},
         true,
         {0, 5, 0, 0}},
        {"open, after 2, fail 2",
         {"--code", "open", "--fail", "2", "--error", "ERROR_BUSY", "--after", "2"},
         true,
         {0, 0, wire::kErrorBusy, wire::kErrorBusy, 0}},
        {"open, after 0", {"--code", "open", "--fail", "1", "--error", "5", "--after", "0"}, true, {5, 0}},
        {"code, after 3",
         {"--code", "IOCTL_GET_DEVICE_PID", "--fail", "1", "--after", "3"},
         false,
         {0, 0, 0, wire::kErrorGenFailure, 0}},
    };
    auto device = openDevice();
    for (const AfterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case words follow the "fault" subcommand, as they would on a devsimctl command line.
        std::vector<std::string> args = {"fault"};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        control().run(args);
        std::vector<uint32_t> results;
        for (size_t i = 0; i < c.results.size(); ++i) {
            if (c.open) {
                // A new WireDevice for each attempt makes every entry a separate open.
                WireDevice handle(dir(), kProcessA);
                results.push_back(handle.open(path()));
            } else {
                results.push_back(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error);
            }
        }
        EXPECT_EQ(results, c.results);
        // Each case runs exactly enough requests to use up its fault, so the list is empty again
        // before the next case.
        EXPECT_TRUE(control().device()["faults"].empty());
    }

    // The client's call, the way a test lets the first of several opens pass.
    control().failOpen(1, 5, plugged_["serial"], 1);
    // The fault set through the client call shows up in the device state with the same target and
    // after values the command-line form produces.
    const nlohmann::json fault = control().device()["faults"].at(0);
    EXPECT_EQ(fault["target"], "open");
    EXPECT_EQ(fault["after"], 1);
    WireDevice first(dir(), kProcessA);
    WireDevice second(dir(), kProcessA);
    EXPECT_EQ(first.open(path()), 0u);
    EXPECT_EQ(second.open(path()), 5u);
    EXPECT_EQ(second.open(path()), 0u);
    // A non-numeric --after is refused; tryRun reports the failure as false.
    EXPECT_FALSE(control().tryRun({"fault", "--code", "open", "--fail", "1", "--after", "x"}));
}

TEST_F(RobustnessTest, ADeadDaemonFailsEveryHandleAndARestartedOneIsFound) {
    auto device = openDevice();
    ASSERT_EQ(WireDevice::list(dir()).size(), 1u);
    daemon_->kill();

    const auto before = Clock::now();
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, kErrorDeviceNotConnected);
    EXPECT_EQ(call(*device, IOCTL_MIXER_READ_METERS, {}, 768).error, kErrorDeviceNotConnected);
    EXPECT_TRUE(WireDevice::list(dir()).empty());
    WireDevice late(dir(), kProcessA);
    EXPECT_EQ(late.open(path()), wire::kErrorFileNotFound);
    EXPECT_LT(Clock::now() - before,
              std::chrono::seconds(4)); // well inside the 5 s reply timeout: nothing waited

    // The restarted daemon lists no devices, so a device is plugged before discovery is checked.
    daemon_->restart();
    const auto again = control().plug("RV2");
    // Only the newly plugged device is listed.
    ASSERT_EQ(WireDevice::list(dir()), std::vector<std::string>{again["path"]});
    WireDevice fresh(dir(), kProcessA);
    ASSERT_EQ(fresh.open(again["path"]), 0u);
    EXPECT_EQ(asU32(call(fresh, IOCTL_GET_DEVICE_PID, {}, 4).data), 2u);
    // The old handle stays dead, as a handle to a removed device does.
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, kErrorDeviceNotConnected);
}

TEST_F(RobustnessTest, FirmwareUpgradeRebootsTheDevice) {
    control().set("reboot-delay", "300");
    control().set("buffer-size", "512");
    control().generator("0", "sine", 440.0, -3.0);
    auto device = openDevice();
    std::vector<uint8_t> upgrade = packet(mirelto::kOpUpgradeFirmware, 0, 0);
    upgrade.back() = 0xab; // the whole packet is kept
    EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, upgrade).error, 0u);

    // Straight after the upgrade command, the handle is dead and discovery is empty while the
    // device reboots.
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, kErrorDeviceNotConnected);
    EXPECT_TRUE(WireDevice::list(dir()).empty());
    const nlohmann::json away = control().state();
    ASSERT_EQ(away["rebooting"].size(), 1u);
    EXPECT_EQ(away["rebooting"][0]["serial"], plugged_["serial"]);
    EXPECT_EQ(away["rebooting"][0]["command"], "0160" + std::string(2 * 34, '0') + "ab");

    // The device counts as back once its generation reaches 2.
    const nlohmann::json back =
        control().waitFor([](const nlohmann::json& d) { return d["generation"] == 2; });
    EXPECT_EQ(back["path"], plugged_["path"]);
    // The 512 frames set before the reboot are gone and the buffer size is back at 256, while the
    // generator level set on the bench survives.
    EXPECT_EQ(back["bufferSize"], 256);                // power-on settings
    EXPECT_EQ(back["generators"][0]["levelDb"], -3.0); // the bench's setup stays
    EXPECT_EQ(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).error, kErrorDeviceNotConnected);
    auto reopened = openDevice();
    EXPECT_EQ(asU32(call(*reopened, IOCTL_GET_DEVICE_PID, {}, 4).data), 2u);
}

TEST_F(RobustnessTest, DiscoveryListsDevicesInPlugOrder) {
    // Starts from an empty device list so that the order of the list is fully known.
    control().unplugAll();
    EXPECT_TRUE(WireDevice::list(dir()).empty());
    const auto first = control().plug("RV1", {"--serial", "A-1"});
    // The serial given with --serial appears inside the generated device path.
    EXPECT_EQ(first["path"], "\\\\?\\usb#vid_f0a7&pid_0001#A-1#{8e3f2a71-5c4d-4b9e-a1d2-6f70c3b9e415}");
    const auto second = control().plug("QS");
    EXPECT_EQ(WireDevice::list(dir()), (std::vector<std::string>{first["path"], second["path"]}));
    // Unplugging is done by serial and removes only that device from the list.
    control().unplug("A-1");
    EXPECT_EQ(WireDevice::list(dir()), std::vector<std::string>{second["path"]});

    // Each length is checked for opening, including 255, 256 and 300.
    for (size_t length : {255u, 256u, 300u}) {
        const auto lengthy = control().plug("RV2", {"--path-length", std::to_string(length)});
        EXPECT_EQ(lengthy["path"].get<std::string>().size(), length);
        WireDevice device(dir(), kProcessA);
        EXPECT_EQ(device.open(lengthy["path"]), 0u);
    }
    // --long-path alone gives a 300-character path.
    EXPECT_EQ(control().plug("RV2", {"--long-path"})["path"].get<std::string>().size(), 300u);
    // Paths open whatever their case, as on Windows.
    std::string upper = second["path"];
    // The path is upper-cased in place; it must still open.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    WireDevice device(dir(), kProcessA);
    EXPECT_EQ(device.open(upper), 0u);
}

} // namespace
} // namespace devsim::test

namespace devsim::test {
namespace {

// A forked child starts a daemon and kills itself; the parent then checks that the daemon goes
// away without any cleanup from the child.
TEST(ScopedDaemonTest, TheDaemonEndsWithATestProcessThatDies) {
    // The child reports its runtime directory to the parent through this pipe.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, SIGKILL ends the process before ScopedDaemon's destructor can run.
    if (child == 0) {
        // A test process that dies without its destructors.
        ScopedDaemon daemon;
        const std::string dir = daemon.runtimeDir();
        [[maybe_unused]] ssize_t n = ::write(report[1], dir.c_str(), dir.size());
        ::raise(SIGKILL);
    }
    ::close(report[1]);
    // Reading at most 255 bytes into a zeroed 256-byte buffer keeps buf NUL-terminated for the
    // nftw call below.
    char buf[256] = {};
    const ssize_t n = ::read(report[0], buf, sizeof(buf) - 1);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    // Control is pointed at the dead child's directory so the orphan daemon can be pinged.
    const Control orphan{std::string(buf, static_cast<size_t>(n))};
    // Pings every 10 ms for up to 5 s until the orphan daemon stops answering.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (orphan.ping() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(orphan.ping());
    ::nftw(
        buf, [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

} // namespace
} // namespace devsim::test
