/*
 * Resolves names to stream-socket addresses and wraps Linux sockets as move-only owners of one
 * descriptor, with -1 standing for no socket. A client goes from a resolved address through
 * create() to connect(); a server goes through create() and listen(), or tryOpenListener(), and
 * then has other Socket objects accept from the listening one. Failures travel in two ways: some
 * methods throw through reportError(), which reads errno, while the noexcept ones hand back an
 * error number or a status. The peer address is recorded only on accept, and close() invalidates
 * it together with the descriptor.
 */
#include "util/Socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// SocketAddress
// ------------------------------------------------------------------------

static int resolve(int family, bool passive, const char* node, const char* service, addrinfo*& result) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    // getaddrinfo need not set the result when it fails, so it is cleared here and the caller
    // never sees a stale pointer.
    result = nullptr;
    return ::getaddrinfo(node, service, &hints, &result);
}

// Keeps the whole list that getaddrinfo allocates and starts at its first entry. If both lookups
// fail the constructor throws; there is no list to free then, and the destructor does not run.
SocketAddress::SocketAddress(ProtocolType protocolType, bool passive, const char* node, const char* service) : m_addressInfo(nullptr), m_currentAddressInfo(nullptr) {
    int family;
    switch (protocolType) {
    case IPV6:
    case IPV6_THEN_ANY:
        family = AF_INET6;
        break;
    case IPV4:
        family = AF_INET;
        break;
    default:
        family = AF_UNSPEC;
        break;
    }
    int result = resolve(family, passive, node, service, m_addressInfo);
    // The second lookup drops the family restriction, so an IPV6_THEN_ANY address may end up being
    // IPv4. Plain IPV6 has no such fallback and fails at once.
    if (result != 0 && protocolType == IPV6_THEN_ANY)
        result = resolve(AF_UNSPEC, passive, node, service, m_addressInfo);
    // For a passive lookup of service 80 without a node the text becomes "Could not get the
    // passive address of service '80' on local node: ", followed by the resolver's reason. The
    // reason comes from gai_strerror because these codes are not errno values.
    if (result != 0) {
        std::string message = "Could not get the ";
        if (passive)
            message += "passive ";
        message += "address of";
        if (service != nullptr)
            message.append(" service '").append(service).append("' on");
        if (node != nullptr)
            message.append(" node '").append(node).append("': ");
        else
            message += " local node: ";
        message += ::gai_strerror(result);
        THROW_RDF_STORE_EXCEPTION(message);
    }
    m_currentAddressInfo = m_addressInfo;
}

// The current entry points into the list, so both pointers move together, and the source is nulled
// so that the list is freed once.
SocketAddress::SocketAddress(SocketAddress&& other) noexcept : m_addressInfo(other.m_addressInfo), m_currentAddressInfo(other.m_currentAddressInfo) {
    other.m_addressInfo = nullptr;
    other.m_currentAddressInfo = nullptr;
}

SocketAddress& SocketAddress::operator=(SocketAddress&& other) noexcept {
    if (this != &other) {
        // The old list must go before its pointer is overwritten. The self-assignment check above
        // keeps this from freeing the list that is about to be taken over.
        if (m_addressInfo != nullptr)
            ::freeaddrinfo(m_addressInfo);
        m_addressInfo = other.m_addressInfo;
        m_currentAddressInfo = other.m_currentAddressInfo;
        other.m_addressInfo = nullptr;
        other.m_currentAddressInfo = nullptr;
    }
    return *this;
}

SocketAddress::~SocketAddress() {
    if (m_addressInfo != nullptr)
        ::freeaddrinfo(m_addressInfo);
}

// ------------------------------------------------------------------------
// Socket
// ------------------------------------------------------------------------

Socket::Socket() noexcept : m_socketDescriptor(-1), m_peerAddress(), m_peerAddressLength(0) {
}

