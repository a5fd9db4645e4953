/*
 * Turns ASIO error codes, HRESULTs and ASIO sample types into readable names for the host's
 * reports. Error codes go through a switch, and sample types through a linear search of a static
 * table. A value that neither of these knows comes back as its decimal number. An HRESULT other
 * than S_OK or S_FALSE comes back as eight hex digits.
 */
#include "asionames.h"

#include <cstdio>

namespace asiohost {

std::string asioErrorName(ASIOError error) {
    switch (error) {
    case ASE_OK:
        return "ASE_OK";
    case ASE_SUCCESS:
        return "ASE_SUCCESS";
    case ASE_NotPresent:
        return "ASE_NotPresent";
    case ASE_HWMalfunction:
        return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
        return "ASE_InvalidParameter";
    case ASE_InvalidMode:
        return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
        return "ASE_SPNotAdvancing";
    case ASE_NoClock:
        return "ASE_NoClock";
    case ASE_NoMemory:
        return "ASE_NoMemory";
    default:
        // Any other code prints as its decimal number, so a report still shows it.
        return std::to_string(error);
    }
}

std::string hresultText(HRESULT hr) {
    if (hr == S_OK)
        return "S_OK";
    if (hr == S_FALSE)
        return "S_FALSE";
    char text[16];
    // The cast to unsigned makes failure codes, which are negative, print as eight hex digits: -1
    // prints as 0xFFFFFFFF. The 16-byte buffer holds those ten characters and the terminator.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string sampleTypeName(ASIOSampleType type) {
    struct Name {
        ASIOSampleType type;
        const char* name;
    };
    // The search stops at the first match. A new type needs only an entry here.
    static constexpr Name kNames[] = {
        {ASIOSTInt16MSB, "ASIOSTInt16MSB"},       {ASIOSTInt24MSB, "ASIOSTInt24MSB"},
        {ASIOSTInt32MSB, "ASIOSTInt32MSB"},       {ASIOSTFloat32MSB, "ASIOSTFloat32MSB"},
        {ASIOSTFloat64MSB, "ASIOSTFloat64MSB"},   {ASIOSTInt32MSB16, "ASIOSTInt32MSB16"},
        {ASIOSTInt32MSB18, "ASIOSTInt32MSB18"},   {ASIOSTInt32MSB20, "ASIOSTInt32MSB20"},
        {ASIOSTInt32MSB24, "ASIOSTInt32MSB24"},   {ASIOSTInt16LSB, "ASIOSTInt16LSB"},
        {ASIOSTInt24LSB, "ASIOSTInt24LSB"},       {ASIOSTInt32LSB, "ASIOSTInt32LSB"},
        {ASIOSTFloat32LSB, "ASIOSTFloat32LSB"},   {ASIOSTFloat64LSB, "ASIOSTFloat64LSB"},
        {ASIOSTInt32LSB16, "ASIOSTInt32LSB16"},   {ASIOSTInt32LSB18, "ASIOSTInt32LSB18"},
        {ASIOSTInt32LSB20, "ASIOSTInt32LSB20"},   {ASIOSTInt32LSB24, "ASIOSTInt32LSB24"},
        {ASIOSTDSDInt8LSB1, "ASIOSTDSDInt8LSB1"}, {ASIOSTDSDInt8MSB1, "ASIOSTDSDInt8MSB1"},
        {ASIOSTDSDInt8NER8, "ASIOSTDSDInt8NER8"},
    };
    for (const Name& n : kNames) {
        if (n.type == type)
            return n.name;
    }
    return std::to_string(type);
}

} // namespace asiohost
