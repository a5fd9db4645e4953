// Layouts the product relies on, checked at compile time against whichever
// headers build this file: the stand-in's on Linux, the SDK's with mingw-w64
// (64-bit, and 32-bit where nothing can run).
#include <windows.h>

#include <setupapi.h>

#include <cstddef>

static_assert(sizeof(BOOL) == 4);
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(WORD) == 2 && sizeof(BYTE) == 1);
static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data4) == 8);
static_assert(sizeof(OVERLAPPED) == 3 * sizeof(void*) + 8);
static_assert(offsetof(OVERLAPPED, hEvent) == 2 * sizeof(void*) + 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == 4);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == 20);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);
static_assert(E_NOINTERFACE == static_cast<HRESULT>(0x80004002));
static_assert(CLASS_E_CLASSNOTAVAILABLE == static_cast<HRESULT>(0x80040111));
static_assert(ERROR_PIPE_CONNECTED == 535 && ERROR_PIPE_BUSY == 231 && ERROR_IO_PENDING == 997);
static_assert(ERROR_BROKEN_PIPE == 109 && ERROR_MORE_DATA == 234 && ERROR_INSUFFICIENT_BUFFER == 122);
static_assert(static_cast<DWORD>(CTL_CODE(0xFFDC, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)) == 0xFFDC2000u);
static_assert(STILL_ACTIVE == 259 && WAIT_TIMEOUT == 258 && MAXIMUM_WAIT_OBJECTS == 64);