// Setting the source to -1 leaves this object as the sole owner; otherwise the source's destructor
// would close a descriptor still in use here.
Socket::Socket(Socket&& other) noexcept : m_socketDescriptor(other.m_socketDescriptor), m_peerAddress(other.m_peerAddress), m_peerAddressLength(other.m_peerAddressLength) {
    other.m_socketDescriptor = -1;
    other.m_peerAddressLength = 0;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        m_socketDescriptor = other.m_socketDescriptor;
        m_peerAddress = other.m_peerAddress;
        m_peerAddressLength = other.m_peerAddressLength;
        other.m_socketDescriptor = -1;
        other.m_peerAddressLength = 0;
    }
    return *this;
}

Socket::~Socket() {
    close();
}

// Drops any socket already held, then opens one of the family, type and protocol of the address's
// current entry. A later connect() or listen() needs an address of the same family.
void Socket::create(const SocketAddress& address) {
    close();
    const addrinfo* const entry = address.getCurrentAddressInfo();
    // Close-on-exec is set atomically: a process spawned by another thread
    // between socket() and a later fcntl() would inherit the descriptor.
    m_socketDescriptor = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (m_socketDescriptor == -1)
        reportError("Cannot create socket");
}

// Returns true when connected at once and false when a nonblocking connect is still under way. In
// the second case the caller waits until the socket is writable and then asks getPendingError()
// how the attempt ended. Any other error closes the socket before throwing.
bool Socket::connect(const SocketAddress& address) {
    const addrinfo* const entry = address.getCurrentAddressInfo();
    if (::connect(m_socketDescriptor, entry->ai_addr, entry->ai_addrlen) == 0)
        return true;
    if (errno == EINPROGRESS)
        return false;
    closeAndReportError("Cannot connect socket");
}

