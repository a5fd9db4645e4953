#include "mutex_name.h"

#include <cstdio>

namespace mirelto::win32 {

namespace {

constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::string_view kGlobalPrefix = "Global\\";
// Room for the namespace mark and a hash within a file name's 255 bytes.
constexpr size_t kMaxEncodedLength = 160;

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

DWORD MutexName::parse(std::string_view name, MutexName* out) {
    std::string_view space = "local-";
    if (name.substr(0, kGlobalPrefix.size()) == kGlobalPrefix) {
        space = "global-";
        name.remove_prefix(kGlobalPrefix.size());
    } else if (name.substr(0, kLocalPrefix.size()) == kLocalPrefix) {
        name.remove_prefix(kLocalPrefix.size());
    }
    // Any other backslash names a directory of the namespace that does not exist.
    if (name.find('\\') != std::string_view::npos)
        return ERROR_PATH_NOT_FOUND;
    // Letters, digits and a few marks stay (case matters, as in the namespace);
    // everything else is escaped, so no name reaches outside the directory.
    std::string encoded;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !encoded.empty());
        if (plain) {
            encoded.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            encoded += escaped;
        }
    }
    if (encoded.size() > kMaxEncodedLength) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
        encoded = encoded.substr(0, kMaxEncodedLength - 17) + hash;
    }
    out->fileName_ = std::string(space) + encoded;
    return ERROR_SUCCESS;
}

} // namespace mirelto::win32
