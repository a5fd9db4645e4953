// Access tokens and the security types the programs use to restrict objects to
// the current user.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the token types needed to find the current user's SID: open the process token with
// TOKEN_QUERY, then ask GetTokenInformation for TokenUser. SIDs and descriptors stay opaque
// pointers to callers.
typedef PVOID PSID;
typedef PVOID PSECURITY_DESCRIPTOR;

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    // A one-element array that stands for SubAuthorityCount entries, so a SID's real size follows
    // from that count.
    DWORD SubAuthority[1];
} SID;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1 } TOKEN_INFORMATION_CLASS;

#define TOKEN_QUERY 0x0008

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// With a buffer too small, the call fails and ReturnLength gives the size needed, so callers ask
// twice.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);

#ifdef __cplusplus
}
#endif
