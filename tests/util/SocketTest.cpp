#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/EventDescriptor.h"
#include "util/RDFStoreException.h"
#include "util/Socket.h"
#include "util/SocketSelector.h"
#include "util/SocketWatch.h"
#include "tests/support/Waiting.h"

namespace {

uint16_t getLocalPort(const Socket& socket) {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    EXPECT_EQ(0, ::getsockname(socket.getSocketDescriptor(), reinterpret_cast<sockaddr*>(&address), &length));
    return ntohs(address.sin_port);
}

// Listens on 127.0.0.1 at a port that the system picks; returns the port.
std::string listenOnLoopback(Socket& listener) {
    const SocketAddress address(SocketAddress::IPV4, true, "127.0.0.1", "0");
    listener.create(address);
    listener.listen(address, 4);
    return std::to_string(getLocalPort(listener));
}

void setNonBlocking(const Socket& socket) {
    const int flags = ::fcntl(socket.getSocketDescriptor(), F_GETFL);
    ASSERT_NE(-1, flags);
    ASSERT_EQ(0, ::fcntl(socket.getSocketDescriptor(), F_SETFL, flags | O_NONBLOCK));
}

bool isCloseOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

// Reads exactly size bytes with blocking reads.
std::string readExactly(Socket& socket, size_t size) {
    std::string result(size, '\0');
    size_t received = 0;
    for (int attempt = 0; received < size && attempt < 1000; ++attempt) {
        const size_t count = socket.read(result.data() + received, size - received);
        if (count == 0)
            break;
        received += count;
    }
    result.resize(received);
    return result;
}

void writeAll(Socket& socket, const std::string& text) {
    size_t sent = 0;
    for (int attempt = 0; sent < text.size() && attempt < 1000; ++attempt)
        sent += socket.write(text.data() + sent, text.size() - sent);
    ASSERT_EQ(text.size(), sent);
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return "(nothing thrown)";
}

class ConnectedSockets : public ::testing::Test {

protected:

    void SetUp() override {
        const std::string port = listenOnLoopback(m_listener);
        const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", port.c_str());
        m_client.create(address);
        ASSERT_TRUE(m_client.connect(address));
        m_server.accept(m_listener);
    }

    Socket m_listener;
    Socket m_client;
    Socket m_server;

};

}

// ------------------------------------------------------------------------
// Address resolution
// ------------------------------------------------------------------------

TEST(SocketAddressTest, ResolutionFailureMessagesNameServiceAndNode) {
    struct Case {
        SocketAddress::ProtocolType protocolType;
        bool passive;
        const char* node;
        const char* service;
        int error;
        std::string prefix;
    };
    const Case cases[] = {
        {SocketAddress::IPV6, false, "127.0.0.1", "0", EAI_ADDRFAMILY, "Could not get the address of service '0' on node '127.0.0.1': "},
        {SocketAddress::IPV4, false, "::1", nullptr, EAI_ADDRFAMILY, "Could not get the address of node '::1': "},
        {SocketAddress::IPV4, true, nullptr, "no-such-service-zarvo", EAI_SERVICE, "Could not get the passive address of service 'no-such-service-zarvo' on local node: "},
        // Fails for IPv6 and again for any family; the second error is the one reported.
        {SocketAddress::IPV6_THEN_ANY, false, "127.0.0.1", "no-such-service-zarvo", EAI_SERVICE, "Could not get the address of service 'no-such-service-zarvo' on node '127.0.0.1': "},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.prefix);
        EXPECT_EQ(testCase.prefix + ::gai_strerror(testCase.error), messageOf([&] { SocketAddress address(testCase.protocolType, testCase.passive, testCase.node, testCase.service); }));
    }
}

TEST(SocketAddressTest, IPv6ThenAnyFallsBackToAnyFamily) {
    const SocketAddress address(SocketAddress::IPV6_THEN_ANY, false, "127.0.0.1", "0");
    ASSERT_NE(nullptr, address.getCurrentAddressInfo());
    EXPECT_EQ(address.getAddressInfo(), address.getCurrentAddressInfo());
    EXPECT_EQ(AF_INET, address.getCurrentAddressInfo()->ai_family);
    EXPECT_EQ(SOCK_STREAM, address.getCurrentAddressInfo()->ai_socktype);
}

