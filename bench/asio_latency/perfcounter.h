// The performance counter in nanoseconds, converted as the virtual bus driver
// converts its own reading, so that its signal times and ours compare exactly.
#pragma once

#include <windows.h>

#include <cstdint>

inline int64_t perfCounterNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<int64_t>(static_cast<unsigned __int128>(c.QuadPart) * 1000000000u /
                                static_cast<uint64_t>(frequency));
}
