/*
 * Runs this test binary again as a child process that acts as a second ASIO host with its own
 * driver object. The constructor spawns /proc/self/exe with MIRELTO_SECOND_HOST set to the mode
 * and MIRELTO_DEBUG_OUTPUT set to the log path, and the child's stdout goes into a pipe. In the
 * child, runIfAsked finds the variable, runs the driver calls, prints one line starting with
 * "second host: " and exits. In the parent, report reads the pipe until that line arrives, and
 * wait or kill reap the child.
 */
#include "secondhost.h"

#include "drivermodule.h"
#include "testhost.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

// environ is the parent's environment, which is copied into the child's.
extern char** environ;

namespace {

constexpr char kModeVariable[] = "MIRELTO_SECOND_HOST";
constexpr char kReportPrefix[] = "second host: ";

// The host's side in the second process: every result on one line.
int runSecondHost(const std::string& mode) {
    DriverModule module;
    TestHost host;
    IASIO* driver = module.createDriver();
    if (driver == nullptr) {
        printf("%sno driver object\n", kReportPrefix);
        return 1;
    }
    int failures = driver->init(nullptr) == ASIOTrue ? 0 : 1;
    int32_t frames = 0;
    int32_t unused = 0;
    failures += driver->getBufferSize(&unused, &unused, &frames, &unused) == ASE_OK ? 0 : 1;
    // Two inputs and two outputs, channels 0 and 1.
    ASIOBufferInfo buffers[] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    // In hold mode the child reports, then never returns while its buffers exist. Only a signal
    // such as SIGKILL from kill ends it. If createBuffers fails, the exit status is 2.
    if (mode == "hold") {
        const ASIOError created = driver->createBuffers(buffers, 4, frames, host.callbacks());
        printf("%screateBuffers=%d failures=%d\n", kReportPrefix, static_cast<int>(created), failures);
        fflush(stdout);
        if (created != ASE_OK) {
            return 2;
        }
        for (;;) {
            pause();
        }
    }
    // Every query a host makes before it creates buffers works, refused or not.
    int32_t inputs = 0;
    int32_t outputs = 0;
    failures += driver->getChannels(&inputs, &outputs) == ASE_OK ? 0 : 1;
    for (int32_t direction = 0; direction < 2; ++direction) {
        // A nonzero direction is an input, so its channels are counted up to inputs. Direction 0
        // counts up to outputs.
        for (int32_t channel = 0; channel < (direction != 0 ? inputs : outputs); ++channel) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = direction;
            failures += driver->getChannelInfo(&info) == ASE_OK ? 0 : 1;
        }
    }
    ASIOSampleRate rate = 0;
    failures += driver->getSampleRate(&rate) == ASE_OK ? 0 : 1;
    failures += driver->canSampleRate(44100.0) == ASE_OK ? 0 : 1;
    // From here on the results are printed as their codes and are not added to failures. The
    // parent can then see which calls were refused.
    const ASIOError created = driver->createBuffers(buffers, 4, frames, host.callbacks());
    const ASIOError rateSet = driver->setSampleRate(44100.0);
    const ASIOError started = driver->start();
    const ASIOError stopped = driver->stop();
    const ASIOError disposed = driver->disposeBuffers();
    const ULONG references = driver->Release();
    printf("%screateBuffers=%d setSampleRate=%d start=%d stop=%d disposeBuffers=%d release=%lu failures=%d\n",
           kReportPrefix, static_cast<int>(created), static_cast<int>(rateSet), static_cast<int>(started),
           static_cast<int>(stopped), static_cast<int>(disposed), static_cast<unsigned long>(references),
           failures);
    return 0;
}

} // namespace

// Returns 0 at once when the variable is unset. Otherwise the child never returns from here. An
// exception is printed with the report prefix, so report still gets a line, and the status is 1.
// stdout is flushed by hand because _exit does not flush stdio.
int SecondHost::runIfAsked() {
    const char* mode = getenv(kModeVariable);
    if (mode == nullptr) {
        return 0;
    }
    int status = 1;
    try {
        status = runSecondHost(mode);
    } catch (const std::exception& error) {
        printf("%s%s\n", kReportPrefix, error.what());
    }
    fflush(stdout);
    _exit(status);
}

// Any MIRELTO_DEBUG_OUTPUT already in the environment is dropped, so the child gets only the one
// added below. 21 is the length of "MIRELTO_DEBUG_OUTPUT=". The strings in variables live until
// the end of the constructor, which covers the posix_spawn call that reads the pointers.
SecondHost::SecondHost(Mode mode, const std::string& logPath) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error("no pipe for the second host");
    }
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (strncmp(*variable, "MIRELTO_DEBUG_OUTPUT=", 21) != 0) {
            variables.emplace_back(*variable);
        }
    }
    variables.push_back(std::string(kModeVariable) + "=" + (mode == Mode::Hold ? "hold" : "probe"));
    variables.push_back("MIRELTO_DEBUG_OUTPUT=" + logPath);
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    // In the child, stdout becomes the pipe's write end and the read end is closed. The parent
    // then closes its own write end, so read returns 0 once the child has ended.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    output = pipeEnds[0];
    if (spawned != 0) {
        pid = -1;
        throw std::runtime_error("cannot start the second host: " + std::string(strerror(spawned)));
    }
}

SecondHost::~SecondHost() {
    kill();
    if (output >= 0) {
        close(output);
    }
}

// Lines without the prefix are thrown away, and anything after the report line stays in buffered
// for the next call. The 30 s deadline covers all reads together. A timeout, a poll error, end of
// file or a read error all give an empty string. sizeof kReportPrefix - 1 leaves out the
// terminating zero.
std::string SecondHost::report() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // The driver's discovery lines come on the same output.
        for (size_t end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            if (line.rfind(kReportPrefix, 0) == 0) {
                return line.substr(sizeof kReportPrefix - 1);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{output, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char bytes[512];
        const ssize_t count = read(output, bytes, sizeof bytes);
        if (count <= 0) {
            return {};
        }
        buffered.append(bytes, static_cast<size_t>(count));
    }
}

// pid is cleared whatever the outcome, so a second wait returns -1 and kill does nothing. A child
// ended by a signal is not WIFEXITED and also gives -1.
int SecondHost::wait() {
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    const pid_t waited = waitpid(pid, &status, 0);
    pid = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child is reaped right after SIGKILL, so it does not stay behind as a zombie.
void SecondHost::kill() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        wait();
    }
}
