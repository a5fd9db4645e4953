// A small Windows program that uses only the subset: it must build unchanged with
// mingw-w64 against the SDK and on Linux against the stand-in. It serves one
// message on a pipe to a thread of its own, records it in the registry and
// exits 0 when everything went as on Windows.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char kPipe[] = "\\\\.\\pipe\\MireltoSampleProgram";

DWORD WINAPI sendGreeting(LPVOID) {
    if (!WaitNamedPipeA(kPipe, 5000))
        return 1;
    HANDLE pipe = CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    char reply[4] = {};
    DWORD read = 0;
    // Waiting for the reply keeps the pipe open until the server has connected.
    BOOL ok =
        WriteFile(pipe, "hello", 5, &written, nullptr) && ReadFile(pipe, reply, sizeof reply, &read, nullptr);
    CloseHandle(pipe);
    return ok && written == 5 && read == 2 ? 0 : 3;
}

} // namespace

int main() {
    HANDLE server = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                                     512, 512, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        std::printf("CreateNamedPipeA failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HANDLE client = CreateThread(nullptr, 0, sendGreeting, nullptr, 0, nullptr);
    if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 2;
    char message[16] = {};
    DWORD read = 0;
    DWORD written = 0;
    BOOL ok = ReadFile(server, message, sizeof message - 1, &read, nullptr) &&
              WriteFile(server, "ok", 2, &written, nullptr);
    WaitForSingleObject(client, INFINITE);
    DWORD clientResult = 1;
    GetExitCodeThread(client, &clientResult);
    CloseHandle(client);
    CloseHandle(server);
    if (!ok || std::strcmp(message, "hello") != 0 || clientResult != 0)
        return 3;

    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MireltoSampleProgram", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 4;
    RegSetValueExA(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(message), read + 1);
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MireltoSampleProgram");
    std::printf("sample program: %s\n", message);
    return 0;
}
