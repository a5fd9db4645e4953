// Under Windows the system provides the world; unique names keep tests apart.
#include "conformance.h"

#include <vector>

namespace conformance {

void isolateTest() {}
void releaseTest() {}

ChildProcess::ChildProcess(const std::string& test, const std::string& variable, const std::string& value) {
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A length of 0 is a failure and a length equal to the buffer means the path was cut off;
    // either way process_ stays -1.
    if (length == 0 || length >= sizeof program)
        return;
    // The program path is quoted so a path with spaces stays one argument.
    std::string commandLine = "\"" + std::string(program) + "\" --gtest_filter=" + test;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // The child inherits the environment as it is at creation.
    SetEnvironmentVariableA(variable.c_str(), value.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    BOOL created =
        CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    // Deleted from this process once the child has its own copy.
    SetEnvironmentVariableA(variable.c_str(), nullptr);
    if (!created)
        return;
    // Only the process handle is kept; the thread handle is not used.
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
}

ChildProcess::~ChildProcess() {
    if (process_ != -1) {
        HANDLE process = reinterpret_cast<HANDLE>(process_);
        // A child not yet waited for is ended with exit code 1 and waited on before its handle is
        // closed.
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
}

bool ChildProcess::started() const {
    return process_ != -1;
}

int ChildProcess::wait(DWORD milliseconds) {
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    // On time-out the handle stays open, so the destructor later terminates the child.
    if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0)
        return -1;
    // Stays 1 if GetExitCodeProcess fails.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process_ = -1;
    return static_cast<int>(code);
}

std::string childSetting(const char* variable) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
    // A result as large as the buffer is the size needed, meaning the value did not fit; that case
    // and an unset variable both give an empty string.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

} // namespace conformance
