#include "util/Socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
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
    result = nullptr;
    return ::getaddrinfo(node, service, &hints, &result);
}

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
    if (result != 0 && protocolType == IPV6_THEN_ANY)
        result = resolve(AF_UNSPEC, passive, node, service, m_addressInfo);
    if (result != 0) {
        // The fragments are joined exactly as they are, blanks included.
        std::string message = "Could not get the ";
        if (passive)
            message += "passive ";
        message += "address of ";
        if (service != nullptr)
            message.append(" service '").append(service).append("' on");
        if (node != nullptr)
            message.append(" node '").append(node).append("': ");
        else
            message += " local node:";
        message += ::gai_strerror(result);
        THROW_RDF_STORE_EXCEPTION(message);
    }
    m_currentAddressInfo = m_addressInfo;
}

SocketAddress::SocketAddress(SocketAddress&& other) noexcept : m_addressInfo(other.m_addressInfo), m_currentAddressInfo(other.m_currentAddressInfo) {
    other.m_addressInfo = nullptr;
    other.m_currentAddressInfo = nullptr;
}

SocketAddress& SocketAddress::operator=(SocketAddress&& other) noexcept {
    if (this != &other) {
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

void Socket::create(const SocketAddress& address) {
    close();
    const addrinfo* const entry = address.getCurrentAddressInfo();
    // Close-on-exec is set atomically: a process spawned by another thread
    // between socket() and a later fcntl() would inherit the descriptor.
    m_socketDescriptor = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (m_socketDescriptor == -1)
        reportError("Cannot create socket");
}

bool Socket::connect(const SocketAddress& address) {
    const addrinfo* const entry = address.getCurrentAddressInfo();
    if (::connect(m_socketDescriptor, entry->ai_addr, entry->ai_addrlen) == 0)
        return true;
    if (errno == EINPROGRESS)
        return false;
    closeAndReportError("Cannot connect socket");
}

void Socket::listen(const SocketAddress& address, int backlog) {
    const addrinfo* const entry = address.getCurrentAddressInfo();
    if (::bind(m_socketDescriptor, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(m_socketDescriptor, backlog) != 0)
        reportError("Cannot start listening");
}

void Socket::accept(const Socket& listeningSocket) {
    close();
    sockaddr_storage peerAddress;
    socklen_t peerAddressLength;
    int descriptor;
    do {
        peerAddressLength = sizeof(peerAddress);
        descriptor = ::accept4(listeningSocket.m_socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerAddressLength, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1)
        reportError("Cannot accept the connection from a socket");
    m_socketDescriptor = descriptor;
    m_peerAddress = peerAddress;
    m_peerAddressLength = peerAddressLength;
}

bool Socket::tryAccept(const Socket& listeningSocket) {
    close();
    sockaddr_storage peerAddress;
    socklen_t peerAddressLength;
    int descriptor;
    do {
        peerAddressLength = sizeof(peerAddress);
        descriptor = ::accept4(listeningSocket.m_socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerAddressLength, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
            return false;
        reportError("Cannot accept the connection from a socket");
    }
    m_socketDescriptor = descriptor;
    m_peerAddress = peerAddress;
    m_peerAddressLength = peerAddressLength;
    return true;
}

void Socket::setNonBlocking() {
    const int flags = ::fcntl(m_socketDescriptor, F_GETFL);
    if (flags == -1 || ::fcntl(m_socketDescriptor, F_SETFL, flags | O_NONBLOCK) == -1)
        reportError("Cannot set nonblocking option on a socket");
}

size_t Socket::read(void* buffer, size_t size) {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, 0);
    } while (result == -1 && errno == EINTR);
    if (result == -1)
        reportError("Error reading from a socket");
    return static_cast<size_t>(result);
}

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
    case EPIPE:
        return Socket::Transfer{ Socket::TransferStatus::CLOSED, 0, errorNumber };
    case ECONNRESET:
        return Socket::Transfer{ Socket::TransferStatus::RESET, 0, errorNumber };
    default:
        return Socket::Transfer{ Socket::TransferStatus::FAILED, 0, errorNumber };
    }
}

Socket::Transfer Socket::receiveNow(void* buffer, size_t size) noexcept {
    ssize_t result;
    do {
        result = ::recv(m_socketDescriptor, buffer, size, MSG_DONTWAIT);
    } while (result == -1 && errno == EINTR);
    return toTransfer(result, true);
}

Socket::Transfer Socket::sendNow(const void* data, size_t size) noexcept {
    ssize_t result;
    do {
        result = ::send(m_socketDescriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (result == -1 && errno == EINTR);
    return toTransfer(result, false);
}

bool Socket::waitUntilWritable(int64_t milliseconds) noexcept {
    pollfd writable{ m_socketDescriptor, POLLOUT, 0 };
    const int timeout = static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT32_MAX));
    return ::poll(&writable, 1, timeout) == 1 && (writable.revents & POLLOUT) != 0;
}

size_t Socket::getUnsentByteCount() const noexcept {
    int queued = 0;
    if (::ioctl(m_socketDescriptor, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<size_t>(queued);
}

void Socket::shutdownWriting() noexcept {
    (void)::shutdown(m_socketDescriptor, SHUT_WR);
}

void Socket::close() noexcept {
    if (m_socketDescriptor != -1) {
        ::close(m_socketDescriptor);
        m_socketDescriptor = -1;
    }
    m_peerAddressLength = 0;
}

std::string Socket::getPeerHost() const {
    if (m_peerAddressLength == 0)
        return std::string();
    char host[NI_MAXHOST];
    if (::getnameinfo(getPeerAddress(), m_peerAddressLength, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return std::string(host);
}

void Socket::reportError(const char* text) {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(text, "; ", describeSystemError(errorNumber));
}

void Socket::closeAndReportError(const char* text) {
    const int errorNumber = errno;
    close();
    errno = errorNumber;
    reportError(text);
}
