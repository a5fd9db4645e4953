// Text conversion between the wide and the narrow character sets.
#pragma once

#include <windef.h>

// The narrow character set of file names and program text is UTF-8 here.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

extern "C" {
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
}
