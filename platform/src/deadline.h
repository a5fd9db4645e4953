// A time limit in milliseconds measured on the monotonic clock.
#pragma once

#include <windows.h>

#include <time.h>

namespace mirelto::win32 {

class Deadline {
  public:
    explicit Deadline(DWORD milliseconds);
    bool infinite() const { return infinite_; }
    bool expired() const;
    // Time left, for ppoll; null when infinite.
    const timespec* remaining();
    // Time left in whole milliseconds (rounded up), -1 when infinite, for poll.
    int remainingMilliseconds() const;

  private:
    bool infinite_;
    timespec end_{};
    timespec left_{};
};

// Milliseconds of the monotonic clock.
uint64_t monotonicMilliseconds();

} // namespace mirelto::win32
