// Access tokens and SIDs. The user is the process's Unix user, named by a SID in
// the local-account form with the uid as its last part. Security descriptors are
// checked for form and kept as opaque text: the objects they would guard (pipes)
// already live in the user's private runtime directory.
#include <windows.h>
#include <sddl.h>

#include "handle_table.h"
#include "pseudo_handles.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace mirelto::win32;

namespace {

// Supplies the process's token, its user SID, and string forms of SIDs and security descriptors.
// OpenProcessToken puts an empty token object in the handle table; GetTokenInformation only checks
// that the handle is a token and builds the SID from getuid on each call. String results come from
// LocalAlloc, and the caller releases them with LocalFree.
class TokenObject : public KernelObject {
  public:
    ObjectKind kind() const override { return ObjectKind::Token; }
};

constexpr BYTE kUserSubAuthorities = 5;

// S-1-5-21-0-0-0-<uid>
DWORD userSidSize() {
    // Eight bytes of revision, count and authority, plus four per sub-authority: 28 bytes.
    return offsetof(SID, SubAuthority) + kUserSubAuthorities * sizeof(DWORD);
}

void writeUserSid(SID* sid) {
    sid->Revision = 1;
    sid->SubAuthorityCount = kUserSubAuthorities;
    std::memset(sid->IdentifierAuthority.Value, 0, 6);
    // The 48-bit authority is big-endian, so the 5 goes in its last byte.
    sid->IdentifierAuthority.Value[5] = 5;
    DWORD parts[kUserSubAuthorities] = {21, 0, 0, 0, static_cast<DWORD>(getuid())};
    // Copied as bytes because SID declares a one-element SubAuthority array.
    std::memcpy(reinterpret_cast<BYTE*>(sid) + offsetof(SID, SubAuthority), parts, sizeof parts);
}

} // namespace

extern "C" {

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    (void)DesiredAccess;
    // Only the current-process pseudo-handle is accepted; each success adds a new token handle.
    if (ProcessHandle != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (TokenHandle == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    HANDLE token = HandleTable::instance().insert(std::make_shared<TokenObject>());
    if (token == nullptr)
        return FALSE;
    *TokenHandle = token;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    if (!HandleTable::instance().lookupAs<TokenObject>(TokenHandle, ObjectKind::Token))
        return FALSE;
    if (TokenInformationClass != TokenUser) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ReturnLength == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // The SID follows the TOKEN_USER record in the caller's buffer.
    DWORD sidOffset = (sizeof(TOKEN_USER) + alignof(DWORD) - 1) & ~DWORD{alignof(DWORD) - 1};
    // Rounding sizeof(TOKEN_USER) up to a multiple of 4 aligns the SID; with a 16-byte TOKEN_USER
    // on 64-bit, needed is 16 + 28 = 44.
    DWORD needed = sidOffset + userSidSize();
    *ReturnLength = needed;
    // The size is reported first, so a call with no buffer learns it.
    if (TokenInformation == nullptr || TokenInformationLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* user = static_cast<TOKEN_USER*>(TokenInformation);
    auto* sid = reinterpret_cast<SID*>(static_cast<BYTE*>(TokenInformation) + sidOffset);
    writeUserSid(sid);
    // The SID pointer refers into the caller's buffer and lives only as long as it.
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return TRUE;
}

BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid) {
    if (Sid == nullptr || StringSid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* sid = static_cast<const SID*>(Sid);
    // 15 is the most sub-authorities a SID may have; uid 1000 would give S-1-5-21-0-0-0-1000.
    if (sid->Revision != 1 || sid->SubAuthorityCount > 15) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    uint64_t authority = 0;
    for (BYTE b : sid->IdentifierAuthority.Value)
        authority = (authority << 8) | b;
    std::string text = "S-1-" + std::to_string(authority);
    const BYTE* parts = reinterpret_cast<const BYTE*>(sid) + offsetof(SID, SubAuthority);
    for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) {
        DWORD part;
        std::memcpy(&part, parts + i * sizeof(DWORD), sizeof part);
        text += "-" + std::to_string(part);
    }
    auto* out = static_cast<LPSTR>(LocalAlloc(0, text.size() + 1));
    if (out == nullptr)
        return FALSE;
    std::memcpy(out, text.c_str(), text.size() + 1);
    *StringSid = out;
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize) {
    if (StringSecurityDescriptor == nullptr || SecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (StringSDRevision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    // A descriptor is a sequence of O:, G:, D: and S: components.
    const char first = StringSecurityDescriptor[0];
    // Only the first letter and colon are checked; an empty string fails here before its second
    // byte is read.
    if ((first != 'O' && first != 'G' && first != 'D' && first != 'S') ||
        StringSecurityDescriptor[1] != ':') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size includes the terminator: 15 for "D:(A;;GA;;;WD)".
    size_t length = std::strlen(StringSecurityDescriptor) + 1;
    auto* block = static_cast<char*>(LocalAlloc(0, length));
    if (block == nullptr)
        return FALSE;
    std::memcpy(block, StringSecurityDescriptor, length);
    *SecurityDescriptor = block;
    if (SecurityDescriptorSize != nullptr)
        *SecurityDescriptorSize = static_cast<ULONG>(length);
    return TRUE;
}

} // extern "C"
