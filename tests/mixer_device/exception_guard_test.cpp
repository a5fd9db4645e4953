// The firmware operations report an exception on one standard-error line and
// return false instead of letting it reach the GUI. An allocation failure is
// the exception they can really meet; this executable replaces the global
// allocator so that a test can make the next allocation fail.
#include "mireltoiocontrol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<bool> failNextAllocation{false};

void* allocate(std::size_t size) {
    if (failNextAllocation.exchange(false)) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

TEST(FirmwareExceptionGuard, AllocationFailureIsReportedAndReturnsFalse) {
    MireltoIoControl control;
    uint8_t version[10] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::string expected =
        std::string("Failed to get firmware version: ") + std::bad_alloc().what() + "\n";

    testing::internal::CaptureStderr();
    failNextAllocation = true;
    const bool result = control.getFirmwareVersion(version, sizeof(version));
    failNextAllocation = false;
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(result);
    EXPECT_EQ(written, expected);
    for (uint8_t byte : version) {
        EXPECT_EQ(byte, 0xAA);
    }
}

} // namespace
