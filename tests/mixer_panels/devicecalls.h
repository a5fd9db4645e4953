// The control codes the code under test hands to DeviceIoControl, recorded as
// they leave for the bus driver, in order. The test executable is linked with
// --wrap=DeviceIoControl so that every call passes through here.
//
// It can also make chosen command packets throw on their way out, as a broken
// transport would: the command setters' only failure path, which the virtual
// device cannot produce since the setters do not look at the driver's result.
#pragma once

#include <cstdint>
#include <vector>

namespace devicecalls {

struct Call {
    uint32_t code;
    std::vector<uint8_t> input;
    bool ok;
};

// Calls of these codes since the last clear(), oldest first.
std::vector<Call> recorded(const std::vector<uint32_t>& codes);
void clear();

// Command packets with this operation code and channel throw until clearThrows().
void throwOnCommand(uint8_t op, uint8_t channel);
void clearThrows();

} // namespace devicecalls
