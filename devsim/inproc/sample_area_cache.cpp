/*
 * Maps each device's input and output sample areas into the process once, keyed by daemon id and
 * device id, and keeps them mapped for the life of the process. The cache object itself is never
 * destroyed, and a mutex serialises lookups.
 */
#include "inproc/sample_area_cache.h"

#include <sys/mman.h>

namespace devsim {

SampleAreaCache& SampleAreaCache::instance() {
    static SampleAreaCache* cache = new SampleAreaCache;
    return *cache;
}

bool SampleAreaCache::addresses(const wire::SharedAreaReply& info, int inputFd, int outputFd, uint64_t* input,
                                uint64_t* output) {
    std::lock_guard lock(mutex_);
    // The daemon id is part of the key, so the same device id reported by a different daemon is
    // mapped anew.
    const auto key = std::make_pair(info.daemonId, info.deviceId);
    if (const auto it = mapped_.find(key); it != mapped_.end()) {
        *input = it->second.first;
        *output = it->second.second;
        return true;
    }
    // Zero-sized areas are refused before mmap, which would reject a zero length anyway.
    if (info.areaBytes == 0)
        return false;
    void* in = ::mmap(nullptr, info.areaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, inputFd, 0);
    if (in == MAP_FAILED)
        return false;
    void* out = ::mmap(nullptr, info.areaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, outputFd, 0);
    // If the output area fails, the input mapping is undone, so nothing is ever cached
    // half-mapped.
    if (out == MAP_FAILED) {
        ::munmap(in, info.areaBytes);
        return false;
    }
    const auto addresses = std::make_pair(reinterpret_cast<uint64_t>(in), reinterpret_cast<uint64_t>(out));
    mapped_.emplace(key, addresses);
    *input = addresses.first;
    *output = addresses.second;
    return true;
}

} // namespace devsim
