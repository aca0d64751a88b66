// The one bounded write and the one graceful close: readers that read
// slowly, stop reading, close or reset; the stall limit, the deadline and
// the stop, also for several writes at once; and the close that lets the
// peer read the end of what was sent.
//
// Time: no outcome depends on the machine's speed. A reader that stops
// never reads again, so the stall limit must end the write however late it
// comes; a reader that reads slowly is given a stall limit far above any
// pause a busy machine could make.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/BoundedWrite.h"
#include "util/EventDescriptor.h"
#include "util/Socket.h"
#include "tests/support/TextComparison.h"
#include "tests/support/Waiting.h"

namespace {

using Clock = std::chrono::steady_clock;

// A stall limit that a reader that keeps reading never reaches.
constexpr std::chrono::milliseconds GENEROUS_STALL_LIMIT = GENEROUS_WAIT;

// A limit that a reader that has stopped reaches soon; its length decides
// only how long the test takes.
constexpr std::chrono::milliseconds SHORT_LIMIT{ 300 };

std::string makeData(size_t size) {
    std::string data(size, '\0');
    for (size_t index = 0; index < size; ++index)
        data[index] = static_cast<char>('a' + (index * 7 + index / 251) % 26);
    return data;
}

// A connected pair of sockets on the loopback with small buffers, so that a
// write fills the connection soon.
struct SocketPair {

    SocketPair() {
        Socket listener;
        const SocketAddress listening(SocketAddress::IPV4, true, "127.0.0.1", "0");
        listener.create(listening);
        listener.listen(listening, 4);
        const std::string port = std::to_string(listener.getLocalPort());
        const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", port.c_str());
        m_reader.create(address);
        setBufferSize(m_reader, SO_RCVBUF);
        EXPECT_TRUE(m_reader.connect(address));
        m_writer.accept(listener);
        setBufferSize(m_writer, SO_SNDBUF);
    }

    static void setBufferSize(const Socket& socket, int option) {
        const int size = 16384;
        EXPECT_EQ(0, ::setsockopt(socket.getSocketDescriptor(), SOL_SOCKET, option, &size, sizeof(size)));
    }

    // Reads until the writer's end or size bytes, pausing between reads.
    std::string readAll(size_t size, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        std::string received;
        char buffer[8192];
        while (received.size() < size) {
            const size_t count = m_reader.read(buffer, sizeof(buffer));
            if (count == 0)
                break;
            received.append(buffer, count);
            if (pause.count() != 0)
                std::this_thread::sleep_for(pause);
        }
        return received;
    }

    Socket m_writer;
    Socket m_reader;

};

// A pipe whose write end does not block, as the file streams write FIFOs and
// the pipes to commands.
struct Pipe {

    Pipe() {
        int ends[2];
        EXPECT_EQ(0, ::pipe2(ends, O_CLOEXEC));
        m_readEnd = ends[0];
        m_writeEnd = ends[1];
        EXPECT_EQ(0, ::fcntl(m_writeEnd, F_SETFL, O_NONBLOCK));
    }

    ~Pipe() {
        closeReadEnd();
        closeWriteEnd();
    }

    void closeReadEnd() {
        if (m_readEnd != -1)
            ::close(m_readEnd);
        m_readEnd = -1;
    }

    void closeWriteEnd() {
        if (m_writeEnd != -1)
            ::close(m_writeEnd);
        m_writeEnd = -1;
    }

    int m_readEnd;
    int m_writeEnd;

};

// While it lives, a write into a pipe whose reader has gone fails with EPIPE
// instead of ending the test program, as util/File.h arranges for the
// system's pipes.
class BrokenPipesIgnored {

public:

    BrokenPipesIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(0, ::sigaction(SIGPIPE, &ignore, &m_previous));
    }

    ~BrokenPipesIgnored() {
        ::sigaction(SIGPIPE, &m_previous, nullptr);
    }

private:

    struct sigaction m_previous {};

};

// A writer blocked on its full target, as another thread sees it.
bool isWaiting(pid_t threadID) {
    return isBlockedInSystemCall(threadID, SYS_poll) || isBlockedInSystemCall(threadID, SYS_ppoll);
}

}

