/*
 * Reads, prints and applies a thread's POSIX scheduling policy and priority. It also finds the
 * highest real-time class among a process's threads by walking its /proc task directory.
 */
#include "schedulingclass.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>

std::string SchedulingClass::text() const {
    switch (policy) {
    case SCHED_FIFO:
        return "SCHED_FIFO " + std::to_string(priority);
    case SCHED_RR:
        return "SCHED_RR " + std::to_string(priority);
    default:
        return "SCHED_OTHER";
    }
}

SchedulingClass SchedulingClass::ofCurrentThread() {
    SchedulingClass c;
    sched_param p{};
    if (pthread_getschedparam(pthread_self(), &c.policy, &p) == 0)
        c.priority = p.sched_priority;
    return c;
}

bool SchedulingClass::applyToCurrentThread() const {
    sched_param p{};
    // SCHED_OTHER accepts only priority 0, so the stored priority is ignored for it.
    p.sched_priority = policy == SCHED_OTHER ? 0 : priority;
    return pthread_setschedparam(pthread_self(), policy, &p) == 0;
}

SchedulingClass SchedulingClass::highestOfProcess(pid_t pid) {
    SchedulingClass best;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr)
        return best;
    while (dirent* e = readdir(tasks)) {
        // Entries such as "." and ".." parse to 0 and are skipped.
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0)
            continue;
        const int policy = sched_getscheduler(tid);
        sched_param p{};
        if (policy < 0 || sched_getparam(tid, &p) != 0)
            continue;
        // Only FIFO and RR count, and a tie keeps the thread found first. With no real-time thread
        // the default class is returned.
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && p.sched_priority > best.priority) {
            best.policy = policy;
            best.priority = p.sched_priority;
        }
    }
    closedir(tasks);
    return best;
}
