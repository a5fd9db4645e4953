// Registration as a COM server and as an ASIO driver (regsvr32).
#include "dllexports.h"

#include "classid.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kModuleFileName[] = "MireltoASIO.dll";
constexpr char kDriverDescription[] = "Mirelto Audio";
constexpr char kAsioKey[] = "SOFTWARE\\ASIO";
constexpr char kAsioDriverKey[] = "SOFTWARE\\ASIO\\Mirelto Audio";
constexpr size_t kModulePathSize = 360;
constexpr size_t kClassIdTextSize = 100;

// Failures reported to the user, as the result of locating the module and
// naming the class.
enum RegistrationError {
    kModuleNotFound = -101,
    kModulePathEmpty = -102,
    kClassIdNotText = -103,
    kClassIdNotNarrow = -104,
};

struct ServerIdentity {
    char modulePath[kModulePathSize];
    char classIdText[kClassIdTextSize];
};

// Our own module, its lower-cased path and the class ID in braces; 0 or a
// RegistrationError.
int identifyServer(ServerIdentity& identity) {
    // Found by its file name, so a renamed copy refuses to register.
    HMODULE module = GetModuleHandleA(kModuleFileName);
    if (module == nullptr) {
        return kModuleNotFound;
    }
    memset(identity.modulePath, 0, sizeof identity.modulePath);
    if (GetModuleFileNameA(module, identity.modulePath, sizeof identity.modulePath) == 0 ||
        identity.modulePath[0] == '\0') {
        return kModulePathEmpty;
    }
    CharLowerA(identity.modulePath);
    LPOLESTR wideText = nullptr;
    if (FAILED(StringFromCLSID(CLSID_MireltoASIO, &wideText)) || wideText == nullptr) {
        return kClassIdNotText;
    }
    int converted = WideCharToMultiByte(CP_ACP, 0, wideText, -1, identity.classIdText,
                                        sizeof identity.classIdText, nullptr, nullptr);
    CoTaskMemFree(wideText);
    if (converted == 0) {
        return kClassIdNotNarrow;
    }
    return 0;
}

bool keyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Deletes `path` below `root` with everything beneath it, deepest keys first.
// False when the key could not be deleted.
bool deleteKeyTree(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return false;
    }
    char subkey[MAX_PATH];
    DWORD length = sizeof subkey;
    // Each pass deletes the first subkey, so the next one moves up to index 0.
    while (RegEnumKeyExA(key, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        if (!deleteKeyTree(key, subkey)) {
            break;
        }
        length = sizeof subkey;
    }
    RegCloseKey(key);
    return RegDeleteKeyA(root, path) == ERROR_SUCCESS;
}

void setStringValue(HKEY key, const char* name, const char* value) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
}

// Creates `path` below `root` with a string default value and optionally one
// named string value. Failures are not reported, as regsvr32 users expect a
// registered driver once the module was found.
void createKeyWithValues(HKEY root, const char* path, const char* defaultValue, const char* name = nullptr,
                         const char* value = nullptr) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (defaultValue != nullptr) {
        setStringValue(key, nullptr, defaultValue);
    }
    if (name != nullptr) {
        setStringValue(key, name, value);
    }
    RegCloseKey(key);
}

// True when the class is already registered for the module at `modulePath`.
bool registeredFor(const char* classKey, const char* modulePath) {
    char serverKey[kClassIdTextSize + 64];
    snprintf(serverKey, sizeof serverKey, "%s\\InprocServer32", classKey);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, serverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    char registered[kModulePathSize] = {};
    DWORD size = sizeof registered - 1;
    DWORD type = 0;
    LONG read = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(registered), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) {
        return false;
    }
    CharLowerA(registered);
    return strcmp(registered, modulePath) == 0;
}

HRESULT reportFailure(const char* format, const char* caption, int code) {
    char text[128] = {};
    snprintf(text, sizeof text, format, code);
    MessageBoxA(nullptr, text, caption, MB_OK);
    return static_cast<HRESULT>(-1);
}

} // namespace

extern "C" HRESULT WINAPI DllRegisterServer(void) {
    ServerIdentity identity;
    int error = identifyServer(identity);
    if (error != 0) {
        return reportFailure("Register Server failed ! (%d)", "Mirelto Audio Driver", error);
    }
    char classKey[kClassIdTextSize + 16];
    snprintf(classKey, sizeof classKey, "CLSID\\%s", identity.classIdText);

    if (!keyExists(HKEY_CLASSES_ROOT, classKey) || !registeredFor(classKey, identity.modulePath)) {
        deleteKeyTree(HKEY_CLASSES_ROOT, classKey);
        char serverKey[kClassIdTextSize + 64];
        snprintf(serverKey, sizeof serverKey, "%s\\InprocServer32", classKey);
        createKeyWithValues(HKEY_CLASSES_ROOT, classKey, kDriverDescription);
        createKeyWithValues(HKEY_CLASSES_ROOT, serverKey, identity.modulePath, "ThreadingModel", "Apartment");
    }

    if (keyExists(HKEY_LOCAL_MACHINE, kAsioKey)) {
        if (keyExists(HKEY_LOCAL_MACHINE, kAsioDriverKey)) {
            deleteKeyTree(HKEY_LOCAL_MACHINE, kAsioDriverKey);
        }
    } else {
        createKeyWithValues(HKEY_LOCAL_MACHINE, kAsioKey, nullptr);
    }
    HKEY driverKey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioDriverKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &driverKey, nullptr) == ERROR_SUCCESS) {
        setStringValue(driverKey, "CLSID", identity.classIdText);
        setStringValue(driverKey, "Description", kDriverDescription);
        RegCloseKey(driverKey);
    }
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer(void) {
    ServerIdentity identity;
    int error = identifyServer(identity);
    if (error != 0) {
        return reportFailure("Unregister Server failed ! (%d)", "ASIO  I/O Driver", error);
    }
    char classKey[kClassIdTextSize + 16];
    snprintf(classKey, sizeof classKey, "CLSID\\%s", identity.classIdText);
    if (keyExists(HKEY_CLASSES_ROOT, classKey)) {
        deleteKeyTree(HKEY_CLASSES_ROOT, classKey);
    }
    if (keyExists(HKEY_LOCAL_MACHINE, kAsioDriverKey)) {
        deleteKeyTree(HKEY_LOCAL_MACHINE, kAsioDriverKey);
    }
    return S_OK;
}
