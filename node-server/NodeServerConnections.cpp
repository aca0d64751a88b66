// The start-up of a node server: every node listens on its own host and
// service, connects to every node with a smaller ID and accepts a
// connection from every node with a larger ID; a connecting node sends its
// ID as four bytes in native byte order, and the accepting node answers
// with one byte once it has taken the connection. A connecting node counts
// its connection only when that byte arrives: a node whose connection was
// refused connects again instead of saying it is ready.
//
// A connection that has not identified itself within
// IDENTIFICATION_MILLISECONDS is closed, so that idle connections cannot
// keep the slots that the real peers need.
//
// Accepting is checked: a connection is taken only from an address of the
// host configured for a larger node ID that is not connected yet, and only
// when the ID it then sends is that node's. A connecting node binds its
// socket to its own configured host first, so that its peers see the
// address they are configured with. Everything else is closed, reported to
// the listener, and the node keeps waiting until its deadline.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "node-server/NodeServer.h"

namespace {

    using Clock = std::chrono::steady_clock;

    // The most waits of one pass, so that refused connects are retried.
    constexpr int64_t PASS_WAIT_MILLISECONDS = 500;

    // How long an accepted connection may take to send its node ID.
    constexpr int64_t IDENTIFICATION_MILLISECONDS = 2000;

    // The byte with which an accepting node takes a connection.
    constexpr uint8_t CONNECTION_TAKEN = 1;

    // Longer timeouts (about 31 years) are taken as this, which the clock
    // can add without overflowing.
    constexpr int64_t MAXIMUM_STARTUP_TIMEOUT = 1000000000000;

    void setSocketOption(const Socket& socket, int level, int option, int value, const char* errorText) {
        if (::setsockopt(socket.getSocketDescriptor(), level, option, &value, sizeof(value)) != 0)
            Socket::reportError(errorText);
    }

    void setConnectionOptions(const Socket& socket) {
        setSocketOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1, "Cannot change keep-alive option");
        setSocketOption(socket, IPPROTO_TCP, TCP_NODELAY, 1, "Cannot change no-delay option");
    }

    // The numeric form of an address; an IPv4 address mapped into IPv6 is
    // written as the IPv4 address, as a dual-stack listener reports it.
    std::string getNumericHost(const sockaddr* address, socklen_t addressLength) {
        char host[NI_MAXHOST];
        if (::getnameinfo(address, addressLength, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            return std::string();
        std::string text(host);
        if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos)
            text.erase(0, 7);
        return text;
    }

    bool isWildcardAddress(const sockaddr* address) {
        if (address->sa_family == AF_INET)
            return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
        if (address->sa_family == AF_INET6)
            return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, &in6addr_any, sizeof(in6addr_any)) == 0;
        return false;
    }

    // Every address that the host resolves to, in both the forms that
    // connecting resolves (IPv6 first, any family otherwise).
    std::vector<std::string> resolveNumericHosts(const std::string& hostName) {
        std::vector<std::string> hosts;
        std::vector<RDFStoreException> failures;
        for (const SocketAddress::ProtocolType protocolType : { SocketAddress::IPV6, SocketAddress::ANY_PROTOCOL })
            try {
                const SocketAddress address(protocolType, false, hostName.c_str(), nullptr);
                for (const addrinfo* entry = address.getAddressInfo(); entry != nullptr; entry = entry->ai_next) {
                    const std::string host = getNumericHost(entry->ai_addr, entry->ai_addrlen);
                    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
                        hosts.push_back(host);
                }
            }
            catch (const RDFStoreException& exception) {
                failures.push_back(exception);
            }
        if (hosts.empty())
            throw failures.back();
        return hosts;
    }

    struct OutgoingAttempt {

        enum AttemptState {
            NOT_CONNECTED = 0,
            CONNECTING = 1,
            SENDING_ID = 2,
            WAITING_FOR_ANSWER = 3
        };

        OutgoingAttempt(NodeInfo& peer, SocketAddress address, uint32_t myNodeID) : m_peer(&peer), m_address(std::move(address)), m_state(NOT_CONNECTED), m_bytesSent(0) {
            std::memcpy(m_idBytes, &myNodeID, sizeof(m_idBytes));
        }

        // The next resolved address, wrapping from the last to the first.
        void moveToNextAddress() {
            const addrinfo* const next = m_address.getCurrentAddressInfo()->ai_next;
            m_address.setCurrentAddressInfo(next == nullptr ? m_address.getAddressInfo() : next);
            m_peer->m_socket.close();
            m_state = NOT_CONNECTED;
        }

        NodeInfo* m_peer;
        SocketAddress m_address;
        AttemptState m_state;
        uint8_t m_idBytes[4];
        size_t m_bytesSent;

    };

    struct AcceptedConnection {
        Clock::time_point m_deadline;      // for the node ID
        Socket m_socket;
        std::string m_peerHost;
        uint8_t m_idBytes[4];
        size_t m_bytesReceived = 0;
    };

}

