// The mixer's debug log. The Qt build writes through Qt's logger like the rest
// of the mixer; builds without Qt write to the debug output.
#pragma once

#include <cstdint>

// Writes one line: the text, a blank, the value.
void debugLog(const char* text, uint64_t value);
