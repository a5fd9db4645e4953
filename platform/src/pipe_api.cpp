// Named pipes.
#include "handle_table.h"
#include "pipe_client.h"
#include "pipe_server.h"
#include "pipe_service.h"

using namespace mirelto::win32;

namespace {

// Shared by the A and W entry points. The name is parsed, the mode flags are checked, and the
// server is registered with PipeService before it gets a handle, so a refused instance never gets
// a handle. On success the last error is set to ERROR_SUCCESS.
template <class Name>
HANDLE createNamedPipe(Name name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                       DWORD inBufferSize, DWORD defaultTimeout) {
    if (name == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PipeName pipeName;
    if (DWORD error = PipeName::parse(name, &pipeName); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // PIPE_ACCESS_DUPLEX is the union of the inbound and outbound bits, so this keeps only the
    // direction; having neither direction is rejected below.
    DWORD access = openMode & PIPE_ACCESS_DUPLEX;
    DWORD knownOpenFlags =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH;
    DWORD knownPipeFlags =
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS;
    bool messageType = pipeMode & PIPE_TYPE_MESSAGE;
    bool messageRead = pipeMode & PIPE_READMODE_MESSAGE;
    // Rejects unknown bits in either mode, message read mode on a byte-type pipe, and instance
    // counts of zero or above PIPE_UNLIMITED_INSTANCES.
    if (access == 0 || (openMode & ~knownOpenFlags) || (pipeMode & ~knownPipeFlags) ||
        (messageRead && !messageType) || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    PipeServerSettings settings;
    settings.key = pipeName.key();
    settings.canRead = access & PIPE_ACCESS_INBOUND;
    settings.canWrite = access & PIPE_ACCESS_OUTBOUND;
    settings.messageType = messageType;
    settings.messageReadMode = messageRead;
    settings.noWait = pipeMode & PIPE_NOWAIT;
    settings.overlapped = openMode & FILE_FLAG_OVERLAPPED;
    settings.maxInstances = maxInstances;
    // A timeout of zero falls back to 50 ms, the same default that waitForInstance assumes when a
    // busy server reports no timeout.
    settings.defaultTimeout = defaultTimeout == 0 ? 50 : defaultTimeout;
    settings.firstInstance = openMode & FILE_FLAG_FIRST_PIPE_INSTANCE;
    settings.outBufferSize = outBufferSize;
    settings.inBufferSize = inBufferSize;
    auto server = std::make_shared<PipeServer>(settings);
    if (DWORD error = PipeService::instance().addInstance(pipeName, server); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = HandleTable::instance().insert(std::move(server));
    if (!handle)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// The error comes from the parse or from the wait, whichever fails first; on success the last
// error is left untouched.
template <class Name> BOOL waitNamedPipe(Name name, DWORD timeout) {
    if (name == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    PipeName pipeName;
    DWORD error = PipeName::parse(name, &pipeName);
    if (error == ERROR_SUCCESS)
        error = PipeClient::waitForInstance(pipeName, timeout);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Returns the server end for a server handle. A client pipe handle gets the caller's error
// (ERROR_INVALID_FUNCTION for ConnectNamedPipe, ERROR_NOT_SUPPORTED for DisconnectNamedPipe), and
// any other handle, or an unknown one, gets ERROR_INVALID_HANDLE.
std::shared_ptr<PipeServer> serverEnd(HANDLE handle, DWORD clientError) {
    auto object = HandleTable::instance().lookup(handle);
    if (object && object->kind() == ObjectKind::PipeServer)
        return std::static_pointer_cast<PipeServer>(object);
    SetLastError(object && object->kind() == ObjectKind::PipeClient ? clientError : ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

extern "C" {

HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                               DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                               LPSECURITY_ATTRIBUTES) {
    return createNamedPipe(lpName, dwOpenMode, dwPipeMode, nMaxInstances, nOutBufferSize, nInBufferSize,
                           nDefaultTimeOut);
}

HANDLE WINAPI CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                               DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                               LPSECURITY_ATTRIBUTES) {
    return createNamedPipe(lpName, dwOpenMode, dwPipeMode, nMaxInstances, nOutBufferSize, nInBufferSize,
                           nDefaultTimeOut);
}

BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    auto server = serverEnd(hNamedPipe, ERROR_INVALID_FUNCTION);
    return server ? server->connect(lpOverlapped) : FALSE;
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe) {
    auto server = serverEnd(hNamedPipe, ERROR_NOT_SUPPORTED);
    return server ? server->disconnect() : FALSE;
}

BOOL WINAPI WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut) {
    return waitNamedPipe(lpNamedPipeName, nTimeOut);
}

BOOL WINAPI WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
    return waitNamedPipe(lpNamedPipeName, nTimeOut);
}

// Either end of a pipe is accepted; only lpMode is passed on, and the collection count and timeout
// arguments are ignored.
BOOL WINAPI SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD, LPDWORD) {
    auto object = HandleTable::instance().lookup(hNamedPipe);
    if (!object || (object->kind() != ObjectKind::PipeServer && object->kind() != ObjectKind::PipeClient)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return std::static_pointer_cast<PipeEnd>(object)->setHandleState(lpMode);
}

} // extern "C"
