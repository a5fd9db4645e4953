// The asio-host executable of this build tree, run as a separate process the
// way a user or a script runs it. The child inherits the environment, so the
// test's private runtime directory and registry file apply to it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class ToolProcess {
  public:
    struct Result {
        int exitCode = -1; // -1: did not end in time (then killed) or died by a signal
        std::string out;   // the report
        std::string err;   // diagnostics and whatever the driver printed
    };

    static std::string toolPath();
    static std::string driverPath();

    // Runs to the end.
    static Result run(const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Starts in the background; wait() collects it.
    explicit ToolProcess(const std::vector<std::string>& args);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    Result wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
    std::thread reader_;
    Result result_;
    bool waited_ = false;
};
