/*
 * Builds the whole line as one string and hands it to the debugger output.
 */
#include "debuglog.h"

#include <windows.h>

#include <string>

void debugLog(const char* text, uint64_t value) {
    const std::string line = std::string(text) + " " + std::to_string(value) + "\n";
    OutputDebugStringA(line.c_str());
}
