// What both deliverables rely on from the kernel bus driver: the device-interface
// class and the control codes. Record layouts live in device_records.h.
#pragma once

#include <windows.h>

namespace mirelto {

// Device-interface class under which the bus driver registers each connected unit.
// {8E3F2A71-5C4D-4B9E-A1D2-6F70C3B9E415}
inline constexpr GUID kBusInterfaceClass = {
    0x8e3f2a71, 0x5c4d, 0x4b9e, {0xa1, 0xd2, 0x6f, 0x70, 0xc3, 0xb9, 0xe4, 0x15}};

} // namespace mirelto

#include "control_codes.h"
