/*
 * Measures the cross-process signal-to-wake floor on Linux. run builds a Shared block in an
 * anonymous shared mapping and creates four eventfds. It starts a waiter thread at the waiter's
 * class, then forks. The child runs signaller: on each tick it sleeps to an absolute monotonic
 * deadline, stamps the time into the ring, publishes the tick count and writes the eventfd of that
 * tick's half. The waiter polls all four fds. For each new tick it times the wake against that
 * tick's stamp and counts skipped ticks as coalesced. The child's done flag and final write end
 * the waiter, which the parent joins after reaping the child.
 */
#include "floorloop.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <ctime>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tick n's stamp sits at n % 1024. The waiter must read a stamp within 1024 ticks, or a later tick
// overwrites it.
constexpr uint64_t kRing = 1024;

// Lives in the MAP_SHARED mapping, so parent and child see the same atomics and ring after fork.
// ticks counts the ticks stamped, and done is set once the child stops.
struct Shared {
    std::atomic<uint64_t> ticks;
    std::atomic<int> done;
    int64_t stampNs[kRing];
};

int64_t clockNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t monotonicNs() {
    return clockNs(CLOCK_MONOTONIC);
}

// The child: only async-signal-safe calls from here on. Tick n signals half n & 1.
[[noreturn]] void signaller(Shared* shared, const int* halves, int64_t periodNs, int64_t endNs,
                            const SchedulingClass& scheduling) {
    sched_param p{};
    // Real-time policies take the stored priority, and SCHED_OTHER accepts only 0.
    p.sched_priority = scheduling.policy == SCHED_OTHER ? 0 : scheduling.priority;
    sched_setscheduler(0, scheduling.policy, &p);
    // Starts 10 ms ahead so the first deadline is not already past. endNs carries the same 10 ms.
    const int64_t start = monotonicNs() + 10000000;
    const uint64_t one = 1;
    for (uint64_t n = 0;; ++n) {
        // Each deadline comes from the start and the tick number, so a late wake does not shift
        // later ticks. With a 1,000,000 ns period, tick 0 is due at start + 1 ms and tick 1 at
        // start + 2 ms.
        const int64_t due = start + static_cast<int64_t>(n + 1) * periodNs;
        if (due > endNs)
            break;
        timespec ts{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        // The stamp is stored before the release store of ticks. A waiter that acquires ticks == n
        // + 1 therefore sees this stamp.
        shared->stampNs[n % kRing] = monotonicNs();
        shared->ticks.store(n + 1, std::memory_order_release);
        // Even ticks signal half 0 and odd ticks half 1.
        if (write(halves[n & 1], &one, sizeof(one)) < 0)
            break;
    }
    // done is published before the last write on half 0. The waiter woken by that write sees done
    // and leaves without timing it.
    shared->done.store(1, std::memory_order_release);
    if (write(halves[0], &one, sizeof(one)) < 0)
        _exit(1);
    _exit(0);
}

} // namespace

FloorLoop::Result FloorLoop::run(double seconds, double periodSeconds, const SchedulingClass& signallerClass,
                                 const SchedulingClass& waiterClass) {
    Result result;
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return result;
    // Placement new value-initialises the atomics and the ring inside the mapping. The object is
    // only unmapped, never destroyed.
    auto* shared = new (memory) Shared{};
    // Half 0, half 1, the device's stop and the waiter's own quit: as many as
    // the driver's streaming thread waits on, so that the difference to its
    // path is the driver's work and not the size of the wait.
    int events[4];
    for (int& e : events)
        e = eventfd(0, EFD_CLOEXEC);
    // If any eventfd fails, all those created are closed and ran stays false.
    if (std::any_of(std::begin(events), std::end(events), [](int e) { return e < 0; })) {
        for (int e : events) {
            if (e >= 0)
                close(e);
        }
        munmap(memory, sizeof(Shared));
        return result;
    }
    const int64_t periodNs = static_cast<int64_t>(periodSeconds * 1e9);
    const int64_t endNs = monotonicNs() + static_cast<int64_t>(seconds * 1e9) + 10000000;
    // Room for one wake per period plus 16. For example, 10 s at a 1 ms period reserves about
    // 10,016 entries.
    result.wakeUs.reserve(static_cast<size_t>(seconds / periodSeconds) + 16);

    // The waiter exists before fork. fork copies only the calling thread, so the child carries no
    // copy of it.
    std::thread waiter([&] {
        waiterClass.applyToCurrentThread();
        pollfd fds[4];
        for (int i = 0; i < 4; ++i)
            fds[i] = pollfd{events[i], POLLIN, 0};
        uint64_t seen = 0;
        int64_t cpuFirst = 0;
        for (;;) {
            // The 2-second time-out ends the loop when no signal comes. EINTR retries the poll.
            const int r = poll(fds, 4, 2000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            int ready = 0;
            // Takes the first ready fd among the first three. If none of them is ready, it reads
            // the fourth.
            while (ready < 3 && (fds[ready].revents & POLLIN) == 0)
                ++ready;
            uint64_t value = 0;
            // Reading an eventfd resets its counter, so several writes to one half before this
            // read give one wake.
            if (read(events[ready], &value, sizeof(value)) != sizeof(value))
                break;
            const int64_t now = monotonicNs();
            if (shared->done.load(std::memory_order_acquire) != 0)
                break;
            const uint64_t ticks = shared->ticks.load(std::memory_order_acquire);
            // When both halves were signalled, the second fd read finds the tick already counted
            // and records nothing.
            if (ticks == seen)
                continue;
            // Only the newest tick is timed, and the ones in between count as coalesced. For
            // example, seen 5 and ticks 8 adds 2 and times against stampNs[7].
            result.coalesced += ticks - seen - 1;
            seen = ticks;
            result.wakeUs.push_back(static_cast<double>(now - shared->stampNs[(ticks - 1) % kRing]) / 1e3);
            // CPU time starts at the first wake, so the per-wake figure divides by the wakes after
            // it.
            if (result.wakeUs.size() == 1)
                cpuFirst = clockNs(CLOCK_THREAD_CPUTIME_ID);
        }
        if (result.wakeUs.size() > 1) {
            result.cpuUsPerWake = static_cast<double>(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpuFirst) / 1e3 /
                                  static_cast<double>(result.wakeUs.size() - 1);
        }
    });
    // The child never returns from signaller.
    const pid_t child = fork();
    if (child == 0)
        signaller(shared, events, periodNs, endNs, signallerClass);
    // Without a child the waiter leaves by its poll time-out.
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        // ran is set only once the child has exited. The waiter may still be finishing its last
        // wake.
        result.ran = true;
    }
    waiter.join();
    for (int e : events)
        close(e);
    munmap(memory, sizeof(Shared));
    return result;
}