// ------------------------------------------------------------------------
// Sockets
// ------------------------------------------------------------------------

TEST_F(ConnectedSockets, AcceptKeepsThePeerAddress) {
    EXPECT_EQ("127.0.0.1", m_server.getPeerHost());
    ASSERT_EQ(static_cast<socklen_t>(sizeof(sockaddr_in)), m_server.getPeerAddressLength());
    const sockaddr_in* peer = reinterpret_cast<const sockaddr_in*>(m_server.getPeerAddress());
    EXPECT_EQ(AF_INET, peer->sin_family);
    EXPECT_EQ(getLocalPort(m_client), ntohs(peer->sin_port));
    EXPECT_EQ(getLocalPort(m_client), m_server.getPeerPort());
    EXPECT_EQ(getLocalPort(m_client), m_client.getLocalPort());
    EXPECT_EQ("127.0.0.1", m_client.getLocalHost());
    // A socket that did not come from accept has no peer address.
    EXPECT_EQ(0u, m_client.getPeerAddressLength());
    EXPECT_EQ("", m_client.getPeerHost());
    EXPECT_EQ(0, m_client.getPeerPort());
    m_server.close();
    EXPECT_EQ(0u, m_server.getPeerAddressLength());
}

TEST_F(ConnectedSockets, DescriptorsAreCloseOnExec) {
    EXPECT_TRUE(isCloseOnExec(m_listener.getSocketDescriptor()));
    EXPECT_TRUE(isCloseOnExec(m_client.getSocketDescriptor()));
    EXPECT_TRUE(isCloseOnExec(m_server.getSocketDescriptor()));
}

TEST_F(ConnectedSockets, TransfersDataInBothDirections) {
    writeAll(m_client, "query from client");
    EXPECT_EQ("query from client", readExactly(m_server, 17));
    writeAll(m_server, "answer");
    EXPECT_EQ("answer", readExactly(m_client, 6));
    bool wouldBlock = true;
    EXPECT_EQ(3u, m_client.write("abc", 3, wouldBlock));
    EXPECT_FALSE(wouldBlock);
    EXPECT_EQ("abc", readExactly(m_server, 3));
}

TEST_F(ConnectedSockets, ReadsZeroWhenThePeerClosed) {
    m_client.close();
    EXPECT_FALSE(m_client.isOpen());
    char buffer[8];
    EXPECT_EQ(0u, m_server.read(buffer, sizeof(buffer)));
    bool wouldBlock = true;
    EXPECT_EQ(0u, m_server.read(buffer, sizeof(buffer), wouldBlock));
    EXPECT_FALSE(wouldBlock);
}

TEST_F(ConnectedSockets, WouldBlockFormsReportAFullOrEmptySocket) {
    setNonBlocking(m_server);
    setNonBlocking(m_client);
    char buffer[16];
    bool wouldBlock = false;
    EXPECT_EQ(0u, m_server.read(buffer, sizeof(buffer), wouldBlock));
    EXPECT_TRUE(wouldBlock);

    // Fill the connection until the sender's buffer is full: the write
    // that finds it full writes nothing. (Only that write is known to meet
    // a full buffer: the kernel may move bytes on to the receiver's buffer
    // later, on a busy machine after a while, and make room again.)
    const std::vector<char> chunk(65536, 'x');
    size_t sentTotal = 0;
    size_t lastWritten = 0;
    wouldBlock = false;
    for (int attempt = 0; attempt < 10000 && !wouldBlock; ++attempt) {
        lastWritten = m_client.write(chunk.data(), chunk.size(), wouldBlock);
        sentTotal += lastWritten;
    }
    ASSERT_TRUE(wouldBlock);
    EXPECT_EQ(0u, lastWritten);

    // Data that is there is read with the flag clear.
    EXPECT_EQ(sizeof(buffer), m_server.read(buffer, sizeof(buffer), wouldBlock));
    EXPECT_FALSE(wouldBlock);
    EXPECT_GT(sentTotal, sizeof(buffer));
}

