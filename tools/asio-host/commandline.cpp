/*
 * Turns the argument vector of asio-host into a command, its one positional argument and its
 * options, which the header's accessors then hand out. parse reads the command word first. Unless
 * the command is help or list, it takes the next word as the driver name or module path. It then
 * walks the rest as options, checks each value with the helpers here and stores it in the
 * StreamSession options. The first error stops parsing with a message, and a later copy of an
 * option overwrites the earlier one.
 */
#include "commandline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace asiohost {

namespace {

// The whole text must be a finite number. strtod stops at the first character it cannot use, so
// "5s" leaves end on 's' and is refused. "inf" and "nan" parse but fail isfinite, and out-of-range
// values set errno.
bool parseNumber(const std::string& text, double* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Decimal only, so "0x10" stops at 'x' and is refused. The range check matters where long is wider
// than 32 bits; strtol's own overflow shows up as errno.
bool parseInteger(const std::string& text, int32_t* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// "0,1,4": channel numbers, none negative, no repeats; an empty text is no channel.
bool parseChannels(const std::string& text, std::vector<int32_t>* channels) {
    // Cleared first, so a later --outputs replaces an earlier list instead of adding to it.
    channels->clear();
    if (text.empty() || text == "none")
        return true;
    size_t start = 0;
    // Splits at each comma. For "0,1,4" the items are "0" (comma at 1), "1" (comma at 3) and "4"
    // (no comma, so the loop ends). An empty item, as in "0,,1" or after a trailing comma, fails
    // parseInteger and refuses the whole list.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int32_t ch = 0;
        if (!parseInteger(item, &ch) || ch < 0)
            return false;
        // A linear scan of the channels kept so far, so "1,1" is refused.
        for (int32_t seen : *channels) {
            if (seen == ch)
                return false;
        }
        channels->push_back(ch);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

} // namespace

std::string CommandLine::usage() {
    return "Usage: asio-host <command> [arguments] [options]\n"
           "\n"
           "A command-line ASIO host: finds drivers as hosts do (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO),\n"
           "creates them through their class factory and streams through them.\n"
           "\n"
           "Commands:\n"
           "  register <module>      load the module and call its DllRegisterServer\n"
           "  unregister <module>    load the module and call its DllUnregisterServer\n"
           "  list                   the installed ASIO drivers\n"
           "  info <driver>          everything the driver reports without streaming\n"
           "  stream <driver>        stream and report what the host saw\n"
           "  help, --help           this text\n"
           "\n"
           "Options of list and info:\n"
           "  --json                 print JSON instead of text\n"
           "\n"
           "Options of stream:\n"
           "  --seconds S            how long to stream (default 5)\n"
           "  --buffer N             buffer size in frames (default: the driver's preferred size)\n"
           "  --rate R               sample rate in Hz (default: the driver's current rate)\n"
           "  --outputs LIST         output channels to play on, e.g. 0,1 (default 0,1; 'none' for none)\n"
           "  --inputs LIST          input channels to record (default: the same numbers as --outputs)\n"
           "  --signal sine|silence  what to play (default sine: 1000 Hz at -20 dBFS)\n"
           "  --follow-resets        on a reset request stop, dispose, re-read the preferred buffer\n"
           "                         size, create the buffers again and start, as hosts do\n"
           "  --control-panel        ask the driver for its control panel once streaming\n"
           "  --control-panel-after S\n"
           "                         ask for it S seconds after the stream started, as when a\n"
           "                         user clicks later\n"
           "  --no-time-info         refuse bufferSwitchTimeInfo (the driver then calls bufferSwitch)\n"
           "  --no-probe             do not send the round-trip impulse (every 100 ms on the first\n"
           "                         output, looked for on the input of the same number)\n"
           "  --json                 print JSON instead of text\n"
           "\n"
           "Exit status: 0 success, 1 the command failed, 2 the command line is wrong.\n";
}

bool CommandLine::parse(int argc, char** argv, std::string* error) {
    if (argc < 2) {
        *error = "no command given";
        return false;
    }
    const std::string command = argv[1];
    // Every command but help and list takes one word after it.
    bool needsArgument = true;
    if (command == "help" || command == "--help" || command == "-h") {
        command_ = Command::Help;
        return true;
    } else if (command == "register") {
        command_ = Command::Register;
    } else if (command == "unregister") {
        command_ = Command::Unregister;
    } else if (command == "list") {
        command_ = Command::List;
        needsArgument = false;
    } else if (command == "info") {
        command_ = Command::Info;
    } else if (command == "stream") {
        command_ = Command::Stream;
    } else {
        *error = "unknown command \"" + command + "\"";
        return false;
    }

    int i = 2;
    if (needsArgument) {
        // A word starting with "--" is taken as an option, so "info --json" reports the missing
        // driver name rather than naming a driver "--json".
        if (argc < 3 || std::strncmp(argv[2], "--", 2) == 0) {
            *error =
                command + " needs " +
                (command_ == Command::Register || command_ == Command::Unregister ? "the path of a module"
                                                                                  : "the name of a driver");
            return false;
        }
        argument_ = argv[2];
        i = 3;
    }

    bool inputsGiven = false;
    const bool streaming = command_ == Command::Stream;
    // Options are allowed only after the argument. Each branch below checks the command, so a
    // stream option given to info falls through to the unknown-option error.
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next word as the option's value by advancing i, so the loop's own ++i then
        // moves past it.
        const auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = option + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        // register and unregister print no JSON, so --json reaches the unknown-option error for
        // them.
        if (option == "--json" && command_ != Command::Register && command_ != Command::Unregister) {
            json_ = true;
        } else if (option == "--help") {
            command_ = Command::Help;
            return true;
        } else if (streaming && option == "--seconds") {
            if (!value(&v))
                return false;
            // A text that does not parse leaves the value unchanged, while a parsed value out of
            // range is stored before the error return. Either way parse returns false.
            if (!parseNumber(v, &stream_.seconds) || stream_.seconds <= 0.0 || stream_.seconds > 86400.0) {
                *error = "--seconds needs a duration above 0 and at most 86400, not \"" + v + "\"";
                return false;
            }
        } else if (streaming && option == "--buffer") {
            if (!value(&v))
                return false;
            if (!parseInteger(v, &stream_.bufferSize) || stream_.bufferSize <= 0) {
                *error = "--buffer needs a positive number of frames, not \"" + v + "\"";
                return false;
            }
        } else if (streaming && option == "--rate") {
            if (!value(&v))
                return false;
            if (!parseNumber(v, &stream_.sampleRate) || stream_.sampleRate <= 0.0) {
                *error = "--rate needs a positive rate in Hz, not \"" + v + "\"";
                return false;
            }
        } else if (streaming && (option == "--outputs" || option == "--inputs")) {
            if (!value(&v))
                return false;
            std::vector<int32_t>& list = option == "--outputs" ? stream_.outputs : stream_.inputs;
            if (!parseChannels(v, &list)) {
                *error = option + " needs channel numbers separated by commas, each once, not \"" + v + "\"";
                return false;
            }
            // Set even for "none", so an explicit empty input list is not replaced by the outputs.
            if (option == "--inputs")
                inputsGiven = true;
        } else if (streaming && option == "--signal") {
            if (!value(&v))
                return false;
            if (v == "sine") {
                stream_.signal = TestSignal::Kind::Sine;
            } else if (v == "silence") {
                stream_.signal = TestSignal::Kind::Silence;
            } else {
                *error = "--signal is sine or silence, not \"" + v + "\"";
                return false;
            }
        } else if (streaming && option == "--follow-resets") {
            stream_.followResets = true;
        } else if (streaming && option == "--control-panel") {
            stream_.controlPanel = true;
        } else if (streaming && option == "--control-panel-after") {
            if (!value(&v))
                return false;
            if (!parseNumber(v, &stream_.controlPanelAfter) || stream_.controlPanelAfter < 0.0) {
                *error = "--control-panel-after needs a time in seconds, not \"" + v + "\"";
                return false;
            }
            // A delay implies the control panel request, so --control-panel need not be given as
            // well.
            stream_.controlPanel = true;
        } else if (streaming && option == "--no-time-info") {
            stream_.timeInfo = false;
        } else if (streaming && option == "--no-probe") {
            stream_.probe = false;
        } else {
            *error = "unknown option \"" + option + "\" for " + command;
            return false;
        }
    }
    // Decided after all options are read, so --inputs and --outputs may come in any order.
    stream_.inputsFromOutputs = !inputsGiven;
    return true;
}

} // namespace asiohost
