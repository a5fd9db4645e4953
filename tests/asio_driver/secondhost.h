// This test program started again as a second host process, beside the test
// that starts it, on the same virtual device: a second workstation, or a host
// that probes every installed driver while another one streams.
#pragma once

#include <sys/types.h>

#include <string>

class SecondHost {
  public:
    // What the second host does with its own driver object.
    enum class Mode {
        // init, every query, createBuffers, setSampleRate(44100), start, stop,
        // disposeBuffers, Release; then it ends.
        Probe,
        // init and createBuffers, then it keeps its buffers until killed.
        Hold,
    };

    // Starts it with its debug output in `logPath`.
    SecondHost(Mode mode, const std::string& logPath);
    // Kills it if it still runs.
    ~SecondHost();

    SecondHost(const SecondHost&) = delete;
    SecondHost& operator=(const SecondHost&) = delete;

    // Its report line (after "second host: "), once written; empty when it
    // ended or took 30 s without one.
    std::string report();
    // Waits for it to end; its exit status, or -1 when it did not end normally.
    int wait();
    // Ends it at once (SIGKILL), as a crash would, and waits for it.
    void kill();

    // Called before main: in the started program, runs the second host and
    // ends the process; elsewhere does nothing.
    static int runIfAsked();

  private:
    pid_t pid = -1;
    int output = -1;
    std::string buffered;
};