TEST_F(ConnectedSockets, WritingToAClosedPeerThrowsInsteadOfRaisingSIGPIPE) {
    // The default action of SIGPIPE would end this test program.
    struct sigaction previous;
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof(defaultAction));
    defaultAction.sa_handler = SIG_DFL;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &defaultAction, &previous));
    // Unread data makes the close reset the connection at once.
    writeAll(m_client, "unread");
    char byte;
    ASSERT_EQ(1u, m_server.read(&byte, 1));
    m_server.close();
    // The reset may be reported first; every later write meets a closed
    // connection, which is where SIGPIPE would be raised. Writes succeed
    // until the reset has arrived, which on a busy machine may take a
    // while: they go on, a little apart, until a write meets the closed
    // connection, for a generous time.
    const std::string brokenPipe = "Error writing to a socket; error " + std::to_string(EPIPE) + ": Broken pipe";
    const std::string reset = "Error writing to a socket; error " + std::to_string(ECONNRESET) + ": Connection reset by peer";
    std::vector<std::string> messages;
    waitUntil([&] {
        const std::string message = messageOf([&] { m_client.write("more", 4); });
        if (message != "(nothing thrown)")
            messages.push_back(message);
        return !messages.empty() && messages.back() == brokenPipe;
    });
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(brokenPipe, messages.back());
    for (const std::string& message : messages)
        EXPECT_TRUE(message == brokenPipe || message == reset) << message;
}

TEST(SocketTest, ConnectingToAClosedPortThrowsAndClosesTheSocket) {
    std::string port;
    {
        Socket listener;
        port = listenOnLoopback(listener);
    }
    const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", port.c_str());
    Socket client;
    client.create(address);
    EXPECT_EQ("Cannot connect socket; error " + std::to_string(ECONNREFUSED) + ": Connection refused", messageOf([&] { client.connect(address); }));
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(-1, client.getSocketDescriptor());
}

TEST(SocketTest, NonBlockingConnectCompletesLater) {
    Socket listener;
    const std::string port = listenOnLoopback(listener);
    const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", port.c_str());
    Socket client;
    client.create(address);
    setNonBlocking(client);
    if (!client.connect(address)) {
        SocketSelector selector;
        selector.addToWriteSet(client);
        ASSERT_EQ(SocketSelector::SOCKET_READY, selector.select(60000));
        ASSERT_TRUE(selector.isInWriteSet(client));
        int error = -1;
        socklen_t length = sizeof(error);
        ASSERT_EQ(0, ::getsockopt(client.getSocketDescriptor(), SOL_SOCKET, SO_ERROR, &error, &length));
        EXPECT_EQ(0, error);
    }
    Socket server;
    server.accept(listener);
    writeAll(client, "id");
    EXPECT_EQ("id", readExactly(server, 2));
}

TEST(SocketTest, FailuresOnClosedSocketsNameTheOperation) {
    Socket closed;
    char buffer[4];
    bool wouldBlock;
    const std::string badDescriptor = "; error " + std::to_string(EBADF) + ": Bad file descriptor";
    EXPECT_EQ("Error reading from a socket" + badDescriptor, messageOf([&] { closed.read(buffer, 4); }));
    EXPECT_EQ("Error reading from a socket" + badDescriptor, messageOf([&] { closed.read(buffer, 4, wouldBlock); }));
    EXPECT_EQ("Error writing to a socket" + badDescriptor, messageOf([&] { closed.write(buffer, 4); }));
    EXPECT_EQ("Error writing to a socket" + badDescriptor, messageOf([&] { closed.write(buffer, 4, wouldBlock); }));
    EXPECT_EQ("Cannot accept the connection from a socket" + badDescriptor, messageOf([&] { Socket accepted; accepted.accept(closed); }));
    const SocketAddress address(SocketAddress::IPV4, true, "127.0.0.1", "0");
    EXPECT_EQ("Cannot start listening" + badDescriptor, messageOf([&] { closed.listen(address, 1); }));
}

TEST(SocketTest, ListeningOnATakenPortFails) {
    Socket first;
    const std::string port = listenOnLoopback(first);
    const SocketAddress address(SocketAddress::IPV4, true, "127.0.0.1", port.c_str());
    Socket second;
    second.create(address);
    EXPECT_EQ("Cannot start listening; error " + std::to_string(EADDRINUSE) + ": Address already in use", messageOf([&] { second.listen(address, 1); }));
}

