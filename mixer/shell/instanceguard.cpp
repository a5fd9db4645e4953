#include "instanceguard.h"

InstanceGuard::InstanceGuard()
    : semaphore("MireltoQtDriverSemaphore", 1, QSystemSemaphore::Open),
      sharedMemory(new QSharedMemory("MireltoQtDriverSharedMemory")) {}

InstanceGuard::~InstanceGuard() {
    // The segment is detached before the semaphore goes.
    delete sharedMemory;
}

InstanceGuard::Claim InstanceGuard::claim() {
    semaphore.acquire();
    if (ownerIsAlive()) {
        semaphore.release();
        return Claim::AlreadyRunning;
    }
    bool created = sharedMemory->create(1, QSharedMemory::ReadWrite);
    // On Unix the key comes from the key file's inode, so a fresh key file can
    // name a segment that a dead process left behind: clear it and try again.
    if (!created && sharedMemory->error() == QSharedMemory::AlreadyExists && !ownerIsAlive()) {
        created = sharedMemory->create(1, QSharedMemory::ReadWrite);
    }
    semaphore.release();
    return created ? Claim::Acquired : Claim::CreateFailed;
}

bool InstanceGuard::ownerIsAlive() {
    if (!sharedMemory->attach(QSharedMemory::ReadWrite)) {
        return false;
    }
    // A segment can outlive the copy that made it (on Unix it survives a crash).
    // Detaching removes it when nobody else is attached, so a second attach only
    // succeeds while its owner still runs.
    sharedMemory->detach();
    return sharedMemory->attach(QSharedMemory::ReadWrite);
}
