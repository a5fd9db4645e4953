// Queries only the Win32 stand-in offers, for tests: Windows keeps these facts
// but publishes no call that reads them back. Not part of the Win32 surface.
#pragma once

#include <windef.h>

extern "C" {
// The multimedia task the thread joined last and has not left (copied into name,
// terminator included); FALSE when the thread belongs to no task.
BOOL WINAPI MireltoTestThreadMmTask(DWORD threadId, LPSTR name, DWORD size);
// The last class asked of SetPriorityClass, granted or refused.
DWORD WINAPI MireltoTestRequestedPriorityClass(void);
// The last priority asked of SetThreadPriority for the thread, granted or refused;
// THREAD_PRIORITY_ERROR_RETURN for a handle that names no thread.
int WINAPI MireltoTestRequestedThreadPriority(HANDLE hThread);
// Whether this process may use real-time scheduling here (root or CAP_SYS_NICE),
// which decides whether SetPriorityClass grants the real-time class.
BOOL WINAPI MireltoTestRealtimePermitted(void);
}