// Reading SO_ERROR also clears it, so the result should be kept: a second call would normally
// return 0. If the query itself fails, its own errno is returned instead.
int Socket::getPendingError() const noexcept {
    int error = 0;
    socklen_t errorLength = sizeof(error);
    if (::getsockopt(m_socketDescriptor, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
        return errno;
    return error;
}

void Socket::bind(const addrinfo& entry, const char* failureText) {
    if (::bind(m_socketDescriptor, entry.ai_addr, entry.ai_addrlen) != 0)
        reportError(failureText);
}

// Options that influence bind, such as setReuseAddress() and setIPv6Only(), have to be set between
// create() and this call. On failure the descriptor stays open until close() or the destructor.
void Socket::listen(const SocketAddress& address, int backlog) {
    const addrinfo* const entry = address.getCurrentAddressInfo();
    if (::bind(m_socketDescriptor, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(m_socketDescriptor, backlog) != 0)
        reportError("Cannot start listening");
}

// Does the work of create(), setReuseAddress() and listen() without throwing: returns 0 when
// listening, otherwise the errno of the step that failed, with no socket held.
int Socket::tryOpenListener(const SocketAddress& address, int backlog) noexcept {
    close();
    const addrinfo* const entry = address.getCurrentAddressInfo();
    m_socketDescriptor = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (m_socketDescriptor == -1)
        return errno;
    // Lets bind succeed while old connections on the port are still in TIME_WAIT. A failure here
    // is ignored because bind reports whether the address can really be used.
    const int reuse = 1;
    (void)::setsockopt(m_socketDescriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (::bind(m_socketDescriptor, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(m_socketDescriptor, backlog) != 0) {
        // Saved before close(), which may overwrite errno.
        const int errorNumber = errno;
        close();
        return errorNumber;
    }
    return 0;
}

namespace {

    // Errors of accept that concern only the connection it took (Linux
    // passes the pending network errors of a new connection on this way);
    // the next accept may succeed.
    bool isConnectionError(int errorNumber) noexcept {
        switch (errorNumber) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        // Errors such as EMFILE concern the process rather than one connection, so they end up
        // here and acceptNow() reports them as FAILED.
        default:
            return false;
        }
    }

}

// Replaces whatever this object held with the next connection. Unlike tryAccept(), it treats every
// error except EINTR as a failure and throws, including EAGAIN from a nonblocking listening
// socket.
void Socket::accept(const Socket& listeningSocket) {
    close();
    sockaddr_storage peerAddress;
    socklen_t peerAddressLength;
    int descriptor;
    do {
        // accept4 overwrites the length with the size of the actual address, so the full capacity
        // is restored before each attempt.
        peerAddressLength = sizeof(peerAddress);
        descriptor = ::accept4(listeningSocket.m_socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerAddressLength, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1)
        reportError("Cannot accept the connection from a socket");
    m_socketDescriptor = descriptor;
    m_peerAddress = peerAddress;
    m_peerAddressLength = peerAddressLength;
}

// Returns false both when no connection is waiting and when the one taken had already failed; only
// FAILED throws. A false result therefore does not prove that the queue is empty.
bool Socket::tryAccept(const Socket& listeningSocket) {
    const AcceptOutcome outcome = acceptNow(listeningSocket);
    if (outcome.m_status == AcceptStatus::FAILED) {
        // reportError() takes its error number from errno, so the saved value is put back first.
        errno = outcome.m_errorNumber;
        reportError("Cannot accept the connection from a socket");
    }
    return outcome.m_status == AcceptStatus::ACCEPTED;
}

// Whether this returns at once depends on the listening socket: accept4 has no per-call flag
// against waiting, so NONE_PENDING needs a listener made nonblocking. On Linux the accepted socket
// does not inherit that mode and starts out blocking.
Socket::AcceptOutcome Socket::acceptNow(const Socket& listeningSocket) noexcept {
    close();
    sockaddr_storage peerAddress;
    socklen_t peerAddressLength;
    int descriptor;
    do {
        peerAddressLength = sizeof(peerAddress);
        descriptor = ::accept4(listeningSocket.m_socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerAddressLength, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        const int errorNumber = errno;
        if (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK)
            return AcceptOutcome{ AcceptStatus::NONE_PENDING, errorNumber };
        return AcceptOutcome{ isConnectionError(errorNumber) ? AcceptStatus::CONNECTION_FAILED : AcceptStatus::FAILED, errorNumber };
    }
    m_socketDescriptor = descriptor;
    m_peerAddress = peerAddress;
    m_peerAddressLength = peerAddressLength;
    return AcceptOutcome{ AcceptStatus::ACCEPTED, 0 };
}

void Socket::setNonBlocking() {
    // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear the others.
    const int flags = ::fcntl(m_socketDescriptor, F_GETFL);
    if (flags == -1 || ::fcntl(m_socketDescriptor, F_SETFL, flags | O_NONBLOCK) == -1)
        reportError("Cannot set nonblocking option on a socket");
}

static void setSocketOption(int socketDescriptor, int level, int option, int value, const char* failureText) {
    if (::setsockopt(socketDescriptor, level, option, &value, sizeof(value)) != 0)
        Socket::reportError(failureText);
}

void Socket::setReuseAddress() {
    setSocketOption(m_socketDescriptor, SOL_SOCKET, SO_REUSEADDR, 1, "Cannot change reuse-address option");
}

void Socket::setKeepAlive() {
    setSocketOption(m_socketDescriptor, SOL_SOCKET, SO_KEEPALIVE, 1, "Cannot change keep-alive option");
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged.
void Socket::setNoDelay() {
    setSocketOption(m_socketDescriptor, IPPROTO_TCP, TCP_NODELAY, 1, "Cannot change no-delay option");
}

// With false, an IPv6 listener also takes IPv4 clients. Their addresses then arrive in mapped
// form, which getNumericHost() shortens. Linux refuses the change once the socket is bound.
void Socket::setIPv6Only(bool ipv6Only) {
    setSocketOption(m_socketDescriptor, IPPROTO_IPV6, IPV6_V6ONLY, ipv6Only ? 1 : 0, "Cannot change the IPv6-only option");
}

// May return fewer bytes than asked for; 0 for a nonzero size means the peer has finished sending.
// On a nonblocking socket an empty queue throws here, so such callers use the overload with
// wouldBlock.
size_t Socket::read(void* buffer, size_t size) {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, 0);
    } while (result == -1 && errno == EINTR);
    if (result == -1)
        reportError("Error reading from a socket");
    return static_cast<size_t>(result);
}

// The flag tells two zero results apart: 0 with wouldBlock true means nothing has arrived yet, 0
// with it false means the end of the stream. The flag is left unchanged when the call throws.
size_t Socket::read(void* buffer, size_t size, bool& wouldBlock) {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, 0);
    } while (result == -1 && errno == EINTR);
    if (result == -1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wouldBlock = true;
            return 0;
        }
        reportError("Error reading from a socket");
    }
    wouldBlock = false;
    return static_cast<size_t>(result);
}

// MSG_NOSIGNAL: a peer that has gone away must fail the write with EPIPE,
// not end the whole process with SIGPIPE.

size_t Socket::write(const void* buffer, size_t size) {
    // The kernel may take only part of the data, so the caller has to send the rest, starting at
    // the returned count.
    ssize_t result;
    do {
        result = ::send(m_socketDescriptor, buffer, size, MSG_NOSIGNAL);
    } while (result == -1 && errno == EINTR);
    if (result == -1)
        reportError("Error writing to a socket");
    return static_cast<size_t>(result);
}

size_t Socket::write(const void* buffer, size_t size, bool& wouldBlock) {
    ssize_t result;
    do {
        result = ::send(m_socketDescriptor, buffer, size, MSG_NOSIGNAL);
    } while (result == -1 && errno == EINTR);
    if (result == -1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wouldBlock = true;
            return 0;
        }
        reportError("Error writing to a socket");
    }
    wouldBlock = false;
    return static_cast<size_t>(result);
}

// Must run directly after the system call, since it reads errno for a negative result. Callers
// should ask for at least one byte: a zero-size receive also returns 0 and would be taken for
// CLOSED.
static Socket::Transfer toTransfer(ssize_t result, bool receiving) noexcept {
    if (result > 0)
        return Socket::Transfer{ Socket::TransferStatus::TRANSFERRED, static_cast<size_t>(result), 0 };
    if (result == 0)
        // A send of at least one byte never returns 0; a receive does at the end.
        return Socket::Transfer{ receiving ? Socket::TransferStatus::CLOSED : Socket::TransferStatus::WOULD_BLOCK, 0, 0 };
    const int errorNumber = errno;
    switch (errorNumber) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return Socket::Transfer{ Socket::TransferStatus::WOULD_BLOCK, 0, errorNumber };
    // EPIPE means that sending is no longer possible, which is reported like an orderly end; a
    // reset stays separate because data may have been lost.
    case EPIPE:
        return Socket::Transfer{ Socket::TransferStatus::CLOSED, 0, errorNumber };
    case ECONNRESET:
        return Socket::Transfer{ Socket::TransferStatus::RESET, 0, errorNumber };
    default:
        return Socket::Transfer{ Socket::TransferStatus::FAILED, 0, errorNumber };
    }
}

