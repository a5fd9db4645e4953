// The status page: what a device publishes to every process holding a handle
// to it, so that the in-process half answers IOCTL_ASIO_GET_BUFFER_SIZE in the
// caller's thread, as a kernel driver does, instead of a trip to the daemon and
// back. The ASIO driver reads the size once per buffer half; a kernel call
// costs it a few microseconds, a round trip to another process two context
// switches, which would be a fault of the stand-in, not of the driver.
//
// The daemon sends the page (a memory file) with the reply to OpenDevice and
// writes it under the device's lock, before it answers the request that
// changed it, and before the clock thread ticks with a new size: a read in
// the caller's process is therefore ordered with every request and every half
// as a request to the daemon would be.
//
// `answerable` is 0 while the device is off the bus or a fault waits for this
// code or for every code: the request then goes to the daemon, which fails it
// or consumes the fault. Reads answered in a caller's process are added to
// `reads`, which the daemon counts in the device's requestCounts.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace devsim::wire {

inline constexpr uint32_t kStatusPageMagic = 0x50535644; // "DVSP" in memory order
inline constexpr uint32_t kStatusPageVersion = 1;
inline constexpr size_t kStatusPageBytes = 4096;

struct StatusPage {
    uint32_t magic;   // kStatusPageMagic, written before the page is handed out
    uint32_t version; // kStatusPageVersion
    std::atomic<uint32_t> bufferSize;
    std::atomic<uint32_t> answerable;
    std::atomic<uint64_t> reads;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the page is shared between processes");
static_assert(std::is_standard_layout_v<StatusPage>);
static_assert(sizeof(StatusPage) <= kStatusPageBytes);

} // namespace devsim::wire