// ------------------------------------------------------------------------
// Readers that read, stop, close or reset

TEST(BoundedWriteTest, AReaderThatReadsSlowlyGetsEveryByte) {
    const std::string data = makeData(1024 * 1024);
    // A socket and a pipe, each read in small steps with pauses.
    SocketPair sockets;
    std::string received;
    std::thread socketReader([&]() { received = sockets.readAll(data.size(), std::chrono::milliseconds(2)); });
    const WriteResult socketResult = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT });
    socketReader.join();
    EXPECT_EQ(WriteOutcome::WRITTEN, socketResult.m_outcome);
    EXPECT_EQ(data.size(), socketResult.m_bytesWritten);
    EXPECT_SAME_TEXT(received, data);

    Pipe pipe;
    std::string piped;
    std::thread pipeReader([&]() {
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(pipe.m_readEnd, buffer, sizeof(buffer))) > 0) {
            piped.append(buffer, static_cast<size_t>(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const WriteResult pipeResult = writeBounded(pipe.m_writeEnd, WriteTarget::FILE, data.data(), data.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT });
    pipe.closeWriteEnd();
    pipeReader.join();
    EXPECT_EQ(WriteOutcome::WRITTEN, pipeResult.m_outcome);
    EXPECT_SAME_TEXT(piped, data);
}

// A reader that takes part and then nothing: the write gives up at the stall
// limit, having written what the target held.
TEST(BoundedWriteTest, AReaderThatStopsReadingStallsTheWrite) {
    const std::string data = makeData(8 * 1024 * 1024);
    SocketPair sockets;
    std::string received;
    std::thread reader([&]() { received = sockets.readAll(100000); });
    const WriteResult socketResult = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = SHORT_LIMIT });
    // A reader that had not taken its bytes yet reads the end.
    sockets.m_writer.shutdownWriting();
    reader.join();
    EXPECT_EQ(WriteOutcome::STALLED, socketResult.m_outcome);
    EXPECT_LT(socketResult.m_bytesWritten, data.size());
    EXPECT_GE(socketResult.m_bytesWritten, received.size());
    EXPECT_SAME_TEXT(received, data.substr(0, received.size()));

    Pipe pipe;
    const WriteResult pipeResult = writeBounded(pipe.m_writeEnd, WriteTarget::FILE, data.data(), data.size(), { .m_stallLimit = SHORT_LIMIT });
    EXPECT_EQ(WriteOutcome::STALLED, pipeResult.m_outcome);
    EXPECT_LT(pipeResult.m_bytesWritten, data.size());
}

// A pipe whose reader goes is CLOSED with EPIPE, while the writer waits and
// before it writes; a socket whose peer closes is CLOSED or RESET, as the
// system reports it first.
TEST(BoundedWriteTest, AReaderThatClosesEndsTheWrite) {
    const BrokenPipesIgnored brokenPipesIgnored;
    const std::string data = makeData(4 * 1024 * 1024);
    {
        Pipe pipe;
        pipe.closeReadEnd();
        const WriteResult result = writeBounded(pipe.m_writeEnd, WriteTarget::FILE, data.data(), data.size(), {});
        EXPECT_EQ(WriteOutcome::CLOSED, result.m_outcome);
        EXPECT_EQ(EPIPE, result.m_errorNumber);
        EXPECT_EQ(0u, result.m_bytesWritten);
    }
    {
        Pipe pipe;
        std::atomic<pid_t> writerThread{ 0 };
        WriteResult result{};
        std::thread writer([&]() {
            writerThread = getCurrentThreadID();
            result = writeBounded(pipe.m_writeEnd, WriteTarget::FILE, data.data(), data.size(), {});
        });
        // Closed while the writer waits for room, which no limit would end.
        if (canSeeSystemCalls()) {
            EXPECT_TRUE(waitUntil([&]() { return writerThread != 0 && isWaiting(writerThread); }));
        }
        pipe.closeReadEnd();
        writer.join();
        EXPECT_EQ(WriteOutcome::CLOSED, result.m_outcome);
        EXPECT_EQ(EPIPE, result.m_errorNumber);
        EXPECT_GT(result.m_bytesWritten, 0u);
    }
    {
        SocketPair sockets;
        std::thread closer([&]() {
            char buffer[1000];
            (void)sockets.m_reader.read(buffer, sizeof(buffer));
            sockets.m_reader.close();
        });
        const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), {});
        closer.join();
        EXPECT_TRUE(result.m_outcome == WriteOutcome::CLOSED || result.m_outcome == WriteOutcome::RESET) << static_cast<int>(result.m_outcome);
    }
}

