// One open device handle: a connection to devsimd bound to one device. What a
// kernel driver would do in the caller's process happens here: the caller's
// events go to the daemon as descriptors, and the sample areas are mapped in.
#pragma once

#include "device_backend.h"
#include "wire/status_page.h"
#include "wire/wire_channel.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

class DeviceLink : public mirelto::win32::device::Connection {
  public:
    DeviceLink() = default;
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // ERROR_SUCCESS, or why the device could not be opened.
    DWORD open(const std::string& socketFile, const std::string& path, uint64_t token);

    DWORD control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned) override;

  private:
    // Tells the process link what a successful or failed request did to the stream.
    void noteStream(DWORD code, DWORD inSize, uint32_t error, std::vector<int>& eventFds);
    // Answers IOCTL_ASIO_GET_BUFFER_SIZE from the device's status page, as a
    // kernel driver answers in the caller's thread; false when the daemon must
    // (no page, the device away, a fault waiting, an unusual request).
    bool answerHere(DWORD code, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

    std::mutex mutex_;
    uint64_t token_ = 0;
    std::string socketFile_;
    std::string path_;
    wire::WireChannel channel_;
    wire::StatusPage* statusPage_ = nullptr;
    uint64_t session_ = 0; // the process's session when the device was opened
};

} // namespace devsim
