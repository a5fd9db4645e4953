// Pipe buffers: a write completes once what the reader has not read, up to the
// write's end, fits the reader's buffer (the size given at creation for that
// direction); until then a synchronous write waits and an overlapped one pends.
#include "conformance.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Which end of the pipe issues the writes in a case.
enum class Writer { Server, Client };

class PipeBufferTest : public conformance::Test {
  protected:
    void SetUp() override {
        conformance::Test::SetUp();
        // Each test gets a fresh pipe name, so no pipe instance outlives its test into another.
        name_ = conformance::pipeName();
    }
    void TearDown() override {
        // Only handles registered through keep are closed here. The pipe ends are closed by the
        // tests or by subclasses.
        for (HANDLE h : handles_)
            CloseHandle(h);
        conformance::Test::TearDown();
    }
    // Registers a handle for closing in TearDown and returns it, so creation and registration fit
    // in one expression.
    HANDLE keep(HANDLE h) {
        handles_.push_back(h);
        return h;
    }
    // Both ends overlapped unless the server is made blocking or non-blocking.
    void open(DWORD outSize, DWORD inSize, DWORD pipeMode = PIPE_TYPE_BYTE, bool overlapped = true) {
        // Only one instance is allowed. outSize buffers data going from server to client, and
        // inSize buffers data going from client to server. The client opens right after creation,
        // so the pipe is connected without ConnectNamedPipe.
        server_ =
            CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                             pipeMode, 1, outSize, inSize, 1000, nullptr);
        ASSERT_NE(server_, INVALID_HANDLE_VALUE) << GetLastError();
        client_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(client_, INVALID_HANDLE_VALUE) << GetLastError();
        // The client handle starts in byte read mode. It is switched to message mode only when the
        // server asked for message reads.
        if (pipeMode & PIPE_READMODE_MESSAGE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            ASSERT_TRUE(SetNamedPipeHandleState(client_, &mode, nullptr, nullptr));
        }
    }
    void closeServer() {
        // The field is nulled after closing so that callers can test whether this end is already
        // closed.
        CloseHandle(server_);
        server_ = nullptr;
    }
    void closeClient() {
        CloseHandle(client_);
        client_ = nullptr;
    }
    // An overlapped operation with an event of its own.
    struct Operation {
        OVERLAPPED overlapped{};
        BOOL started = FALSE;
        DWORD startError = 0;
        DWORD startCount = 0;
    };
    Operation* writeOverlapped(HANDLE pipe, DWORD size) {
        operations_.emplace_back(new Operation);
        Operation* op = operations_.back().get();
        op->overlapped.hEvent = keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        // Every written byte is 'w', which is why a later read expects "ww".
        data_.assign(size, 'w');
        op->started = WriteFile(pipe, data_.data(), size, &op->startCount, &op->overlapped);
        // A write that must wait for room leaves ERROR_IO_PENDING.
        op->startError = op->started ? ERROR_SUCCESS : GetLastError();
        return op;
    }
    // Reads up to `size` bytes (all that is there, at most) and returns them.
    std::string read(HANDLE pipe, DWORD size) {
        // The buffer is sized to the request and later trimmed to the count actually read.
        std::string buffer(size, '\0');
        OVERLAPPED overlapped{};
        overlapped.hEvent = keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        DWORD count = 0;
        BOOL ok = ReadFile(pipe, buffer.data(), size, &count, &overlapped);
        // A message read in parts reports its count through the OVERLAPPED.
        if (!ok && (GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA))
            ok = GetOverlappedResult(pipe, &overlapped, &count, TRUE);
        // ERROR_MORE_DATA is accepted, because a read that takes only part of a message still
        // returns the bytes it got.
        EXPECT_TRUE(ok || GetLastError() == ERROR_MORE_DATA) << GetLastError();
        buffer.resize(count);
        return buffer;
    }
    // This check never blocks. It is true only while the OVERLAPPED still reports
    // ERROR_IO_INCOMPLETE.
    static bool stillPending(HANDLE pipe, Operation* op) {
        DWORD count = 0;
        return !GetOverlappedResult(pipe, &op->overlapped, &count, FALSE) &&
               GetLastError() == ERROR_IO_INCOMPLETE;
    }
    // Waits for the end of an operation: its error, and the bytes it moved.
    static DWORD finish(HANDLE pipe, Operation* op, DWORD* count) {
        EXPECT_EQ(WaitForSingleObject(op->overlapped.hEvent, 10000), WAIT_OBJECT_0);
        *count = 12345;
        // This waits for the operation to end, then returns ERROR_SUCCESS or that operation's own
        // error.
        return GetOverlappedResult(pipe, &op->overlapped, count, TRUE) ? ERROR_SUCCESS : GetLastError();
    }

    std::string name_;
    HANDLE server_ = nullptr;
    HANDLE client_ = nullptr;
    std::vector<HANDLE> handles_;
    // The unique_ptr elements keep each Operation at a fixed address for as long as the fixture
    // lives.
    std::vector<std::unique_ptr<Operation>> operations_;
    std::string data_;
};

