// A mutex: owned by one thread at a time, recursively, and abandoned when its
// owner ends without releasing it. A named mutex is shared with other
// processes through a lock file in the runtime directory: the process whose
// thread owns it holds a lock on the file's first byte, which the kernel drops
// when that process dies, and the byte itself tells the next owner whether the
// last one released it or abandoned it.
#pragma once

#include "kernel_object.h"
#include "mutex_name.h"

#include <memory>
#include <mutex>

namespace mirelto::win32 {

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
  public:
    // A mutex of this process only; null with the error set.
    static std::shared_ptr<MutexObject> createUnnamed(bool initialOwner);
    // The named mutex, made when `create` and it does not exist; *existed tells
    // which. The initial owner is the caller only for a mutex it made. Null with
    // the error set (ERROR_FILE_NOT_FOUND when not `create` and it does not exist).
    static std::shared_ptr<MutexObject> openNamed(const MutexName& name, bool create, bool initialOwner,
                                                  bool* existed);
    ~MutexObject() override;
    MutexObject(const MutexObject&) = delete;
    MutexObject& operator=(const MutexObject&) = delete;

    ObjectKind kind() const override { return ObjectKind::Mutex; }
    // Readable after a release in this process.
    int waitFd() const override { return releasedFd_; }
    Acquired acquire() override;
    int retryInterval() const override;

    // ERROR_SUCCESS, or ERROR_NOT_OWNER when the calling thread does not own it.
    DWORD release();

    // Abandons every mutex the calling thread still owns; runs as a thread ends.
    static void abandonOwnedByCurrentThread();

  private:
    MutexObject(int releasedFd, int lockFd);
    void takeOwnership();
    void abandon(DWORD thread);
    void announceRelease();

    const int releasedFd_;
    const int lockFd_; // -1 for an unnamed mutex
    std::mutex mutex_;
    DWORD owner_ = 0;
    DWORD count_ = 0;
    bool abandoned_ = false; // unnamed: the last owner ended without releasing
};

} // namespace mirelto::win32
