// Conversions between the wide character set (UTF-32 wchar_t here) and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mirelto::win32 {

std::string toUtf8(std::wstring_view wide);
// False when the bytes are not valid UTF-8.
bool fromUtf8(std::string_view narrow, std::wstring* wide);
bool isValidUtf8(std::string_view text);

} // namespace mirelto::win32
