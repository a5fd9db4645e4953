/*
 * Debug and message-box text is turned into UTF-8 and written to standard error or to a file
 * opened for appending. Valid UTF-8 passes through unchanged; other text is converted from GBK
 * with iconv into a 1024-byte buffer, and the buffer is emptied after each pass. writeAll retries
 * interrupted writes and stops on any other error.
 */
#include "debug_output.h"

#include "text_conversion.h"

#include <windows.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mirelto::win32 {

namespace {

// Loops because write may take fewer bytes than asked; a zero or failed write ends the loop and
// drops the rest.
void writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

} // namespace

std::string debugTextToUtf8(std::string_view text) {
    if (isValidUtf8(text))
        return std::string(text);
    iconv_t converter = iconv_open("UTF-8", "GBK");
    // If the converter cannot be opened, the original bytes are returned unchanged.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::string(text);
    std::string out;
    std::string input(text);
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        // The output is kept before the error check, so text converted before a stop is not lost;
        // E2BIG only means the buffer filled, and the loop goes on.
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte that is not GBK is shown as a replacement mark and skipped.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return out;
}

} // namespace mirelto::win32

using namespace mirelto::win32;

extern "C" {

// Silent unless MIRELTO_DEBUG_OUTPUT is "stderr" or a file to append to, as
// Windows is without a debugger attached.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    const char* target = std::getenv("MIRELTO_DEBUG_OUTPUT");
    if (target == nullptr || *target == '\0' || lpOutputString == nullptr)
        return;
    std::string text = debugTextToUtf8(lpOutputString);
    if (std::strcmp(target, "stderr") == 0) {
        writeAll(STDERR_FILENO, text);
        return;
    }
    // The file is opened on each call with O_APPEND, so each message lands at its end; a new file
    // gets mode 0600.
    int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, text);
    close(fd);
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    std::string line =
        debugTextToUtf8(lpCaption ? lpCaption : "Error") + ": " + debugTextToUtf8(lpText ? lpText : "");
    line.push_back('\n');
    writeAll(STDERR_FILENO, line);
    // Always IDOK, whatever buttons the flags ask for.
    return IDOK;
}

} // extern "C"
