// The floor of the device-to-host latency: a plain cross-process event signal
// to a waiting thread. A child process ticks on absolute deadlines at the
// buffer period, stamps the time into shared memory and signals one of two
// eventfds (the halves); a thread of this process waits on them and two more,
// as the driver's streaming thread does, and notes how long after the stamp
// it woke. Both sides run at the scheduling classes the real path uses.
#pragma once

#include "schedulingclass.h"

#include <cstdint>
#include <vector>

class FloorLoop {
  public:
    struct Result {
        std::vector<double> wakeUs; // stamp to wake-up, one per wake
        uint64_t coalesced = 0;     // signals the waiter had not taken before the next one
        double cpuUsPerWake = 0.0;  // the waiting thread's CPU time per wake
        bool ran = false;
    };

    static Result run(double seconds, double periodSeconds, const SchedulingClass& signaller,
                      const SchedulingClass& waiter);
};
