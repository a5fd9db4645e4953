/*
 * Starts the tool as a child process with its stdout and stderr sent into two pipes, drains both
 * pipes on a background thread into result_, and collects the exit status with a polling wait that
 * kills the child at the deadline. The constructor spawns the child and starts the reader. wait()
 * reaps the child, then joins the reader, so result_ is returned only once both strings are
 * complete. If nobody called wait(), the destructor calls it with a zero timeout, which kills a
 * child that is still running.
 */
#include "toolprocess.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string ToolProcess::toolPath() {
    return ASIO_HOST_PATH;
}
std::string ToolProcess::driverPath() {
    return MIRELTO_ASIO_PATH;
}

ToolProcess::Result ToolProcess::run(const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout) {
    // The temporary is waited on before it is destroyed, so its destructor finds waited_ set and
    // does nothing more.
    ToolProcess p(args);
    return p.wait(timeout);
}

ToolProcess::ToolProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write ends become the child's fds 1 and 2, and the read ends are closed in the child, so
    // only the parent reads them.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // raw points into the strings of argv, so argv must stay alive until posix_spawn has returned.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const int rc = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the write ends at once; while one stayed open, the reader
    // would never see end of file on that pipe.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + toolPath());
    }
    // Both streams are drained at once, so a chatty driver cannot block the child.
    reader_ = std::thread([this, o = out[0], e = err[0]] {
        pollfd fds[2] = {{o, POLLIN, 0}, {e, POLLIN, 0}};
        std::string* sinks[2] = {&result_.out, &result_.err};
        // Counts the pipes not yet at end of file; the loop ends when both are closed, or when
        // poll fails with anything but EINTR.
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                // Closed entries carry fd -1, which poll ignores. POLLHUP and POLLERR also lead to
                // a read, so that the end of the pipe is noticed.
                if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    });
}

ToolProcess::~ToolProcess() {
    // Joining the reader here matters: destroying a std::thread that is still joinable terminates
    // the program.
    if (!waited_)
        wait(std::chrono::milliseconds(0));
}

ToolProcess::Result ToolProcess::wait(std::chrono::milliseconds timeout) {
    // A second call returns the cached result without touching the reaped pid again.
    if (waited_)
        return result_;
    waited_ = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // WNOHANG polls every 10 ms until the child has exited or the deadline has passed.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // At the deadline the child is killed and reaped with a blocking waitpid; status -1
            // marks this case for the exit code below.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
            ended = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    reader_.join();
    // Only a normal exit gives a real code. A child killed at the deadline (status -1) or ended by
    // a signal gives -1.
    result_.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
}