// writes lists byte counts issued in order. pendsAtOnce[i] says whether write i pends at once, and
// it must be as long as writes.
struct CompletionCase {
    const char* description;
    DWORD outSize;
    DWORD inSize;
    DWORD pipeMode;
    Writer writer;
    std::vector<DWORD> writes;
    std::vector<bool> pendsAtOnce;
    DWORD readToComplete; // bytes the reader takes before the last pending write completes
};

class PipeCompletionTest : public PipeBufferTest, public ::testing::WithParamInterface<CompletionCase> {
  protected:
    void SetUp() override { PipeBufferTest::SetUp(); }
    // Both pipe ends are closed before the base TearDown closes the events.
    void TearDown() override {
        closeClient();
        closeServer();
        PipeBufferTest::TearDown();
    }
};

TEST_P(PipeCompletionTest, WriteCompletesOnceTheUnreadDataFitsTheReadersBuffer) {
    const CompletionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.outSize, c.inSize, c.pipeMode));
    // The server writes against outSize and the client writes against inSize. That is why the
    // "ServerWritesAgainstTheOutBuffer" case pends while "ClientWritesAgainstTheInBuffer" does
    // not.
    HANDLE writer = c.writer == Writer::Server ? server_ : client_;
    HANDLE reader = c.writer == Writer::Server ? client_ : server_;
    std::vector<Operation*> writes;
    for (size_t i = 0; i < c.writes.size(); ++i) {
        Operation* op = writeOverlapped(writer, c.writes[i]);
        writes.push_back(op);
        if (c.pendsAtOnce[i]) {
            EXPECT_FALSE(op->started) << "write " << i;
            EXPECT_EQ(op->startError, static_cast<DWORD>(ERROR_IO_PENDING)) << "write " << i;
        } else {
            EXPECT_TRUE(op->started) << "write " << i << ": " << op->startError;
            EXPECT_EQ(op->startCount, c.writes[i]) << "write " << i;
        }
    }
    // The reader takes all but one of the needed bytes, checks that the pending writes are still
    // pending, then reads one more. In "SecondWriteOverflows" the writes are 6 and 6 against 10
    // bytes, leaving 12 unread. After one byte is read, 11 are unread and the second write still
    // waits. After the second byte, 10 fit and the write completes.
    if (c.readToComplete > 1) {
        EXPECT_EQ(read(reader, c.readToComplete - 1).size(), c.readToComplete - 1);
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        if (c.pendsAtOnce[i]) {
            EXPECT_TRUE(stillPending(writer, writes[i])) << "write " << i << " completed too early";
        }
    }
    if (c.readToComplete > 0) {
        EXPECT_EQ(read(reader, 1).size(), 1u);
    }
    // Every write, pending or not, must finally report success with its full byte count.
    for (size_t i = 0; i < writes.size(); ++i) {
        DWORD count = 0;
        EXPECT_EQ(finish(writer, writes[i], &count), static_cast<DWORD>(ERROR_SUCCESS)) << "write " << i;
        EXPECT_EQ(count, c.writes[i]) << "write " << i;
    }
}

