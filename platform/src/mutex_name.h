// The name of a mutex as the session's object namespace sees it: "Local\" and
// no prefix name the session's object, "Global\" the machine's; the rest is
// case-sensitive and may not hold a backslash.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace mirelto::win32 {

class MutexName {
  public:
    // ERROR_SUCCESS, or the error Windows gives for such a name.
    static DWORD parse(std::string_view name, MutexName* out);

    // A file name for the object that no name can turn into a path elsewhere;
    // equal for names of the same object only.
    const std::string& fileName() const { return fileName_; }

  private:
    std::string fileName_;
};

} // namespace mirelto::win32
