/*
 * An event is an eventfd counter: set adds one, a nonzero count means signalled, and reset drains
 * the count. A manual-reset event stays signalled through acquire, while an auto-reset event's
 * acquire consumes the count.
 */
#include "event_object.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace mirelto::win32 {

EventObject::EventObject(bool manualReset, bool initialState)
    : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), manualReset_(manualReset) {
    if (fd_ >= 0 && initialState)
        set();
}

EventObject::~EventObject() {
    if (fd_ >= 0)
        close(fd_);
}

KernelObject::Acquired EventObject::acquire() {
    if (manualReset_)
        return Acquired::Signal;
    uint64_t count;
    // The read takes the whole count: an auto-reset event releases one waiter
    // however often it was set.
    return read(fd_, &count, sizeof count) == sizeof count ? Acquired::Signal : Acquired::Nothing;
}

bool EventObject::set() {
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    return n == sizeof one;
}

bool EventObject::reset() {
    uint64_t count;
    ssize_t n;
    do {
        n = read(fd_, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    // EAGAIN from the nonblocking read means the count was already zero, which still counts as a
    // successful reset.
    return n == sizeof count || errno == EAGAIN;
}

} // namespace mirelto::win32