// The message pipe type combined with message read mode on the server end.
const DWORD kMessage = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeCompletionTest,
    ::testing::Values(
        CompletionCase{"WholeWriteFits", 10, 10, PIPE_TYPE_BYTE, Writer::Server, {10}, {false}, 0},
        CompletionCase{
            "SecondWriteOverflows", 10, 10, PIPE_TYPE_BYTE, Writer::Server, {6, 6}, {false, true}, 2},
        CompletionCase{"WritePartlyFits", 10, 10, PIPE_TYPE_BYTE, Writer::Server, {15}, {true}, 5},
        CompletionCase{
            "ZeroBufferWaitsForTheWholeRead", 0, 0, PIPE_TYPE_BYTE, Writer::Server, {3}, {true}, 3},
        CompletionCase{"EmptyWriteNeverWaits", 0, 0, PIPE_TYPE_BYTE, Writer::Server, {0}, {false}, 0},
        CompletionCase{"MessageReadInPartsCounts", 10, 10, kMessage, Writer::Server, {12}, {true}, 2},
        CompletionCase{
            "ServerWritesAgainstTheOutBuffer", 10, 1000, PIPE_TYPE_BYTE, Writer::Server, {11}, {true}, 1},
        CompletionCase{
            "ClientWritesAgainstTheInBuffer", 10, 1000, PIPE_TYPE_BYTE, Writer::Client, {11}, {false}, 0},
        CompletionCase{
            "SmallInBufferHoldsTheClient", 1000, 10, PIPE_TYPE_BYTE, Writer::Client, {11}, {true}, 1}),
    [](const auto& info) { return std::string(info.param.description); });

