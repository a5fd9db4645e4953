// Custom action of the MSI, run from its Binary table and never installed.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

constexpr wchar_t kDriverFileName[] = L"MireltoASIO.dll";

// Which folder holds which driver build, and the property that receives the
// path its registry values name.
struct DriverPath {
    const wchar_t* directory;
    const wchar_t* property;
};

constexpr DriverPath kDriverPaths[] = {
    {L"INSTALLDIR", L"MIRELTO_ASIO_PATH64"},
    {L"INSTALLDIR32", L"MIRELTO_ASIO_PATH32"},
};

// The driver's own registration writes its module path as GetModuleFileNameA
// reads it, lower-cased by CharLowerA; the same round trip through the ANSI
// code page keeps the package's value equal to what regsvr32 would write.
bool lowerAsRegistration(std::wstring& path) {
    int narrowSize = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (narrowSize == 0) {
        return false;
    }
    std::string narrow(static_cast<size_t>(narrowSize), '\0');
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow.data(), narrowSize, nullptr, nullptr);
    CharLowerA(narrow.data());
    int wideSize = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (wideSize == 0) {
        return false;
    }
    path.assign(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, path.data(), wideSize);
    path.resize(static_cast<size_t>(wideSize) - 1);
    return true;
}

// The resolved target folder of `directory`, with its trailing backslash.
bool targetFolder(MSIHANDLE install, const wchar_t* directory, std::wstring& folder) {
    DWORD size = 0;
    wchar_t empty[1] = {};
    if (MsiGetTargetPathW(install, directory, empty, &size) != ERROR_MORE_DATA) {
        return false;
    }
    folder.assign(static_cast<size_t>(size) + 1, L'\0');
    size += 1;
    if (MsiGetTargetPathW(install, directory, folder.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    folder.resize(size);
    return true;
}

} // namespace

// Sets each driver's path property; runs after CostFinalize, when the folders
// are resolved. A failure stops the installation rather than register a path
// the driver would not write.
extern "C" UINT __stdcall SetDriverPaths(MSIHANDLE install) {
    for (const DriverPath& driver : kDriverPaths) {
        std::wstring path;
        if (!targetFolder(install, driver.directory, path)) {
            return ERROR_INSTALL_FAILURE;
        }
        path += kDriverFileName;
        if (!lowerAsRegistration(path) ||
            MsiSetPropertyW(install, driver.property, path.c_str()) != ERROR_SUCCESS) {
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}
