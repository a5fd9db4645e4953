// The control tool's commands, carried out inside the daemon. devsimctl and the
// test client send the words of a command line; the answer is text (JSON for
// plug, state and ping). devsimctl --help describes the command set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class Daemon;

class AdminCommands {
  public:
    struct Result {
        uint32_t error = 0; // 0 on success, else a Win32 error code
        std::string text;
        bool stopDaemon = false;
    };

    explicit AdminCommands(Daemon& daemon) : daemon_(daemon) {}

    Result run(const std::vector<std::string>& args);

  private:
    Daemon& daemon_;
};

} // namespace devsim
