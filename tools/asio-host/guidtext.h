// Class IDs as registry text, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}". Parsed
// here because not every COM runtime a host meets offers CLSIDFromString.
#pragma once

#include <windows.h>

#include <string>

namespace asiohost {

// Accepts exactly the braced registry form, hex digits in either case.
bool parseGuid(const std::string& text, GUID* guid);

// The braced registry form in upper case.
std::string guidText(const GUID& guid);

} // namespace asiohost
