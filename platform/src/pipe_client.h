// The client end of a named pipe, opened with CreateFile.
#pragma once

#include "pipe_end.h"
#include "pipe_name.h"

namespace mirelto::win32 {

class PipeClient : public PipeEnd {
  public:
    // Opens a free instance of the pipe; null with the error Windows gives
    // (ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY, ERROR_ACCESS_DENIED).
    static std::shared_ptr<PipeClient> open(const PipeName& name, DWORD access, bool overlapped,
                                            DWORD* error);
    // Waits for a listening instance as WaitNamedPipe does.
    static DWORD waitForInstance(const PipeName& name, DWORD timeout);

    PipeClient(std::shared_ptr<PipeConnection> link, bool canRead, bool canWrite, bool messageType,
               bool overlapped);
    ObjectKind kind() const override { return ObjectKind::PipeClient; }

  protected:
    std::shared_ptr<PipeConnection> connection(DWORD* error) override;

  private:
    std::shared_ptr<PipeConnection> link_;
};

} // namespace mirelto::win32
