// Shared by the conformance tests, which use only the Win32 API so that the same
// sources run against the stand-in on Linux and against Wine.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace conformance {

// Gives the test a world of its own: on Linux a fresh runtime directory and
// registry file; under Windows nothing (names are made unique instead).
void isolateTest();
void releaseTest();

// Unique per test and process, since Wine shares one pipe and registry namespace.
std::string uniqueName(const char* prefix);
std::string pipeName();

// True under Wine, whose configuration manager lacks some functions.
bool runningUnderWine();

// This test program run again as a second process, for one test (a gtest
// filter) with one more environment variable; it shares the parent's world.
class ChildProcess {
  public:
    ChildProcess(const std::string& test, const std::string& variable, const std::string& value);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool started() const;
    // The exit code, or -1 when it has not ended in time.
    int wait(DWORD milliseconds);

  private:
    intptr_t process_ = -1;
};

// The value of an environment variable set for a child process; empty when unset.
std::string childSetting(const char* variable);

class Test : public ::testing::Test {
  protected:
    void SetUp() override { isolateTest(); }
    void TearDown() override { releaseTest(); }
};

// Runs a function on a thread of the API under test and joins it at scope end.
class Thread {
  public:
    template <class F>
    explicit Thread(F function)
        : function_(new F(std::move(function))), invoke_(&call<F>), destroy_(&drop<F>) {
        handle_ = CreateThread(nullptr, 0, &Thread::entry, this, 0, nullptr);
    }
    ~Thread() {
        join();
        destroy_(function_);
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void join() {
        if (handle_) {
            WaitForSingleObject(handle_, INFINITE);
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    template <class F> static void call(void* f) { (*static_cast<F*>(f))(); }
    template <class F> static void drop(void* f) { delete static_cast<F*>(f); }
    static DWORD WINAPI entry(LPVOID self) {
        auto* thread = static_cast<Thread*>(self);
        thread->invoke_(thread->function_);
        return 0;
    }
    void* function_;
    void (*invoke_)(void*);
    void (*destroy_)(void*);
    HANDLE handle_ = nullptr;
};

} // namespace conformance
