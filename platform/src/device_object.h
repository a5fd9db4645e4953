// An open handle to a device interface of the virtual bus driver.
#pragma once

#include "device_backend.h"
#include "kernel_object.h"

#include <memory>
#include <mutex>

namespace mirelto::win32 {

class DeviceObject : public KernelObject {
  public:
    explicit DeviceObject(std::unique_ptr<device::Connection> connection)
        : connection_(std::move(connection)) {}
    ObjectKind kind() const override { return ObjectKind::Device; }

    // One control code; ERROR_SUCCESS or the driver's error.
    DWORD control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        std::lock_guard lock(mutex_);
        return connection_->control(code, in, inSize, out, outSize, returned);
    }

  private:
    std::mutex mutex_; // the connection carries one exchange at a time
    std::unique_ptr<device::Connection> connection_;
};

} // namespace mirelto::win32
