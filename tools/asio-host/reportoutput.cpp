/*
 * Keeps a private duplicate of the process's original standard output for the report, then points
 * descriptor 1 at standard error. After that, whatever else the process prints to stdout lands on
 * stderr.
 */
#include "reportoutput.h"

#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace asiohost {

namespace {

FILE* gReport = nullptr;

} // namespace

void ReportOutput::divert() {
    if (gReport != nullptr)
        return;
    // Flushing first sends bytes already buffered in stdout to the real output, not to standard
    // error after the redirect.
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    if (saved < 0)
        return;
    gReport = fdopen(saved, "w");
    if (gReport == nullptr) {
        close(saved);
        return;
    }
    dup2(fileno(stderr), fileno(stdout));
}

void ReportOutput::write(const std::string& text) {
    FILE* out = gReport != nullptr ? gReport : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void ReportOutput::print(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 bytes is cut there, leaving room for the terminator.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    write(text);
}

} // namespace asiohost
