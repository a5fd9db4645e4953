// Registry functions over the registry file. HKEY_CLASSES_ROOT is the view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as on Windows for machine-wide classes.
#include "handle_table.h"
#include "registry_store.h"

#include <cstring>
#include <sstream>

using namespace mirelto::win32;

namespace {

// Implements the ANSI registry calls over the text-file tree, each call running one read or write
// transaction through RegistryStore::transact. An open key handle is a handle-table object holding
// only its path of names from the tree root, so every call re-walks that path in a freshly parsed
// tree, and a key removed by any handle or process shows up as a missing path. The two predefined
// keys are recognised by value and never enter the handle table. Arguments are checked before the
// transaction, and results reach the caller only after it succeeds.
class RegistryKeyObject : public KernelObject {
  public:
    explicit RegistryKeyObject(std::vector<std::string> path) : path(std::move(path)) {}
    ObjectKind kind() const override { return ObjectKind::RegistryKey; }
    const std::vector<std::string> path;
};

// A predefined base counts as existing even when the file lacks it.
struct KeyPath {
    std::vector<std::string> names;
    bool predefined = false;
};

// For a table handle the path is the one recorded at open; an unknown handle or one of another
// kind gives ERROR_INVALID_HANDLE.
LSTATUS basePath(HKEY key, KeyPath* out) {
    if (key == HKEY_LOCAL_MACHINE) {
        *out = KeyPath{{"HKEY_LOCAL_MACHINE"}, true};
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CLASSES_ROOT) {
        *out = KeyPath{{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Classes"}, true};
        return ERROR_SUCCESS;
    }
    auto object = HandleTable::instance().lookup(key);
    if (!object || object->kind() != ObjectKind::RegistryKey)
        return ERROR_INVALID_HANDLE;
    *out = KeyPath{std::static_pointer_cast<RegistryKeyObject>(object)->path, false};
    return ERROR_SUCCESS;
}

LSTATUS splitSubKey(LPCSTR subKey, std::vector<std::string>* names) {
    if (subKey == nullptr)
        return ERROR_SUCCESS;
    if (subKey[0] == '\\')
        return ERROR_BAD_PATHNAME;
    std::stringstream parts(subKey);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (!part.empty())
            names->push_back(part);
    }
    return ERROR_SUCCESS;
}

// Walks a path; with `create`, missing keys are made (and *created tells whether
// the last one was). Null when a key is missing.
RegistryKey* walk(RegistryKey& root, const std::vector<std::string>& names, size_t count, bool create,
                  bool* created = nullptr) {
    RegistryKey* key = &root;
    for (size_t i = 0; i < count; ++i) {
        RegistryKey* next = key->child(names[i]);
        if (!next) {
            if (!create)
                return nullptr;
            auto fresh = std::make_unique<RegistryKey>();
            fresh->name = names[i];
            next = fresh.get();
            key->children[RegistryStore::lower(names[i])] = std::move(fresh);
            // *created is only ever set, and only when the last name was new, so callers start it
            // at false.
            if (created && i + 1 == count)
                *created = true;
        }
        key = next;
    }
    return key;
}

// The key an open handle refers to. Predefined keys always exist (missing ones
// are made when writing); a deleted key gives ERROR_KEY_DELETED.
LSTATUS resolveBase(RegistryKey& root, const KeyPath& base, bool write, RegistryKey** key) {
    *key = walk(root, base.names, base.names.size(), write && base.predefined);
    if (*key)
        return ERROR_SUCCESS;
    // A predefined key absent from a read-only walk gives success with *key null, so read callers
    // must check for null; with write it has just been made.
    return base.predefined ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Each existing key contributes its stored spelling; once a name is missing, it and the rest are
// kept as given.
HKEY openHandle(const KeyPath& base, const std::vector<std::string>& names, const RegistryKey& root) {
    // Keep the stored spelling of each name.
    std::vector<std::string> path;
    const RegistryKey* key = &root;
    for (const std::string& name : base.names) {
        key = key ? key->child(name) : nullptr;
        path.push_back(key ? key->name : name);
    }
    for (const std::string& name : names) {
        key = key ? key->child(name) : nullptr;
        path.push_back(key ? key->name : name);
    }
    return static_cast<HKEY>(
        HandleTable::instance().insert(std::make_shared<RegistryKeyObject>(std::move(path))));
}

bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

} // namespace

extern "C" {

// A null or empty subkey gives a new handle to the same key.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    KeyPath base;
    std::vector<std::string> names;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = splitSubKey(lpSubKey, &names); status != ERROR_SUCCESS)
        return status;
    HKEY result = nullptr;
    LSTATUS status = RegistryStore::transact(false, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        if (LSTATUS baseStatus = resolveBase(root, base, false, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        // With a subkey, a missing base or any missing name gives ERROR_FILE_NOT_FOUND; without
        // one, a missing predefined key still opens.
        if (!names.empty() && (!key || !walk(*key, names, names.size(), false)))
            return ERROR_FILE_NOT_FOUND;
        result = openHandle(base, names, root);
        return result ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    });
    if (status == ERROR_SUCCESS)
        *phkResult = result;
    return status;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                               const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    KeyPath base;
    std::vector<std::string> names;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = splitSubKey(lpSubKey, &names); status != ERROR_SUCCESS)
        return status;
    HKEY result = nullptr;
    bool created = false;
    LSTATUS status = RegistryStore::transact(true, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        if (LSTATUS baseStatus = resolveBase(root, base, true, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        walk(*key, names, names.size(), true, &created);
        result = openHandle(base, names, root);
        return result ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
    });
    if (status == ERROR_SUCCESS) {
        *phkResult = result;
        if (lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return status;
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    KeyPath base;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (lpData == nullptr && cbData != 0)
        return ERROR_NOACCESS;
    std::string name = lpValueName ? lpValueName : "";
    // Bytes are stored as given, with no terminator added; RegQueryValueExA adds one on the way
    // out.
    std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    return RegistryStore::transact(true, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        if (LSTATUS baseStatus = resolveBase(root, base, true, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        // The lookup ignores case, so setting "count" over "Count" replaces type and data but
        // keeps the stored spelling.
        RegistryValue* value = key->value(name);
        if (!value) {
            key->values.push_back(RegistryValue{name, dwType, data});
        } else {
            value->type = dwType;
            value->data = data;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    KeyPath base;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::string name = lpValueName ? lpValueName : "";
    RegistryValue found;
    LSTATUS status = RegistryStore::transact(false, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        if (LSTATUS baseStatus = resolveBase(root, base, false, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        RegistryValue* value = key ? key->value(name) : nullptr;
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        found = *value;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    // A string stored without its terminator is handed out with one.
    if (isStringType(found.type) && (found.data.empty() || found.data.back() != '\0'))
        found.data.push_back('\0');
    if (lpType)
        *lpType = found.type;
    // Example: a REG_SZ stored as the three bytes abc reports size 4 and copies abc plus a zero;
    // REG_MULTI_SZ gets only one terminator added.
    DWORD size = static_cast<DWORD>(found.data.size());
    if (lpData == nullptr) {
        if (lpcbData)
            *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // The needed size is written even when the buffer is too small, so after ERROR_MORE_DATA the
    // caller can retry with it.
    DWORD capacity = *lpcbData;
    *lpcbData = size;
    if (capacity < size)
        return ERROR_MORE_DATA;
    std::memcpy(lpData, found.data.data(), size);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    KeyPath base;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string name;
    LSTATUS status = RegistryStore::transact(false, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        if (LSTATUS baseStatus = resolveBase(root, base, false, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        // Indexes follow the map's order, sorted by lower-case name; past the end, or on a missing
        // predefined key, the result is ERROR_NO_MORE_ITEMS.
        if (!key || dwIndex >= key->children.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = key->children.begin();
        std::advance(it, dwIndex);
        name = it->second->name;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    // lpcchName counts the terminator on input but not on success; on ERROR_MORE_DATA it is left
    // unchanged.
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    KeyPath base;
    std::vector<std::string> names;
    if (LSTATUS status = basePath(hKey, &base); status != ERROR_SUCCESS)
        return status;
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = splitSubKey(lpSubKey, &names); status != ERROR_SUCCESS)
        return status;
    // With an empty subkey on an opened handle, full names the handle's own key.
    std::vector<std::string> full = base.names;
    full.insert(full.end(), names.begin(), names.end());
    if (names.empty() && base.predefined)
        return ERROR_ACCESS_DENIED;
    return RegistryStore::transact(true, [&](RegistryKey& root) -> LSTATUS {
        RegistryKey* key;
        // Read mode only makes an opened base that is gone fail with ERROR_KEY_DELETED; nothing is
        // created.
        if (LSTATUS baseStatus = resolveBase(root, base, false, &key); baseStatus != ERROR_SUCCESS)
            return baseStatus;
        RegistryKey* parent = walk(root, full, full.size() - 1, false);
        RegistryKey* target = parent ? parent->child(full.back()) : nullptr;
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys is deleted, its values with it.
        if (!target->children.empty())
            return ERROR_ACCESS_DENIED;
        parent->children.erase(RegistryStore::lower(full.back()));
        return ERROR_SUCCESS;
    });
}

// Other handles are removed only when they are registry keys; any other kind stays open and gets
// ERROR_INVALID_HANDLE.
LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return HandleTable::instance().removeIf(hKey, ObjectKind::RegistryKey) ? ERROR_SUCCESS
                                                                           : ERROR_INVALID_HANDLE;
}

} // extern "C"
