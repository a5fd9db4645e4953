#include "kernel.h"

#include "model/device_core.h"

namespace devsim::kernel {

void* allocate(size_t bytes) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag);
    if (p != nullptr)
        RtlZeroMemory(p, bytes);
    return p;
}

void release(void* p) {
    if (p != nullptr)
        ExFreePoolWithTag(p, kPoolTag);
}

int64_t nowNs() {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER count = KeQueryPerformanceCounter(&frequency);
    const unsigned __int128 ns = static_cast<unsigned __int128>(count.QuadPart) * 1000000000u;
    return static_cast<int64_t>(ns / static_cast<uint64_t>(frequency.QuadPart));
}

void sleepNs(int64_t ns) {
    if (ns <= 0)
        return;
    LARGE_INTEGER interval;
    interval.QuadPart = -((ns + 99) / 100); // relative, in 100 ns units
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS statusOf(uint32_t win32Error) {
    // Each maps back to the same Win32 error in the caller's GetLastError.
    switch (win32Error) {
    case model::kErrorSuccess:
        return STATUS_SUCCESS;
    case model::kErrorInvalidFunction:
        return STATUS_INVALID_DEVICE_REQUEST;
    case model::kErrorAccessDenied:
        return STATUS_ACCESS_DENIED;
    case model::kErrorInvalidHandle:
        return STATUS_INVALID_HANDLE;
    case model::kErrorGenFailure:
        return STATUS_UNSUCCESSFUL;
    case model::kErrorInvalidParameter:
        return STATUS_INVALID_PARAMETER;
    case model::kErrorInsufficientBuffer:
        return STATUS_BUFFER_TOO_SMALL;
    case model::kErrorBusy:
        return STATUS_DEVICE_BUSY;
    case model::kErrorDeviceNotConnected:
        return STATUS_DEVICE_NOT_CONNECTED;
    default:
        // Any other Win32 code travels in the NTSTATUS facility made for it.
        return static_cast<NTSTATUS>(0xC0070000u | (win32Error & 0xFFFFu));
    }
}

} // namespace devsim::kernel

// No C++ runtime: a pure virtual call or a stray delete has nowhere to go.
extern "C" void __cxa_pure_virtual() {
    KeBugCheck(0xDEADDEAD);
}