// A peer that resets the connection (closing with a linger of 0): RESET with
// ECONNRESET, and SIGPIPE is never raised on the way.
TEST(BoundedWriteTest, APeerThatResetsEndsTheWriteAsReset) {
    struct sigaction previous {};
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &defaultAction, &previous));
    SocketPair sockets;
    const linger abort{ 1, 0 };
    ASSERT_EQ(0, ::setsockopt(sockets.m_reader.getSocketDescriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)));
    sockets.m_reader.close();
    ASSERT_TRUE(waitUntil([&]() { return sockets.m_writer.isPeerGone(); }));
    const std::string data = makeData(100000);
    const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT });
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(WriteOutcome::RESET, result.m_outcome);
    EXPECT_EQ(ECONNRESET, result.m_errorNumber);
    EXPECT_EQ(0u, result.m_bytesWritten);
}

// ------------------------------------------------------------------------
// The deadline and the stop

TEST(BoundedWriteTest, TheDeadlineEndsAWriteThatNoReaderTakes) {
    const std::string data = makeData(8 * 1024 * 1024);
    SocketPair sockets;
    const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT, .m_deadline = Clock::now() + SHORT_LIMIT });
    EXPECT_EQ(WriteOutcome::DEADLINE_PASSED, result.m_outcome);
    EXPECT_GT(result.m_bytesWritten, 0u);
    // A deadline that has passed writes nothing.
    const WriteResult late = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_deadline = Clock::now() - std::chrono::seconds(1) });
    EXPECT_EQ(WriteOutcome::DEADLINE_PASSED, late.m_outcome);
}

// The state of a process as /proc shows it ('S' asleep, 'T' stopped), or
// '?' when it cannot be seen.
char getProcessState(pid_t processID) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// Time that the writing process was stopped (SIGSTOP) is not the reader's:
// a reader that takes everything once the writer goes on gets it, although
// the write's deadline and stall limit passed while the writer was stopped.
TEST(BoundedWriteTest, TimeThatTheWriterWasStoppedIsNotTheReaders) {
    const std::string data = makeData(4 * 1024 * 1024);
    SocketPair sockets;
    constexpr std::chrono::milliseconds LIMIT{ 1000 };
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child only writes; its exit status is the outcome.
        const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = LIMIT, .m_deadline = Clock::now() + LIMIT });
        ::_exit(static_cast<int>(result.m_outcome));
    }
    // The reader sees the end of the child's writes once the child ends.
    sockets.m_writer.close();
    // The child waits for the reader, which has not read yet; it is
    // stopped there for longer than both of its bounds.
    EXPECT_TRUE(waitUntil([&]() { return getProcessState(child) == 'S'; }));
    ASSERT_EQ(0, ::kill(child, SIGSTOP));
    EXPECT_TRUE(waitUntil([&]() { return getProcessState(child) == 'T'; }));
    std::this_thread::sleep_for(2 * LIMIT);
    // The reader now reads everything, and the child goes on.
    std::string received;
    std::thread reader([&]() { received = sockets.readAll(data.size()); });
    ASSERT_EQ(0, ::kill(child, SIGCONT));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    reader.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<int>(WriteOutcome::WRITTEN), WEXITSTATUS(status));
    EXPECT_SAME_TEXT(received, data);
}

