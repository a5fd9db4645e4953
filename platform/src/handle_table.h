// The process-wide table of handles. A handle encodes a slot and the slot's
// generation, so a closed or stale handle never reaches a newer object.
#pragma once

#include "kernel_object.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelto::win32 {

class HandleTable {
  public:
    static HandleTable& instance();

    // Null with ERROR_NO_SYSTEM_RESOURCES when the table is full.
    HANDLE insert(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> lookup(HANDLE handle) const;
    // The object when the handle is valid and of the kind; else null with
    // ERROR_INVALID_HANDLE set.
    template <class T> std::shared_ptr<T> lookupAs(HANDLE handle, ObjectKind kind) const {
        auto object = lookup(handle);
        if (!object || object->kind() != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return std::static_pointer_cast<T>(object);
    }
    // Removes the handle and hands back its object, so that the caller destroys it
    // outside the table's lock.
    std::shared_ptr<KernelObject> remove(HANDLE handle);
    std::shared_ptr<KernelObject> removeIf(HANDLE handle, ObjectKind kind);

  private:
    struct Slot {
        std::shared_ptr<KernelObject> object;
        uint32_t generation = 0;
    };
    bool decode(HANDLE handle, size_t* index, uint32_t* generation) const;

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::deque<size_t> freeSlots_;
};

} // namespace mirelto::win32
