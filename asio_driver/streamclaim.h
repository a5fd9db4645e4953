// The right to change one device's stream state (rate, events, start and stop,
// the contents of its sample areas), held by at most one driver object in the
// whole session: a named mutex per device, so that a second host process (or a
// driver-list probe) never disturbs a stream it does not own, and so that a
// holder that dies frees the device (the system abandons its mutex).
//
// A mutex belongs to the thread that took it, and hosts call the driver from
// whichever thread they like (often another one for disposeBuffers than for
// createBuffers). So the claim is taken and let go on a small thread of its
// own, which does nothing else: take, wait for the release, let go, end.
#pragma once

#include "driverthread.h"
#include "ownedhandle.h"

#include <windows.h>

#include <memory>
#include <string>

class StreamClaim {
  public:
    enum class Outcome { Taken, Refused, Failed };

    // Claims the stream of the device at `devicePath` without waiting. Null
    // unless taken; `outcome` tells why, and GetLastError the error of a failure.
    static std::shared_ptr<StreamClaim> take(const char* devicePath, Outcome* outcome);
    // Lets go of the claim; returns once it is free for others.
    ~StreamClaim();

    StreamClaim(const StreamClaim&) = delete;
    StreamClaim& operator=(const StreamClaim&) = delete;

    // The mutex's name: the device's interface path in the session namespace,
    // made a valid kernel object name.
    static std::wstring mutexName(const char* devicePath);

  private:
    StreamClaim() = default;
    static DWORD WINAPI hold(LPVOID parameter);

    OwnedHandle mutex;
    OwnedHandle decided;
    OwnedHandle released;
    Outcome outcome = Outcome::Failed;
    DWORD error = ERROR_SUCCESS;
    bool abandoned = false;
    DriverThread holder;
};
