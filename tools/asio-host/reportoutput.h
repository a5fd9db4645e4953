// Where the host's report goes. Drivers print to the process's standard output
// (ours prints its device discovery there at every entry point), which would
// mix with the report and break --json for scripts. So the report keeps the
// original standard output to itself and everything else printed to standard
// output goes to standard error.
#pragma once

#include <string>

namespace asiohost {

class ReportOutput {
  public:
    // Call before any driver is loaded.
    static void divert();
    static void write(const std::string& text);
    // printf-style; one line of a report is at most 511 bytes.
    static void print(const char* format, ...);
};

} // namespace asiohost
