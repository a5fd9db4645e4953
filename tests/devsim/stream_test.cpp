// The audio clock: events, sample areas, stream ownership and hardware stop.
#include "wire_fixture.h"

#include "wire/stream_clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace devsim::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each test configures the engine, opens a streaming host as kProcessA, passes event descriptors,
// and then waits on those descriptors to follow the daemon's clock.
class StreamTest : public WireTest {
  protected:
    // Buffer size and rate of the next stream (the engine is stopped around it).
    void configure(uint32_t frames, uint32_t rate = 48000) {
        // A separate kProcessB handle changes the settings. Audio is stopped first, then buffer
        // size and rate are set, and only then is audio started again, so the new values take
        // effect on a restart.
        auto mixer = openDevice(kProcessB);
        ASSERT_EQ(call(*mixer, IOCTL_MIXER_STOP_AUDIO).error, 0u);
        ASSERT_EQ(call(*mixer, IOCTL_MIXER_SET_BUFFER_SIZE, u32(frames)).error, 0u);
        ASSERT_EQ(call(*mixer, IOCTL_ASIO_SET_SAMPLE_RATE, u32(rate)).error, 0u);
        ASSERT_EQ(call(*mixer, IOCTL_MIXER_START_AUDIO).error, 0u);
    }

    // Three pointer-sized zero words; the events themselves travel as descriptors.
    static std::vector<uint8_t> eventRequest() { return std::vector<uint8_t>(3 * sizeof(void*), 0); }

    // Events must be set before START so the first tick has somewhere to signal.
    void startStream(WireDevice& device, const Events& events) {
        ASSERT_EQ(call(device, IOCTL_ASIO_SET_EVENTS, eventRequest(), 1, events.list()).error, 0u);
        ASSERT_EQ(call(device, IOCTL_ASIO_START).error, 0u);
    }

    // SET_EVENTS with no body and no descriptors clears the events; tests later expect both
    // eventsSet and streaming to be false.
    void stopStream(WireDevice& device) {
        EXPECT_EQ(call(device, IOCTL_ASIO_SET_EVENTS, {}, 1).error, 0u);
        EXPECT_EQ(call(device, IOCTL_ASIO_STOP).error, 0u);
    }

    // Waits for the next event; its index, or -1 after timeoutMs.
    static int waitEvent(const Events& events, int timeoutMs, bool* both = nullptr) {
        // Descriptors 0 and 1 are the two buffer halves, and 2 is the hardware-stop event that an
        // unplug raises.
        pollfd p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = {events.fds[i], POLLIN, 0};
        // A timeout or a poll error both give -1.
        if (::poll(p, 3, timeoutMs) <= 0)
            return -1;
        if (both) {
            // Both halves set: their order is lost; take both.
            *both = (p[0].revents & POLLIN) && (p[1].revents & POLLIN);
            // When both halves are ready, both are consumed and 0 is returned, with *both set so
            // the caller counts two.
            if (*both) {
                events.take(0);
                events.take(1);
                return 0;
            }
        }
        // Index 2 is checked first, so a pending stop wins over pending half events.
        for (int i : {2, 0, 1}) {
            if (p[i].revents & POLLIN) {
                // take consumes the event so the next poll does not report it again.
                events.take(i);
                return i;
            }
        }
        return -1;
    }
};

// Owns the two shared mappings, of equal size, and unmaps both when it goes out of scope.
struct Areas {
    int32_t* input = nullptr;
    int32_t* output = nullptr;
    size_t bytes = 0;
    ~Areas() {
        if (input)
            ::munmap(input, bytes);
        if (output)
            ::munmap(output, bytes);
    }
};

