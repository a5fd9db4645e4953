/*
 * Implements the conformance bench under Wine by sending the driver's bench control codes to its
 * control device with DeviceIoControl. runProbe starts the probe as a child process with its
 * stdout on a pipe. KernelBench opens the control device in its constructor and unplugs in both
 * its constructor and its destructor, so each test starts and ends with nothing plugged. Every
 * bench method goes through call, which throws when a control code fails unless the caller allows
 * failure.
 */
#include "test_bench.h"

#include <windows.h>

#include "bench_codes.h"
#include "model/state_json.h"

#include <cstring>
#include <stdexcept>

namespace devsim::conformance {

namespace {

// The kernel driver's control device. The driver serves one device, so the
// tests of a Wine prefix take turns (one resource lock in ctest).
class KernelBench : public TestBench {
  public:
    KernelBench() {
        // A wineserver that started with this test loads the driver while the test starts.
        for (int i = 0; i < 100 && handle_ == INVALID_HANDLE_VALUE; ++i) {
            handle_ = CreateFileA(bench::kControlPath, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle_ == INVALID_HANDLE_VALUE)
                Sleep(100);
        }
        if (handle_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("the virtual bus driver is not loaded in this prefix");
        // Failure is tolerated here, since there may be nothing to unplug.
        call(bench::kUnplug, nullptr, 0, true);
    }
    ~KernelBench() override {
        // A destructor must not throw, so failure is tolerated here as well.
        call(bench::kUnplug, nullptr, 0, true);
        CloseHandle(handle_);
    }

    std::string plug(const std::string& model) override {
        bench::PlugRequest request{};
        // The request starts zeroed and strncpy copies at most size-1 bytes, so the model name
        // always ends in a NUL; longer names are cut.
        std::strncpy(request.model, model.c_str(), sizeof(request.model) - 1);
        call(bench::kPlug, &request, sizeof(request));
        // The plug code returns no path, so the path is read back from the state reply.
        return device()["path"];
    }
    void unplug() override { call(bench::kUnplug, nullptr, 0); }
    nlohmann::json device() override {
        auto reply = std::make_unique<bench::StateReply>();
        call(bench::kState, nullptr, 0, false, reply.get(), sizeof(*reply));
        if (!reply->host.plugged)
            throw std::runtime_error("no device is plugged");
        nlohmann::json j = model::stateJson(reply->device);
        std::string path;
        // The interface path is wide; each wchar_t is narrowed by truncation, which leaves ASCII
        // paths intact.
        for (const wchar_t* p = reply->host.interfacePath; *p != 0; ++p)
            path.push_back(static_cast<char>(*p));
        j["path"] = path;
        return j;
    }
    void set(const std::string& setting, const std::string& value) override {
        bench::ValueRequest request{};
        std::strncpy(request.name, setting.c_str(), sizeof(request.name) - 1);
        std::strncpy(request.value, value.c_str(), sizeof(request.value) - 1);
        bench::TextReply reply{};
        call(bench::kSetValue, &request, sizeof(request), false, &reply, sizeof(reply));
        // The driver reports a refused setting as text in the reply. An empty text means the
        // setting was accepted, and any other text becomes the exception message.
        if (reply.text[0] != '\0')
            throw std::runtime_error(reply.text);
    }
    void loopback(bool on, uint32_t delayFrames) override {
        // on travels as 1 or 0 in a 32-bit field.
        bench::LoopbackRequest request{on ? 1u : 0u, delayFrames};
        call(bench::kLoopback, &request, sizeof(request));
    }
    void failCode(uint32_t code, uint32_t times, uint32_t error) override {
        model::Fault f{};
        f.target = model::Fault::Target::Code;
        f.code = code;
        f.action = model::Fault::Action::Fail;
        f.error = error;
        // Both fault kinds target a single control code and differ only in action; only the Fail
        // kind carries an error.
        f.remaining = times;
        call(bench::kAddFault, &f, sizeof(f));
    }
    void zeroLengthReply(uint32_t code, uint32_t times) override {
        model::Fault f{};
        f.target = model::Fault::Target::Code;
        f.code = code;
        f.action = model::Fault::Action::ZeroLength;
        f.remaining = times;
        call(bench::kAddFault, &f, sizeof(f));
    }
    void clearFaults() override { call(bench::kClearFaults, nullptr, 0); }

  private:
    void call(DWORD code, const void* in, DWORD inSize, bool mayFail = false, void* out = nullptr,
              DWORD outSize = 0) const {
        // returned must be passed but is never read; callers get their data only through out.
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &returned,
                             nullptr) &&
            !mayFail)
            throw std::runtime_error("test-bench code failed with error " + std::to_string(GetLastError()));
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

} // namespace

std::unique_ptr<TestBench> TestBench::make() {
    return std::make_unique<KernelBench>();
}

int runProbe(const std::string& args, std::string* output) {
    // Both pipe ends are created inheritable, and the read end is then made non-inheritable, so
    // only the write end passes to the child.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The probe path is quoted so that a path with spaces stays one argument; args is appended as
    // it is.
    std::string commandLine = std::string("\"") + DEVSIM_PROBE_PATH + "\" " + args;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The parent closes its own write end straight away. Otherwise ReadFile would never see the
    // pipe end after the child exits, and the loop would hang.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    std::string text;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof(buf), &n, nullptr) && n > 0)
        text.append(buf, n);
    CloseHandle(readEnd);
    // The pipe is drained before the wait, so a child that fills the pipe cannot block forever
    // while the parent waits.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (output != nullptr) {
        output->clear();
        // CRLF line ends become LF, so tests can compare the same text on both platforms.
        for (char c : text) {
            if (c != '\r')
                output->push_back(c);
        }
    }
    // The exit code is returned as it is, so a failing probe returns the Win32 error it exited
    // with.
    return static_cast<int>(code);
}

} // namespace devsim::conformance