// Numeric addresses are told apart without resolving names, and an IPv4
// address mapped into IPv6 reads as the IPv4 address.
TEST(SocketTest, NumericAddressesAreRecognisedAndWritten) {
    const std::pair<const char*, int> cases[] = {
        { "127.0.0.1", AF_INET }, { "0.0.0.0", AF_INET }, { "::1", AF_INET6 }, { "::ffff:10.0.0.1", AF_INET6 },
        { "localhost", AF_UNSPEC }, { "127.1", AF_UNSPEC }, { "", AF_UNSPEC }, { "1.2.3.4 ", AF_UNSPEC },
    };
    for (const auto& [text, family] : cases)
        EXPECT_EQ(family, getNumericAddressFamily(text)) << text;
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    ASSERT_EQ(1, ::inet_pton(AF_INET6, "::ffff:10.0.0.1", &mapped.sin6_addr));
    EXPECT_EQ("10.0.0.1", getNumericHost(reinterpret_cast<const sockaddr*>(&mapped), sizeof(mapped)));
    ASSERT_EQ(1, ::inet_pton(AF_INET6, "::1", &mapped.sin6_addr));
    EXPECT_EQ("::1", getNumericHost(reinterpret_cast<const sockaddr*>(&mapped), sizeof(mapped)));
}

// A failure's kind comes from its error number: descriptors that ran out are
// a shortage of resources, a port that is taken a failure of the request.
TEST(SocketTest, FailuresTakeTheKindOfTheirErrorNumber) {
    for (const auto& [errorNumber, kind] : { std::pair{ EMFILE, FailureKind::RESOURCES }, std::pair{ EADDRINUSE, FailureKind::REQUEST } }) {
        errno = errorNumber;
        try {
            Socket::reportError("Cannot start listening");
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(kind, exception.getKind()) << errorNumber;
            EXPECT_EQ("Cannot start listening; " + describeSystemError(errorNumber), exception.getMessage());
        }
    }
}

// A listener opened in one step, on a port that the system picks, takes
// connections as they come; one on a taken port reports the error number and
// leaves the socket closed; accepting from a listener that has nothing
// pending says so.
TEST(SocketTest, AListenerOpenedInOneStepAcceptsNowOrSaysWhyNot) {
    const SocketAddress address(SocketAddress::IPV4, true, "127.0.0.1", "0");
    Socket listener;
    ASSERT_EQ(0, listener.tryOpenListener(address, 4));
    listener.setNonBlocking();
    Socket accepted;
    EXPECT_EQ(Socket::AcceptStatus::NONE_PENDING, accepted.acceptNow(listener).m_status);
    EXPECT_FALSE(accepted.isOpen());
    const std::string port = std::to_string(listener.getLocalPort());
    const SocketAddress target(SocketAddress::IPV4, false, "127.0.0.1", port.c_str());
    Socket client;
    client.create(target);
    ASSERT_TRUE(client.connect(target));
    ASSERT_EQ(Socket::WaitOutcome::READY, listener.waitUntilReadable(-1));
    EXPECT_EQ(Socket::AcceptStatus::ACCEPTED, accepted.acceptNow(listener).m_status);
    EXPECT_EQ(client.getLocalPort(), accepted.getPeerPort());
    EXPECT_EQ(0, client.getPendingError());

    const SocketAddress taken(SocketAddress::IPV4, true, "127.0.0.1", port.c_str());
    Socket second;
    EXPECT_EQ(EADDRINUSE, second.tryOpenListener(taken, 4));
    EXPECT_FALSE(second.isOpen());
    Socket closed;
    const Socket::AcceptOutcome outcome = accepted.acceptNow(closed);
    EXPECT_EQ(Socket::AcceptStatus::FAILED, outcome.m_status);
    EXPECT_EQ(EBADF, outcome.m_errorNumber);
}

// The peer's end is seen without waiting and without taking its bytes.
TEST_F(ConnectedSockets, APeerThatClosesIsSeenAsGone) {
    EXPECT_FALSE(m_server.isPeerGone());
    writeAll(m_client, "left alone");
    ASSERT_EQ(Socket::WaitOutcome::READY, m_server.waitUntilReadable(-1));
    EXPECT_FALSE(m_server.isPeerGone());
    m_client.close();
    EXPECT_TRUE(waitUntil([&] { return m_server.isPeerGone(); }));
    EXPECT_EQ("left alone", readExactly(m_server, 10));
}

