// An event: an eventfd that holds a non-zero count while signalled, so that
// another process holding a duplicate can signal it by writing 1.
#pragma once

#include "kernel_object.h"

namespace mirelto::win32 {

class EventObject : public KernelObject {
  public:
    // fd() is -1 when no descriptor could be made.
    EventObject(bool manualReset, bool initialState);
    ~EventObject() override;
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;

    ObjectKind kind() const override { return ObjectKind::Event; }
    int waitFd() const override { return fd_; }
    Acquired acquire() override;

    int fd() const { return fd_; }
    bool set();
    bool reset();

  private:
    int fd_;
    bool manualReset_;
};

} // namespace mirelto::win32
