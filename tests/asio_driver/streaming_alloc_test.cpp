// The streaming path allocates nothing: every heap allocation of this process
// is counted while the driver's streaming thread hands buffers to the host.
#include "bus_interface.h"
#include "driverfixture.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRELTO_SANITIZED_HEAP 1 // the sanitizers own the heap functions
#else
#define MIRELTO_SANITIZED_HEAP 0
#endif

namespace {

// These are shared between the streaming thread's callbacks and the test thread. streamingThread
// holds the thread that last ran a switch callback. Until the first switch it is 0, which matches
// no thread, so nothing is counted.
std::atomic<pid_t> streamingThread{0};
std::atomic<bool> counting{false};
std::atomic<long> streamingAllocations{0};
std::atomic<int> switches{0};
std::atomic<bool> allocateInCallback{false};

// Marked maybe_unused because under the sanitizers no heap wrapper calls it.
[[maybe_unused]] void noteAllocation() {
    if (counting.load(std::memory_order_relaxed) &&
        gettid() == streamingThread.load(std::memory_order_relaxed)) {
        streamingAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// The thread id is stored on every switch. exchange(false) makes a requested allocation happen
// once only. The volatile pointer keeps the compiler from removing the malloc and free pair.
void onSwitch() {
    streamingThread.store(gettid(), std::memory_order_relaxed);
    if (allocateInCallback.exchange(false)) {
        // What a careless host would do; the count must see it.
        void* volatile block = std::malloc(64);
        std::free(block);
    }
    switches.fetch_add(1);
}

void bufferSwitch(int32_t, ASIOBool) {
    onSwitch();
}

ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) {
    onSwitch();
    return nullptr;
}

void sampleRateDidChange(ASIOSampleRate) {}

// Answers yes only to kAsioSupportsTimeInfo. In the loop's pass without time info, no asioMessage
// is given at all.
int32_t asioMessage(int32_t selector, int32_t, void*, double*) {
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

// Polls every 1 ms and gives up after just over 10000 polls, so at least 10 s.
bool waitForSwitches(int count) {
    for (int waited = 0; switches.load() < count; ++waited) {
        if (waited > 10000) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

} // namespace

#if !MIRELTO_SANITIZED_HEAP
extern "C" {
// These are glibc's internal allocators. Defining malloc and its relatives in the executable
// overrides them for the whole process, the driver module included. Each wrapper counts the call,
// then forwards it. free is not wrapped, since only allocations are counted.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
    noteAllocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

class StreamingAllocationTest : public DriverFixture {};

// Both passes count from setClockSource until 1000 switches since start, which is about 996
// streaming periods. streamingAllocations is not reset between passes, so the second check covers
// both.
TEST_F(StreamingAllocationTest, StreamingAllocatesNothing) {
    // A runtime check rather than a preprocessor one, so the test still exists and shows as
    // skipped.
    if (MIRELTO_SANITIZED_HEAP) {
        GTEST_SKIP() << "the sanitizers replace the heap functions this test counts";
    }
    ASSERT_NE(createDriver(), nullptr);
    control().set("buffer-size", "32");
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    for (bool timeInfo : {true, false}) {
        ASIOCallbacks callbacks{&bufferSwitch, &sampleRateDidChange, timeInfo ? &asioMessage : nullptr,
                                &bufferSwitchTimeInfo};
        ASIOBufferInfo buffers[] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        ASSERT_EQ(driver->createBuffers(buffers, 2, 32, &callbacks), ASE_OK);
        ASSERT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
        switches = 0;
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(waitForSwitches(4));
        // Settings changed mid-stream reach the streaming thread without allocating either.
        counting = true;
        ASSERT_EQ(driver->setClockSource(0), ASE_OK);
        ASSERT_TRUE(waitForSwitches(1000));
        counting = false;
        EXPECT_EQ(driver->stop(), ASE_OK);
        EXPECT_EQ(streamingAllocations.load(), 0) << (timeInfo ? "with" : "without") << " time info";
    }
}

// The count is real: one allocation by the host's callback on the same thread
// is seen.
TEST_F(StreamingAllocationTest, AnAllocationOnTheStreamingThreadIsCounted) {
    if (MIRELTO_SANITIZED_HEAP) {
        GTEST_SKIP() << "the sanitizers replace the heap functions this test counts";
    }
    ASSERT_NE(createDriver(), nullptr);
    control().set("buffer-size", "32");
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASIOCallbacks callbacks{&bufferSwitch, &sampleRateDidChange, &asioMessage, &bufferSwitchTimeInfo};
    ASIOBufferInfo buffers[] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(driver->createBuffers(buffers, 2, 32, &callbacks), ASE_OK);
    switches = 0;
    // Counting starts only after 4 switches, so streamingThread already names the streaming
    // thread. The one requested allocation falls into the next switch.
    streamingAllocations = 0;
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(4));
    counting = true;
    allocateInCallback = true;
    ASSERT_TRUE(waitForSwitches(50));
    counting = false;
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_GE(streamingAllocations.load(), 1);
}

} // namespace
