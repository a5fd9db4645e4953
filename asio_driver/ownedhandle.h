// One OS handle with one owner: closed when the owner goes, so no path of the
// driver can leak it or close it twice.
#pragma once

#include <windows.h>

#include <utility>

class OwnedHandle {
  public:
    OwnedHandle() = default;
    // Takes null and INVALID_HANDLE_VALUE alike as no handle.
    explicit OwnedHandle(HANDLE handle) : handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() { reset(); }

    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.handle, nullptr));
        }
        return *this;
    }

    HANDLE get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

    // Closes the held handle and takes `replacement`; false when closing failed.
    bool reset(HANDLE replacement = nullptr) {
        HANDLE old = std::exchange(handle, replacement == INVALID_HANDLE_VALUE ? nullptr : replacement);
        return old == nullptr || CloseHandle(old) != FALSE;
    }

  private:
    HANDLE handle = nullptr;
};
