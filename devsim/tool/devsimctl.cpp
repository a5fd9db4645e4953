// devsimctl: starts, drives and inspects the virtual bus driver (devsimd).
#include "client/control.h"
#include "runtime_directory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs one command against the device simulator's daemon, after taking an optional leading
// `--runtime-dir DIR` pair. `start` is handled here: it prepares the runtime directory, pings for
// a daemon that already serves, and otherwise spawns the daemon executable with `--runtime-dir DIR
// --daemon`, waits for that process and pings again. Every other command goes to the daemon
// through `devsim::Control::tryRun`, and its output is printed to stdout or stderr. After `stop`
// the tool polls until ping fails. `environ` is declared here so that `posix_spawn` hands this
// process's environment to the daemon.
extern char** environ;

namespace {

// Printed to stdout, with status 0, for `--help`, `-h` or `help`, and to stderr, with status 2,
// when no command is given at all; apart from `start` and the `--json` of `state`, the commands it
// lists are passed to the daemon unparsed.
constexpr char kUsage[] = R"(usage: devsimctl [--runtime-dir DIR] COMMAND [OPTIONS]

  start                          start the daemon (if not running) and wait until it serves
  stop                           unplug every device and stop the daemon
  ping                           is the daemon there? (JSON)
  plug [--model RV1|RV2|RV2MAX|QS] [--pid N] [--serial S] [--count K]
       [--long-path | --path-length N]
                                 plug devices (default RV2); --pid reports a raw PID; the
                                 long path is 300 characters; prints JSON of what arrived
  unplug [--serial S | --all]    unplug one device (default: the last plugged) or all
  state [--json] [--serial S]    the whole state as JSON (one device with --serial)
  set [--serial S] SETTING...    --buffer-size N, --sample-rate N, --usb-latency N,
                                 --slow-mode on|off, --audio on|off, --pid N,
                                 --firmware TEXT (10 characters), --firmware-hex HEX
                                 (20 hex digits: 10 bytes, zeros allowed), --usb-errors N,
                                 --reboot-delay MS, --meter-interval MS
  generator CH|all sine|noise|silence [--freq HZ] [--level DBFS] [--serial S]
                                 the signal on input CH (from 0)
  loopback on|off [--delay FRAMES] [--serial S]
                                 host playback k comes back on input k after
                                 buffer size + FRAMES frames (default 64)
  fault [--serial S] --code CODE|all|open --fail N [--error E] [--after K]
  fault [--serial S] --code CODE|all|open --zero-length N [--after K]
  fault [--serial S] --code CODE|all|open --delay MS [--count N] [--after K]
  fault [--serial S] --usb-errors N
  fault [--serial S] --clear
                                 CODE is a number (0xFFDC2018) or an IOCTL_ name, E a
                                 number or an ERROR_ name (default ERROR_GEN_FAILURE);
                                 --after K lets the first K matching requests through

Without --runtime-dir the directory is $MIRELTO_RUNTIME_DIR, else
$XDG_RUNTIME_DIR/mirelto, else /tmp/mirelto-<uid>. The daemon is devsimd next to
devsimctl, or $MIRELTO_DEVSIMD.
)";

// Tried in this order: a non-empty `MIRELTO_DEVSIMD`, then an executable `devsimd` in this
// binary's own directory, then the `DEVSIM_DAEMON_PATH` macro. An empty variable counts as unset.
// For example `/opt/m/bin/devsimctl` looks for `/opt/m/bin/devsimd`.
std::string daemonExecutable() {
    if (const char* path = std::getenv("MIRELTO_DEVSIMD"); path != nullptr && *path != '\0')
        return path;
    char self[PATH_MAX];
    // `readlink` writes no terminating NUL, so one byte is held back for the one written below; a
    // result of -1 skips the lookup beside the binary.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // The link target is an absolute path, so it holds a `/`; erasing from the last one leaves
        // the directory without its trailing slash.
        dir.erase(dir.rfind('/'));
        const std::string beside = dir + "/devsimd";
        // A file that exists but cannot be executed falls through to the macro.
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return DEVSIM_DAEMON_PATH;
}

// Returns 0 when a daemon answers, whether it was already there or answers after the spawn, and 1
// when the spawn fails or nothing answers. Only one ping follows the wait, with no retry, so
// success depends on a daemon serving by the time the spawned process has exited.
int start(const std::string& runtimeDir) {
    const devsim::Control control(runtimeDir);
    if (control.ping()) {
        std::printf("devsim: already running in %s\n", runtimeDir.c_str());
        return 0;
    }
    std::string exe = daemonExecutable();
    std::string dirArg = runtimeDir;
    std::string flagDir = "--runtime-dir";
    std::string flagDaemon = "--daemon";
    // `posix_spawn` wants writable `char*`, so the strings are copied into locals that outlive the
    // call; the list must end with `nullptr`.
    char* argv[] = {exe.data(), flagDir.data(), dirArg.data(), flagDaemon.data(), nullptr};
    pid_t pid = -1;
    // `posix_spawn` returns an error number instead of setting `errno`; nonzero means no process
    // was created.
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "devsim: cannot run %s\n", exe.c_str());
        return 1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Another start may have won the race; what counts is that a daemon serves.
    if (!control.ping()) {
        std::fprintf(stderr, "devsim: the daemon did not start\n");
        return 1;
    }
    std::printf("devsim: running in %s\n", runtimeDir.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string runtimeDir;
    // `--runtime-dir` is recognised only in first place; anywhere else it is forwarded to the
    // daemon as part of the command.
    if (args.size() >= 2 && args[0] == "--runtime-dir") {
        runtimeDir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // The default directory is looked up only after help has been handled.
    if (runtimeDir.empty())
        runtimeDir = mirelto::runtime::runtimeDirectoryPath();
    if (args[0] == "start") {
        std::string why;
        // Only `start` creates or prepares the directory; the other commands use it as it is.
        if (!mirelto::runtime::prepareRuntimeDirectory(runtimeDir, &why)) {
            std::fprintf(stderr, "devsim: %s\n", why.c_str());
            return 1;
        }
        return start(runtimeDir);
    }
    // Every `--json` is removed, so `state` and `state --json` send the same request.
    if (args[0] == "state")
        std::erase(args, std::string("--json")); // JSON is the only format
    const devsim::Control control(runtimeDir);
    std::string output;
    const bool ok = control.tryRun(args, &output);
    // For `stop`, a failed request with no daemon answering counts as success, so stopping twice
    // is harmless. Otherwise the tool polls up to 500 times at 10 ms, about 5 s, and then goes on
    // regardless.
    if (args[0] == "stop") {
        if (!ok && !control.ping()) {
            std::printf("devsim: not running\n");
            return 0;
        }
        // Return once it is gone, so that a start right after finds no daemon.
        for (int i = 0; i < 500 && control.ping(); ++i)
            ::usleep(10000);
    }
    // On failure, the daemon's text or the error goes to stderr and the exit status is 1.
    std::fputs(output.c_str(), ok ? stdout : stderr);
    return ok ? 0 : 1;
}
