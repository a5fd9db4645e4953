/*
 * Turns an object name into a file name for the runtime directory: bytes outside a small safe set
 * become %xx escapes, and a result longer than the limit is cut and ended with a hash of the
 * original name.
 */
#include "object_file_name.h"

#include <cstdint>
#include <cstdio>

namespace mirelto::win32 {

namespace {

// 64-bit FNV-1a: each byte is xored into the hash, which is then multiplied; it is used only to
// tell long names apart, not for security.
uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

std::string objectFileName(std::string_view name, size_t maxLength) {
    std::string encoded;
    for (unsigned char c : name) {
        // A '.' is kept only when something already precedes it in the output, so a result can
        // never be "." or "..", or begin with a dot.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || (c == '.' && !encoded.empty());
        if (plain) {
            encoded.push_back(static_cast<char>(c));
        } else {
            // Room for '%', two hex digits and the terminating NUL.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            encoded += escaped;
        }
    }
    constexpr size_t kHashLength = 17; // "~" and 16 hex digits
    // Assumes maxLength is at least kHashLength. For example, with maxLength 40 and a 50-byte
    // encoding, the first 23 bytes are kept and the 17-byte hash is appended, giving 40. The hash
    // is taken over the raw name, so two names that share a long prefix still differ.
    if (encoded.size() > maxLength) {
        char hash[kHashLength + 1];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
        encoded = encoded.substr(0, maxLength - kHashLength) + hash;
    }
    return encoded;
}

} // namespace mirelto::win32
