/*
 * Runs a private devsimd for the lifetime of the object. The constructor creates a fresh /tmp
 * directory, points MIRELTO_RUNTIME_DIR at it, spawns the daemon there and waits until it answers
 * ping. The destructor stops the daemon, deletes the directory and restores the variable's earlier
 * value or unsets it. launch, reap, stop and kill share pid_ and lifeline_, where a pid_ of zero
 * or less means there is no child to wait for.
 */
#include "client/scoped_daemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace devsim {

namespace {

// mkdtemp replaces the XXXXXX in place, so pattern ends up holding the path it created.
std::string makeDirectory() {
    char pattern[] = "/tmp/devsim-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("devsim: cannot create a runtime directory: ") +
                                 std::strerror(errno));
    }
    return pattern;
}

// Used by nftw with FTW_DEPTH, so each directory's contents are removed before the directory
// itself.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A non-empty MIRELTO_DEVSIMD takes precedence over the built-in DEVSIM_DAEMON_PATH.
std::string ScopedDaemon::daemonPath() {
    if (const char* path = std::getenv("MIRELTO_DEVSIMD"); path != nullptr && *path != '\0')
        return path;
    return DEVSIM_DAEMON_PATH;
}

ScopedDaemon::ScopedDaemon() : ScopedDaemon(Options{}) {}

ScopedDaemon::ScopedDaemon(Options options)
    : options_(options), runtimeDir_(makeDirectory()), control_(runtimeDir_) {
    // The old value is saved before it is overwritten, so the destructor can put it back.
    if (const char* old = std::getenv("MIRELTO_RUNTIME_DIR"); old != nullptr) {
        hadRuntimeDir_ = true;
        savedRuntimeDir_ = old;
    }
    ::setenv("MIRELTO_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    // A throwing constructor never runs the destructor, so the directory must be removed here
    // before rethrowing.
    try {
        launch();
    } catch (...) {
        ::nftw(runtimeDir_.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        throw;
    }
}

ScopedDaemon::~ScopedDaemon() {
    stop();
    ::nftw(runtimeDir_.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    if (hadRuntimeDir_) {
        ::setenv("MIRELTO_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    } else {
        ::unsetenv("MIRELTO_RUNTIME_DIR");
    }
}

void ScopedDaemon::launch() {
    const std::string exe = daemonPath();
    const std::string log = runtimeDir_ + "/devsimd.log";
    // The daemon holds the read end of a pipe whose only writer is this process:
    // if the test dies without its destructor, the daemon stops too.
    int lifeline[2];
    // O_CLOEXEC keeps the write end out of the daemon, which leaves this process as the pipe's
    // only writer.
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("devsim: pipe: ") + std::strerror(errno));
    }
    // "--lifeline 3" matches the dup2 below that places the read end on descriptor 3.
    std::vector<std::string> args = {exe, "--runtime-dir", runtimeDir_, "--lifeline", "3"};
    if (!options_.realtime)
        args.push_back("--no-realtime");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stdout and stderr both append to devsimd.log, which is what
    // readFile reports if startup fails.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, lifeline[0], 3);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(lifeline[0]);
    if (rc == 0) {
        lifeline_ = lifeline[1];
    } else {
        ::close(lifeline[1]);
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("devsim: cannot start " + exe + ": " + std::strerror(rc));
    }
    // Pings every 5 ms for up to 10 s. A child that has already exited is reaped by waitpid, so
    // pid_ is cleared and reap only closes the lifeline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!control_.ping()) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            reap(0);
            throw std::runtime_error("devsim: devsimd exited at start: " + readFile(log));
        }
        if (std::chrono::steady_clock::now() > end) {
            reap(0);
            throw std::runtime_error("devsim: devsimd did not come up: " + readFile(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Closing the lifeline first gives the daemon end-of-file. waitpid is then polled until timeoutMs
// passes, after which the child gets SIGKILL and a blocking wait; with 0, the first poll that
// finds it still running kills it.
void ScopedDaemon::reap(int timeoutMs) {
    if (lifeline_ >= 0)
        ::close(lifeline_);
    lifeline_ = -1;
    if (pid_ <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

// Unlike stop, this sends SIGKILL straight away, and it does nothing when there is no child.
void ScopedDaemon::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    reap(5000);
}

void ScopedDaemon::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    reap(5000);
}

// The daemon comes back in the same runtime directory, so control_ and the environment variable
// stay valid.
void ScopedDaemon::restart() {
    stop();
    launch();
}

} // namespace devsim
