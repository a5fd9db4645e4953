/*
 * Converts class IDs between GUID values and the 38-character braced text the registry stores.
 * parseGuid first checks the length, the braces and the dash positions. It then reads each field
 * with readHex at fixed offsets, so any non-hex digit rejects the whole string, and *guid is
 * written only on success. guidText formats the reverse, in upper case.
 */
#include "guidtext.h"

#include <cstdio>

namespace asiohost {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos].
bool readHex(const std::string& text, size_t pos, int digits, unsigned long long* out) {
    // v shifts four bits per digit, so "1A" becomes 0x1 and then 0x1A; at most eight digits are
    // read, so the value fits.
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hexDigit(text[pos + i]);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}

} // namespace

bool parseGuid(const std::string& text, GUID* guid) {
    // {01234567-0123-0123-0123-0123456789AB}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-') {
        return false;
    }
    unsigned long long v = 0;
    GUID g{};
    if (!readHex(text, 1, 8, &v))
        return false;
    g.Data1 = static_cast<decltype(g.Data1)>(v);
    if (!readHex(text, 10, 4, &v))
        return false;
    g.Data2 = static_cast<decltype(g.Data2)>(v);
    if (!readHex(text, 15, 4, &v))
        return false;
    g.Data3 = static_cast<decltype(g.Data3)>(v);
    for (int i = 0; i < 8; ++i) {
        // Two bytes before the last dash, six after it.
        const size_t pos = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        if (!readHex(text, pos, 2, &v))
            return false;
        g.Data4[i] = static_cast<unsigned char>(v);
    }
    *guid = g;
    return true;
}

std::string guidText(const GUID& guid) {
    // The formatted text is 38 characters plus the terminator, within the 40 here.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace asiohost
