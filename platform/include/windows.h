// The Win32 subset the product uses, for building it unchanged on Linux. The
// headers carry the Windows SDK's names; what windows.h pulls in follows the SDK.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <guiddef.h>
#include <winbase.h>
#include <winnls.h>
#include <winioctl.h>
#include <winuser.h>
#include <winreg.h>
#include <securitybaseapi.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <objbase.h>
