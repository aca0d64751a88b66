#ifndef ZARVO_UTIL_SOCKET_H
#define ZARVO_UTIL_SOCKET_H

// Thin classes over POSIX stream sockets, used by the node servers and the
// SPARQL endpoint; no code above util/ calls the system's socket functions.
//
// SocketAddress: the resolved addresses of a node and service. It owns the
// getaddrinfo list and frees it on destruction; the socket operations use its
// current entry, and users may walk the list through the entries' ai_next
// links. Immutable after construction except for the current entry.
//
// Socket: one stream socket, owning its descriptor (-1 when closed). Every
// descriptor it opens is close-on-exec from the start, so processes spawned
// by other threads never inherit it. Writing never raises SIGPIPE: a write
// to a closed peer fails with "Error writing to a socket" and the error
// instead. The socket keeps the address of the peer it accepted, so that its
// user can decide whether to trust the peer.
//
// Writing a whole range under a stall limit, a deadline and a stop is the
// one bounded write (sendBounded, util/BoundedWrite.h). Closing gracefully
// is done once here too: the sending side ends (the peer reads the end after
// everything sent before), then what the peer still sends is read and
// dropped until it closes its side. A connection closed while bytes from the
// peer lie unread is reset, and a reset drops what the connection still
// holds for the peer (the end of an answer, the reason for a stop).
// finishGracefully does that with a deadline on one thread; a loop that
// serves many connections takes the steps itself (shutdownWriting, then
// drainReceived whenever the socket is readable).
//
// Threading: an object is used by one thread at a time, except that another
// thread may shut a connection down (shutdownBoth) while its user waits on
// it, so that the wait ends; the descriptor is closed only by the user.
//
// Errors: every failure throws RDFStoreException whose message is the
// operation's text, "; " and the error as describeSystemError words it, of
// the kind that getFailureKindOfErrorNumber gives the error number. The
// transfers that never block (receiveNow, sendNow, sendBounded), the waits,
// acceptNow and tryOpenListener report what happened as a value instead, so
// that their user can say in words what became of the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netdb.h>
#include <sys/socket.h>

#include "util/BoundedWrite.h"
#include "util/EventDescriptor.h"

class SocketAddress {

public:

    enum ProtocolType : uint8_t {
        IPV6 = 0,
        IPV4 = 1,
        ANY_PROTOCOL = 2,
        // IPv6 first; when that cannot be resolved, any family.
        IPV6_THEN_ANY = 3
    };

    // Resolves a stream-socket address; node and service may each be null.
    // passive asks for an address to listen on (AI_PASSIVE); with a null node
    // that means every local interface. Throws when resolution fails.
    SocketAddress(ProtocolType protocolType, bool passive, const char* node, const char* service);

    SocketAddress(SocketAddress&& other) noexcept;

    SocketAddress& operator=(SocketAddress&& other) noexcept;

    SocketAddress(const SocketAddress&) = delete;

    SocketAddress& operator=(const SocketAddress&) = delete;

    ~SocketAddress();

    // The first resolved entry; never null.
    const addrinfo* getAddressInfo() const noexcept { return m_addressInfo; }

    // The entry the socket operations use; initially the first one.
    const addrinfo* getCurrentAddressInfo() const noexcept { return m_currentAddressInfo; }

    // Requires: the entry belongs to this object's list.
    void setCurrentAddressInfo(const addrinfo* addressInfo) noexcept { m_currentAddressInfo = addressInfo; }

private:

    // Owned; immutable after construction.
    addrinfo* m_addressInfo;
    // Points into m_addressInfo's list.
    const addrinfo* m_currentAddressInfo;

};

class Socket {

public:

    // What a transfer that never blocks did.
    enum class TransferStatus : uint8_t {
        TRANSFERRED,    // m_count bytes (at least 1) moved
        WOULD_BLOCK,    // nothing can move now
        CLOSED,         // the peer closed the connection (receive), or it takes no more data (send)
        RESET,          // the peer, or the network, reset the connection
        FAILED          // another failure, whose error number m_errorNumber gives
    };

    struct Transfer {
        TransferStatus m_status;
        size_t m_count;
        int m_errorNumber;
    };

    // What acceptNow did.
    enum class AcceptStatus : uint8_t {
        ACCEPTED,           // this socket holds the new connection
        NONE_PENDING,       // no connection is pending (a non-blocking listener)
        CONNECTION_FAILED,  // the pending one failed on its own (its peer aborted it, its network went); the next may be taken at once
        FAILED              // the listener cannot accept now (descriptors or memory ran out, or it is not listening); m_errorNumber says why
    };

