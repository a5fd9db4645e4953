// Multimedia class scheduler.
#pragma once

#include <windef.h>

extern "C" {
// Joins the calling thread to a multimedia task ("Pro Audio", "Audio", ...).
HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex);
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);
}