// Asks for the shared memory and gets two descriptors, input first and output second, together
// with a SharedAreaReply that gives the area size. Both are mapped shared and read-write.
void mapAreas(WireDevice& device, Areas& areas) {
    auto reply = device.control(IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, sizeof(mirelto::SharedMemoryInfo));
    ASSERT_EQ(reply.error, 0u);
    ASSERT_EQ(reply.fds.size(), 2u);
    wire::SharedAreaReply info{};
    ASSERT_EQ(reply.data.size(), sizeof(info));
    std::memcpy(&info, reply.data.data(), sizeof(info));
    // The area must hold at least 128 channels × 2 halves × 2048 frames × 4 bytes, which is
    // 2,097,152 bytes.
    ASSERT_GE(info.areaBytes, size_t{128} * 2 * 2048 * 4);
    areas.bytes = info.areaBytes;
    areas.input = static_cast<int32_t*>(
        ::mmap(nullptr, info.areaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[0], 0));
    areas.output = static_cast<int32_t*>(
        ::mmap(nullptr, info.areaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[1], 0));
    ASSERT_NE(areas.input, MAP_FAILED);
    ASSERT_NE(areas.output, MAP_FAILED);
}

// The areas are laid out channel-major, with the two halves of each channel side by side. For
// example, channel 2, half 1 at 256 frames starts at (2·2+1)·256 = 1280 samples.
int32_t* half(int32_t* area, uint32_t channel, uint32_t h, uint32_t frames) {
    return area + (size_t{channel} * 2 + h) * frames;
}

TEST_F(StreamTest, EventsAlternateAtTheBufferPeriod) {
    struct Case {
        uint32_t frames;
        uint32_t rate;
    };
    // The expected periods are 64/48000 ≈ 1.33 ms and 256/96000 ≈ 2.67 ms.
    for (const Case c : {Case{64, 48000}, Case{256, 96000}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate);
        configure(c.frames, c.rate);
        WireSession session(dir(), kProcessA);
        auto device = openDevice(kProcessA);
        Events events;
        startStream(*device, events);

        Clock::time_point first;
        Clock::time_point lastSeen;
        uint64_t taken = 0;
        int last = -1;
        int repeats = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(600);
        while (Clock::now() < end) {
            bool both = false;
            // A 200 ms wait is far longer than either period, so a timeout fails the assertion on
            // the next line.
            const int index = waitEvent(events, 200, &both);
            ASSERT_TRUE(index == 0 || index == 1) << "event " << index;
            lastSeen = Clock::now();
            if (taken == 0)
                first = lastSeen;
            taken += both ? 2 : 1;
            // A repeat is the same half signalled twice in a row; this is only counted when the
            // half is known, not after a coalesced pair.
            if (!both && last >= 0 && index == last)
                ++repeats;
            last = both ? -1 : index;
        }
        stopStream(*device);
        const nlohmann::json d = control().device();

        const double period = double(c.frames) / c.rate;
        // The mean interval is the span from first to last event over taken - 1 gaps.
        const double measured = std::chrono::duration<double>(lastSeen - first).count() / double(taken - 1);
        EXPECT_GE(d["halvesSignalled"].get<uint64_t>(), taken);
        // The 10% bound is only applied when the daemon reports no late ticks and no missed
        // halves.
        if (d["ticksLate"] == 0 && d["halvesMissed"] == 0) {
            EXPECT_NEAR(measured, period, period * 0.1);
            EXPECT_EQ(repeats, 0);
        } else {
            // A starved machine: halves coalesced or ticks were skipped, but the
            // clock never runs fast.
            EXPECT_GT(measured, period * 0.9);
        }
        EXPECT_FALSE(d["streaming"].get<bool>());
        EXPECT_FALSE(d["eventsSet"].get<bool>());
    }
}

// This test never takes an event, so every tick after the first finds the previous half still set:
// missed = signalled - 1.
TEST_F(StreamTest, HalvesNotConsumedAreCountedAsMissed) {
    configure(64);
    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);
    Events events;
    startStream(*device, events);
    const nlohmann::json d =
        control().waitFor([](const nlohmann::json& s) { return s["halvesSignalled"] >= 20; });
    // Every tick found the previous half's event still set.
    EXPECT_EQ(d["halvesMissed"].get<uint64_t>() + 1, d["halvesSignalled"].get<uint64_t>());
    stopStream(*device);
    // The running total is read after the stop and must include this stream's misses.
    const uint64_t firstTotal = control().device()["halvesMissedTotal"];
    EXPECT_GE(firstTotal, d["halvesMissed"].get<uint64_t>());

    // A second stream counts from nothing; the total goes on from the first's.
    startStream(*device, events);
    control().waitFor([](const nlohmann::json& s) { return s["halvesSignalled"] >= 20; });
    stopStream(*device);
    const nlohmann::json again = control().device();
    EXPECT_EQ(again["halvesMissed"].get<uint64_t>() + 1, again["halvesSignalled"].get<uint64_t>());
    // halvesMissed restarts for each stream, while the total adds the second stream's misses to
    // the first's.
    EXPECT_EQ(again["halvesMissedTotal"].get<uint64_t>(), firstTotal + again["halvesMissed"].get<uint64_t>());
}

