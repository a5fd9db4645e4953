// The installed ASIO drivers, read the way hosts read them: one subkey per
// driver under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO with its "CLSID" and
// "Description", and the module path from the class's InprocServer32 key.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace asiohost {

struct InstalledDriver {
    std::string name;        // subkey name under SOFTWARE\ASIO
    std::string description; // "Description" value, may be empty
    std::string classIdText; // "CLSID" value as stored
    CLSID classId{};
    bool classIdValid = false;
    std::string modulePath; // HKCR\CLSID\{id}\InprocServer32 default value; empty when missing
};

class DriverRegistry {
  public:
    // Every subkey of SOFTWARE\ASIO in registry order; empty when the key is missing.
    static std::vector<InstalledDriver> list();
    // The driver registered under this name (case-insensitive, as the registry
    // compares names); false with a reason when there is none or it is unusable.
    static bool find(const std::string& name, InstalledDriver* driver, std::string* why);
};

} // namespace asiohost
