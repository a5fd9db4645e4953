// Base of every object a handle can refer to.
#pragma once

#include <windows.h>

namespace mirelto::win32 {

enum class ObjectKind {
    Event,
    Thread,
    PipeServer,
    PipeClient,
    Device,
    DeviceInfoList,
    RegistryKey,
    MmTask,
    Token
};

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    virtual ObjectKind kind() const = 0;
    // A descriptor that polls readable while the object is signalled; -1 when the
    // object cannot be waited on.
    virtual int waitFd() const { return -1; }
    // Called after waitFd polled readable: takes the signal of an auto-reset
    // object. False when another waiter took it first.
    virtual bool acquire() { return true; }
    // Cancels the caller's pending I/O on this handle (all of it when ov is null).
    // Returns whether anything was cancelled.
    virtual bool cancelIo(OVERLAPPED*) { return false; }
};

} // namespace mirelto::win32