void NodeServer::notifyConnectionRefused(const std::string& reason) {
    if (m_listener != nullptr)
        m_listener->nodeServerConnectionRefused(reason);
}

bool NodeServer::establishConnections(int64_t startupTimeout) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(startupTimeout, -1, MAXIMUM_STARTUP_TIMEOUT));
    NodeInfo& myNodeInfo = *m_nodeInfos[m_myNodeID];
    std::vector<OutgoingAttempt> outgoingAttempts;
    for (const auto& nodeInfo : m_nodeInfos) {
        nodeInfo->m_socket.close();
        if (nodeInfo->m_nodeID < m_myNodeID)
            outgoingAttempts.emplace_back(*nodeInfo, SocketAddress(SocketAddress::IPV6_THEN_ANY, false, nodeInfo->m_hostName.c_str(), nodeInfo->m_serviceName.c_str()), m_myNodeID);
    }
    const size_t numberToEstablish = m_numberOfNodes - 1;
    size_t numberEstablished = 0;
    // Where every larger node may connect from.
    std::vector<std::vector<std::string>> allowedHosts(m_numberOfNodes);
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes; ++nodeID)
        allowedHosts[nodeID] = resolveNumericHosts(m_nodeInfos[nodeID]->m_hostName);
    // This node's own addresses, to which outgoing sockets are bound.
    std::unique_ptr<SocketAddress> ownAddress;
    if (!outgoingAttempts.empty())
        ownAddress = std::make_unique<SocketAddress>(SocketAddress::ANY_PROTOCOL, false, myNodeInfo.m_hostName.c_str(), nullptr);
    // The listener, on the first address of this node's host that works.
    SocketAddress listeningAddress(SocketAddress::IPV6_THEN_ANY, true, myNodeInfo.m_hostName.c_str(), myNodeInfo.m_serviceName.c_str());
    Socket listeningSocket;
    std::vector<RDFStoreException> causes;
    for (const addrinfo* entry = listeningAddress.getAddressInfo(); entry != nullptr && !listeningSocket.isOpen(); entry = entry->ai_next) {
        listeningAddress.setCurrentAddressInfo(entry);
        try {
            listeningSocket.create(listeningAddress);
            setSocketOption(listeningSocket, SOL_SOCKET, SO_REUSEADDR, 1, "Cannot change reuse-address option");
            listeningSocket.setNonBlocking();
            if (entry->ai_family == AF_INET6)
                setSocketOption(listeningSocket, IPPROTO_IPV6, IPV6_V6ONLY, 0, "Cannot change the IPv6-only option");
            listeningSocket.listen(listeningAddress, static_cast<int>(m_numberOfNodes));
        }
        catch (const RDFStoreException& exception) {
            causes.push_back(exception);
            listeningSocket.close();
        }
    }
    if (!listeningSocket.isOpen())
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(causes, "Cannot start the server listener");
    std::vector<std::unique_ptr<AcceptedConnection>> acceptedConnections;
    const size_t maximumUnidentified = 2 * static_cast<size_t>(m_numberOfNodes - 1 - m_myNodeID) + 1;
    while (numberEstablished < numberToEstablish) {
        m_selector.clear();
        m_selector.addToReadSet(listeningSocket);
        for (OutgoingAttempt& attempt : outgoingAttempts) {
            Socket& socket = attempt.m_peer->m_socket;
            if (attempt.m_state == OutgoingAttempt::NOT_CONNECTED) {
                socket.create(attempt.m_address);
                socket.setNonBlocking();
                setConnectionOptions(socket);
                const int family = attempt.m_address.getCurrentAddressInfo()->ai_family;
                for (const addrinfo* entry = ownAddress->getAddressInfo(); entry != nullptr; entry = entry->ai_next)
                    if (entry->ai_family == family) {
                        if (!isWildcardAddress(entry->ai_addr) && ::bind(socket.getSocketDescriptor(), entry->ai_addr, entry->ai_addrlen) != 0)
                            Socket::reportError("Cannot bind a socket to the address of this node");
                        break;
                    }
                try {
                    if (socket.connect(attempt.m_address)) {
                        attempt.m_state = OutgoingAttempt::SENDING_ID;
                        attempt.m_bytesSent = 0;
                    }
                    else
                        attempt.m_state = OutgoingAttempt::CONNECTING;
                }
                catch (const RDFStoreException&) {
                    // Refused or unreachable: the next pass tries again.
                    attempt.moveToNextAddress();
                    continue;
                }
            }
            if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER)
                m_selector.addToReadSet(socket);
            else
                m_selector.addToWriteSet(socket);
        }
        const Clock::time_point now = Clock::now();
        for (size_t index = 0; index < acceptedConnections.size();)
            if (acceptedConnections[index]->m_deadline <= now) {
                notifyConnectionRefused("The connection from '" + acceptedConnections[index]->m_peerHost + "' was closed: it did not identify its node within " + std::to_string(IDENTIFICATION_MILLISECONDS) + " ms.");
                acceptedConnections.erase(acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
            }
            else
                ++index;
        for (const auto& connection : acceptedConnections)
            m_selector.addToReadSet(connection->m_socket);
        if (now >= deadline)
            THROW_RDF_STORE_EXCEPTION("Startup timeout exceeded.");
        const int64_t timeLeft = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int result = m_selector.select(std::min(PASS_WAIT_MILLISECONDS, timeLeft));
        if (result == SocketSelector::INTERRUPTED)
            return false;
        if (result == SocketSelector::TIME_LIMIT_PASSED)
            continue;
        if (m_selector.isInReadSet(listeningSocket)) {
            auto connection = std::make_unique<AcceptedConnection>();
            if (connection->m_socket.tryAccept(listeningSocket)) {
                connection->m_peerHost = getNumericHost(connection->m_socket.getPeerAddress(), connection->m_socket.getPeerAddressLength());
                bool configured = false;
                for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes && !configured; ++nodeID)
                    configured = !m_nodeInfos[nodeID]->m_socket.isOpen() && std::find(allowedHosts[nodeID].begin(), allowedHosts[nodeID].end(), connection->m_peerHost) != allowedHosts[nodeID].end();
                if (!configured)
                    notifyConnectionRefused("The connection from '" + connection->m_peerHost + "' was refused: no node that still has to connect to this node is configured at that address.");
                else if (acceptedConnections.size() >= maximumUnidentified)
                    notifyConnectionRefused("The connection from '" + connection->m_peerHost + "' was refused: too many connections have not identified their node yet.");
                else {
                    connection->m_socket.setNonBlocking();
                    setConnectionOptions(connection->m_socket);
                    connection->m_deadline = Clock::now() + std::chrono::milliseconds(IDENTIFICATION_MILLISECONDS);
                    acceptedConnections.push_back(std::move(connection));
                }
            }
        }
        for (size_t index = 0; index < outgoingAttempts.size();) {
            OutgoingAttempt& attempt = outgoingAttempts[index];
            Socket& socket = attempt.m_peer->m_socket;
            if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER) {
                if (m_selector.isInReadSet(socket)) {
                    uint8_t answer = 0;
                    bool wouldBlock = false;
                    size_t count = 0;
                    try {
                        count = socket.read(&answer, sizeof(answer), wouldBlock);
                    }
                    catch (const RDFStoreException&) {
                        // Reset by the peer: the connection was refused.
                    }
                    if (!wouldBlock) {
                        if (count == 1 && answer == CONNECTION_TAKEN) {
                            outgoingAttempts.erase(outgoingAttempts.begin() + static_cast<std::ptrdiff_t>(index));
                            ++numberEstablished;
                            continue;
                        }
                        // Refused: the next pass connects again.
                        attempt.moveToNextAddress();
                    }
                }
            }
            else if (attempt.m_state != OutgoingAttempt::NOT_CONNECTED && m_selector.isInWriteSet(socket)) {
                if (attempt.m_state == OutgoingAttempt::CONNECTING) {
                    int error = 0;
                    socklen_t errorLength = sizeof(error);
                    if (::getsockopt(socket.getSocketDescriptor(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0)
                        attempt.moveToNextAddress();
                    else {
                        attempt.m_state = OutgoingAttempt::SENDING_ID;
                        attempt.m_bytesSent = 0;
                    }
                }
                else {
                    bool wouldBlock;
                    try {
                        attempt.m_bytesSent += socket.write(attempt.m_idBytes + attempt.m_bytesSent, sizeof(attempt.m_idBytes) - attempt.m_bytesSent, wouldBlock);
                        if (attempt.m_bytesSent == sizeof(attempt.m_idBytes))
                            attempt.m_state = OutgoingAttempt::WAITING_FOR_ANSWER;
                    }
                    catch (const RDFStoreException&) {
                        // Closed by the peer before the ID was sent: connect again.
                        attempt.moveToNextAddress();
                    }
                }
            }
            ++index;
        }
        for (size_t index = 0; index < acceptedConnections.size();) {
            AcceptedConnection& connection = *acceptedConnections[index];
            if (m_selector.isInReadSet(connection.m_socket)) {
                bool wouldBlock;
                const size_t count = connection.m_socket.read(connection.m_idBytes + connection.m_bytesReceived, sizeof(connection.m_idBytes) - connection.m_bytesReceived, wouldBlock);
                if (!wouldBlock && count == 0) {
                    // Closed before identifying itself.
                    acceptedConnections.erase(acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
                    continue;
                }
                connection.m_bytesReceived += count;
                if (connection.m_bytesReceived == sizeof(connection.m_idBytes)) {
                    uint32_t nodeID;
                    std::memcpy(&nodeID, connection.m_idBytes, sizeof(nodeID));
                    const std::string claim = "The connection from '" + connection.m_peerHost + "' claiming node ID " + std::to_string(nodeID) + " was refused: ";
                    if (nodeID >= m_numberOfNodes)
                        notifyConnectionRefused(claim + "The remote node sent an incorrect node ID.");
                    else if (nodeID <= m_myNodeID)
                        notifyConnectionRefused(claim + "only nodes with IDs above " + std::to_string(m_myNodeID) + " connect to this node.");
                    else if (m_nodeInfos[nodeID]->m_socket.isOpen())
                        notifyConnectionRefused(claim + "that node is already connected.");
                    else if (std::find(allowedHosts[nodeID].begin(), allowedHosts[nodeID].end(), connection.m_peerHost) == allowedHosts[nodeID].end())
                        notifyConnectionRefused(claim + "that node is not configured at that address.");
                    else {
                        bool answerWouldBlock = false;
                        size_t answered = 0;
                        try {
                            answered = connection.m_socket.write(&CONNECTION_TAKEN, sizeof(CONNECTION_TAKEN), answerWouldBlock);
                        }
                        catch (const RDFStoreException&) {
                            // The peer went away; it connects again if it can.
                        }
                        if (answered == sizeof(CONNECTION_TAKEN)) {
                            m_nodeInfos[nodeID]->m_socket = std::move(connection.m_socket);
                            ++numberEstablished;
                        }
                    }
                    acceptedConnections.erase(acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
                    continue;
                }
            }
            ++index;
        }
    }
    return true;
}
