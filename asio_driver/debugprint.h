// The driver's log: one formatted line per call to the debug output.
#pragma once

// Formats printf-style into a buffer of its own (1024 bytes, longer text is cut)
// and writes it with OutputDebugStringA, so lines from the host's threads, the
// streaming thread and the pipe listener never mix.
void debugPrint(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Device discovery and the listener's creation report go to standard output.
void consolePrint(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
