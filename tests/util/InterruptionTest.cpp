// Ctrl-C as a request: the flag and its pipe, the sections that make check
// points stop, and the reads and writes that stop on it, also while a read
// waits for a writer that sends nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <istream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "util/FileDescriptorInputStream.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/File.h"
#include "util/FileDescriptorStreamBuffer.h"
#include "util/Interruption.h"
#include "util/RDFStoreException.h"
#include "tests/support/ExceptionMessage.h"

namespace {

// The longest any test waits for a state another thread brings about.
constexpr uint64_t GENEROUS_WAIT_MILLISECONDS = 60000;

// One end of a pipe, owned: it closes at the end, or when asked.
class PipeEnd : public FileDescriptor {

public:

    explicit PipeEnd(int fileDescriptor) noexcept {
        m_fileDescriptor = fileDescriptor;
    }

    void close() noexcept {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }

};

// A pipe; the write end stays open until closed, so that a reader waits
// for data rather than seeing the end.
class TestPipe {

public:

    TestPipe() : TestPipe(makePipe()) {
    }

    const PipeEnd& getReadEnd() const noexcept { return m_readEnd; }

    PipeEnd& getWriteEnd() noexcept { return m_writeEnd; }

    void write(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(m_writeEnd.getFileDescriptor(), text.data(), text.size()));
    }

private:

    struct Descriptors {
        int m_readEnd;
        int m_writeEnd;
    };

    explicit TestPipe(Descriptors descriptors) noexcept : m_readEnd(descriptors.m_readEnd), m_writeEnd(descriptors.m_writeEnd) {
    }

    static Descriptors makePipe() {
        int descriptors[2];
        if (::pipe2(descriptors, O_CLOEXEC) != 0)
            throw std::runtime_error("Cannot create a pipe.");
        return Descriptors{ descriptors[0], descriptors[1] };
    }

    PipeEnd m_readEnd;
    PipeEnd m_writeEnd;

};

// Every test leaves no request behind for the next one.
class InterruptionTest : public ::testing::Test {

protected:

    void TearDown() override {
        clearInterruptionRequest();
    }

};

using InterruptionThreadTest = InterruptionTest;

TEST_F(InterruptionTest, ARequestIsDueOnlyInsideASectionOfTheRunningCommand) {
    EXPECT_FALSE(isInterruptionRequested());
    requestInterruption();
    requestInterruption();
    EXPECT_TRUE(isInterruptionRequested());
    // Code that declared no safe point never sees it.
    EXPECT_FALSE(isInterruptionDue());
    EXPECT_NO_THROW(checkInterruption());
    {
        const InterruptibleSection section;
        EXPECT_TRUE(InterruptibleSection::isOpen());
        EXPECT_TRUE(isInterruptionDue());
        EXPECT_EQ(INTERRUPTION_MESSAGE, getExceptionMessage([]() { checkInterruption(); }));
        {
            // A command run by this one declares its own points.
            const InterruptibleSectionsSuspension suspension;
            EXPECT_FALSE(isInterruptionDue());
            const InterruptibleSection inner;
            EXPECT_TRUE(isInterruptionDue());
        }
        EXPECT_TRUE(isInterruptionDue());
    }
    EXPECT_FALSE(InterruptibleSection::isOpen());
    clearInterruptionRequest();
    EXPECT_FALSE(isInterruptionRequested());
    const InterruptibleSection section;
    EXPECT_NO_THROW(checkInterruption());
}

TEST_F(InterruptionTest, AnInterruptionIsKnownAlsoAsTheCauseOfAFailure) {
    const RDFStoreException interruption = RDF_STORE_EXCEPTION(INTERRUPTION_MESSAGE);
    EXPECT_TRUE(isInterruption(interruption));
    EXPECT_TRUE(isInterruption(RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ interruption }, "Cannot write the file 'x'.")));
    EXPECT_FALSE(isInterruption(RDF_STORE_EXCEPTION("Memory exhausted.")));
    try {
        throw interruption;
    }
    catch (...) {
        EXPECT_TRUE(isCurrentExceptionInterruption());
    }
    try {
        throw std::runtime_error(INTERRUPTION_MESSAGE);
    }
    catch (...) {
        EXPECT_FALSE(isCurrentExceptionInterruption());
    }
}

