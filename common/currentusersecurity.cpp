#include "currentusersecurity.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace {

// The text form of the SID the process runs as; empty when it cannot be read.
std::string userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    LPSTR text = nullptr;
    if (!read || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return {};
    }
    std::string sid(text);
    LocalFree(text);
    return sid;
}

} // namespace

CurrentUserSecurity::CurrentUserSecurity() {
    const std::string sid = userSid();
    if (sid.empty()) {
        return;
    }
    // A protected list with one entry: all access for this user.
    const std::string sddl = "D:P(A;;GA;;;" + sid + ")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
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