TEST_F(StreamTest, InputHalvesCarryTheGeneratorsAndOutputHalvesAreTaken) {
    configure(256);
    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);
    Areas areas;
    mapAreas(*device, areas);
    Events events;
    // Host playback on channel 2 at half scale.
    for (uint32_t h = 0; h < 2; ++h) {
        int32_t* out = half(areas.output, 2, h, 256);
        std::fill(out, out + 256, 1073741824);
    }
    startStream(*device, events);
    int index = -1;
    // After six events the last index names a half that the daemon has just filled.
    for (int i = 0; i < 6; ++i)
        index = waitEvent(events, 500);
    ASSERT_TRUE(index == 0 || index == 1);
    const uint32_t h = static_cast<uint32_t>(index);
    const auto peak = [&](uint32_t channel) {
        const int32_t* in = half(areas.input, channel, h, 256);
        int64_t p = 0;
        for (uint32_t i = 0; i < 256; ++i)
            p = std::max<int64_t>(p, std::llabs(in[i]));
        // The peak is given in dBFS relative to 2147483647, the largest int32 sample.
        return 20.0 * std::log10(double(p) / 2147483647.0);
    };
    EXPECT_NEAR(peak(0), -18.0, 0.1); // microphone tone
    EXPECT_NEAR(peak(2), -24.0, 0.1); // phone input tone
    const int32_t* silent = half(areas.input, 5, h, 256);
    EXPECT_TRUE(std::all_of(silent, silent + 256, [](int32_t s) { return s == 0; }));
    // The playback level appears only once the daemon has read the output half.
    const nlohmann::json d =
        control().waitFor([](const nlohmann::json& s) { return s["playbackLevelsDb"][2].is_number(); });
    EXPECT_NEAR(d["playbackLevelsDb"][2].get<double>(), -6.02, 0.05);
    stopStream(*device);
}

TEST_F(StreamTest, UnplugSignalsHardwareStop) {
    configure(128);
    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);
    Events events;
    startStream(*device, events);
    ASSERT_GE(waitEvent(events, 500), 0);
    control().unplug(plugged_["serial"]);
    int index = -1;
    // Half events that are still queued are skipped, up to 100 waits, until the stop event (index
    // 2) appears.
    for (int i = 0; i < 100 && index != 2; ++i)
        index = waitEvent(events, 500);
    EXPECT_EQ(index, 2);
    // After the unplug, even STOP on the old handle fails as not connected.
    EXPECT_EQ(call(*device, IOCTL_ASIO_STOP).error, wire::kErrorDeviceNotConnected);
}

TEST_F(StreamTest, OneProcessStreamsAtATime) {
    configure(128);
    WireSession sessionA(dir(), kProcessA);
    WireSession sessionB(dir(), kProcessB);
    auto hostA = openDevice(kProcessA);
    auto hostB = openDevice(kProcessB);
    Events eventsA;
    Events eventsB;
    startStream(*hostA, eventsA);
    // While A streams, every stream request from B is refused as busy, and streaming stays on.
    EXPECT_EQ(call(*hostB, IOCTL_ASIO_SET_EVENTS, eventRequest(), 1, eventsB.list()).error, wire::kErrorBusy);
    EXPECT_EQ(call(*hostB, IOCTL_ASIO_START).error, wire::kErrorBusy);
    EXPECT_EQ(call(*hostB, IOCTL_ASIO_STOP).error, wire::kErrorBusy);
    EXPECT_TRUE(control().device()["streaming"].get<bool>());

    // The same process may come back through a new handle (the ASIO driver
    // reopens its handle at every entry point) and stop its own stream.
    hostA->close();
    auto hostAAgain = openDevice(kProcessA);
    stopStream(*hostAAgain);
    startStream(*hostB, eventsB);
    EXPECT_GE(waitEvent(eventsB, 500), 0);
    stopStream(*hostB);
}

