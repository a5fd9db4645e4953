// Modules over the dynamic loader. A module handle is the loader's handle, which
// for glibc is the module's link map, so it can be checked against the list of
// loaded objects before use.
#include "text_conversion.h"
#include "thread_object.h"

#include <windows.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

link_map* mainLinkMap() {
    void* self = dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (self)
        dlinfo(self, RTLD_DI_LINKMAP, &map);
    return map;
}

// Whether the handle names a loaded module.
bool isLoaded(HMODULE module) {
    for (link_map* map = mainLinkMap(); map; map = map->l_next) {
        if (reinterpret_cast<HMODULE>(map) == module)
            return true;
    }
    return false;
}

std::string executablePath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::string(path, static_cast<size_t>(n));
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The entry of a directory whose name matches, ignoring case as Windows file
// names do: an exact match wins, otherwise the single case-insensitive one.
bool findEntry(const std::string& directory, const std::string& name, std::string& found) {
    DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
    if (!dir)
        return false;
    std::vector<std::string> matches;
    bool exact = false;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, name.c_str()) == 0) {
            exact = true;
            break;
        }
        if (strcasecmp(entry->d_name, name.c_str()) == 0)
            matches.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (exact) {
        found = name;
        return true;
    }
    if (matches.size() != 1)
        return false;
    found = matches.front();
    return true;
}

// A file path as Windows would find it: the path as given when it exists,
// otherwise each component matched ignoring case.
std::string resolveIgnoringCase(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0)
        return path;
    std::string resolved;
    size_t start = 0;
    if (!path.empty() && path.front() == '/') {
        start = 1;
    } else {
        resolved = ".";
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        std::string found = component;
        if (component != "..") {
            if (!findEntry(resolved, component, found))
                return path;
        }
        resolved += "/" + found;
    }
    return resolved;
}

// Modules named by a path are loaded by their absolute path, so the loader
// records it and GetModuleFileNameA reports a full path as on Windows.
std::string modulePath(const char* name) {
    if (!std::strchr(name, '/'))
        return name;
    std::string path = resolveIgnoringCase(name);
    char absolute[PATH_MAX];
    if (realpath(path.c_str(), absolute))
        return absolute;
    return path;
}

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = modulePath(lpLibFileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        bool exists = std::strchr(lpLibFileName, '/') && access(path.c_str(), F_OK) == 0;
        SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr)
        hModule = reinterpret_cast<HMODULE>(mainLinkMap());
    if (!isLoaded(hModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports by ordinal do not exist in ELF modules.
    if (lpProcName == nullptr || reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(hModule, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr || !isLoaded(hLibModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dlclose(hLibModule);
    return TRUE;
}

// Finds a loaded module by its file name, ignoring case as Windows does; a name
// without an extension means a ".dll".
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName == nullptr)
        return reinterpret_cast<HMODULE>(mainLinkMap());
    std::string wanted = baseName(lpModuleName);
    if (wanted.find('.') == std::string::npos)
        wanted += ".dll";
    for (link_map* map = mainLinkMap(); map; map = map->l_next) {
        if (map->l_name && *map->l_name && strcasecmp(baseName(map->l_name).c_str(), wanted.c_str()) == 0)
            return reinterpret_cast<HMODULE>(map);
    }
    std::string self = executablePath();
    if (!self.empty() && strcasecmp(baseName(self.c_str()).c_str(), wanted.c_str()) == 0)
        return reinterpret_cast<HMODULE>(mainLinkMap());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// A reference taken here counts like LoadLibraryA's: FreeLibrary drops it.
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    constexpr DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if ((dwFlags & ~known) || ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                               (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    link_map* map = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        void* found = nullptr;
        if (!dladdr1(lpModuleName, &info, &found, RTLD_DL_LINKMAP) || !found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        map = static_cast<link_map*>(found);
    } else {
        std::string name = lpModuleName ? mirelto::win32::toUtf8(lpModuleName) : std::string();
        map = reinterpret_cast<link_map*>(GetModuleHandleA(lpModuleName ? name.c_str() : nullptr));
        if (map == nullptr)
            return FALSE;
    }
    // The program itself is never unloaded; nothing to count.
    bool counted = map != mainLinkMap() && map->l_name && *map->l_name;
    if (counted && !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        int mode = RTLD_NOW | RTLD_NOLOAD;
        if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
            mode |= RTLD_NODELETE;
        if (!dlopen(map->l_name, mode)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    *phModule = reinterpret_cast<HMODULE>(map);
    return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
    bool loaded = hLibModule != nullptr && isLoaded(hLibModule);
    mirelto::win32::ThreadObject::exitCurrent(dwExitCode, loaded ? hLibModule : nullptr);
}

// A name that does not fit is cut and terminated, the full size returned and
// ERROR_INSUFFICIENT_BUFFER set.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (hModule == nullptr || hModule == reinterpret_cast<HMODULE>(mainLinkMap())) {
        path = executablePath();
    } else if (isLoaded(hModule)) {
        path = reinterpret_cast<link_map*>(hModule)->l_name;
    } else {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

} // extern "C"
