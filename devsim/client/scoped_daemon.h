// devsim::ScopedDaemon — a private virtual bus driver for one test.
//
//   TEST(Mixer, ReadsPid) {
//       devsim::ScopedDaemon daemon;          // fresh runtime dir, devsimd serving it
//       daemon.control().plug("RV2");
//       ... code under test finds the device through SetupAPI / CreateFile ...
//       EXPECT_EQ(daemon.control().device()["bufferSize"], 256);
//   }                                         // devsimd stopped, directory removed
//
// The constructor creates a new directory under /tmp (mode 0700), points
// MIRELTO_RUNTIME_DIR of this process at it (the previous value comes back in
// the destructor), starts devsimd there and returns once it answers; it throws
// std::runtime_error when the daemon does not come up. devsimd is the one built
// with this tree, or $MIRELTO_DEVSIMD. Its messages go to devsimd.log in the
// directory. The daemon also stops when this process ends without running the
// destructor (a crash, a timeout). One ScopedDaemon at a time per process (the
// variable is process-wide).
#pragma once

#include "client/control.h"

#include <string>

#include <sys/types.h>

namespace devsim {

class ScopedDaemon {
  public:
    struct Options {
        // SCHED_FIFO for the clock where permitted.
        bool realtime = true;
    };

    ScopedDaemon();
    explicit ScopedDaemon(Options options);
    ~ScopedDaemon();
    ScopedDaemon(const ScopedDaemon&) = delete;
    ScopedDaemon& operator=(const ScopedDaemon&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    const Control& control() const { return control_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // The daemon dies at once (SIGKILL), as after a crash.
    void kill();
    // Stops the daemon the orderly way (devices leave, then it exits).
    void stop();
    // A new daemon in the same directory; the old one must be gone.
    void restart();

    // The devsimd executable: $MIRELTO_DEVSIMD, else the one of this build tree.
    static std::string daemonPath();

  private:
    void launch();
    void reap(int timeoutMs);

    Options options_;
    std::string runtimeDir_;
    std::string savedRuntimeDir_;
    bool hadRuntimeDir_ = false;
    Control control_;
    pid_t pid_ = -1;
    int lifeline_ = -1; // write end; the daemon stops when it closes
};

} // namespace devsim
