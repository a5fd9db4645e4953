// The Windows virtual bus driver's test-bench control device: plug the
// interface, set its values, read its state and the times at which it set
// each half's event.
#pragma once

#include <windows.h>

#include "bench_codes.h"

#include <cstdint>
#include <string>
#include <vector>

class BenchControl {
  public:
    BenchControl();
    ~BenchControl();
    BenchControl(const BenchControl&) = delete;
    BenchControl& operator=(const BenchControl&) = delete;

    // False when the driver is not loaded in this prefix.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

    bool plug(const char* model, std::string* why);
    void unplug();
    // As "devsimctl set NAME VALUE"; a refusal comes back with its reason.
    bool set(const char* name, const std::string& value, std::string* why);
    bool state(devsim::bench::StateReply* reply, std::string* why) const;

    struct Signals {
        uint64_t stream = 0; // streams begun since the device arrived
        uint64_t lost = 0;   // gone from the driver's ring before being read
        std::vector<devsim::bench::SignalTime> entries;
    };
    // Every signal of the current (or last) stream, oldest first.
    bool signals(Signals* out, std::string* why) const;

    // The plugged interface's path as the product finds it; empty when it
    // does not appear within a few seconds.
    static std::wstring devicePath();

  private:
    DWORD call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) const;

    HANDLE handle_;
};