TEST_F(StreamTest, AHostThatDiesMidStreamLeavesTheDeviceUsable) {
    configure(128);
    const std::string devicePath = path();
    const std::string runtime = dir();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without destructors or atexit handlers, so the stream is never stopped
    // or cleaned up from its side.
    if (child == 0) {
        // Another process streams, then dies without stopping.
        WireSession session(runtime, 0x3333);
        WireDevice device(runtime, 0x3333);
        Events events;
        std::vector<uint8_t> request(3 * sizeof(void*), 0);
        const bool ok =
            device.open(devicePath) == 0 &&
            device.control(IOCTL_ASIO_SET_EVENTS, request.data(), 24, 1, events.list()).error == 0 &&
            device.control(IOCTL_ASIO_START, nullptr, 0, 0).error == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The daemon must notice that the host died and end its stream before another process can
    // start one.
    control().waitFor([](const nlohmann::json& s) { return !s["streaming"].get<bool>(); });
    WireSession session(dir(), kProcessA);
    auto host = openDevice(kProcessA);
    Events events;
    startStream(*host, events);
    EXPECT_GE(waitEvent(events, 500), 0);
    stopStream(*host);
}

// The impulse must come back kFrames + kDelay = 356 frames later.
TEST_F(StreamTest, LoopbackReturnsPlaybackAfterBufferPlusDelay) {
    constexpr uint32_t kFrames = 256;
    constexpr uint32_t kDelay = 100;
    configure(kFrames);
    control().loopback(true, kDelay);
    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);
    Areas areas;
    mapAreas(*device, areas);

    // A valid measurement needs a host that kept up; a starved run is retried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Output channel 0 is cleared so an old impulse from an earlier attempt cannot be found.
        for (uint32_t h = 0; h < 2; ++h)
            std::fill_n(half(areas.output, 0, h, kFrames), kFrames, 0);
        Events events;
        startStream(*device, events);
        int64_t sentAt = -1;
        int64_t receivedAt = -1;
        for (uint64_t tick = 0; tick < 40 && receivedAt < 0; ++tick) {
            const int index = waitEvent(events, 500);
            ASSERT_TRUE(index == 0 || index == 1);
            const int32_t* in = half(areas.input, 0, index, kFrames);
            // The input is only searched once the impulse has been sent.
            for (uint32_t i = 0; i < kFrames && sentAt >= 0; ++i) {
                // The threshold of 1e9 is about half the 2e9 impulse, so it catches the impulse
                // but not small values.
                if (in[i] > 1000000000) {
                    // Frame positions count each waited event as one buffer: tick × kFrames +
                    // offset.
                    receivedAt = static_cast<int64_t>(tick * kFrames + i);
                    break;
                }
            }
            int32_t* out = half(areas.output, 0, index, kFrames);
            std::fill_n(out, kFrames, 0);
            // At tick 4 the impulse goes out at 4·256 + 10 = 1034, so it should be found at 1034 +
            // 356 = 1390, which is tick 5, sample 110.
            if (tick == 4) {
                out[10] = 2000000000;
                sentAt = static_cast<int64_t>(tick * kFrames + 10);
            }
        }
        stopStream(*device);
        // A run with missed halves breaks the tick counting, so that attempt is discarded and
        // retried.
        if (control().device()["halvesMissed"] != 0)
            continue;
        ASSERT_GE(receivedAt, 0);
        EXPECT_EQ(receivedAt - sentAt, kFrames + kDelay);
        return;
    }
    GTEST_SKIP() << "the host could not keep up on this machine";
}

