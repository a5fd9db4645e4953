/*
 * Deadline fixes an end time on CLOCK_MONOTONIC when it is built and later measures how much is
 * left, clamping a passed end to zero. INFINITE skips the clock entirely, and every query then
 * answers no limit.
 */
#include "deadline.h"

namespace mirelto::win32 {

namespace {
constexpr long kNanosPerSecond = 1000000000L;

timespec now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Borrows a second when the nanoseconds go negative, then clamps a negative result to zero: 2.1 s
// minus 3.0 s gives 0, not a negative time.
timespec difference(const timespec& later, const timespec& earlier) {
    timespec d{later.tv_sec - earlier.tv_sec, later.tv_nsec - earlier.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += kNanosPerSecond;
        d.tv_sec -= 1;
    }
    if (d.tv_sec < 0)
        d = timespec{0, 0};
    return d;
}
} // namespace

Deadline::Deadline(DWORD milliseconds) : infinite_(milliseconds == INFINITE) {
    if (infinite_)
        return;
    end_ = now();
    // 2500 ms adds 2 s and 500,000,000 ns, and a nanosecond sum of 1e9 or more carries one second.
    end_.tv_sec += milliseconds / 1000;
    end_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (end_.tv_nsec >= kNanosPerSecond) {
        end_.tv_nsec -= kNanosPerSecond;
        end_.tv_sec += 1;
    }
}

bool Deadline::expired() const {
    if (infinite_)
        return false;
    timespec d = difference(end_, now());
    return d.tv_sec == 0 && d.tv_nsec == 0;
}

const timespec* Deadline::remaining() {
    if (infinite_)
        return nullptr;
    left_ = difference(end_, now());
    return &left_;
}

int Deadline::remainingMilliseconds() const {
    if (infinite_)
        return -1;
    timespec d = difference(end_, now());
    // Rounds up, so 1 ns left gives 1 ms, not 0, and a poll using it does not return before the
    // end.
    return static_cast<int>(d.tv_sec * 1000 + (d.tv_nsec + 999999) / 1000000);
}

uint64_t monotonicMilliseconds() {
    timespec t = now();
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

} // namespace mirelto::win32
