// Modules over the dynamic loader. A module handle is the loader's handle, which
// for glibc is the module's link map, so it can be checked against the list of
// loaded objects before use.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

link_map* mainLinkMap() {
    void* self = dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (self) dlinfo(self, RTLD_DI_LINKMAP, &map);
    return map;
}

// Whether the handle names a loaded module.
bool isLoaded(HMODULE module) {
    for (link_map* map = mainLinkMap(); map; map = map->l_next) {
        if (reinterpret_cast<HMODULE>(map) == module) return true;
    }
    return false;
}

std::string executablePath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<size_t>(n));
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* handle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        bool exists = std::strchr(lpLibFileName, '/') && access(lpLibFileName, F_OK) == 0;
        SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr) hModule = reinterpret_cast<HMODULE>(mainLinkMap());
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
    if (lpModuleName == nullptr) return reinterpret_cast<HMODULE>(mainLinkMap());
    std::string wanted = baseName(lpModuleName);
    if (wanted.find('.') == std::string::npos) wanted += ".dll";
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
