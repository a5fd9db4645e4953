// The driver's log: one formatted line per call to the debug output.
#pragma once

// The C99 formats the buffer is written with: mingw's gcc calls them gnu_printf
// (its plain printf means msvcrt's); clang knows them only as printf.
#if defined(__clang__)
#define MIRELTO_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define MIRELTO_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

// Formats printf-style into a buffer of its own (1024 bytes, longer text is cut)
// and writes it with OutputDebugStringA, so lines from the host's threads, the
// streaming thread and the pipe listener never mix.
void debugPrint(const char* format, ...) MIRELTO_PRINTF_FORMAT(1, 2);

// Device discovery and the listener's creation report go to standard output.
void consolePrint(const char* format, ...) MIRELTO_PRINTF_FORMAT(1, 2);
