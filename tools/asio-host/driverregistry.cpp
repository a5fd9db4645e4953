/*
 * Reads the ASIO driver list from the registry. list() walks the subkeys of
 * HKEY_LOCAL_MACHINE\SOFTWARE\ASIO and builds one InstalledDriver per subkey through readDriver.
 * readDriver reads the subkey's CLSID and Description values, parses the CLSID, and only for a
 * parsed one looks up the module path under HKEY_CLASSES_ROOT. find() enumerates again on every
 * call and takes the first entry whose name matches without regard to ASCII case, turning a bad
 * CLSID or a missing module into a message. Each key these functions open is closed before they
 * return.
 */
#include "driverregistry.h"

#include "guidtext.h"

#include <cctype>

namespace asiohost {

namespace {

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

// A string value of an open key; empty when missing or not a string.
std::string readString(HKEY key, const char* valueName) {
    char buffer[1024];
    DWORD type = 0;
    // One byte is held back so the terminator always fits, even when the stored string fills the
    // rest of the buffer.
    DWORD size = sizeof(buffer) - 1;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    // Stored strings need not carry their terminator.
    buffer[size < sizeof(buffer) ? size : sizeof(buffer) - 1] = '\0';
    return buffer;
}

std::string modulePathOf(const std::string& classIdText) {
    const std::string path = "CLSID\\" + classIdText + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // A null value name reads the key's default value.
    std::string module = readString(key, nullptr);
    RegCloseKey(key);
    return module;
}

InstalledDriver readDriver(HKEY asio, const std::string& name) {
    InstalledDriver d;
    d.name = name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(asio, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return d;
    d.classIdText = readString(key, "CLSID");
    d.description = readString(key, "Description");
    RegCloseKey(key);
    d.classIdValid = parseGuid(d.classIdText, &d.classId);
    if (d.classIdValid)
        d.modulePath = modulePathOf(d.classIdText);
    return d;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<InstalledDriver> DriverRegistry::list() {
    std::vector<InstalledDriver> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &asio) != ERROR_SUCCESS)
        return drivers;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof(name);
        const LONG result = RegEnumKeyExA(asio, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        // The name buffer was too small; the index still advances, so enumeration moves on to the
        // next subkey.
        if (result == ERROR_MORE_DATA)
            continue; // a name no driver could have; skip it
        if (result != ERROR_SUCCESS)
            break;
        // length comes back as the name's size without its terminator.
        drivers.push_back(readDriver(asio, std::string(name, length)));
    }
    RegCloseKey(asio);
    return drivers;
}

bool DriverRegistry::find(const std::string& name, InstalledDriver* driver, std::string* why) {
    // The list is rebuilt on each call, and the first matching subkey decides the outcome even
    // when it is unusable.
    for (InstalledDriver& d : list()) {
        if (!sameName(d.name, name))
            continue;
        if (!d.classIdValid) {
            *why = "driver \"" + d.name + "\" has no valid CLSID value (\"" + d.classIdText + "\")";
            return false;
        }
        if (d.modulePath.empty()) {
            *why = "class " + d.classIdText + " of driver \"" + d.name + "\" has no InprocServer32 module";
            return false;
        }
        *driver = std::move(d);
        return true;
    }
    *why = "no ASIO driver named \"" + name + "\" is installed (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO)";
    return false;
}

} // namespace asiohost