TEST_F(InterruptionThreadTest, AWaitEndsAtItsTimeOrAtARequestFromAnotherThread) {
    EXPECT_FALSE(waitForInterruption(10));
    requestInterruption();
    EXPECT_TRUE(waitForInterruption(GENEROUS_WAIT_MILLISECONDS));
    clearInterruptionRequest();
    std::thread requester([]() { requestInterruption(); });
    EXPECT_TRUE(waitForInterruption(GENEROUS_WAIT_MILLISECONDS));
    requester.join();
}

// A wait of n milliseconds lasts n milliseconds at least, however little is
// left of it when it looks at the clock: the time left is never cut to the
// whole milliseconds below it (a wait of 1 ms would not wait at all). Only
// the lower bound is checked, which no busy machine can break. The same for
// the wait of a read for its writer.
TEST_F(InterruptionTest, AWaitLastsAtLeastItsTime) {
    TestPipe pipe;
    const int readEnd = pipe.getReadEnd().getFileDescriptor();
    for (const uint64_t milliseconds : { 1u, 2u, 3u, 7u }) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::to_string(milliseconds) + " ms, round " + std::to_string(round));
            auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(waitForInterruption(milliseconds));
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(milliseconds));
            start = std::chrono::steady_clock::now();
            EXPECT_EQ(ReadableWait::TIMED_OUT, waitUntilReadableFor(readEnd, milliseconds));
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(milliseconds));
        }
    }
}

TEST_F(InterruptionThreadTest, AReadThatWaitsForItsWriterEndsAtARequestInsideASection) {
    TestPipe pipe;
    const int readEnd = pipe.getReadEnd().getFileDescriptor();
    // Data that is there is read, request or not, outside every section.
    pipe.write("ab");
    requestInterruption();
    EXPECT_TRUE(waitUntilReadable(readEnd));
    {
        const InterruptibleSection section;
        EXPECT_FALSE(waitUntilReadable(readEnd));
    }
    clearInterruptionRequest();
    char bytes[2];
    ASSERT_EQ(2, ::read(readEnd, bytes, 2));
    // Nothing to read: the wait ends when another thread requests.
    const InterruptibleSection section;
    std::thread requester([]() { requestInterruption(); });
    EXPECT_FALSE(waitUntilReadable(readEnd));
    requester.join();
}

TEST_F(InterruptionThreadTest, TheInputStreamOfAPipeStopsAtARequestWhileItWaits) {
    TestPipe pipe;
    FileDescriptorInputStream pipeInput(pipe.getReadEnd());
    const InterruptibleSection section;
    std::thread requester([]() { requestInterruption(); });
    char byte;
    EXPECT_EQ(INTERRUPTION_MESSAGE, getExceptionMessage([&]() { (void)pipeInput.read(&byte, 1); }));
    requester.join();
    // Once the request is cleared the stream reads on.
    clearInterruptionRequest();
    pipe.write("z");
    ASSERT_EQ(1u, pipeInput.read(&byte, 1));
    EXPECT_EQ('z', byte);
}

TEST_F(InterruptionTest, WritesStopAtARequestInsideASectionOnly) {
    TestPipe pipe;
    FileDescriptorOutputStream output(pipe.getWriteEnd());
    requestInterruption();
    EXPECT_EQ(1u, output.write("a", 1));
    const InterruptibleSection section;
    EXPECT_EQ(INTERRUPTION_MESSAGE, getExceptionMessage([&]() { (void)output.write("b", 1); }));
    char byte;
    ASSERT_EQ(1, ::read(pipe.getReadEnd().getFileDescriptor(), &byte, 1));
    EXPECT_EQ('a', byte);
}

// The shell's standard input: lines as they come, and the end of the input
// with the request left pending when Ctrl-C wakes the reader.
TEST_F(InterruptionThreadTest, TheStreamBufferOfTheShellInputReturnsTheEndAtARequestAndThenReadsOn) {
    TestPipe pipe;
    FileDescriptorStreamBuffer buffer(pipe.getReadEnd().getFileDescriptor());
    std::istream input(&buffer);
    pipe.write("first line\n");
    std::string line;
    ASSERT_TRUE(std::getline(input, line));
    EXPECT_EQ("first line", line);
    std::thread requester([]() { requestInterruption(); });
    EXPECT_FALSE(std::getline(input, line));
    requester.join();
    EXPECT_TRUE(isInterruptionRequested());
    clearInterruptionRequest();
    input.clear();
    pipe.write("second line\n");
    ASSERT_TRUE(std::getline(input, line));
    EXPECT_EQ("second line", line);
    // The writer's end is the end of the input.
    pipe.getWriteEnd().close();
    EXPECT_FALSE(std::getline(input, line));
    EXPECT_FALSE(isInterruptionRequested());
}

}