// MSG_DONTWAIT applies to this call alone, so it does not wait even on a socket left in blocking
// mode.
Socket::Transfer Socket::receiveNow(void* buffer, size_t size) noexcept {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, MSG_DONTWAIT);
    } while (result == -1 && errno == EINTR);
    return toTransfer(result, true);
}

// The bytes stay queued, so the next receiveNow() delivers them again.
Socket::Transfer Socket::peekNow(void* buffer, size_t size) const noexcept {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, MSG_DONTWAIT | MSG_PEEK);
    } while (result == -1 && errno == EINTR);
    return toTransfer(result, true);
}

// With more set, MSG_MORE lets the kernel hold back a partial segment to join it with the data
// that follows. The last piece should be sent with more false so that it is not delayed.
Socket::Transfer Socket::sendNow(const void* data, size_t size, bool more) noexcept {
    ssize_t result;
    do {
        result = ::send(m_socketDescriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    } while (result == -1 && errno == EINTR);
    return toTransfer(result, false);
}

bool Socket::waitUntilWritable(int64_t milliseconds) noexcept {
    pollfd writable{ m_socketDescriptor, POLLOUT, 0 };
    // Negative times become 0, since poll would take them as no limit, and large ones are capped:
    // 3000000000 becomes 2147483647 instead of overflowing int.
    const int timeout = static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT32_MAX));
    // False covers a timeout, an interrupted or failed poll, and a socket that reports only an
    // error.
    return ::poll(&writable, 1, timeout) == 1 && (writable.revents & POLLOUT) != 0;
}