// A stop raised before the write writes nothing; one raised while it waits
// ends it, through its descriptor at once or, without one, at the next look.
TEST(BoundedWriteTest, AStopEndsTheWrite) {
    const std::string data = makeData(8 * 1024 * 1024);
    {
        SocketPair sockets;
        const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_isStopRequested = []() { return true; } });
        EXPECT_EQ(WriteOutcome::STOPPED, result.m_outcome);
        EXPECT_EQ(0u, result.m_bytesWritten);
    }
    for (const bool withDescriptor : { true, false }) {
        SCOPED_TRACE(withDescriptor ? "with a stop descriptor" : "without one");
        SocketPair sockets;
        EventDescriptor stopEvent;
        stopEvent.open();
        std::atomic<bool> stopping{ false };
        std::atomic<pid_t> writerThread{ 0 };
        WriteResult result{};
        std::thread writer([&]() {
            writerThread = getCurrentThreadID();
            result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_isStopRequested = [&]() { return stopping.load(); }, .m_stopDescriptor = withDescriptor ? stopEvent.getDescriptor() : -1 });
        });
        if (canSeeSystemCalls()) {
            EXPECT_TRUE(waitUntil([&]() { return writerThread != 0 && isWaiting(writerThread); }));
        }
        stopping = true;
        stopEvent.set();
        writer.join();
        EXPECT_EQ(WriteOutcome::STOPPED, result.m_outcome);
        EXPECT_GT(result.m_bytesWritten, 0u);
    }
}

// A stop descriptor that is readable while no stop is raised says nothing:
// the write goes on to its own limit instead of spinning or stopping.
TEST(BoundedWriteTest, AStopDescriptorWithoutAStopIsNotAStop) {
    const std::string data = makeData(8 * 1024 * 1024);
    SocketPair sockets;
    EventDescriptor stopEvent;
    stopEvent.open();
    stopEvent.set();
    const WriteResult result = sockets.m_writer.sendBounded(data.data(), data.size(), { .m_stallLimit = SHORT_LIMIT, .m_isStopRequested = []() { return false; }, .m_stopDescriptor = stopEvent.getDescriptor() });
    EXPECT_EQ(WriteOutcome::STALLED, result.m_outcome);
}

// Several writers wait at once on connections that nobody reads, one of
// them without any limit: one stop, raised once for all of them, ends every
// one; none waits for another.
TEST(BoundedWriteTest, ConcurrentWritesEachEndAtTheirOwnBoundsOrTheStop) {
    constexpr size_t NUMBER_OF_WRITERS = 6;
    const std::string data = makeData(4 * 1024 * 1024);
    std::vector<SocketPair> connections(NUMBER_OF_WRITERS);
    EventDescriptor stopEvent;
    stopEvent.open();
    std::atomic<bool> stopping{ false };
    std::vector<WriteResult> results(NUMBER_OF_WRITERS);
    std::vector<std::thread> writers;
    for (size_t index = 0; index < NUMBER_OF_WRITERS; ++index)
        writers.emplace_back([&, index]() {
            WriteBounds bounds{ .m_isStopRequested = [&]() { return stopping.load(); }, .m_stopDescriptor = stopEvent.getDescriptor() };
            // Some end at their own stall limit or deadline before the stop.
            if (index % 3 == 1)
                bounds.m_stallLimit = SHORT_LIMIT;
            else if (index % 3 == 2)
                bounds.m_deadline = Clock::now() + SHORT_LIMIT;
            results[index] = connections[index].m_writer.sendBounded(data.data(), data.size(), bounds);
        });
    // The writes that stall or pass their deadline end on their own.
    for (size_t index = 1; index < NUMBER_OF_WRITERS; ++index)
        if (index % 3 != 0) {
            writers[index].join();
            EXPECT_EQ(index % 3 == 1 ? WriteOutcome::STALLED : WriteOutcome::DEADLINE_PASSED, results[index].m_outcome) << index;
        }
    stopping = true;
    stopEvent.set();
    for (size_t index = 0; index < NUMBER_OF_WRITERS; index += 3) {
        writers[index].join();
        EXPECT_EQ(WriteOutcome::STOPPED, results[index].m_outcome) << index;
        EXPECT_GT(results[index].m_bytesWritten, 0u) << index;
    }
}

// ------------------------------------------------------------------------
// The graceful close