// CLOCK_MONOTONIC in nanoseconds; the tests compare it directly with the daemon's signalNs, so
// both are on the same time base.
int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Entries are in signal order: ticks and times only go forward.
void expectOrdered(const StreamClockMapping::Snapshot& snap) {
    // Both tick and signal time must strictly increase from each entry to the next.
    for (size_t i = 1; i < snap.entries.size(); ++i) {
        ASSERT_GT(snap.entries[i].tick, snap.entries[i - 1].tick) << "entry " << i;
        ASSERT_GT(snap.entries[i].signalNs, snap.entries[i - 1].signalNs) << "entry " << i;
    }
}

TEST_F(StreamTest, StreamClockRecordsTheTimeOfEachSignalledHalf) {
    constexpr uint32_t kFrames = 32;
    configure(kFrames);
    // Maps the shared record for the plugged device's serial; before any stream, the stream count
    // and signalled count are both 0.
    const StreamClockMapping clock = control().mapStreamClock(plugged_["serial"]);
    const wire::StreamClockRecord& record = clock.record();
    EXPECT_EQ(record.magic, wire::kStreamClockMagic);
    EXPECT_EQ(record.version, 1u);
    EXPECT_EQ(record.ringSize, wire::kStreamClockRingSize);
    EXPECT_EQ(clock.stream(), 0u);
    EXPECT_EQ(clock.signalled(), 0u);

    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);
    Events events;
    // Taken before START and again after the first event, so the first entry's time can be
    // bracketed between the two.
    const int64_t started = monotonicNs();
    startStream(*device, events);
    ASSERT_GE(waitEvent(events, 500), 0);
    const int64_t firstSeen = monotonicNs();
    const StreamClockMapping::Snapshot first = clock.read();
    EXPECT_EQ(first.stream, 1u);
    ASSERT_GE(first.signalled, 1u);
    ASSERT_FALSE(first.entries.empty());
    EXPECT_EQ(first.first, 0u);
    EXPECT_EQ(first.entries[0].tick, 0u);
    // Taken in the daemon before the event this process then saw.
    EXPECT_GE(first.entries[0].signalNs, started);
    EXPECT_LE(first.entries[0].signalNs, firstSeen);

    // Each round waits for 20 events and expects the signalled count to have grown.
    uint64_t before = clock.signalled();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i)
            ASSERT_GE(waitEvent(events, 500), 0);
        const uint64_t now = clock.signalled();
        EXPECT_GT(now, before);
        before = now;
    }
    stopStream(*device);
    const int64_t stopped = monotonicNs();

    const StreamClockMapping::Snapshot snap = clock.read();
    const nlohmann::json d = control().device();
    EXPECT_EQ(snap.stream, 1u);
    EXPECT_EQ(snap.signalled, d["halvesSignalled"].get<uint64_t>());
    // Each half signalled has an entry, so all of them are still in the ring here.
    ASSERT_EQ(snap.entries.size(), snap.signalled);
    expectOrdered(snap);
    EXPECT_EQ(snap.entries.front().tick, 0u);
    EXPECT_LE(snap.entries.back().signalNs, stopped);
    // half holds the parity of the last tick.
    EXPECT_EQ(record.half.load(), snap.entries.back().tick & 1);
    // Only without late ticks are the ticks exactly 0, 1, 2, …; a late tick may skip numbers.
    if (d["ticksLate"].get<uint64_t>() == 0) {
        for (size_t i = 0; i < snap.entries.size(); ++i)
            ASSERT_EQ(snap.entries[i].tick, i);
    }
    // The clock never runs fast.
    const double period = double(kFrames) / 48000.0;
    const double seconds = double(snap.entries.back().signalNs - snap.entries.front().signalNs) / 1e9;
    EXPECT_GT(seconds / double(snap.entries.back().tick), period * 0.9);

    // Reading from an index gives the rest.
    const StreamClockMapping::Snapshot tail = clock.read(snap.signalled - 5);
    EXPECT_EQ(tail.first, snap.signalled - 5);
    ASSERT_EQ(tail.entries.size(), 5u);
    EXPECT_EQ(tail.entries.back().signalNs, snap.entries.back().signalNs);
}