// A wait for bytes ends when an event is set, or at its time.
TEST_F(ConnectedSockets, AWaitForBytesEndsAtAnEventOrItsTime) {
    EventDescriptor first;
    EventDescriptor second;
    first.open();
    second.open();
    EXPECT_EQ(Socket::WaitOutcome::TIMED_OUT, m_server.waitUntilReadable(0, &first, &second));
    std::thread setter([&] { second.set(); });
    EXPECT_EQ(Socket::WaitOutcome::EVENT_SET, m_server.waitUntilReadable(-1, &first, &second));
    setter.join();
    EXPECT_TRUE(second.isSet());
    EXPECT_FALSE(first.isSet());
    second.reset();
    EXPECT_FALSE(second.isSet());
    EXPECT_FALSE(second.waitUntilSet(0));
    // A time beyond the clock's end is no limit: the waits end at the event
    // (and the sanitizers see no overflow of the deadline).
    const int64_t endless = std::numeric_limits<int64_t>::max();
    first.set();
    EXPECT_EQ(Socket::WaitOutcome::EVENT_SET, m_server.waitUntilReadable(endless, &first));
    EXPECT_TRUE(first.waitUntilSet(endless));
}

TEST_F(ConnectedSockets, MovingASocketTransfersItsDescriptorAndPeer) {
    const int descriptor = m_server.getSocketDescriptor();
    Socket moved(std::move(m_server));
    EXPECT_FALSE(m_server.isOpen());
    EXPECT_EQ(descriptor, moved.getSocketDescriptor());
    EXPECT_EQ("127.0.0.1", moved.getPeerHost());
    Socket target;
    target = std::move(moved);
    EXPECT_FALSE(moved.isOpen());
    writeAll(m_client, "z");
    EXPECT_EQ("z", readExactly(target, 1));
}

// Peeked bytes stay in the socket, and the count of those not yet received
// says how many there are.
TEST_F(ConnectedSockets, PeekedBytesStayToBeReceived) {
    char buffer[16];
    EXPECT_EQ(Socket::TransferStatus::WOULD_BLOCK, m_server.peekNow(buffer, sizeof(buffer)).m_status);
    EXPECT_EQ(0u, m_server.getUnreceivedByteCount());
    writeAll(m_client, "peeked");
    ASSERT_TRUE(waitUntil([&] { return m_server.getUnreceivedByteCount() == 6; }));
    const Socket::Transfer peeked = m_server.peekNow(buffer, 4);
    ASSERT_EQ(Socket::TransferStatus::TRANSFERRED, peeked.m_status);
    EXPECT_EQ("peek", std::string(buffer, peeked.m_count));
    EXPECT_EQ(6u, m_server.getUnreceivedByteCount());
    EXPECT_EQ("peeked", readExactly(m_server, 6));
    EXPECT_EQ(0u, m_server.getUnreceivedByteCount());
    m_client.close();
    EXPECT_TRUE(waitUntil([&] { return m_server.peekNow(buffer, sizeof(buffer)).m_status == Socket::TransferStatus::CLOSED; }));
}

// ------------------------------------------------------------------------
// Watch
// ------------------------------------------------------------------------

