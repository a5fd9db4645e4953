// Our declaration of the published ASIO driver interface. A host creates a
// driver through COM and asks it for this interface with the driver's class ID
// as the interface ID.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "asio/asio.h"

// The slot order is the contract with hosts: never reorder, insert or remove.
// The methods carry no calling-convention attribute on purpose: hosts built with
// the Windows compilers call them with the member-function default (thiscall on
// 32-bit Windows), while the three IUnknown methods above them are stdcall.
struct IASIO : public IUnknown {
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0; // at most 32 bytes with the terminator
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0; // at most 124 bytes with the terminator
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;
};

// Slot of each method in the vtable a host calls through, for hosts and tests
// that reach the driver through a raw vtable as a C host does.
enum IasioSlot : int {
    kSlotQueryInterface,
    kSlotAddRef,
    kSlotRelease,
    kSlotInit,
    kSlotGetDriverName,
    kSlotGetDriverVersion,
    kSlotGetErrorMessage,
    kSlotStart,
    kSlotStop,
    kSlotGetChannels,
    kSlotGetLatencies,
    kSlotGetBufferSize,
    kSlotCanSampleRate,
    kSlotGetSampleRate,
    kSlotSetSampleRate,
    kSlotGetClockSources,
    kSlotSetClockSource,
    kSlotGetSamplePosition,
    kSlotGetChannelInfo,
    kSlotCreateBuffers,
    kSlotDisposeBuffers,
    kSlotControlPanel,
    kSlotFuture,
    kSlotOutputReady,
    kIasioSlotCount,
};
static_assert(kIasioSlotCount == 24);

#if defined(_WIN32) && defined(__i386__)
#include <type_traits>
// 32-bit Windows: the calling conventions hosts built with the Windows compilers
// use, which differ between the IUnknown methods, the IASIO methods and the
// host callbacks. Elsewhere there is one convention and nothing to check.
static_assert(std::is_same_v<decltype(&IUnknown::Release), ULONG (__stdcall IUnknown::*)()>);
static_assert(std::is_same_v<decltype(&IASIO::init), ASIOBool (__thiscall IASIO::*)(void*)>);
static_assert(
    std::is_same_v<decltype(&IASIO::createBuffers),
                   ASIOError (__thiscall IASIO::*)(ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks*)>);
static_assert(std::is_same_v<decltype(&IASIO::outputReady), ASIOError (__thiscall IASIO::*)()>);
static_assert(std::is_same_v<decltype(ASIOCallbacks::bufferSwitch), void(__cdecl*)(int32_t, ASIOBool)>);
static_assert(std::is_same_v<decltype(ASIOCallbacks::asioMessage),
                             int32_t(__cdecl*)(int32_t, int32_t, void*, double*)>);
static_assert(std::is_same_v<decltype(ASIOCallbacks::bufferSwitchTimeInfo),
                             ASIOTime*(__cdecl*)(ASIOTime*, int32_t, ASIOBool)>);
#endif
