// One running copy of the mixer per user session: a named semaphore serialises
// the check, a one-byte shared-memory segment marks the running copy.
#pragma once

#include <QSharedMemory>
#include <QSystemSemaphore>

class InstanceGuard {
  public:
    enum class Claim { Acquired, AlreadyRunning, CreateFailed };

    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Makes this copy the running one, unless a live copy already is.
    Claim claim();

  private:
    bool ownerIsAlive();

    QSystemSemaphore semaphore;
    QSharedMemory* sharedMemory;
};