// A socket watched once is reported once it is readable and then not until
// it is rearmed, at once when bytes lie unread, and with its end; one
// watched while readable, and an event, are reported while they are. A
// socket unwatched is no longer reported.
TEST_F(ConnectedSockets, AWatchReportsASocketOnceUntilRearmedAndReadinessWhileItLasts) {
    SocketWatch watch;
    ASSERT_EQ(0, watch.tryOpen());
    EventDescriptor event;
    event.open();
    ASSERT_EQ(0, watch.watch(m_server, 10, SocketWatch::Trigger::ONCE));
    ASSERT_EQ(0, watch.watch(event, 20));
    SocketWatch::Report reports[4];
    EXPECT_EQ(0, watch.wait(0, reports, 4));
    writeAll(m_client, "a");
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(10u, reports[0].m_token);
    EXPECT_FALSE(reports[0].m_ended);
    // Reported once: not again until it is rearmed, though the byte lies
    // unread and more comes.
    EXPECT_EQ(0, watch.wait(0, reports, 4));
    writeAll(m_client, "b");
    EXPECT_EQ(0, watch.wait(0, reports, 4));
    // Rearmed while bytes lie unread, it is reported at once.
    ASSERT_EQ(0, watch.rearm(m_server, 10));
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(10u, reports[0].m_token);
    EXPECT_EQ("ab", readExactly(m_server, 2));
    // Rearmed with nothing to read, it waits for what comes next.
    ASSERT_EQ(0, watch.rearm(m_server, 10));
    EXPECT_EQ(0, watch.wait(0, reports, 4));
    event.set();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(1, watch.wait(-1, reports, 4));
        EXPECT_EQ(20u, reports[0].m_token);
    }
    event.reset();
    m_client.shutdownWriting();
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(10u, reports[0].m_token);
    EXPECT_TRUE(reports[0].m_ended);
    watch.unwatch(m_server);
    // A listening socket is reported while connections are pending.
    ASSERT_EQ(0, watch.watch(m_listener, 30, SocketWatch::Trigger::WHILE_READABLE));
    const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", std::to_string(getLocalPort(m_listener)).c_str());
    Socket another;
    another.create(address);
    ASSERT_TRUE(another.connect(address));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(1, watch.wait(-1, reports, 4));
        EXPECT_EQ(30u, reports[0].m_token);
    }
    Socket accepted;
    accepted.accept(m_listener);
    EXPECT_EQ(0, watch.wait(0, reports, 4));
}

// A socket watched once for room is reported once it can be written and
// then not until it is rearmed; a full one only once its peer has read
// enough; a peer that only ended its side, and may still read, does not
// have it reported while it is full; a peer that closed does.
TEST_F(ConnectedSockets, AWatchReportsASocketOnceWhenItCanBeWrittenUntilRearmed) {
    SocketWatch watch;
    ASSERT_EQ(0, watch.tryOpen());
    ASSERT_EQ(0, watch.watch(m_server, 10, SocketWatch::Trigger::ONCE_WRITABLE));
    SocketWatch::Report reports[4];
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(10u, reports[0].m_token);
    EXPECT_EQ(0, watch.wait(0, reports, 4));
    // Filled, it is not reported, whatever its peer's side says.
    const std::string block(65536, 'x');
    size_t written = 0;
    for (Socket::Transfer transfer; (transfer = m_server.sendNow(block.data(), block.size())).m_status == Socket::TransferStatus::TRANSFERRED;)
        written += transfer.m_count;
    ASSERT_EQ(0, watch.rearm(m_server, 11, SocketWatch::Trigger::ONCE_WRITABLE));
    m_client.shutdownWriting();
    EXPECT_EQ(0, watch.wait(50, reports, 4));
    // Once its peer has read what it holds, it is reported.
    EXPECT_EQ(std::string(written, 'x'), readExactly(m_client, written));
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(11u, reports[0].m_token);
    // A peer that closed ends it: it is reported, full or not.
    while (m_server.sendNow(block.data(), block.size()).m_status == Socket::TransferStatus::TRANSFERRED) {
    }
    ASSERT_EQ(0, watch.rearm(m_server, 12, SocketWatch::Trigger::ONCE_WRITABLE));
    m_client.close();
    ASSERT_EQ(1, watch.wait(-1, reports, 4));
    EXPECT_EQ(12u, reports[0].m_token);
    EXPECT_TRUE(reports[0].m_ended);
}

// ------------------------------------------------------------------------
// Selector
// ------------------------------------------------------------------------

TEST_F(ConnectedSockets, SelectorWakesOnReadableData) {
    SocketSelector selector;
    selector.enableInterrupt();
    selector.clear();
    selector.addToReadSet(m_server);
    selector.addToReadSet(m_client);
    writeAll(m_client, "x");
    ASSERT_EQ(SocketSelector::SOCKET_READY, selector.select());
    EXPECT_TRUE(selector.isInReadSet(m_server));
    EXPECT_FALSE(selector.isInReadSet(m_client));
    EXPECT_FALSE(selector.isInWriteSet(m_server));

    // Nothing to read any more: the wait runs out.
    EXPECT_EQ("x", readExactly(m_server, 1));
    selector.clear();
    selector.addToReadSet(m_server);
    EXPECT_EQ(SocketSelector::TIME_LIMIT_PASSED, selector.select(0));
    EXPECT_FALSE(selector.isInReadSet(m_server));

    // A connected socket is writable.
    selector.clear();
    selector.addToWriteSet(m_client);
    ASSERT_EQ(SocketSelector::SOCKET_READY, selector.select());
    EXPECT_TRUE(selector.isInWriteSet(m_client));
}

