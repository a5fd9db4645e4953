// The server end of a message pipe that takes one message per connection.
#pragma once

#include <windows.h>

#include <QString>

#include <cstdint>

class NamedPipeServer {
  public:
    explicit NamedPipeServer(const QString& name);
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    bool create();
    // Waits for a client, reads one message of at most `size` bytes into
    // `buffer` and disconnects the client; the number of bytes read, 0 when the
    // read failed. A client that sends nothing is dropped after a second.
    DWORD receive(uint8_t* buffer, DWORD size);
    // Ends a connect or read blocked in another thread.
    void cancel();
    void close();
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

  private:
    QString name;
    HANDLE handle = INVALID_HANDLE_VALUE;
};
