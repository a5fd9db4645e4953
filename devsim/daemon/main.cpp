// devsimd: the virtual bus driver's daemon.
//
//   devsimd [--runtime-dir DIR] [--daemon] [--no-realtime] [--lifeline FD]
//
// Serves <runtime dir>/devsim.sock until SIGTERM, SIGINT or `devsimctl stop`,
// or until the writers of the pipe FD are gone (a test's daemon ends with the
// test process, however that ends).
// With --daemon it detaches and returns once the socket serves (devsimctl start
// uses this); its messages then go to <runtime dir>/devsimd.log.
#include "daemon/daemon.h"
#include "runtime_directory.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

devsim::Daemon* g_daemon = nullptr;

void onSignal(int) {
    if (g_daemon != nullptr)
        g_daemon->requestStop();
}

int usage() {
    std::fprintf(stderr, "usage: devsimd [--runtime-dir DIR] [--daemon] [--no-realtime] [--lifeline FD]\n");
    return 2;
}

// Forks: the parent waits for the daemon's word and returns its exit status;
// the child (-1) continues as the daemon, with its output in the log file and
// ready[1] to report on.
int goBackground(const std::string& runtimeDir, int ready[2]) {
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("devsimd: pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("devsimd: fork");
        return 1;
    }
    if (child > 0) {
        // Wait for the daemon's word: empty means serving, text is why not.
        ::close(ready[1]);
        std::string message;
        char buf[256];
        ssize_t n;
        while ((n = ::read(ready[0], buf, sizeof(buf))) > 0)
            message.append(buf, static_cast<size_t>(n));
        if (message != "ok") {
            std::fprintf(stderr, "devsimd: %s\n", message.empty() ? "failed to start" : message.c_str());
            return 1;
        }
        return 0;
    }
    ::close(ready[0]);
    ::setsid();
    const std::string log = runtimeDir + "/devsimd.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd >= 0)
        ::dup2(nullFd, STDIN_FILENO);
    if (logFd >= 0) {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    devsim::Daemon::Options options;
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runtime-dir" && i + 1 < argc) {
            options.runtimeDir = argv[++i];
        } else if (a == "--daemon") {
            background = true;
        } else if (a == "--no-realtime") {
            options.realtime = false;
        } else if (a == "--lifeline" && i + 1 < argc) {
            options.lifeline = std::atoi(argv[++i]);
            ::fcntl(options.lifeline, F_SETFD, FD_CLOEXEC);
        } else {
            return usage();
        }
    }
    if (options.runtimeDir.empty())
        options.runtimeDir = mirelto::runtime::runtimeDirectoryPath();
    std::string why;
    if (!mirelto::runtime::prepareRuntimeDirectory(options.runtimeDir, &why)) {
        std::fprintf(stderr, "devsimd: %s\n", why.c_str());
        return 1;
    }

    int ready[2] = {-1, -1};
    if (background) {
        if (const int parentExit = goBackground(options.runtimeDir, ready); parentExit >= 0)
            return parentExit;
    }

    devsim::Daemon daemon(options);
    if (!daemon.open(&why)) {
        if (background) {
            [[maybe_unused]] ssize_t n = ::write(ready[1], why.data(), why.size());
        }
        std::fprintf(stderr, "devsimd: %s\n", why.c_str());
        return 1;
    }
    g_daemon = &daemon;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (background) {
        std::signal(SIGHUP, SIG_IGN);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "ok", 2);
        ::close(ready[1]);
    }
    std::fprintf(stderr, "devsimd: serving %s/devsim.sock (pid %d)\n", options.runtimeDir.c_str(),
                 ::getpid());
    daemon.run();
    g_daemon = nullptr;
    std::fprintf(stderr, "devsimd: stopped\n");
    return 0;
}