TEST(SocketSelectorTest, InterruptFromAnotherThreadWakesTheWait) {
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed" : "untimed");
        SocketSelector selector;
        selector.enableInterrupt();
        std::thread interrupter([&selector] { selector.interrupt(); });
        const int result = timed ? selector.select(600000) : selector.select();
        interrupter.join();
        EXPECT_EQ(SocketSelector::INTERRUPTED, result);
    }
}

TEST(SocketSelectorTest, EveryInterruptWakesOneWait) {
    SocketSelector selector;
    selector.enableInterrupt();
    selector.interrupt();
    selector.interrupt();
    selector.clear();
    EXPECT_EQ(SocketSelector::INTERRUPTED, selector.select());
    selector.clear();
    EXPECT_EQ(SocketSelector::INTERRUPTED, selector.select(0));
    selector.clear();
    EXPECT_EQ(SocketSelector::TIME_LIMIT_PASSED, selector.select(0));
}

TEST(SocketSelectorTest, InterruptWithoutEnablingThrows) {
    SocketSelector selector;
    EXPECT_EQ("Interrupts were not enabled on this selector.", messageOf([&] { selector.interrupt(); }));
    EXPECT_EQ(SocketSelector::TIME_LIMIT_PASSED, selector.select(0));
    EXPECT_EQ(SocketSelector::TIME_LIMIT_PASSED, selector.select(-5));
}

TEST(SocketSelectorTest, EnablingAgainDiscardsPendingWakeUps) {
    SocketSelector selector;
    selector.enableInterrupt();
    selector.interrupt();
    selector.enableInterrupt();
    selector.clear();
    EXPECT_EQ(SocketSelector::TIME_LIMIT_PASSED, selector.select(0));
    selector.interrupt();
    selector.clear();
    EXPECT_EQ(SocketSelector::INTERRUPTED, selector.select(0));
}

namespace {

std::set<int> getOpenDescriptors() {
    std::set<int> descriptors;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return descriptors;
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            descriptors.insert(std::atoi(entry->d_name));
    }
    ::closedir(directory);
    return descriptors;
}

}

TEST(SocketSelectorTest, InterruptPipeIsCloseOnExecAndReadEndNonBlocking) {
    const std::set<int> before = getOpenDescriptors();
    if (before.empty())
        GTEST_SKIP() << "/proc/self/fd is not readable";
    SocketSelector selector;
    selector.enableInterrupt();
    std::vector<int> created;
    for (const int descriptor : getOpenDescriptors())
        if (before.count(descriptor) == 0)
            created.push_back(descriptor);
    ASSERT_EQ(2u, created.size());
    int nonBlockingReadEnds = 0;
    for (const int descriptor : created) {
        struct stat status;
        ASSERT_EQ(0, ::fstat(descriptor, &status));
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_TRUE(isCloseOnExec(descriptor));
        const int flags = ::fcntl(descriptor, F_GETFL);
        if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) != 0)
            ++nonBlockingReadEnds;
    }
    EXPECT_EQ(1, nonBlockingReadEnds);
}

namespace {

std::atomic<int> g_signalsCaught{0};

void countSignal(int) {
    g_signalsCaught.fetch_add(1);
}

// Returns true iff the thread is blocked in select (which the C library
// may make as pselect6).
bool isBlockedInSelect(pid_t threadID) {
#ifdef SYS_select
    if (isBlockedInSystemCall(threadID, SYS_select))
        return true;
#endif
    return isBlockedInSystemCall(threadID, SYS_pselect6);
}

}

