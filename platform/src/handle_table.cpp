#include "handle_table.h"

namespace mirelto::win32 {

namespace {
// handle = (generation << 18 | slot + 1) << 2: non-zero, a multiple of four as on
// Windows, and positive as a 32-bit number.
constexpr uint32_t kSlotBits = 18;
constexpr size_t kMaxSlots = (size_t{1} << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = (1u << 11) - 1;
// Freed slots wait in line behind this many others before reuse, so a handle
// closed by mistake twice is very unlikely to hit a fresh object.
constexpr size_t kReuseDelay = 256;
} // namespace

HandleTable& HandleTable::instance() {
    // Never destroyed: threads may still close handles while the process exits.
    static HandleTable* table = new HandleTable;
    return *table;
}

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    size_t index;
    if (freeSlots_.size() > kReuseDelay || (slots_.size() >= kMaxSlots && !freeSlots_.empty())) {
        index = freeSlots_.front();
        freeSlots_.pop_front();
    } else if (slots_.size() < kMaxSlots) {
        index = slots_.size();
        slots_.emplace_back();
    } else {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    uintptr_t value = ((uintptr_t{slot.generation} << kSlotBits) | (index + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
}

bool HandleTable::decode(HANDLE handle, size_t* index, uint32_t* generation) const {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0 || value > 0x7fffffffu)
        return false;
    value >>= 2;
    size_t slot = value & ((size_t{1} << kSlotBits) - 1);
    if (slot == 0)
        return false;
    *index = slot - 1;
    *generation = static_cast<uint32_t>(value >> kSlotBits);
    return true;
}

std::shared_ptr<KernelObject> HandleTable::lookup(HANDLE handle) const {
    size_t index;
    uint32_t generation;
    if (!decode(handle, &index, &generation))
        return nullptr;
    std::lock_guard lock(mutex_);
    if (index >= slots_.size() || slots_[index].generation != generation)
        return nullptr;
    return slots_[index].object;
}

std::shared_ptr<KernelObject> HandleTable::remove(HANDLE handle) {
    size_t index;
    uint32_t generation;
    if (!decode(handle, &index, &generation))
        return nullptr;
    std::lock_guard lock(mutex_);
    if (index >= slots_.size() || slots_[index].generation != generation || !slots_[index].object)
        return nullptr;
    Slot& slot = slots_[index];
    auto object = std::move(slot.object);
    slot.object.reset();
    slot.generation = (slot.generation + 1) & kGenerationMask;
    freeSlots_.push_back(index);
    return object;
}

std::shared_ptr<KernelObject> HandleTable::removeIf(HANDLE handle, ObjectKind kind) {
    auto object = lookup(handle);
    if (!object || object->kind() != kind)
        return nullptr;
    return remove(handle);
}

} // namespace mirelto::win32
