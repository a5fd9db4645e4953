#include "debugprint.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void debugPrint(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    OutputDebugStringA(text);
}

void consolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // A host may never flush its standard output; the report must not wait for it.
    fflush(stdout);
}
