#include "mutex_name.h"

#include "object_file_name.h"

namespace mirelto::win32 {

namespace {

constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::string_view kGlobalPrefix = "Global\\";
// Room for the namespace mark and a hash within a file name's 255 bytes.
constexpr size_t kMaxEncodedLength = 160;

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
    // Case matters, as in the namespace.
    const std::string encoded = objectFileName(name, kMaxEncodedLength);
    out->fileName_ = std::string(space) + encoded;
    return ERROR_SUCCESS;
}

} // namespace mirelto::win32
