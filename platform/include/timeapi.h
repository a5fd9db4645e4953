// The multimedia timer's clock.
#pragma once

#include <windef.h>

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0

extern "C" {
// Milliseconds of a monotonic clock, wrapping at 2^32.
DWORD WINAPI timeGetTime(void);
}
