// What the kernel driver needs around the DDK: the headers in a form g++
// accepts, pool memory, a lock, the performance counter in nanoseconds and the
// mapping of the device model's Win32 errors to NTSTATUS codes.
#pragma once

// mingw-w64's intrin.h and wdm.h both define these two; wdm.h's win in C++.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntifs.h>

#include <cstddef>
#include <cstdint>
#include <new>

#ifndef PROCESS_VM_OPERATION
#define PROCESS_VM_OPERATION 0x0008
#endif

namespace devsim::kernel {

inline constexpr ULONG kPoolTag = 0x7673444D; // "MDsv" in a pool dump

void* allocate(size_t bytes); // zeroed, non-paged; null when the pool is exhausted
void release(void* p);

// Constructs a T in pool memory; null when the pool is exhausted.
template <typename T, typename... Args> T* create(Args&&... args) {
    void* p = allocate(sizeof(T));
    return p != nullptr ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T> void destroy(T* p) {
    if (p != nullptr) {
        p->~T();
        release(p);
    }
}

// A fast mutex: an interlocked operation when uncontended, which matters for
// the clock thread under Wine, where every wait is a call to the server.
class Lock {
  public:
    Lock() { ExInitializeFastMutex(&mutex_); }
    void acquire() { ExAcquireFastMutex(&mutex_); }
    void release() { ExReleaseFastMutex(&mutex_); }

  private:
    FAST_MUTEX mutex_;
};

class Hold {
  public:
    explicit Hold(Lock& lock) : lock_(lock) { lock_.acquire(); }
    ~Hold() { lock_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    Lock& lock_;
};

// The performance counter in nanoseconds (monotonic).
int64_t nowNs();
// Sleeps without being alertable; Wine's kernel timers are whole milliseconds,
// a delay is as fine as the host's clock.
void sleepNs(int64_t ns);

// The NTSTATUS that DeviceIoControl's caller reads back as `win32Error`.
NTSTATUS statusOf(uint32_t win32Error);

} // namespace devsim::kernel
