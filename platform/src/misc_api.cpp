// Local memory, text case, the multimedia clock and COM helpers.
#include "deadline.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

extern "C" const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

extern "C" {

// Fixed blocks only: the handle is the address, as LMEM_FIXED gives on Windows.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (uFlags & ~UINT{LMEM_ZEROINIT}) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t size = uBytes == 0 ? 1 : uBytes;
    void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

// Narrow text is UTF-8, whose multi-byte sequences never contain ASCII bytes, so
// lowering the ASCII letters leaves every other character intact.
LPSTR WINAPI CharLowerA(LPSTR lpsz) {
    auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    uintptr_t value = reinterpret_cast<uintptr_t>(lpsz);
    if (value <= 0xFFFF)
        return reinterpret_cast<LPSTR>(uintptr_t{lower(static_cast<unsigned char>(value & 0xFF))});
    for (char* p = lpsz; *p; ++p)
        *p = static_cast<char>(lower(static_cast<unsigned char>(*p)));
    return lpsz;
}

DWORD WINAPI timeGetTime(void) {
    return static_cast<DWORD>(mirelto::win32::monotonicMilliseconds());
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr)
        return E_INVALIDARG;
    constexpr size_t kLength = 39;
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((kLength) * sizeof(OLECHAR)));
    if (!text) {
        *lplpsz = nullptr;
        return E_OUTOFMEMORY;
    }
    std::swprintf(text, kLength, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rclsid.Data1,
                  rclsid.Data2, rclsid.Data3, rclsid.Data4[0], rclsid.Data4[1], rclsid.Data4[2],
                  rclsid.Data4[3], rclsid.Data4[4], rclsid.Data4[5], rclsid.Data4[6], rclsid.Data4[7]);
    *lplpsz = text;
    return S_OK;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb == 0 ? 1 : cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

} // extern "C"
