// The configuration manager's device-interface lists.
#pragma once

#include <windows.h>

// Declares the configuration manager's return codes and flags, and the two calls that read a
// class's device-interface paths as one list. A caller asks for the size first, allocates that
// many characters and then fetches the list. CR_BUFFER_SMALL reports a list that no longer fits
// the buffer.
typedef DWORD RETURN_TYPE;
typedef RETURN_TYPE CONFIGRET;
typedef CHAR* DEVINSTID_A;
typedef WCHAR* DEVINSTID_W;

#define CR_SUCCESS 0x00000000
#define CR_DEFAULT 0x00000001
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_INVALID_DEVICE_ID 0x0000001E
#define CR_INVALID_DATA 0x0000001F
#define CR_CALL_NOT_IMPLEMENTED 0x00000034
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037

// Present is the zero flag; ALL_DEVICES adds interfaces of devices not present, and BITS masks the
// valid flags.
#define CM_GET_DEVICE_INTERFACE_LIST_PRESENT 0x00000000
#define CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES 0x00000001
#define CM_GET_DEVICE_INTERFACE_LIST_BITS 0x00000001

extern "C" {
// Size in characters of the list: every path with its terminator, then one more.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_A pDeviceID, ULONG ulFlags);
// Buffer receives a double-terminated list: each path ends with a null and one more null ends the
// list, so an empty list is a single null.
CONFIGRET WINAPI CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A pDeviceID,
                                               PZZSTR Buffer, ULONG BufferLen, ULONG ulFlags);
}
