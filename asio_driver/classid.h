// The driver's COM class ID. Hosts also pass it as the interface ID of IASIO.
#pragma once

#include <windows.h>

// {FCA094BC-45F3-4FCA-B13D-31D763A88A09}
inline constexpr CLSID CLSID_MireltoASIO = {
    0xfca094bc, 0x45f3, 0x4fca, {0xb1, 0x3d, 0x31, 0xd7, 0x63, 0xa8, 0x8a, 0x09}};
