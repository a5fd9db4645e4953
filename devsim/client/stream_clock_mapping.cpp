/*
 * Maps one device's stream clock file read-only and copies consistent runs of its ring out of it.
 * The constructor maps only the record's fixed size and refuses files that are too short or whose
 * magic, version or ring size differ; the descriptor is closed at once because the mapping
 * outlives it. read() takes the writer's counters before and after copying, keeps only entries
 * that cannot have been overwritten meanwhile, and starts over when the stream counter moved.
 * Moves hand the mapping over and leave the source invalid.
 */
#include "client/stream_clock_mapping.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim {

namespace {

constexpr size_t kRecordBytes = sizeof(wire::StreamClockRecord);

// Entries at or below this index may already be overwritten when `signalled`
// halves have been signalled.
uint64_t oldestKept(uint64_t signalled) {
    // First index read() copies. With a ring of 8 entries and 10 halves signalled this is 3, so
    // indices 3 to 9 (seven entries) are kept; index 10, the next one written, shares its slot
    // with index 2.
    return signalled >= wire::kStreamClockRingSize ? signalled - wire::kStreamClockRingSize + 1 : 0;
}

// Acquire loads, so the second look at `signalled` cannot move before them.
wire::StreamClockEntry loadEntry(const wire::StreamClockEntry& entry) {
    return {__atomic_load_n(&entry.signalNs, __ATOMIC_ACQUIRE),
            __atomic_load_n(&entry.tick, __ATOMIC_ACQUIRE)};
}

} // namespace

StreamClockMapping::StreamClockMapping(const std::string& runtimeDir, const std::string& serial) {
    const std::string path = runtimeDir + "/" + wire::kStreamClockFilePrefix + serial;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("devsim: cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    void* p = MAP_FAILED;
    // The mapping is made only when the file holds a whole record, so every field read later lies
    // inside the file.
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kRecordBytes)
        p = ::mmap(nullptr, kRecordBytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        throw std::runtime_error("devsim: " + path + " holds no stream clock record");
    const auto* record = static_cast<const wire::StreamClockRecord*>(p);
    if (record->magic != wire::kStreamClockMagic || record->version != wire::kStreamClockVersion ||
        record->ringSize != wire::kStreamClockRingSize) {
        ::munmap(p, kRecordBytes);
        throw std::runtime_error("devsim: " + path + " holds a stream clock record of another version");
    }
    record_ = record;
}

StreamClockMapping::~StreamClockMapping() {
    if (record_ != nullptr)
        ::munmap(const_cast<wire::StreamClockRecord*>(record_), kRecordBytes);
}

StreamClockMapping::StreamClockMapping(StreamClockMapping&& other) noexcept
    : record_(std::exchange(other.record_, nullptr)) {}

StreamClockMapping& StreamClockMapping::operator=(StreamClockMapping&& other) noexcept {
    if (this != &other) {
        if (record_ != nullptr)
            ::munmap(const_cast<wire::StreamClockRecord*>(record_), kRecordBytes);
        record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
}

StreamClockMapping::Snapshot StreamClockMapping::read(uint64_t from) const {
    Snapshot snap;
    for (;;) {
        const uint64_t stream = record_->stream.load(std::memory_order_acquire);
        const uint64_t signalled = record_->signalled.load(std::memory_order_acquire);
        const uint64_t begin = std::max(from, oldestKept(signalled));
        snap.entries.clear();
        for (uint64_t i = begin; i < signalled; ++i)
            snap.entries.push_back(loadEntry(record_->ring[i % wire::kStreamClockRingSize]));
        const uint64_t after = record_->signalled.load(std::memory_order_acquire);
        if (record_->stream.load(std::memory_order_acquire) != stream)
            continue; // a new stream began while copying
        // Drop what the writer may have come round to while we copied.
        const uint64_t kept = std::max(begin, std::min(oldestKept(after), signalled));
        snap.entries.erase(snap.entries.begin(),
                           snap.entries.begin() + static_cast<std::ptrdiff_t>(kept - begin));
        snap.stream = stream;
        snap.signalled = signalled;
        snap.first = kept;
        return snap;
    }
}

} // namespace devsim
