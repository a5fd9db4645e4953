// Bounded string copy that reports truncation.
#pragma once

#include <windef.h>
#include <winerror.h>

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)(uint32_t)0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)(uint32_t)0x80070057)
#define STRSAFE_E_END_OF_FILE ((HRESULT)(uint32_t)0x80070026)

// Copies at most cchDest - 1 characters and always terminates; a source that does
// not fit is cut and reported.
inline HRESULT StringCchCopyA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc) {
    if (cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    if (pszSrc == nullptr)
        pszSrc = "";
    size_t i = 0;
    for (; i + 1 < cchDest && pszSrc[i] != '\0'; ++i)
        pszDest[i] = pszSrc[i];
    pszDest[i] = '\0';
    return pszSrc[i] == '\0' ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}