    struct AcceptOutcome {
        AcceptStatus m_status;
        int m_errorNumber;
    };

    // What one step of a graceful close saw.
    enum class DrainStatus : uint8_t {
        RECEIVED,           // the peer sent bytes, which were dropped: it lives
        NOTHING_YET,        // nothing has arrived
        ENDED               // the peer has closed its side, or the connection failed
    };

    // What ended a wait for readability.
    enum class WaitOutcome : uint8_t {
        READY,              // the socket is readable (data, its end, or an error, which the next receive reports)
        EVENT_SET,          // one of the events is set
        TIMED_OUT,
        FAILED              // the wait itself failed
    };

    using Clock = std::chrono::steady_clock;

    // A closed socket.
    Socket() noexcept;

    // Takes over the other socket's descriptor and peer address; the other
    // socket is left closed.
    Socket(Socket&& other) noexcept;

    // Closes this socket, then takes over the other's descriptor.
    Socket& operator=(Socket&& other) noexcept;

    Socket(const Socket&) = delete;

    Socket& operator=(const Socket&) = delete;

    // Closes the descriptor when it is open. Not virtual: sockets are held
    // by value, never deleted through a pointer to a base.
    ~Socket();

    // ---- Opening

    // Closes any open descriptor, then opens a socket with the family, type
    // and protocol of the address's current entry.
    void create(const SocketAddress& address);

    // Connects to the address's current entry. Returns true when connected,
    // false when a non-blocking connect is in progress. Any other failure
    // closes the socket and throws.
    bool connect(const SocketAddress& address);

    // The error of a non-blocking connect once the socket is writable: 0
    // when it connected, else the error number (that of the query itself
    // when the system cannot say).
    int getPendingError() const noexcept;

    // Binds to the entry, which need not belong to an address of this
    // socket; throws the text with the error.
    void bind(const addrinfo& entry, const char* failureText);

    // Binds to the address's current entry and listens with the backlog.
    void listen(const SocketAddress& address, int backlog);

    // Closes any open descriptor, then opens a socket for the address's
    // current entry that listens with the backlog, taking over a port that a
    // closed socket left in TIME_WAIT (one that another socket listens on
    // cannot be taken). Returns 0, or the error number, the socket then
    // closed.
    [[nodiscard]] int tryOpenListener(const SocketAddress& address, int backlog) noexcept;

    // Closes any open descriptor of this socket, then accepts the next
    // connection of the listening socket into this one and records the
    // peer's address.
    void accept(const Socket& listeningSocket);

    // As accept, but for a non-blocking listening socket: returns false,
    // leaving this socket closed, when no connection can be taken now (none
    // is pending, or the pending one failed on its own); throws when the
    // listener fails.
    [[nodiscard]] bool tryAccept(const Socket& listeningSocket);

    // As accept, reporting what happened as a value; this socket is left
    // closed unless a connection was accepted. A signal does not end it.
    AcceptOutcome acceptNow(const Socket& listeningSocket) noexcept;

    // ---- Options; each throws its text with the error.

    // Switches the descriptor to non-blocking mode. Throws "Cannot set
    // nonblocking option on a socket" with the error.
    void setNonBlocking();

    // SO_REUSEADDR: "Cannot change reuse-address option".
    void setReuseAddress();

    // SO_KEEPALIVE: "Cannot change keep-alive option".
    void setKeepAlive();

    // TCP_NODELAY: "Cannot change no-delay option".
    void setNoDelay();

    // IPV6_V6ONLY: "Cannot change the IPv6-only option".
    void setIPv6Only(bool ipv6Only);

    // ---- Transfers

    // One recv; returns the count, 0 when the peer closed the connection.
    virtual size_t read(void* buffer, size_t size);

    // One recv; when it would block, sets wouldBlock and returns 0;
    // otherwise clears wouldBlock and returns the count (0: peer closed).
    virtual size_t read(void* buffer, size_t size, bool& wouldBlock);

    // One send; returns the count.
    virtual size_t write(const void* buffer, size_t size);

    // One send; would-block is handled as for read.
    virtual size_t write(const void* buffer, size_t size, bool& wouldBlock);

    // One recv that never blocks; a signal does not end it.
    Transfer receiveNow(void* buffer, size_t size) noexcept;

    // As receiveNow, but the bytes stay in the socket, to be received
    // later: the first of them (at most size) are copied.
    Transfer peekNow(void* buffer, size_t size) const noexcept;

