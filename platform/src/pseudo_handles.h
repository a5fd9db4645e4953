// The pseudo-handles of the current process and thread.
#pragma once

#include <windows.h>

namespace mirelto::win32 {

inline const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

} // namespace mirelto::win32
