// The shell's open verb.
#pragma once

#include <windef.h>

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

extern "C" {
// Opens the desktop's sound settings for "control.exe" with "mmsys.cpl" when a
// tool for them is installed; every other request fails with SE_ERR_NOASSOC.
// A result above 32 means success.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);
}
