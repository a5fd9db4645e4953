// Named pipes: instances, connection order, overlapped connects, modes, peers
// that go away, cancellation and names.
#include "conformance.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

class PipeTest : public conformance::Test {
  protected:
    void SetUp() override {
        conformance::Test::SetUp();
        name_ = conformance::pipeName();
    }
    // Defaults are duplex, byte type, one instance, 1024-byte buffers and a 1000 ms default
    // timeout. A failure is recorded as non-fatal and the handle is returned anyway, so callers
    // can still assert on it.
    HANDLE server(DWORD openMode = PIPE_ACCESS_DUPLEX, DWORD pipeMode = PIPE_TYPE_BYTE, DWORD instances = 1) {
        HANDLE pipe =
            CreateNamedPipeA(name_.c_str(), openMode, pipeMode, instances, 1024, 1024, 1000, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        return pipe;
    }
    // The client is blocking and unshared, and opens only an existing pipe. On failure it returns
    // INVALID_HANDLE_VALUE and leaves the error for the caller to read.
    HANDLE client(DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileA(name_.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // A blocking write that returns the count WriteFile reports.
    static DWORD write(HANDLE pipe, const std::string& text) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            << GetLastError();
        return written;
    }
    std::string name_;
};

TEST_F(PipeTest, OpeningAMissingPipeFailsWithFileNotFound) {
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // With no pipe of this name at all, waiting fails at once with ERROR_FILE_NOT_FOUND instead of
    // timing out.
    EXPECT_FALSE(WaitNamedPipeA(name_.c_str(), 50));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeTest, ClientBeforeConnectIsReportedAsPipeConnectedAndWorks) {
    HANDLE pipe = server();
    HANDLE end = client();
    ASSERT_NE(end, INVALID_HANDLE_VALUE) << GetLastError();
    // A client that opened between CreateNamedPipe and ConnectNamedPipe makes the connect return
    // FALSE with ERROR_PIPE_CONNECTED. The pipe is nonetheless connected and usable.
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(write(end, "hello"), 5u);
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "hello");
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, FirstInstanceIsRefusedWhenTheNameIsTaken) {
    HANDLE first = server(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 2);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Another instance that claims to be the first: refused, though instances
    // are free. Wine 8 ignores the flag and makes a second instance.
    HANDLE second = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE, 2, 1024, 1024, 1000, nullptr);
    // The error is read at once, before the skip branch's CloseHandle calls can change it.
    const DWORD error = GetLastError();
    if (conformance::runningUnderWine() && second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
        CloseHandle(first);
        GTEST_SKIP() << "Wine does not refuse a second first instance";
    }
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(first);
    // Once the name is free again the first instance is ours.
    HANDLE again = server(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(PipeTest, ClientAskingForIdentificationOnlyConnects) {
    HANDLE pipe = server();
    HANDLE end = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    ASSERT_NE(end, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(write(end, "8"), 1u);
    char buffer[4];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "8");
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, NameWithoutAFreeInstanceIsBusy) {
    HANDLE pipe = server();
    HANDLE first = client();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The single instance is already taken by `first`.
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // The name exists but has no free instance, so the wait runs out with ERROR_SEM_TIMEOUT,
    // unlike the missing-name case.
    EXPECT_FALSE(WaitNamedPipeA(name_.c_str(), 100));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    CloseHandle(first);
    CloseHandle(pipe);
}

TEST_F(PipeTest, EveryInstanceTakesOneClientUpToTheLimit) {
    HANDLE pipes[2] = {server(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 2),
                       server(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 2)};
    // A third instance goes past the limit of 2 that the first two set, so it is refused with
    // ERROR_PIPE_BUSY.
    EXPECT_EQ(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 2, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // Each client takes one of the two free instances.
    HANDLE clients[2] = {client(), client()};
    ASSERT_NE(clients[0], INVALID_HANDLE_VALUE);
    ASSERT_NE(clients[1], INVALID_HANDLE_VALUE);
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    write(clients[0], "a");
    write(clients[1], "b");
    std::string seen;
    // Which instance got which client is not fixed, so the bytes are sorted before they are
    // compared.
    for (HANDLE pipe : pipes) {
        char c;
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(pipe, &c, 1, &read, nullptr));
        seen.push_back(c);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "ab");
    for (HANDLE h : clients)
        CloseHandle(h);
    for (HANDLE h : pipes)
        CloseHandle(h);
}

TEST_F(PipeTest, OverlappedConnectPendsAndSignalsItsEventOnConnection) {
    HANDLE pipe = server(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
    // The event is created signalled, so the check after the connect shows that starting the
    // operation reset it.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    EXPECT_FALSE(ConnectNamedPipe(pipe, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The event is reset when the operation starts.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    DWORD transferred;
    EXPECT_FALSE(GetOverlappedResult(pipe, &overlapped, &transferred, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // A second connect while listening pends too; both complete together.
    OVERLAPPED again{};
    again.hEvent = event;
    EXPECT_FALSE(ConnectNamedPipe(pipe, &again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    HANDLE end = client();
    ASSERT_NE(end, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(pipe, &overlapped, &transferred, TRUE));
    EXPECT_TRUE(GetOverlappedResult(pipe, &again, &transferred, TRUE));
    // On a connected instance a further connect reports ERROR_PIPE_CONNECTED.
    EXPECT_FALSE(ConnectNamedPipe(pipe, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    CloseHandle(end);
    // After the client closes, and without DisconnectNamedPipe, a connect reports ERROR_NO_DATA.
    EXPECT_FALSE(ConnectNamedPipe(pipe, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(pipe);
    CloseHandle(event);
}

TEST_F(PipeTest, BlockingConnectReturnsWhenAClientArrives) {
    HANDLE pipe = server();
    HANDLE served = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The client sleeps 50 ms so that the server is normally already waiting in ConnectNamedPipe
    // when it arrives.
    conformance::Thread connector([&] {
        Sleep(50);
        HANDLE end = client();
        EXPECT_NE(end, INVALID_HANDLE_VALUE);
        write(end, "x");
        // Closing only once served keeps a slow server from finding the client gone.
        WaitForSingleObject(served, INFINITE);
        CloseHandle(end);
    });
    // The client normally arrives while the server waits; on a busy machine it
    // may come first, which Windows reports as already connected.
    EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) << GetLastError();
    char c;
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(pipe, &c, 1, &read, nullptr));
    EXPECT_EQ(read, 1u);
    SetEvent(served);
    connector.join();
    // The client has closed by now, so a read on the server end finds a broken pipe.
    EXPECT_FALSE(ReadFile(pipe, &c, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(pipe);
    CloseHandle(served);
}

TEST_F(PipeTest, MessageModeKeepsBoundariesAndReportsMoreData) {
    HANDLE pipe = server(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE);
    HANDLE end = client();
    ASSERT_NE(end, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    // The client end starts in byte read mode, so it is switched to message mode to read whole
    // messages.
    ASSERT_TRUE(SetNamedPipeHandleState(end, &mode, nullptr, nullptr));
    write(pipe, "0123456789");
    write(pipe, "ab");
    char buffer[64];
    DWORD read = 0;
    // A 4-byte buffer takes the first 4 bytes of the 10-byte message, and the call reports
    // ERROR_MORE_DATA. The next read returns only the rest of that message, "456789", without
    // running into "ab".
    EXPECT_FALSE(ReadFile(end, buffer, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(std::string(buffer, read), "0123");
    ASSERT_TRUE(ReadFile(end, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "456789");
    ASSERT_TRUE(ReadFile(end, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "ab");
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, ByteModeJoinsWrites) {
    HANDLE pipe = server();
    HANDLE end = client();
    write(end, "abc");
    write(end, "def");
    char buffer[64];
    DWORD read = 0;
    // In byte mode the two 3-byte writes come back as one 6-byte read with no boundary between
    // them.
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "abcdef");
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, ServerSeesDataThenBrokenPipeAfterTheClientCloses) {
    HANDLE pipe = server();
    HANDLE end = client();
    write(end, "last");
    // The client closes right after writing. Its data stays queued for the server to read.
    CloseHandle(end);
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "last");
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    DWORD written;
    // Writing to an instance whose client is gone fails with ERROR_NO_DATA, not ERROR_BROKEN_PIPE.
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    // Until it is disconnected, the instance cannot connect again.
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(pipe);
}

// A client that wrote and closed before the server came to connect: the
// connect says so, and what it wrote is still there to read.
TEST_F(PipeTest, ConnectAfterTheClientWroteAndClosedLeavesItsMessage) {
    HANDLE pipe = server();
    HANDLE end = client();
    write(end, "gone");
    CloseHandle(end);
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "gone");
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // This disconnect returns the instance to a state in which it can take a new client.
    EXPECT_TRUE(DisconnectNamedPipe(pipe));
    CloseHandle(pipe);
}

TEST_F(PipeTest, ClientSeesDataThenBrokenPipeAfterTheServerCloses) {
    HANDLE pipe = server(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE);
    HANDLE end = client();
    write(pipe, "zz");
    CloseHandle(pipe);
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(end, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "zz");
    EXPECT_FALSE(ReadFile(end, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    DWORD written;
    EXPECT_FALSE(WriteFile(end, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(end);
}

TEST_F(PipeTest, DisconnectCutsTheClientOffAndTheInstanceWaitsForConnect) {
    HANDLE pipe = server();
    HANDLE end = client();
    // The client already opened, so the connect may report ERROR_PIPE_CONNECTED instead of TRUE.
    ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    ASSERT_TRUE(DisconnectNamedPipe(pipe));
    char buffer[4];
    DWORD count;
    EXPECT_FALSE(ReadFile(end, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_FALSE(WriteFile(end, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    // After the disconnect, the server end is not connected either.
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    CloseHandle(end);
    // Disconnected, the instance takes no client until it connects again.
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    HANDLE served = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A new client arrives after 50 ms and stays open until the server has reconnected.
    conformance::Thread later([&] {
        Sleep(50);
        HANDLE next = client();
        EXPECT_NE(next, INVALID_HANDLE_VALUE) << GetLastError();
        WaitForSingleObject(served, INFINITE);
        CloseHandle(next);
    });
    // After a disconnect, ConnectNamedPipe makes the instance available again, and the new client
    // gets it.
    EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) << GetLastError();
    SetEvent(served);
    later.join();
    CloseHandle(pipe);
    CloseHandle(served);
}

TEST_F(PipeTest, ListeningServerHasNothingToRead) {
    HANDLE pipe = server();
    char buffer[4];
    DWORD count;
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &count, nullptr));
    // An instance that has never had a client reports ERROR_PIPE_LISTENING rather than blocking.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    CloseHandle(pipe);
}

TEST_F(PipeTest, WaitNamedPipeSucceedsForAListeningInstance) {
    HANDLE pipe = server();
    // A listening instance lets the wait succeed without using its timeout.
    EXPECT_TRUE(WaitNamedPipeA(name_.c_str(), 1000)) << GetLastError();
    HANDLE end = client();
    EXPECT_NE(end, INVALID_HANDLE_VALUE);
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, CancelIoExEndsAPendingOverlappedConnect) {
    HANDLE pipe = server(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    EXPECT_FALSE(ConnectNamedPipe(pipe, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Only the operation identified by this OVERLAPPED is cancelled.
    EXPECT_TRUE(CancelIoEx(pipe, &overlapped));
    DWORD transferred;
    // Passing TRUE waits until the cancellation has completed before reading the operation's
    // error.
    EXPECT_FALSE(GetOverlappedResult(pipe, &overlapped, &transferred, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(pipe);
    CloseHandle(event);
}

TEST_F(PipeTest, CancelIoExFromAnotherThreadEndsABlockingConnect) {
    HANDLE pipe = server();
    HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Cancelled again until the connect has returned, in case the first
    // cancellation came before the connect had started.
    conformance::Thread canceller([&] {
        do {
            Sleep(50);
            // A null OVERLAPPED cancels every I/O on the handle, including the connect blocked on
            // the main thread.
            CancelIoEx(pipe, nullptr);
        } while (WaitForSingleObject(returned, 200) == WAIT_TIMEOUT);
    });
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    SetEvent(returned);
    canceller.join();
    CloseHandle(pipe);
    CloseHandle(returned);
}

TEST_F(PipeTest, AccessFollowsTheDirectionOfThePipe) {
    // Data on an inbound pipe flows only from client to server, so the client may open it
    // write-only and a read-write open is refused.
    HANDLE pipe = server(PIPE_ACCESS_INBOUND);
    EXPECT_EQ(client(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE end = client(GENERIC_WRITE);
    ASSERT_NE(end, INVALID_HANDLE_VALUE);
    DWORD count;
    char c;
    // The server end of an inbound pipe cannot write, and the client end cannot read.
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(end, &c, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, NamesIgnoreCase) {
    HANDLE pipe = server();
    std::string upper = name_;
    // Converting to unsigned char before toupper keeps negative char values out of its domain.
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    HANDLE end =
        CreateFileA(upper.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(end, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(end);
    CloseHandle(pipe);
}

TEST_F(PipeTest, WideNamesReachTheSamePipe) {
    HANDLE pipe = server();
    // Each char becomes one wchar_t of the same value, giving the same name in wide form.
    std::wstring wide(name_.begin(), name_.end());
    HANDLE end =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(end, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(end);
    CloseHandle(pipe);
}

// An empty name means a fresh valid pipe name, so only the modes can cause the error.
struct BadPipeCase {
    const char* description;
    std::string name;
    DWORD openMode;
    DWORD pipeMode;
    DWORD error;
};

class BadPipeTest : public conformance::Test, public ::testing::WithParamInterface<BadPipeCase> {};

TEST_P(BadPipeTest, CreateNamedPipeRefusesIt) {
    const BadPipeCase& c = GetParam();
    std::string name = c.name.empty() ? conformance::pipeName() : c.name;
    EXPECT_EQ(CreateNamedPipeA(name.c_str(), c.openMode, c.pipeMode, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
}

// "NameTooLong" puts 300 'x' after the pipe prefix. "NoAccess" passes an open mode with no
// direction. "MessageReadOnBytePipe" asks for message reads on a byte-type pipe.
INSTANTIATE_TEST_SUITE_P(Cases, BadPipeTest,
                         ::testing::Values(BadPipeCase{"NotAPipeName", "mirelto-not-a-pipe",
                                                       PIPE_ACCESS_DUPLEX, 0, ERROR_INVALID_NAME},
                                           BadPipeCase{"NameTooLong", "\\\\.\\pipe\\" + std::string(300, 'x'),
                                                       PIPE_ACCESS_DUPLEX, 0, ERROR_FILENAME_EXCED_RANGE},
                                           BadPipeCase{"NoAccess", "", 0, 0, ERROR_INVALID_PARAMETER},
                                           BadPipeCase{"MessageReadOnBytePipe", "", PIPE_ACCESS_DUPLEX,
                                                       PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE,
                                                       ERROR_INVALID_PARAMETER}),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(PipeTest, MessageReadModeNeedsAMessagePipe) {
    HANDLE pipe = server();
    HANDLE end = client();
    DWORD mode = PIPE_READMODE_MESSAGE;
    // A byte-type pipe refuses message read mode when the mode is set on a handle, just as
    // CreateNamedPipeA refuses it at creation.
    EXPECT_FALSE(SetNamedPipeHandleState(end, &mode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(end);
    CloseHandle(pipe);
}

} // namespace
