#ifndef ZARVO_UTIL_SOCKET_H
#define ZARVO_UTIL_SOCKET_H

// Thin classes over POSIX stream sockets, used by the node servers.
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
// number instead. The socket keeps the address of the peer it accepted, so
// that its user can decide whether to trust the peer.
//
// Threading: an object is used by one thread at a time.
//
// Errors: every failure throws RDFStoreException whose message is the
// operation's text, ": " and the system error number in decimal, except
// the transfers that never block (receiveNow, sendNow), which report what
// happened as a value, so that their user can say in words what became of
// the connection.

#include <cstddef>
#include <cstdint>
#include <string>

#include <netdb.h>
#include <sys/socket.h>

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

    // Closes any open descriptor, then opens a socket with the family, type
    // and protocol of the address's current entry.
    void create(const SocketAddress& address);

    // Connects to the address's current entry. Returns true when connected,
    // false when a non-blocking connect is in progress. Any other failure
    // closes the socket and throws.
    bool connect(const SocketAddress& address);

    // Binds to the address's current entry and listens with the backlog.
    void listen(const SocketAddress& address, int backlog);

    // Closes any open descriptor of this socket, then accepts the next
    // connection of the listening socket into this one and records the
    // peer's address.
    void accept(const Socket& listeningSocket);

    // As accept, but for a non-blocking listening socket: returns false,
    // leaving this socket closed, when no connection can be taken now (none
    // is pending, or the pending one was aborted by its peer).
    [[nodiscard]] bool tryAccept(const Socket& listeningSocket);

    // Switches the descriptor to non-blocking mode. Throws "Cannot set
    // nonblocking option on a socket" with the error number.
    void setNonBlocking();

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

    // One send that never blocks and never raises SIGPIPE; a signal does
    // not end it.
    Transfer sendNow(const void* data, size_t size) noexcept;

    // Waits until the socket can be written or the time has passed (a
    // negative time counts as 0); true iff it can be written. A failed wait
    // counts as the time passing.
    bool waitUntilWritable(int64_t milliseconds) noexcept;

    // The bytes that the connection holds for the peer and that the peer
    // has not yet taken; 0 when the system cannot say.
    size_t getUnsentByteCount() const noexcept;

    // Ends the sending side of the connection: the peer reads the end after
    // everything sent before. Failures are ignored: the connection is then
    // gone anyway.
    void shutdownWriting() noexcept;

    // Closes the descriptor when it is open and forgets the peer address.
    void close() noexcept;

    bool isOpen() const noexcept { return m_socketDescriptor != -1; }

    // For users that set their own options (non-blocking mode, keep-alive).
    int getSocketDescriptor() const noexcept { return m_socketDescriptor; }

    // The address of the peer that accept took this connection from; its
    // length is 0 when the socket was not made by accept.
    const sockaddr* getPeerAddress() const noexcept { return reinterpret_cast<const sockaddr*>(&m_peerAddress); }

    socklen_t getPeerAddressLength() const noexcept { return m_peerAddressLength; }

    // The numeric host of the peer address ("127.0.0.1", "::1"), or the
    // empty string when there is none.
    std::string getPeerHost() const;

    // Throws the text, "; " and the current errno with its text
    // (describeSystemError).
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

#endif // ZARVO_UTIL_SOCKET_H
