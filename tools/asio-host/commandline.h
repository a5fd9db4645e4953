// The command line of asio-host: a command, its argument and its options.
#pragma once

#include "streamsession.h"

#include <string>

namespace asiohost {

class CommandLine {
  public:
    enum class Command { Help, Register, Unregister, List, Info, Stream };

    // False with a message when the command line is not understood.
    bool parse(int argc, char** argv, std::string* error);

    static std::string usage();

    Command command() const { return command_; }
    // The module path of register/unregister, the driver name of info/stream.
    const std::string& argument() const { return argument_; }
    bool json() const { return json_; }
    const StreamSession::Options& streamOptions() const { return stream_; }

  private:
    Command command_ = Command::Help;
    std::string argument_;
    bool json_ = false;
    StreamSession::Options stream_;
};

} // namespace asiohost
