// Our declaration of the published ASIO types and constants, laid out as hosts
// built with the Windows compilers see them:
// - every ASIO `long` is 32 bits wide (the Linux `long` is 64-bit, so fixed-width
//   types are used throughout);
// - the structures use 4-byte packing, which puts the doubles of ASIOTime at
//   4-byte boundaries;
// - structures holding pointers follow the pointer size of the build.
// The host callbacks are plain function pointers: cdecl, the default of both
// Windows compilers for non-member functions.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

typedef int32_t ASIOBool;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

typedef int32_t ASIOError;
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3f4847a0; // answer of future() to a supported query selector
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

typedef double ASIOSampleRate;

// 64-bit quantities as two 32-bit words, high word first.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};

struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

typedef int32_t ASIOSampleType;
inline constexpr ASIOSampleType ASIOSTInt16MSB = 0;
inline constexpr ASIOSampleType ASIOSTInt24MSB = 1;
inline constexpr ASIOSampleType ASIOSTInt32MSB = 2;
inline constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
inline constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
inline constexpr ASIOSampleType ASIOSTInt32MSB16 = 8;
inline constexpr ASIOSampleType ASIOSTInt32MSB18 = 9;
inline constexpr ASIOSampleType ASIOSTInt32MSB20 = 10;
inline constexpr ASIOSampleType ASIOSTInt32MSB24 = 11;
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
inline constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
inline constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
inline constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
inline constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
inline constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;
inline constexpr ASIOSampleType ASIOSTDSDInt8LSB1 = 32;
inline constexpr ASIOSampleType ASIOSTDSDInt8MSB1 = 33;
inline constexpr ASIOSampleType ASIOSTDSDInt8NER8 = 40;

struct ASIOTimeCode {
    double speed;                // 0 or 1 means normal speed
    ASIOSamples timeCodeSamples; // time code position in samples
    uint32_t flags;              // kTc* bits
    char future[64];
};

// ASIOTimeCode::flags
inline constexpr uint32_t kTcValid = 1;
inline constexpr uint32_t kTcRunning = 1 << 1;
inline constexpr uint32_t kTcReverse = 1 << 2;
inline constexpr uint32_t kTcOnspeed = 1 << 3;
inline constexpr uint32_t kTcStill = 1 << 4;
inline constexpr uint32_t kTcSpeedValid = 1 << 8;

struct AsioTimeInfo {
    double speed;               // 1.0 is normal speed
    ASIOTimeStamp systemTime;   // nanoseconds, at the start of the current half
    ASIOSamples samplePosition; // frames, at the start of the current half
    ASIOSampleRate sampleRate;  // current rate
    uint32_t flags;             // kSystemTimeValid ... kClockSourceChanged
    char reserved[12];
};

// AsioTimeInfo::flags
inline constexpr uint32_t kSystemTimeValid = 1;
inline constexpr uint32_t kSamplePositionValid = 1 << 1;
inline constexpr uint32_t kSampleRateValid = 1 << 2;
inline constexpr uint32_t kSpeedValid = 1 << 3;
inline constexpr uint32_t kSampleRateChanged = 1 << 4;
inline constexpr uint32_t kClockSourceChanged = 1 << 5;

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// What the host gives the driver in createBuffers.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

// Selectors of ASIOCallbacks::asioMessage.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;
inline constexpr int32_t kAsioMMCCommand = 9;
inline constexpr int32_t kAsioSupportsInputMonitor = 10;
inline constexpr int32_t kAsioSupportsInputGain = 11;
inline constexpr int32_t kAsioSupportsInputMeter = 12;
inline constexpr int32_t kAsioSupportsOutputGain = 13;
inline constexpr int32_t kAsioSupportsOutputMeter = 14;
inline constexpr int32_t kAsioOverload = 15;

// Selectors of IASIO::future.
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioTransport = 4;
inline constexpr int32_t kAsioSetInputGain = 5;
inline constexpr int32_t kAsioGetInputMeter = 6;
inline constexpr int32_t kAsioSetOutputGain = 7;
inline constexpr int32_t kAsioGetOutputMeter = 8;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;
inline constexpr int32_t kAsioCanTransport = 12;
inline constexpr int32_t kAsioCanInputGain = 13;
inline constexpr int32_t kAsioCanInputMeter = 14;
inline constexpr int32_t kAsioCanOutputGain = 15;
inline constexpr int32_t kAsioCanOutputMeter = 16;
inline constexpr int32_t kAsioOptionalOne = 17;
inline constexpr int32_t kAsioSetIoFormat = 0x23111961;
inline constexpr int32_t kAsioGetIoFormat = 0x23111983;
inline constexpr int32_t kAsioCanDoIoFormat = 0x23112004;
inline constexpr int32_t kAsioCanReportOverload = 0x24042012;
inline constexpr int32_t kAsioGetInternalBufferSamples = 0x25042012;

struct ASIOClockSource {
    int32_t index;             // passed to setClockSource
    int32_t associatedChannel; // -1: none
    int32_t associatedGroup;   // -1: none
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    int32_t channel;  // in: channel index
    ASIOBool isInput; // in
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;   // in
    int32_t channelNum; // in
    void* buffers[2];   // out: the two halves
};

#pragma pack(pop)

// The layouts hosts built with the Windows compilers rely on, for 32-bit and
// 64-bit builds alike.
static_assert(sizeof(ASIOSamples) == 8 && offsetof(ASIOSamples, lo) == 4);
static_assert(sizeof(ASIOTimeStamp) == 8 && offsetof(ASIOTimeStamp, lo) == 4);
static_assert(sizeof(ASIOTimeCode) == 84);
static_assert(offsetof(ASIOTimeCode, timeCodeSamples) == 8);
static_assert(offsetof(ASIOTimeCode, flags) == 16);
static_assert(offsetof(ASIOTimeCode, future) == 20);
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, systemTime) == 8);
static_assert(offsetof(AsioTimeInfo, samplePosition) == 16);
static_assert(offsetof(AsioTimeInfo, sampleRate) == 24);
static_assert(offsetof(AsioTimeInfo, flags) == 32);
static_assert(offsetof(AsioTimeInfo, reserved) == 36);
static_assert(sizeof(ASIOTime) == 148);
static_assert(offsetof(ASIOTime, timeInfo) == 16);
static_assert(offsetof(ASIOTime, timeCode) == 64);
static_assert(offsetof(ASIOTime, timeCode) + offsetof(ASIOTimeCode, timeCodeSamples) == 72);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, name) == 20);
static_assert(offsetof(ASIOChannelInfo, type) == 16);
static_assert(offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOBufferInfo) == (sizeof(void*) == 4 ? 16 : 24));
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));
static_assert(sizeof(ASIOCallbacks) == (sizeof(void*) == 4 ? 16 : 32));
static_assert(offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 3 * sizeof(void*));
