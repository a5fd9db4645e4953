// Names of ASIO codes for the host's reports.
#pragma once

#include <windows.h>

#include "asio/asio.h"

#include <string>

namespace asiohost {

// "ASE_OK", "ASE_HWMalfunction", ...; unknown codes as their number.
std::string asioErrorName(ASIOError error);
// "S_OK", "S_FALSE", else the code in hex.
std::string hresultText(HRESULT hr);
// "ASIOSTInt32LSB", ...; unknown types as their number.
std::string sampleTypeName(ASIOSampleType type);

} // namespace asiohost