TEST_F(StreamTest, StreamClockCountsEveryStreamStart) {
    configure(32);
    const StreamClockMapping clock = control().mapStreamClock();
    WireSession session(dir(), kProcessA);
    auto device = openDevice(kProcessA);

    int64_t lastSignal = 0;
    // Each call runs one full stream of at least 10 events and expects the stream count to have
    // gone up by one. The ticks restart at 0, while the signal times keep rising across streams.
    const auto streamOnce = [&](uint64_t expectedStream) {
        Events events;
        startStream(*device, events);
        for (int i = 0; i < 10; ++i)
            ASSERT_GE(waitEvent(events, 500), 0);
        stopStream(*device);
        const StreamClockMapping::Snapshot snap = clock.read();
        EXPECT_EQ(snap.stream, expectedStream);
        ASSERT_GE(snap.entries.size(), 10u);
        EXPECT_EQ(snap.entries.front().tick, 0u); // the ticks start again
        EXPECT_GT(snap.entries.front().signalNs, lastSignal);
        expectOrdered(snap);
        lastSignal = snap.entries.back().signalNs;
    };
    streamOnce(1);
    streamOnce(2);

    // A buffer-size change while streaming restarts the ticks: a new stream.
    Events events;
    startStream(*device, events);
    ASSERT_GE(waitEvent(events, 500), 0);
    EXPECT_EQ(clock.stream(), 3u);
    // Changing the buffer size while a stream runs restarts the ticks, which counts as stream 4.
    configure(64);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Events are taken while waiting so that the halves keep being consumed.
    while (clock.stream() == 3u && Clock::now() < deadline)
        waitEvent(events, 100);
    EXPECT_EQ(clock.stream(), 4u);
    stopStream(*device);
}

TEST_F(StreamTest, StreamClockFileLivesWhileTheDeviceIsPlugged) {
    const auto fileOf = [&](const std::string& serial) {
        // The file is named from the runtime directory, the prefix and the serial.
        return dir() + "/" + wire::kStreamClockFilePrefix + serial;
    };
    const auto exists = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0;
    };
    const std::string first = plugged_["serial"];
    const std::string second = control().plug("QS")["serial"];
    for (const std::string& serial : {first, second}) {
        struct stat st {};
        ASSERT_EQ(::stat(fileOf(serial).c_str(), &st), 0) << serial;
        // The file is readable and writable only by its owner, and its size is exactly one
        // StreamClockRecord.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(size_t(st.st_size), sizeof(wire::StreamClockRecord));
    }
    // An unknown serial has no record to map, so mapStreamClock throws.
    EXPECT_THROW(control().mapStreamClock("NOSUCH"), ControlError);

    // Unplugged: the file goes, a mapping made before stays readable.
    const StreamClockMapping kept = control().mapStreamClock(second);
    control().unplug(second);
    EXPECT_FALSE(exists(fileOf(second)));
    EXPECT_EQ(kept.record().magic, wire::kStreamClockMagic);
    EXPECT_THROW(control().mapStreamClock(second), ControlError);

    // A firmware reboot: away while it reboots, a fresh record when it is back.
    control().set("reboot-delay", "200");
    {
        auto device = openDevice();
        EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpUpgradeFirmware, 0, 0)).error,
                  0u);
    }
    // During the firmware reboot the file is gone; when the device is back, its record starts
    // again at stream 0.
    EXPECT_FALSE(exists(fileOf(first)));
    control().waitFor([](const nlohmann::json& d) { return d["generation"] == 2; });
    EXPECT_EQ(control().mapStreamClock(first).stream(), 0u);

    // A killed daemon leaves its files; the next one in the directory clears them.
    daemon_->kill();
    EXPECT_TRUE(exists(fileOf(first)));
    daemon_->restart();
    EXPECT_FALSE(exists(fileOf(first)));
    control().plug("RV2", {"--serial", first});
    EXPECT_TRUE(exists(fileOf(first)));
    daemon_->stop();
    EXPECT_FALSE(exists(fileOf(first)));
}

} // namespace
} // namespace devsim::test