    // One send that never blocks and never raises SIGPIPE; a signal does
    // not end it. With more, the system may hold the bytes back until the
    // next send, as for sendBounded.
    Transfer sendNow(const void* data, size_t size, bool more = false) noexcept;

    // Sends the whole range within the bounds (util/BoundedWrite.h), with
    // send's MSG_MORE when more follows at once.
    [[nodiscard]] WriteResult sendBounded(const void* data, size_t size, const WriteBounds& bounds, bool more = false) noexcept {
        return writeBounded(m_socketDescriptor, WriteTarget::SOCKET, data, size, bounds, more);
    }

    // ---- Waits; none ends at a signal.

    // Waits until the socket can be written or the time has passed (a
    // negative time counts as 0); true iff it can be written. A failed wait
    // counts as the time passing.
    bool waitUntilWritable(int64_t milliseconds) noexcept;

    // Waits until the socket is readable, one of the events (each may be
    // null) is set, or the time has passed (negative, or beyond the clock's
    // end: no limit).
    WaitOutcome waitUntilReadable(int64_t milliseconds, const EventDescriptor* firstEvent = nullptr, const EventDescriptor* secondEvent = nullptr) const noexcept;

    // True iff the peer has closed its side of the connection, or the
    // connection has failed; the bytes that have arrived are left alone.
    // Does not block.
    bool isPeerGone() const noexcept;

    // The bytes that the connection holds for the peer and that the peer
    // has not yet taken; 0 when the system cannot say.
    size_t getUnsentByteCount() const noexcept;

    // The bytes that have arrived from the peer and are not yet received;
    // 0 when the system cannot say.
    size_t getUnreceivedByteCount() const noexcept;

    // ---- Ending

    // Ends the sending side of the connection: the peer reads the end after
    // everything sent before. Failures are ignored: the connection is then
    // gone anyway.
    void shutdownWriting() noexcept;

    // Ends both sides: this end's waits and transfers end at once. Any
    // thread may call it while the user waits on the socket.
    void shutdownBoth() noexcept;

    // One step of the graceful close, after shutdownWriting: reads and drops,
    // without waiting, what has arrived, at most maximumBytes, so that a
    // peer that keeps sending cannot hold the caller.
    DrainStatus drainReceived(size_t maximumBytes) noexcept;

    // The graceful close of one connection (the contract at the top): ends
    // the sending side, then drops what arrives until the peer closes, the
    // connection fails or ends (shutdownBoth), or the deadline passes. The
    // descriptor stays open; close closes it.
    void finishGracefully(Clock::time_point deadline) noexcept;

    // Closes the descriptor when it is open and forgets the peer address.
    void close() noexcept;

    bool isOpen() const noexcept { return m_socketDescriptor != -1; }

    // For tests and the selector, which watch the descriptor.
    int getSocketDescriptor() const noexcept { return m_socketDescriptor; }

    // ---- Addresses

    // The address of the peer that accept took this connection from; its
    // length is 0 when the socket was not made by accept.
    const sockaddr* getPeerAddress() const noexcept { return reinterpret_cast<const sockaddr*>(&m_peerAddress); }

    socklen_t getPeerAddressLength() const noexcept { return m_peerAddressLength; }

    // The numeric host of the peer address, as getNumericHost writes it
    // ("127.0.0.1", "::1"), or the empty string when there is none.
    std::string getPeerHost() const;

    // The port of the peer address; 0 when there is none.
    uint16_t getPeerPort() const noexcept;

    // The numeric host and the port of this end; empty and 0 when they
    // cannot be read.
    std::string getLocalHost() const;

    uint16_t getLocalPort() const noexcept;

    // Throws the text, "; " and the current errno with its text
    // (describeSystemError), of the error number's kind.
    [[noreturn]] static void reportError(const char* text);

private:

    // Closes the socket while keeping errno, then reports the error.
    [[noreturn]] void closeAndReportError(const char* text);

    // -1 when closed.
    int m_socketDescriptor;
    // Filled by accept; cleared whenever the descriptor is closed or replaced.
    sockaddr_storage m_peerAddress;
    socklen_t m_peerAddressLength;

};

// The numeric form of a socket address ("127.0.0.1", "::1"); an IPv4
// address mapped into IPv6 is written as the IPv4 address, as a dual-stack
// listener reports it. Empty when it cannot be written.
std::string getNumericHost(const sockaddr* address, socklen_t addressLength);

// The family of a numeric address text: AF_INET for "127.0.0.1", AF_INET6
// for "::1", AF_UNSPEC for any other text (a name is not resolved).
int getNumericAddressFamily(const std::string& text) noexcept;

#endif // ZARVO_UTIL_SOCKET_H
