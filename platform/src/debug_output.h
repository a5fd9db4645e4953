// Where OutputDebugStringA and MessageBoxA write, and how their text is decoded.
#pragma once

#include <string>
#include <string_view>

namespace mirelto::win32 {

// Program text given to the debug output is in code page 936 (GBK), as the
// driver's Chinese messages are; text that is valid UTF-8 already passes as it is.
std::string debugTextToUtf8(std::string_view text);

} // namespace mirelto::win32
