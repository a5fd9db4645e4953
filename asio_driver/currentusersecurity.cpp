#include "currentusersecurity.h"

#include <cstdio>
#include <vector>

namespace {

// The SID of the user the process runs as, in its text form; empty on failure.
bool currentUserSid(char* text, size_t size) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    bool found = needed != 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
    CloseHandle(token);
    if (!found) {
        return false;
    }
    LPSTR sid = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        return false;
    }
    int written = snprintf(text, size, "%s", sid);
    LocalFree(sid);
    return written > 0 && static_cast<size_t>(written) < size;
}

} // namespace

CurrentUserSecurity::CurrentUserSecurity() {
    char sid[256];
    if (!currentUserSid(sid, sizeof sid)) {
        return;
    }
    // Protected DACL with one entry: full access for this user, nobody else.
    char sddl[320];
    snprintf(sddl, sizeof sddl, "D:P(A;;GA;;;%s)", sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        descriptor = nullptr;
        return;
    }
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

CurrentUserSecurity::~CurrentUserSecurity() {
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
}
