// The stream clock record: when the virtual device signalled each buffer half,
// in CLOCK_MONOTONIC nanoseconds, for a process that times the path from the
// device's signal to its host (the same clock in every process of the machine).
//
// The daemon keeps one record per plugged device in the file
// <runtime dir>/stream-clock-<serial> (mode 0600). The file appears, complete,
// when the device arrives and is removed when it leaves (unplug, firmware
// reboot, daemon exit); a device that comes back gets a new file, so map again
// after a reboot. Readers map it read-only: devsim::StreamClockMapping
// (client/stream_clock_mapping.h) does it and reads consistently, or open it
// O_RDONLY and mmap PROT_READ, MAP_SHARED.
//
// Writer (the device's clock thread), for each half it signals: entry i of the
// stream (i counts the signals from 0) goes to ring[i % ringSize] as
// {time taken just before the half's event is set, tick}, then half = tick & 1
// (relaxed), then signalled = i + 1 (release). Ticks count the buffer periods
// of the stream from 0; a tick the clock had to skip after falling far behind
// has no entry. A stream begins when the host starts it, and again when the
// ticks restart at 0 while it runs (a buffer-size or sample-rate change, the
// audio engine stopped and started): signalled is set to 0, then stream is
// raised by one (release).
//
// Reader: load stream and signalled (acquire), copy the entries below
// signalled, then load signalled and stream again. Entry i is good when stream
// did not change and signalled - i < ringSize after the copy (the writer had
// not come round to its slot again).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace devsim::wire {

inline constexpr uint32_t kStreamClockMagic = 0x4b435644; // "DVCK" in memory order
inline constexpr uint32_t kStreamClockVersion = 1;
inline constexpr uint32_t kStreamClockRingSize = 8192; // a power of two
inline constexpr char kStreamClockFilePrefix[] = "stream-clock-";

struct StreamClockEntry {
    int64_t signalNs; // CLOCK_MONOTONIC, just before the half's event is set
    uint64_t tick;    // buffer period within the stream; the half signalled is tick & 1
};

struct StreamClockRecord {
    uint32_t magic;                  // kStreamClockMagic, written before the file appears
    uint32_t version;                // kStreamClockVersion
    uint32_t ringSize;               // kStreamClockRingSize
    std::atomic<uint32_t> half;      // half of the latest signalled tick
    std::atomic<uint64_t> stream;    // streams begun since the device arrived (0: none yet)
    std::atomic<uint64_t> signalled; // halves signalled in this stream; stored after the entry
    StreamClockEntry ring[kStreamClockRingSize];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the record is shared between processes");
static_assert(sizeof(std::atomic<uint64_t>) == 8 && alignof(std::atomic<uint64_t>) == 8);
static_assert(std::is_standard_layout_v<StreamClockRecord>);
static_assert(sizeof(StreamClockEntry) == 16);
static_assert(offsetof(StreamClockEntry, signalNs) == 0 && offsetof(StreamClockEntry, tick) == 8);
static_assert(offsetof(StreamClockRecord, magic) == 0);
static_assert(offsetof(StreamClockRecord, version) == 4);
static_assert(offsetof(StreamClockRecord, ringSize) == 8);
static_assert(offsetof(StreamClockRecord, half) == 12);
static_assert(offsetof(StreamClockRecord, stream) == 16);
static_assert(offsetof(StreamClockRecord, signalled) == 24);
static_assert(offsetof(StreamClockRecord, ring) == 32);
static_assert(sizeof(StreamClockRecord) == 32 + 16 * kStreamClockRingSize);
static_assert((kStreamClockRingSize & (kStreamClockRingSize - 1)) == 0);

} // namespace devsim::wire