// The peer has sent what the server never read; closing at once would reset
// the connection and could drop the answer. Closed gracefully, the peer reads
// the whole answer and then the end, and the close ends once the peer closes.
TEST(GracefulCloseTest, ThePeerReadsTheWholeAnswerAndTheEnd) {
    SocketPair sockets;
    const std::string request = makeData(20000);
    const WriteResult sent = sockets.m_reader.sendBounded(request.data(), request.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT });
    ASSERT_EQ(WriteOutcome::WRITTEN, sent.m_outcome);
    const std::string answer = makeData(50000);
    std::thread server([&]() {
        ASSERT_EQ(WriteOutcome::WRITTEN, sockets.m_writer.sendBounded(answer.data(), answer.size(), { .m_stallLimit = GENEROUS_STALL_LIMIT }).m_outcome);
        sockets.m_writer.finishGracefully(Clock::now() + GENEROUS_WAIT);
        sockets.m_writer.close();
    });
    EXPECT_SAME_TEXT(sockets.readAll(answer.size() + 1), answer);
    sockets.m_reader.close();
    server.join();
}

// The steps of the close: nothing yet, what arrives is dropped, the end.
TEST(GracefulCloseTest, StepsDropWhatArrivesUntilThePeerCloses) {
    SocketPair sockets;
    sockets.m_writer.shutdownWriting();
    EXPECT_EQ(Socket::DrainStatus::NOTHING_YET, sockets.m_writer.drainReceived(65536));
    const std::string bytes = makeData(1000);
    ASSERT_EQ(WriteOutcome::WRITTEN, sockets.m_reader.sendBounded(bytes.data(), bytes.size(), {}).m_outcome);
    ASSERT_EQ(Socket::WaitOutcome::READY, sockets.m_writer.waitUntilReadable(-1));
    EXPECT_EQ(Socket::DrainStatus::RECEIVED, sockets.m_writer.drainReceived(65536));
    // The peer read the end that shutdownWriting sent.
    char byte;
    EXPECT_EQ(0u, sockets.m_reader.read(&byte, 1));
    sockets.m_reader.close();
    ASSERT_EQ(Socket::WaitOutcome::READY, sockets.m_writer.waitUntilReadable(-1));
    EXPECT_EQ(Socket::DrainStatus::ENDED, sockets.m_writer.drainReceived(65536));
}

// A peer that neither closes nor stops sending holds the close only until
// its deadline; several closes that run at once each end so, and one that
// another thread shuts down ends at once.
TEST(GracefulCloseTest, ConcurrentClosesEndAtTheirDeadlinesOrAShutdown) {
    constexpr size_t NUMBER_OF_CLOSES = 4;
    std::vector<SocketPair> connections(NUMBER_OF_CLOSES);
    std::atomic<bool> sending{ true };
    // The peers keep sending until every close has ended.
    std::vector<std::thread> peers;
    for (SocketPair& connection : connections)
        peers.emplace_back([&]() {
            const std::string bytes = makeData(4096);
            // Each send gives up soon, so that the loop sees the end.
            while (sending.load()) {
                const WriteOutcome outcome = connection.m_reader.sendBounded(bytes.data(), bytes.size(), { .m_deadline = Clock::now() + std::chrono::milliseconds(20) }).m_outcome;
                if (outcome != WriteOutcome::WRITTEN && outcome != WriteOutcome::DEADLINE_PASSED)
                    break;
            }
        });
    std::vector<std::thread> closes;
    for (size_t index = 0; index < NUMBER_OF_CLOSES; ++index)
        closes.emplace_back([&, index]() {
            // The last one has no deadline of its own: the shutdown ends it.
            const Clock::time_point deadline = index + 1 == NUMBER_OF_CLOSES ? Clock::time_point::max() : Clock::now() + SHORT_LIMIT;
            connections[index].m_writer.finishGracefully(deadline);
        });
    for (size_t index = 0; index + 1 < NUMBER_OF_CLOSES; ++index)
        closes[index].join();
    connections.back().m_writer.shutdownBoth();
    closes.back().join();
    sending = false;
    for (std::thread& peer : peers)
        peer.join();
}
