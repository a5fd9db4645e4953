// CreateFile and the I/O calls on its handles: device interfaces of the virtual
// bus driver and pipe clients.
#include "device_backend.h"
#include "device_object.h"
#include "handle_table.h"
#include "pipe_client.h"
#include "pipe_end.h"
#include "text_conversion.h"

#include <strings.h>

#include <string>

using namespace mirelto::win32;

namespace {

// Matches the "\\.\pipe\" prefix ignoring case. The size check requires at least one character
// after the prefix, so a bare prefix takes the device route instead.
bool isPipePath(const std::string& path) {
    return path.size() > 9 && strncasecmp(path.c_str(), "\\\\.\\pipe\\", 9) == 0;
}

// Only the range of the disposition is checked. A valid disposition has no further effect, since
// pipes and devices are opened the same way for each. A pipe path is parsed first, and a malformed
// name fails with the parse error. Any other path goes to the device backend.
HANDLE createFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<KernelObject> object;
    if (isPipePath(path)) {
        PipeName name;
        error = PipeName::parse(path, &name);
        if (error == ERROR_SUCCESS)
            object = PipeClient::open(name, access, flags & FILE_FLAG_OVERLAPPED, &error);
    } else {
        // The backend may return no connection without setting an error; the branch below turns
        // that case into ERROR_FILE_NOT_FOUND so the caller never sees a failure with
        // ERROR_SUCCESS.
        auto connection = device::open(path, &error);
        if (connection)
            object = std::make_shared<DeviceObject>(std::move(connection));
        else if (error == ERROR_SUCCESS)
            error = ERROR_FILE_NOT_FOUND;
    }
    if (!object) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = HandleTable::instance().insert(std::move(object));
    // No SetLastError here, because insert has already set ERROR_NO_SYSTEM_RESOURCES when the
    // table is full.
    if (!handle)
        return INVALID_HANDLE_VALUE;
    // A successful open clears the last error explicitly.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Server and client ends share the PipeEnd interface, so either kind is accepted. A device handle
// fails with the caller's otherKindError, which is ERROR_INVALID_FUNCTION in both callers. Unknown
// handles and all other kinds fail with ERROR_INVALID_HANDLE.
std::shared_ptr<PipeEnd> pipeEnd(HANDLE handle, DWORD otherKindError) {
    auto object = HandleTable::instance().lookup(handle);
    if (object && (object->kind() == ObjectKind::PipeServer || object->kind() == ObjectKind::PipeClient))
        return std::static_pointer_cast<PipeEnd>(object);
    SetLastError(object && object->kind() == ObjectKind::Device ? otherKindError : ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return createFile(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return createFile(toUtf8(lpFileName), dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    auto end = pipeEnd(hFile, ERROR_INVALID_FUNCTION);
    if (!end)
        return FALSE;
    // A null buffer is allowed only for a zero-byte read.
    if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // The caller's OVERLAPPED reaches the end only when the end reports overlapped(); otherwise
    // the end receives null.
    return end->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                     end->overlapped() ? lpOverlapped : nullptr);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    auto end = pipeEnd(hFile, ERROR_INVALID_FUNCTION);
    if (!end)
        return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    return end->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                      end->overlapped() ? lpOverlapped : nullptr);
}

// The OVERLAPPED argument is ignored, so device control always completes within this call.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    auto object = HandleTable::instance().lookup(hDevice);
    // A pipe handle gets ERROR_INVALID_FUNCTION; an unknown handle or any other kind gets
    // ERROR_INVALID_HANDLE.
    if (!object || object->kind() != ObjectKind::Device) {
        bool pipe =
            object && (object->kind() == ObjectKind::PipeServer || object->kind() == ObjectKind::PipeClient);
        SetLastError(pipe ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((lpInBuffer == nullptr && nInBufferSize != 0) || (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD returned = 0;
    DWORD error = std::static_pointer_cast<DeviceObject>(object)->control(
        dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    // The byte count is stored even when control reports an error, so a caller can see how much
    // was written before the failure.
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    auto object = HandleTable::instance().lookup(hFile);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Kinds that do not override cancelIo return false, so they always fail here with
    // ERROR_NOT_FOUND.
    if (!object->cancelIo(lpOverlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
    if (lpOverlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A finished operation is read from its OVERLAPPED alone, as on Windows:
    // a write that failed because its own handle was closed still reports why.
    bool pending = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING;
    if (pending && !HandleTable::instance().lookup(hFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Internal is checked again after every wake, because the event may be signalled while the
    // operation is still pending. Without an event, the loop polls every millisecond.
    while (__atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (lpOverlapped->hEvent) {
            // A failed wait returns FALSE with whatever error WaitForSingleObject set.
            if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) == WAIT_FAILED)
                return FALSE;
        } else {
            Sleep(1);
        }
    }
    // InternalHigh holds the transferred byte count, and it is reported whether or not the
    // operation succeeded.
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    // The final status is read from the OVERLAPPED itself and turned into a Win32 error, which
    // becomes the last error on failure.
    DWORD error = overlappedError(lpOverlapped);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
