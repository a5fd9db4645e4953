#include "reportoutput.h"

#include <cstdio>

#include <unistd.h>

namespace asiohost {

namespace {

FILE* gReport = nullptr;

} // namespace

void ReportOutput::divert() {
    if (gReport != nullptr)
        return;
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

} // namespace asiohost
