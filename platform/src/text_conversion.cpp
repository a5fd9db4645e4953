/*
 * Converts between wide strings, one wchar_t per code point, and UTF-8, and builds
 * MultiByteToWideChar and WideCharToMultiByte on those conversions. Encoding never fails:
 * out-of-range values and surrogates become U+FFFD. Decoding is strict, rejecting truncated,
 * overlong, surrogate and out-of-range sequences, and the first bad sequence fails the whole
 * conversion. Each code page the Win32 functions accept is treated as UTF-8, and both support the
 * Win32 pattern of a size query with a zero-length buffer before the real call.
 */
#include "text_conversion.h"

#include <windows.h>

#include <cstring>

namespace mirelto::win32 {

namespace {

// Example: U+00E9 takes the two-byte branch, giving 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void appendUtf8(std::string* out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one character at text[*i]; false on an invalid sequence.
bool decodeUtf8(std::string_view text, size_t* i, uint32_t* c) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(*i);
    size_t length;
    uint32_t value;
    // Lead bytes C0, C1 and anything above F4 are refused outright, because they can only start
    // overlong or out-of-range sequences.
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    // *i advances only on success, and the caller must keep *i below text.size().
    if (*i + length > text.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = byte(*i + k);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length, the table catches overlong forms: E0 80 80 decodes to 0, below the
    // three-byte minimum 0x800, and is refused.
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *i += length;
    *c = value;
    return true;
}

} // namespace

std::string toUtf8(std::wstring_view wide) {
    std::string out;
    // The reserve is exact for ASCII and a lower bound otherwise.
    out.reserve(wide.size());
    for (wchar_t c : wide)
        appendUtf8(&out, static_cast<uint32_t>(c));
    return out;
}

bool fromUtf8(std::string_view narrow, std::wstring* wide) {
    wide->clear();
    for (size_t i = 0; i < narrow.size();) {
        uint32_t c;
        if (!decodeUtf8(narrow, &i, &c))
            return false;
        wide->push_back(static_cast<wchar_t>(c));
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t c;
        if (!decodeUtf8(text, &i, &c))
            return false;
    }
    return true;
}

} // namespace mirelto::win32

using namespace mirelto::win32;

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if ((CodePage != CP_ACP && CodePage != CP_UTF8 && CodePage != CP_OEMCP) || lpMultiByteStr == nullptr ||
        cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means null-terminated, and the terminator is counted: "hé" gives 4 bytes
    // and 3 wide characters including L'\0'.
    size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::wstring wide;
    if (!fromUtf8(std::string_view(lpMultiByteStr, length), &wide)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A zero-length buffer asks for the size only; a buffer too small receives nothing.
    if (cchWideChar == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
    if ((CodePage != CP_ACP && CodePage != CP_UTF8 && CodePage != CP_OEMCP) || lpWideCharStr == nullptr ||
        cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string narrow = toUtf8(std::wstring_view(lpWideCharStr, length));
    // Set FALSE in every case; the default-character argument is not used.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

} // extern "C"
