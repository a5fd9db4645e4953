// Base of every object a handle can refer to.
#pragma once

#include <windows.h>

namespace mirelto::win32 {

enum class ObjectKind {
    Event,
    Mutex,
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
    // What a wait got from the object.
    enum class Acquired { Signal, Abandoned, Nothing };
    // Called after waitFd polled readable (and at every round for objects with a
    // retry interval): takes the signal of an auto-reset object or the ownership
    // of a mutex. Nothing when another waiter took it first.
    virtual Acquired acquire() { return Acquired::Signal; }
    // -1: the object is signalled only through waitFd. Otherwise a wait tries to
    // acquire it at every round, and, when positive, wakes at least this often
    // (milliseconds), for state that changes without any descriptor telling.
    virtual int retryInterval() const { return -1; }
    // Cancels the caller's pending I/O on this handle (all of it when ov is null).
    // Returns whether anything was cancelled.
    virtual bool cancelIo(OVERLAPPED*) { return false; }
};

} // namespace mirelto::win32