TEST_F(PipeBufferTest, BlockingWriteWaitsUntilTheReaderMakesRoom) {
    // The server is made blocking, so WriteFile on it returns only once the write is done.
    ASSERT_NO_FATAL_FAILURE(open(10, 10, PIPE_TYPE_BYTE, false));
    HANDLE done = keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BOOL written = FALSE;
    DWORD count = 0;
    conformance::Thread writer([&] {
        std::string data(20, 'b');
        // 20 bytes against a 10-byte buffer block this thread until the reader has taken 10 of
        // them.
        written = WriteFile(server_, data.data(), 20, &count, nullptr);
        SetEvent(done);
    });
    // A 50 ms wait must time out, showing that the writer is still blocked.
    EXPECT_EQ(WaitForSingleObject(done, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(read(client_, 10).size(), 10u);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(count, 20u);
    // The remaining 10 bytes are what is left after the first read.
    EXPECT_EQ(read(client_, 100).size(), 10u);
    closeClient();
    closeServer();
}

TEST_F(PipeBufferTest, CancelIoExEndsAPendingWriteAndTakesItsDataBack) {
    // The buffers are 4 bytes. A 2-byte write fits, but a following 6-byte write leaves 8 unread,
    // so it pends.
    ASSERT_NO_FATAL_FAILURE(open(4, 4));
    Operation* fits = writeOverlapped(server_, 2);
    EXPECT_TRUE(fits->started);
    Operation* pending = writeOverlapped(server_, 6);
    ASSERT_EQ(pending->startError, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIoEx(server_, &pending->overlapped));
    DWORD count = 0;
    // The cancelled write reports zero bytes, and none of its data reaches the reader. The reader
    // sees only the earlier "ww".
    EXPECT_EQ(finish(server_, pending, &count), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read(client_, 100), "ww");
    // Cancelling a second time finds no operation left for that OVERLAPPED.
    EXPECT_FALSE(CancelIoEx(server_, &pending->overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    closeClient();
    closeServer();
}

TEST_F(PipeBufferTest, CancelIoExFromAnotherThreadEndsABlockingWrite) {
    // The server is blocking, so the 8-byte write below waits inside WriteFile against the 4-byte
    // buffer.
    ASSERT_NO_FATAL_FAILURE(open(4, 4, PIPE_TYPE_BYTE, false));
    HANDLE returned = keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Cancelled again until the write has returned, in case the first
    // cancellation came before the write had started.
    conformance::Thread canceller([&] {
        do {
            Sleep(20);
            CancelIoEx(server_, nullptr);
        } while (WaitForSingleObject(returned, 100) == WAIT_TIMEOUT);
    });
    std::string data(8, 'c');
    DWORD count = 0;
    EXPECT_FALSE(WriteFile(server_, data.data(), 8, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // This ends the canceller's loop, which runs until it sees this event.
    SetEvent(returned);
    canceller.join();
    closeClient();
    closeServer();
}

enum class Ending { ReaderCloses, ServerDisconnects, WriterCloses };

struct EndingCase {
    const char* description;
    Writer writer;
    Ending ending;
    DWORD error;
};

class PipeWriterEndingTest : public PipeBufferTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(PipeWriterEndingTest, WaitingWriteFailsWithTheWindowsError) {
    const EndingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(4, 4));
    HANDLE writer = c.writer == Writer::Server ? server_ : client_;
    // 8 bytes against 4-byte buffers pend at once, so there is a waiting write for each ending to
    // cut off.
    Operation* op = writeOverlapped(writer, 8);
    ASSERT_EQ(op->startError, static_cast<DWORD>(ERROR_IO_PENDING));
    switch (c.ending) {
    case Ending::ReaderCloses:
        // The end that is not writing closes.
        c.writer == Writer::Server ? closeClient() : closeServer();
        break;
    case Ending::ServerDisconnects:
        // Disconnecting from the server side cuts the client off, so its waiting write fails with
        // ERROR_PIPE_NOT_CONNECTED rather than ERROR_BROKEN_PIPE.
        ASSERT_TRUE(DisconnectNamedPipe(server_));
        break;
    case Ending::WriterCloses:
        c.writer == Writer::Server ? closeServer() : closeClient();
        break;
    }
    DWORD count = 0;
    EXPECT_EQ(finish(writer, op, &count), c.error);
    EXPECT_EQ(count, 0u);
    if (c.ending == Ending::WriterCloses) {
        // The reader finds the end of the pipe, not the data of the failed write.
        HANDLE reader = c.writer == Writer::Server ? client_ : server_;
        char buffer[16];
        OVERLAPPED overlapped{};
        overlapped.hEvent = keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        DWORD got = 0;
        BOOL ok = ReadFile(reader, buffer, sizeof buffer, &got, &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(reader, &overlapped, &got, TRUE);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(got, 0u);
    }
    // Only ends that the switch above left open are closed here.
    if (client_)
        closeClient();
    if (server_)
        closeServer();
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeWriterEndingTest,
                         ::testing::Values(EndingCase{"ServerWritesClientCloses", Writer::Server,
                                                      Ending::ReaderCloses, ERROR_BROKEN_PIPE},
                                           EndingCase{"ClientWritesServerCloses", Writer::Client,
                                                      Ending::ReaderCloses, ERROR_BROKEN_PIPE},
                                           EndingCase{"ClientWritesServerDisconnects", Writer::Client,
                                                      Ending::ServerDisconnects, ERROR_PIPE_NOT_CONNECTED},
                                           EndingCase{"ClientClosesItsOwnEnd", Writer::Client,
                                                      Ending::WriterCloses, ERROR_BROKEN_PIPE}),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(PipeBufferTest, NonBlockingWriteThatDoesNotFitWritesNothing) {
    // The PIPE_NOWAIT server is not overlapped, so its writes never pend.
    server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 10, 10,
                               1000, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    client_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
    std::string data(8, 'n');
    DWORD count = 0;
    // 8 bytes fit in the 10-byte buffer and are all taken.
    EXPECT_TRUE(WriteFile(server_, data.data(), 8, &count, nullptr));
    EXPECT_EQ(count, 8u);
    // A second 8 bytes would make 16 unread, more than 10. The write still succeeds but takes 0
    // bytes, and the reader finds only the first 8.
    EXPECT_TRUE(WriteFile(server_, data.data(), 8, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read(client_, 100).size(), 8u);
    closeClient();
    closeServer();
}

} // namespace
