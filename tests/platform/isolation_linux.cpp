// On Linux each test gets its own runtime directory and registry file; a child
// process started by the test keeps its parent's.
#include "conformance.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

extern char** environ;

namespace conformance {

namespace {
// Directory of the current test, removed by releaseTest; it stays empty in a child process.
std::string testRoot;
// Set only in the environment of a child process, so the child keeps the directory and registry
// file of its parent.
constexpr const char* kChildMark = "MIRELTO_CONFORMANCE_CHILD";
} // namespace

void isolateTest() {
    // A child inherits the parent's runtime-directory and registry-file variables and must share
    // them, so it makes no new directory.
    if (getenv(kChildMark) != nullptr)
        return;
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/mirelto-conf-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    testRoot = dir;
    setenv("MIRELTO_RUNTIME_DIR", (testRoot + "/run").c_str(), 1);
    setenv("MIRELTO_REGISTRY_FILE", (testRoot + "/registry.txt").c_str(), 1);
}

void releaseTest() {
    std::error_code ignored;
    // Removal errors are ignored; a child has an empty testRoot and removes nothing.
    if (!testRoot.empty())
        std::filesystem::remove_all(testRoot, ignored);
    testRoot.clear();
}

ChildProcess::ChildProcess(const std::string& test, const std::string& variable, const std::string& value) {
    // The child runs this same executable, found through /proc/self/exe.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    // Appended after the inherited entries; the child mark makes isolateTest in the child keep the
    // inherited directory.
    std::vector<std::string> settings = {variable + "=" + value, std::string(kChildMark) + "=1"};
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environment.data()) == 0)
        process_ = pid;
}

ChildProcess::~ChildProcess() {
    if (process_ > 0) {
        // A child not yet reaped by wait() is killed and reaped, so none outlives the test.
        kill(static_cast<pid_t>(process_), SIGKILL);
        waitpid(static_cast<pid_t>(process_), nullptr, 0);
    }
}

bool ChildProcess::started() const {
    return process_ > 0;
}

int ChildProcess::wait(DWORD milliseconds) {
    // Polls every 10 ms; waited counts polls rather than elapsed time, so the limit is
    // approximate.
    for (DWORD waited = 0;; waited += 10) {
        int status = 0;
        pid_t done = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (done == static_cast<pid_t>(process_)) {
            process_ = -1;
            // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // A negative result means there is no child to wait for.
        if (done < 0 || waited >= milliseconds)
            return -1;
        usleep(10000);
    }
}

std::string childSetting(const char* variable) {
    const char* value = getenv(variable);
    return value ? value : "";
}

} // namespace conformance