Socket::WaitOutcome Socket::waitUntilReadable(int64_t milliseconds, const EventDescriptor* firstEvent, const EventDescriptor* secondEvent) const noexcept {
    pollfd requests[3];
    nfds_t numberOfRequests = 0;
    // The socket always takes slot 0, which the check after the wait relies on; events that are
    // null or not open take no slot.
    requests[numberOfRequests++] = { m_socketDescriptor, POLLIN, 0 };
    for (const EventDescriptor* event : { firstEvent, secondEvent })
        if (event != nullptr && event->isOpen())
            requests[numberOfRequests++] = { event->getDescriptor(), POLLIN, 0 };
    // A graceful close without a deadline waits for a time past the clock's
    // end, which pollFor takes as no limit.
    const int ready = pollFor(requests, numberOfRequests, milliseconds);
    if (ready < 0)
        return WaitOutcome::FAILED;
    if (ready == 0)
        return WaitOutcome::TIMED_OUT;
    // Any flag counts, not just POLLIN, so that an error or hang-up makes the caller read and find
    // out. The socket also wins when an event is set at the same moment.
    if (requests[0].revents != 0)
        return WaitOutcome::READY;
    return WaitOutcome::EVENT_SET;
}

// Looks without waiting and consumes nothing. A peer that has only shut down its sending side
// counts as gone too, even if bytes from it are still unread. A Socket holding -1 yields false,
// because poll ignores negative descriptors.
bool Socket::isPeerGone() const noexcept {
    pollfd request{ m_socketDescriptor, static_cast<short>(POLLIN | POLLRDHUP), 0 };
    if (::poll(&request, 1, 0) <= 0)
        return false;
    if ((request.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0)
        return true;
    if ((request.revents & POLLIN) != 0) {
        // Readable: more bytes of the peer's (left alone), or its end.
        char byte;
        ssize_t peeked;
        do {
            peeked = ::recv(m_socketDescriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (peeked < 0 && errno == EINTR);
        return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    return false;
}

// For TCP this includes bytes already sent but not yet acknowledged. A result of 0 can also mean
// that the query failed.
size_t Socket::getUnsentByteCount() const noexcept {
    int queued = 0;
    if (::ioctl(m_socketDescriptor, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<size_t>(queued);
}

size_t Socket::getUnreceivedByteCount() const noexcept {
    int arrived = 0;
    if (::ioctl(m_socketDescriptor, FIONREAD, &arrived) != 0 || arrived < 0)
        return 0;
    return static_cast<size_t>(arrived);
}

void Socket::shutdownWriting() noexcept {
    (void)::shutdown(m_socketDescriptor, SHUT_WR);
}

// The descriptor stays open, so its number cannot be reused for something else until close() is
// called.
void Socket::shutdownBoth() noexcept {
    (void)::shutdown(m_socketDescriptor, SHUT_RDWR);
}

// Reads and discards up to the given number of bytes without waiting. With a limit of 20000 it
// asks for 16384 and then at most 3616. ENDED takes precedence over RECEIVED, even if bytes were
// dropped before the end or an error was met.
Socket::DrainStatus Socket::drainReceived(size_t maximumBytes) noexcept {
    char buffer[16384];
    DrainStatus status = DrainStatus::NOTHING_YET;
    size_t dropped = 0;
    while (dropped < maximumBytes) {
        const Transfer transfer = receiveNow(buffer, std::min(sizeof(buffer), maximumBytes - dropped));
        if (transfer.m_status == TransferStatus::WOULD_BLOCK)
            break;
        if (transfer.m_status != TransferStatus::TRANSFERRED)
            return DrainStatus::ENDED;
        dropped += transfer.m_count;
        status = DrainStatus::RECEIVED;
    }
    return status;
}

// Announces the end of sending, then discards input until the peer closes, an error occurs or the
// deadline passes. Closing with unread input would make TCP send a reset, which can cost the peer
// the last data sent to it. The descriptor is left for the caller to close.
void Socket::finishGracefully(Clock::time_point deadline) noexcept {
    // What one step drops at most before the deadline is looked at again.
    constexpr size_t DRAIN_STEP_BYTES = 65536;
    shutdownWriting();
    // Each wait ends at the deadline, and each step reads a bounded amount,
    // so a peer that neither closes nor stops sending holds the connection
    // no longer than that.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return;
        // Rounded up so that 0.4 ms left becomes a wait of 1 ms; rounding down to 0 would make the
        // loop spin until the deadline.
        const int64_t remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (waitUntilReadable(remaining) != WaitOutcome::READY || drainReceived(DRAIN_STEP_BYTES) == DrainStatus::ENDED)
            return;
    }
}

// May be called repeatedly, as the -1 marks a socket already closed. Zeroing the length is enough
// to invalidate the stored peer address.
void Socket::close() noexcept {
    if (m_socketDescriptor != -1) {
        ::close(m_socketDescriptor);
        m_socketDescriptor = -1;
    }
    m_peerAddressLength = 0;
}

// Empty unless the socket came from an accept; connect() records no peer.
std::string Socket::getPeerHost() const {
    if (m_peerAddressLength == 0)
        return std::string();
    return getNumericHost(getPeerAddress(), m_peerAddressLength);
}

// Ports are stored in network byte order, hence ntohs. Families other than IPv4 and IPv6 give 0.
static uint16_t getPort(const sockaddr* address) noexcept {
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

uint16_t Socket::getPeerPort() const noexcept {
    return m_peerAddressLength == 0 ? 0 : getPort(getPeerAddress());
}

std::string Socket::getLocalHost() const {
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    if (::getsockname(m_socketDescriptor, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
        return std::string();
    return getNumericHost(reinterpret_cast<const sockaddr*>(&address), addressLength);
}

// After binding to port 0 this gives the port the kernel chose. A result of 0 means unbound,
// failed or not an IP socket.
uint16_t Socket::getLocalPort() const noexcept {
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    if (::getsockname(m_socketDescriptor, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
        return 0;
    return getPort(reinterpret_cast<const sockaddr*>(&address));
}

void Socket::reportError(const char* text) {
    // Taken first, because building the message may itself change errno. Callers must not let
    // another call overwrite errno before they get here.
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), text, "; ", describeSystemError(errorNumber));
}

void Socket::closeAndReportError(const char* text) {
    const int errorNumber = errno;
    close();
    errno = errorNumber;
    reportError(text);
}

// ------------------------------------------------------------------------
// Numeric addresses
// ------------------------------------------------------------------------

std::string getNumericHost(const sockaddr* address, socklen_t addressLength) {
    char host[NI_MAXHOST];
    if (::getnameinfo(address, addressLength, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    std::string text(host);
    // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d; removing the 7 characters of the
    // prefix leaves a.b.c.d. The dot check leaves addresses written purely in hexadecimal groups
    // alone.
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos)
        text.erase(0, 7);
    return text;
}

// Classifies text without resolving it: "::1" gives AF_INET6, while a name such as "localhost"
// gives AF_UNSPEC. inet_pton accepts only the full four-part IPv4 form, so shortened spellings
// count as no address.
int getNumericAddressFamily(const std::string& text) noexcept {
    in_addr ipv4Address;
    if (::inet_pton(AF_INET, text.c_str(), &ipv4Address) == 1)
        return AF_INET;
    in6_addr ipv6Address;
    if (::inet_pton(AF_INET6, text.c_str(), &ipv6Address) == 1)
        return AF_INET6;
    return AF_UNSPEC;
}
