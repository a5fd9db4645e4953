// devsim::Control — the test client of the virtual bus driver: everything
// devsimctl can do, as C++ calls, with the device state as parsed JSON.
//
//   devsim::ScopedDaemon daemon;                 // private daemon, see scoped_daemon.h
//   auto rv2 = daemon.control().plug("RV2");     // {"serial": ..., "path": ...}
//   daemon.control().set("buffer-size", "128");
//   nlohmann::json dev = daemon.control().device();
//   EXPECT_EQ(dev["bufferSize"], 128);
//
// Every call opens a short connection to <runtime dir>/devsim.sock; a refused
// command or a missing daemon throws devsim::ControlError.
//
// State fields (devices[] of state(), or device()), stable for tests:
//   serial, path, model ("RV1", "RV2", "RV2MAX", "QS"), pid, generation (arrivals
//   of this serial; a firmware reboot adds one), inputs, outputs, firmwareVersion,
//   firmwareVersionHex,
//   sampleRate, bufferSize, usbLatency, slowMode, audioStarted (the mixer's audio
//   engine; on at power-on), usbErrorCount, openHandles, rebootDelayMs,
//   streaming (IOCTL_ASIO_START .. IOCTL_ASIO_STOP), eventsSet, halvesSignalled,
//   halvesMissed (a half whose event was still set at the next tick), ticks,
//   ticksLate (ticks that ran more than a period after their deadline),
//   halvesMissedTotal, ticksLateTotal (the same two over every stream since
//   the device was plugged; the two above start again with each stream),
//   hardwareStops, signalLatencyUs {count, median, p99, max},
//   mics [{channel (1-based), gainDb, pad, phantom, instrument}], outVolume [],
//   commandCount, lastCommandPackets [hex of the last 16, oldest first],
//   queryCount, lastQueryPackets [], mixTableWrites,
//   mixTable {route: [[row, col, value] for every nonzero cell], tail: [3][32]},
//   generators [{channel, signal, frequency, levelDb, gainDb}],
//   loopback {enabled, delayFrames}, meterIntervalMs,
//   inputLevels, outputLevels, playbackLevels (peaks of the last meter interval,
//   full scale 2147483647) and the same in dBFS as inputLevelsDb, outputLevelsDb,
//   playbackLevelsDb (null for silence), meterLevels (the 192 values a meter
//   read returns: inputs from 0, outputs from 64, host playback from 128),
//   requestCounts {"0xFFDC2084": n, ...; unknown codes beyond the first 16 as
//   "other": n}, faults [{target, action, error | delayMs,
//   remaining, after (matching requests still let through first)}].
// Top level: daemon {pid, protocolVersion, runtimeDir, cpuSeconds, uptimeSeconds},
// devices [], rebooting [{serial, returnsInMs, command (hex of the upgrade packet
// that sent it away)}].
//
// firmwareVersion is the 10 bytes the firmware query answers, as text (bytes
// that are not UTF-8 show as U+FFFD); firmwareVersionHex the same bytes as 20
// lower-case hex digits. set("firmware-hex", "56310032000062ff0039") or
// setFirmwareVersion(bytes) sets any bytes, zeros included.
//
// Stream clock: while a device is plugged, <runtime dir>/stream-clock-<serial>
// (mode 0600) holds the CLOCK_MONOTONIC time of each half the device signals
// (wire/stream_clock.h); mapStreamClock maps it read-only.
#pragma once

#include "client/stream_clock_mapping.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim {

class ControlError : public std::runtime_error {
  public:
    ControlError(const std::string& what, uint32_t error) : std::runtime_error(what), error_(error) {}
    uint32_t error() const { return error_; }

  private:
    uint32_t error_;
};

class Control {
  public:
    // The daemon of this runtime directory (default: the one of the environment).
    explicit Control(std::string runtimeDir = {});

    const std::string& runtimeDir() const { return runtimeDir_; }

    // One devsimctl command, e.g. {"set", "--buffer-size", "128"}; returns its text.
    std::string run(const std::vector<std::string>& args) const;
    // The same without throwing: false when refused or no daemon answers.
    bool tryRun(const std::vector<std::string>& args, std::string* output = nullptr) const;

    bool ping() const;
    // Plugs one device; returns {"serial", "path", "pid", "model"}. extra: more
    // plug options, e.g. {"--serial", "A1"} or {"--long-path"}.
    nlohmann::json plug(const std::string& model = "RV2", const std::vector<std::string>& extra = {}) const;
    nlohmann::json plugPid(uint32_t pid, const std::vector<std::string>& extra = {}) const;
    void unplug(const std::string& serial = {}) const;
    void unplugAll() const;

    nlohmann::json state() const;
    // One device's state; the first plugged when serial is empty.
    nlohmann::json device(const std::string& serial = {}) const;
    // Polls device(serial) until it is present and the predicate holds; throws
    // ControlError after the timeout.
    nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& predicate,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5),
                           const std::string& serial = {}) const;

    void set(const std::string& setting, const std::string& value, const std::string& serial = {}) const;
    // The 10 bytes the firmware query answers, any values (set --firmware-hex).
    void setFirmwareVersion(const std::vector<uint8_t>& bytes, const std::string& serial = {}) const;
    void generator(const std::string& channel, const std::string& signal, double frequency = 1000.0,
                   double levelDb = -18.0, const std::string& serial = {}) const;
    void loopback(bool on, uint32_t delayFrames = 64, const std::string& serial = {}) const;
    // fault: failCode(IOCTL_ASIO_GET_CHANNELS, 1, ERROR_GEN_FAILURE) and friends.
    void failCode(uint32_t code, uint32_t times, uint32_t error, const std::string& serial = {}) const;
    // The opens after the first `after` ones fail, `times` of them.
    void failOpen(uint32_t times, uint32_t error, const std::string& serial = {}, uint32_t after = 0) const;
    void zeroLengthReply(uint32_t code, uint32_t times, const std::string& serial = {}) const;
    void delayReplies(uint32_t code, uint32_t ms, int times = -1, const std::string& serial = {}) const;
    void addUsbErrors(uint32_t count, const std::string& serial = {}) const;
    void clearFaults(const std::string& serial = {}) const;
    // The device's stream clock record, mapped read-only (the first plugged
    // device when serial is empty); see stream_clock_mapping.h. Throws
    // ControlError when the device or its record is not there.
    StreamClockMapping mapStreamClock(const std::string& serial = {}) const;
    void stopDaemon() const;

  private:
    std::string runtimeDir_;
};

} // namespace devsim
