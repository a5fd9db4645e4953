// The driver's handle to the bus driver and every control code it sends. Each
// exchange that fails logs its text with the system error code and answers
// ASE_HWMalfunction, so the entry points map device failures in one way.
#pragma once

#include "asio/asio.h"
#include "busdevice.h"
#include "device_records.h"

#include <windows.h>

#include <cstdint>

class DeviceSession {
  public:
    DeviceSession() = default;
    ~DeviceSession();

    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Replaces the held handle by a fresh one; false when no device opens.
    bool reopen();
    void close();
    // The interface path of the device last opened; empty before.
    const char* path() const { return devicePath; }

    ASIOError readSampleRate(uint32_t* rate);
    ASIOError writeSampleRate(uint32_t rate);
    ASIOError readBufferSize(uint32_t* frames);
    // A reply of zero length is a failure without a message of its own.
    ASIOError readChannels(mirelto::ChannelCounts* counts);
    ASIOError readPid(uint32_t* pid);
    ASIOError readSharedMemory(mirelto::SharedMemoryInfo* areas);
    ASIOError setEvents(const HANDLE events[3]);
    ASIOError startStreaming();
    // Withdraws the events (result ignored) and stops the device's stream.
    void stopStreaming();

    // The rates the device runs at.
    static bool acceptsRate(double rate);

  private:
    bool control(DWORD code, const void* request, DWORD requestSize, void* reply, DWORD replySize,
                 DWORD* returned = nullptr);
    ASIOError readValue(DWORD code, uint32_t* value, const char* failureFormat);

    HANDLE handle = nullptr;
    char devicePath[kDevicePathSize] = {};
};
