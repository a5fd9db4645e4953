// The floor of the device-to-host latency under Windows: a minimal thread of
// this process that hands the virtual bus driver its own events, starts the
// stream and only notes when it wakes on each half. It gets what the ASIO
// driver's streaming thread gets (process class, thread priority, no boost,
// the same processors, the "Pro Audio" task) and waits on as many handles, so
// that the difference to the real path is the driver's own work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class EventFloor {
  public:
    struct Result {
        bool ok = false;
        std::string error;
        std::vector<int64_t> wakeNs; // performance counter, ns
        std::vector<int32_t> index;  // half woken for
        int threadPriority = 0;
        bool proAudioTask = false;
    };

    static Result run(const std::wstring& devicePath, double seconds, size_t room);
};
