// Security descriptors and SIDs in their text forms.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the SID-to-text and text-to-security-descriptor conversions; SDDL_REVISION_1 is the
// revision value offered for StringSDRevision.
#define SDDL_REVISION_1 1

BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid);
// The call allocates the descriptor and returns it through SecurityDescriptor; on Windows it is
// freed with LocalFree.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize);

#ifdef __cplusplus
}
#endif