TEST(SocketSelectorTest, SignalsDoNotEndTheWait) {
    if (!canSeeSystemCalls())
        GTEST_SKIP() << "/proc does not show which system call a thread is in";
    struct sigaction action;
    struct sigaction previous;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = countSignal;
    // No SA_RESTART: select then fails with EINTR.
    action.sa_flags = 0;
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));
    const pthread_t waiter = ::pthread_self();
    const pid_t waiterID = getCurrentThreadID();
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed" : "untimed");
        g_signalsCaught = 0;
        SocketSelector selector;
        selector.enableInterrupt();
        // Each signal is sent once the waiter is blocked in select, and the
        // next once the one before has been handled (two that are pending
        // at once are delivered as one) and select has begun again. Every
        // wait is bounded, so a wait that a signal ended fails the test
        // rather than hanging it.
        std::atomic<int> signalsSentInSelect(0);
        std::thread signaller([&selector, &signalsSentInSelect, waiter, waiterID] {
            for (int signal = 0; signal < 5; ++signal) {
                if (waitUntil([&] { return isBlockedInSelect(waiterID); }))
                    signalsSentInSelect.fetch_add(1);
                ::pthread_kill(waiter, SIGUSR1);
                waitUntil([&] { return g_signalsCaught.load() > signal; });
            }
            waitUntil([&] { return isBlockedInSelect(waiterID); });
            selector.interrupt();
        });
        int result = -1;
        std::string message;
        try {
            result = timed ? selector.select(600000) : selector.select();
        }
        catch (const RDFStoreException& exception) {
            message = exception.getMessage();
        }
        signaller.join();
        EXPECT_EQ("", message);
        EXPECT_EQ(SocketSelector::INTERRUPTED, result);
        EXPECT_EQ(5, g_signalsCaught.load());
        EXPECT_EQ(5, signalsSentInSelect.load()) << "a signal came before the waiter was in select";
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(SocketSelectorTest, RefusesDescriptorsThatNoSetCanHold) {
    SocketSelector selector;
    Socket closed;
    EXPECT_EQ("A closed socket cannot be waited for.", messageOf([&] { selector.addToReadSet(closed); }));
    EXPECT_EQ("A closed socket cannot be waited for.", messageOf([&] { selector.addToWriteSet(closed); }));
    EXPECT_FALSE(selector.isInReadSet(closed));

    // Occupy every descriptor below FD_SETSIZE so that the next ones land above.
    rlimit previousLimit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &previousLimit));
    const rlim_t needed = FD_SETSIZE + 64;
    if (previousLimit.rlim_cur < needed) {
        if (previousLimit.rlim_max < needed)
            GTEST_SKIP() << "the descriptor limit is too low";
        rlimit raised = previousLimit;
        raised.rlim_cur = needed;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    }
    std::vector<int> fillers;
    for (int attempt = 0; attempt < FD_SETSIZE; ++attempt) {
        const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_NE(-1, descriptor);
        fillers.push_back(descriptor);
        if (descriptor == FD_SETSIZE - 1)
            break;
    }
    const std::string limit = std::to_string(FD_SETSIZE);
    Socket high;
    high.create(SocketAddress(SocketAddress::IPV4, true, "127.0.0.1", "0"));
    const int descriptor = high.getSocketDescriptor();
    EXPECT_GE(descriptor, FD_SETSIZE);
    EXPECT_EQ("Socket descriptor '" + std::to_string(descriptor) + "' cannot be waited for: select handles only descriptors below " + limit + ".", messageOf([&] { selector.addToReadSet(high); }));
    EXPECT_EQ("Socket descriptor '" + std::to_string(descriptor) + "' cannot be waited for: select handles only descriptors below " + limit + ".", messageOf([&] { selector.addToWriteSet(high); }));
    EXPECT_FALSE(selector.isInReadSet(high));
    const std::string pipeMessage = messageOf([&] { selector.enableInterrupt(); });
    EXPECT_EQ(0u, pipeMessage.find("Socket descriptor '")) << pipeMessage;
    EXPECT_EQ("Interrupts were not enabled on this selector.", messageOf([&] { selector.interrupt(); }));
    high.close();
    for (const int filler : fillers)
        ::close(filler);
    ::setrlimit(RLIMIT_NOFILE, &previousLimit);

    // With low descriptors again, the selector works as before.
    selector.enableInterrupt();
    selector.interrupt();
    selector.clear();
    EXPECT_EQ(SocketSelector::INTERRUPTED, selector.select(0));
}
