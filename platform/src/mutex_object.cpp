#include "mutex_object.h"

#include "device_backend.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace mirelto::win32 {

namespace {

// Byte ranges of a mutex file: the owning process locks the first (whose
// content is the state below), every process with a handle share-locks the
// second, and opening is serialised on the third.
constexpr off_t kOwnerByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kOpenGuardByte = 2;
constexpr char kReleased = '0';
constexpr char kHeld = '1';
constexpr char kAbandoned = 'A';

// Another process's release wakes nobody here, so a wait on a named mutex looks
// again this often.
constexpr int kNamedRetryMs = 10;

bool lockByte(int fd, short type, off_t at, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool lockedElsewhere(int fd, off_t at) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

char readState(int fd) {
    char state = kReleased;
    if (pread(fd, &state, 1, kOwnerByte) != 1)
        return kReleased;
    return state;
}

void writeState(int fd, char state) {
    while (pwrite(fd, &state, 1, kOwnerByte) < 0 && errno == EINTR) {
    }
}

// The named mutexes this process has open, one object per name as in the kernel.
std::mutex registryMutex;
std::map<std::string, std::weak_ptr<MutexObject>>& registry() {
    static auto* names = new std::map<std::string, std::weak_ptr<MutexObject>>;
    return *names;
}

// The mutexes the thread owns; whatever is still owned when it ends is abandoned.
struct OwnedMutexes {
    std::vector<std::weak_ptr<MutexObject>> mutexes;
    ~OwnedMutexes() { MutexObject::abandonOwnedByCurrentThread(); }
};
thread_local OwnedMutexes owned;

} // namespace

MutexObject::MutexObject(int releasedFd, int lockFd) : releasedFd_(releasedFd), lockFd_(lockFd) {}

MutexObject::~MutexObject() {
    close(releasedFd_);
    if (lockFd_ >= 0)
        close(lockFd_);
}

std::shared_ptr<MutexObject> MutexObject::createUnnamed(bool initialOwner) {
    int released = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (released < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    std::shared_ptr<MutexObject> object(new MutexObject(released, -1));
    if (initialOwner) {
        std::lock_guard lock(object->mutex_);
        object->takeOwnership();
    }
    return object;
}

std::shared_ptr<MutexObject> MutexObject::openNamed(const MutexName& name, bool create, bool initialOwner,
                                                    bool* existed) {
    std::string directory = runtimeDirectory();
    if (directory.empty())
        return nullptr;
    directory += "/mutex";
    const std::string path = directory + "/" + name.fileName();
    // Keyed by the file, not the name: a process that moves to another runtime
    // directory (as tests do) meets that directory's objects.
    std::lock_guard registryLock(registryMutex);
    std::erase_if(registry(), [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<MutexObject>& slot = registry()[path];
    if (auto object = slot.lock()) {
        *existed = true;
        return object;
    }
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int released = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (released < 0) {
        close(fd);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    // Whether the object exists and, if not, making it are one step for every
    // process: the file outlives its processes, the share locks do not.
    lockByte(fd, F_WRLCK, kOpenGuardByte, true);
    bool present = lockedElsewhere(fd, kPresenceByte);
    if (!present && !create) {
        close(released);
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::shared_ptr<MutexObject> object(new MutexObject(released, fd));
    if (!present) {
        // A new object: whatever a dead process left in the file is history.
        writeState(fd, kReleased);
        if (initialOwner && lockByte(fd, F_WRLCK, kOwnerByte, false)) {
            writeState(fd, kHeld);
            std::lock_guard lock(object->mutex_);
            object->takeOwnership();
        }
    }
    lockByte(fd, F_RDLCK, kPresenceByte, false);
    lockByte(fd, F_UNLCK, kOpenGuardByte, false);
    slot = object;
    *existed = present;
    return object;
}

int MutexObject::retryInterval() const {
    return lockFd_ >= 0 ? kNamedRetryMs : 0;
}

void MutexObject::takeOwnership() {
    owner_ = GetCurrentThreadId();
    count_ = 1;
    owned.mutexes.push_back(weak_from_this());
}

void MutexObject::announceRelease() {
    uint64_t one = 1;
    while (write(releasedFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

KernelObject::Acquired MutexObject::acquire() {
    DWORD self = GetCurrentThreadId();
    std::lock_guard lock(mutex_);
    uint64_t count;
    // A release wakes every waiter; the descriptor is quiet again until the next.
    while (read(releasedFd_, &count, sizeof count) > 0) {
    }
    if (owner_ == self) {
        ++count_;
        return Acquired::Signal;
    }
    if (owner_ != 0)
        return Acquired::Nothing;
    bool abandoned = abandoned_;
    if (lockFd_ >= 0) {
        if (!lockByte(lockFd_, F_WRLCK, kOwnerByte, false))
            return Acquired::Nothing;
        // Held still means its owner died holding it.
        abandoned = readState(lockFd_) != kReleased;
        writeState(lockFd_, kHeld);
    }
    abandoned_ = false;
    takeOwnership();
    return abandoned ? Acquired::Abandoned : Acquired::Signal;
}

DWORD MutexObject::release() {
    {
        std::lock_guard lock(mutex_);
        if (owner_ != GetCurrentThreadId())
            return ERROR_NOT_OWNER;
        if (--count_ > 0)
            return ERROR_SUCCESS;
        owner_ = 0;
        if (lockFd_ >= 0) {
            writeState(lockFd_, kReleased);
            lockByte(lockFd_, F_UNLCK, kOwnerByte, false);
        }
        announceRelease();
    }
    std::erase_if(owned.mutexes, [this](const std::weak_ptr<MutexObject>& entry) {
        auto object = entry.lock();
        return !object || object.get() == this;
    });
    return ERROR_SUCCESS;
}

void MutexObject::abandon(DWORD thread) {
    std::lock_guard lock(mutex_);
    if (owner_ != thread)
        return;
    owner_ = 0;
    count_ = 0;
    if (lockFd_ >= 0) {
        writeState(lockFd_, kAbandoned);
        lockByte(lockFd_, F_UNLCK, kOwnerByte, false);
    } else {
        abandoned_ = true;
    }
    announceRelease();
}

void MutexObject::abandonOwnedByCurrentThread() {
    DWORD self = GetCurrentThreadId();
    std::vector<std::weak_ptr<MutexObject>> mutexes;
    mutexes.swap(owned.mutexes);
    for (const auto& entry : mutexes) {
        if (auto object = entry.lock())
            object->abandon(self);
    }
}

} // namespace mirelto::win32
