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
            m_peer->m_connection.getSocket().close();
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

class NodeServer::StartUp : private Unmovable {

public:

    explicit StartUp(NodeServer& nodeServer);

    // Until every connection stands: true, or false when a stop was
    // requested; throws at the deadline.
    bool run(Clock::time_point deadline);

private:

    // The listener, on the first address of this node's host that works.
    void openListener();

    // Starts the connects that are due and registers what every attempt
    // and every accepted connection waits for.
    void prepareSelector(Clock::time_point now);

    void startConnect(OutgoingAttempt& attempt);

    void acceptConnection();

    // One step of each outgoing attempt that the selector found ready.
    void continueOutgoingAttempts();

    // One step of each accepted connection that sent part of its ID.
    void continueAcceptedConnections();

    // The ID that an accepted connection sent: the connection is taken,
    // or refused with why.
    void takeOrRefuse(AcceptedConnection& connection);

    bool isAllowedHost(uint32_t nodeID, const std::string& host) const {
        return std::find(m_allowedHosts[nodeID].begin(), m_allowedHosts[nodeID].end(), host) != m_allowedHosts[nodeID].end();
    }

    NodeServer& m_nodeServer;
    const uint32_t m_myNodeID;
    const uint32_t m_numberOfNodes;
    NodeInfo& m_myNodeInfo;
    std::vector<OutgoingAttempt> m_outgoingAttempts;
    const size_t m_numberToEstablish;
    size_t m_numberEstablished;
    std::vector<std::vector<std::string>> m_allowedHosts;      // where every larger node may connect from
    std::unique_ptr<SocketAddress> m_ownAddress;                // to which outgoing sockets are bound
    Socket m_listeningSocket;
    std::vector<std::unique_ptr<AcceptedConnection>> m_acceptedConnections;
    const size_t m_maximumUnidentified;

};

NodeServer::StartUp::StartUp(NodeServer& nodeServer) :
    m_nodeServer(nodeServer),
    m_myNodeID(nodeServer.m_myNodeID),
    m_numberOfNodes(nodeServer.m_numberOfNodes),
    m_myNodeInfo(*nodeServer.m_nodeInfos[nodeServer.m_myNodeID]),
    m_outgoingAttempts(),
    m_numberToEstablish(nodeServer.m_numberOfNodes - 1),
    m_numberEstablished(0),
    m_allowedHosts(nodeServer.m_numberOfNodes),
    m_ownAddress(),
    m_listeningSocket(),
    m_acceptedConnections(),
    m_maximumUnidentified(2 * static_cast<size_t>(nodeServer.m_numberOfNodes - 1 - nodeServer.m_myNodeID) + 1)
{
    for (const auto& nodeInfo : nodeServer.m_nodeInfos) {
        nodeInfo->m_connection.getSocket().close();
        if (nodeInfo->m_nodeID < m_myNodeID)
            m_outgoingAttempts.emplace_back(*nodeInfo, SocketAddress(SocketAddress::IPV6_THEN_ANY, false, nodeInfo->m_hostName.c_str(), nodeInfo->m_serviceName.c_str()), m_myNodeID);
    }
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes; ++nodeID)
        m_allowedHosts[nodeID] = resolveNumericHosts(nodeServer.m_nodeInfos[nodeID]->m_hostName);
    if (!m_outgoingAttempts.empty())
        m_ownAddress = std::make_unique<SocketAddress>(SocketAddress::ANY_PROTOCOL, false, m_myNodeInfo.m_hostName.c_str(), nullptr);
    openListener();
}

void NodeServer::StartUp::openListener() {
    SocketAddress listeningAddress(SocketAddress::IPV6_THEN_ANY, true, m_myNodeInfo.m_hostName.c_str(), m_myNodeInfo.m_serviceName.c_str());
    std::vector<RDFStoreException> causes;
    for (const addrinfo* entry = listeningAddress.getAddressInfo(); entry != nullptr && !m_listeningSocket.isOpen(); entry = entry->ai_next) {
        listeningAddress.setCurrentAddressInfo(entry);
        try {
            m_listeningSocket.create(listeningAddress);
            setSocketOption(m_listeningSocket, SOL_SOCKET, SO_REUSEADDR, 1, "Cannot change reuse-address option");
            m_listeningSocket.setNonBlocking();
            if (entry->ai_family == AF_INET6)
                setSocketOption(m_listeningSocket, IPPROTO_IPV6, IPV6_V6ONLY, 0, "Cannot change the IPv6-only option");
            m_listeningSocket.listen(listeningAddress, static_cast<int>(m_numberOfNodes));
        }
        catch (const RDFStoreException& exception) {
            causes.push_back(exception);
            m_listeningSocket.close();
        }
    }
    if (!m_listeningSocket.isOpen())
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(causes, "Cannot start the server listener");
}

bool NodeServer::StartUp::run(Clock::time_point deadline) {
    SocketSelector& selector = m_nodeServer.m_selector;
    // Each pass waits PASS_WAIT_MILLISECONDS at most, and a stop interrupts it.
    while (m_numberEstablished < m_numberToEstablish) {
        const Clock::time_point now = Clock::now();
        prepareSelector(now);
        if (now >= deadline)
            THROW_RDF_STORE_EXCEPTION("Startup timeout exceeded.");
        const int64_t timeLeft = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int result = selector.select(std::min(PASS_WAIT_MILLISECONDS, timeLeft));
        if (result == SocketSelector::INTERRUPTED)
            return false;
        if (result == SocketSelector::TIME_LIMIT_PASSED)
            continue;
        if (selector.isInReadSet(m_listeningSocket))
            acceptConnection();
        continueOutgoingAttempts();
        continueAcceptedConnections();
    }
    return true;
}

void NodeServer::StartUp::prepareSelector(Clock::time_point now) {
    SocketSelector& selector = m_nodeServer.m_selector;
    selector.clear();
    selector.addToReadSet(m_listeningSocket);
    for (OutgoingAttempt& attempt : m_outgoingAttempts) {
        if (attempt.m_state == OutgoingAttempt::NOT_CONNECTED) {
            startConnect(attempt);
            if (attempt.m_state == OutgoingAttempt::NOT_CONNECTED)
                continue;
        }
        Socket& socket = attempt.m_peer->m_connection.getSocket();
        if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER)
            selector.addToReadSet(socket);
        else
            selector.addToWriteSet(socket);
    }
    for (size_t index = 0; index < m_acceptedConnections.size();)
        if (m_acceptedConnections[index]->m_deadline <= now) {
            m_nodeServer.notifyConnectionRefused("The connection from '" + m_acceptedConnections[index]->m_peerHost + "' was closed: it did not identify its node within " + std::to_string(IDENTIFICATION_MILLISECONDS) + " ms.");
            m_acceptedConnections.erase(m_acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
        }
        else
            ++index;
    for (const auto& connection : m_acceptedConnections)
        selector.addToReadSet(connection->m_socket);
}

void NodeServer::StartUp::startConnect(OutgoingAttempt& attempt) {
    Socket& socket = attempt.m_peer->m_connection.getSocket();
    socket.create(attempt.m_address);
    socket.setNonBlocking();
    setConnectionOptions(socket);
    const int family = attempt.m_address.getCurrentAddressInfo()->ai_family;
    for (const addrinfo* entry = m_ownAddress->getAddressInfo(); entry != nullptr; entry = entry->ai_next)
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
    }
}

void NodeServer::StartUp::acceptConnection() {
    auto connection = std::make_unique<AcceptedConnection>();
    if (!connection->m_socket.tryAccept(m_listeningSocket))
        return;
    connection->m_peerHost = getNumericHost(connection->m_socket.getPeerAddress(), connection->m_socket.getPeerAddressLength());
    bool configured = false;
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes && !configured; ++nodeID)
        configured = !m_nodeServer.m_nodeInfos[nodeID]->m_connection.getSocket().isOpen() && isAllowedHost(nodeID, connection->m_peerHost);
    if (!configured)
        m_nodeServer.notifyConnectionRefused("The connection from '" + connection->m_peerHost + "' was refused: no node that still has to connect to this node is configured at that address.");
    else if (m_acceptedConnections.size() >= m_maximumUnidentified)
        m_nodeServer.notifyConnectionRefused("The connection from '" + connection->m_peerHost + "' was refused: too many connections have not identified their node yet.");
    else {
        connection->m_socket.setNonBlocking();
        setConnectionOptions(connection->m_socket);
        connection->m_deadline = Clock::now() + std::chrono::milliseconds(IDENTIFICATION_MILLISECONDS);
        m_acceptedConnections.push_back(std::move(connection));
    }
}

void NodeServer::StartUp::continueOutgoingAttempts() {
    SocketSelector& selector = m_nodeServer.m_selector;
    for (size_t index = 0; index < m_outgoingAttempts.size();) {
        OutgoingAttempt& attempt = m_outgoingAttempts[index];
        Socket& socket = attempt.m_peer->m_connection.getSocket();
        if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER) {
            if (selector.isInReadSet(socket)) {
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
                        m_outgoingAttempts.erase(m_outgoingAttempts.begin() + static_cast<std::ptrdiff_t>(index));
                        ++m_numberEstablished;
                        continue;
                    }
                    // Refused: the next pass connects again.
                    attempt.moveToNextAddress();
                }
            }
        }
        else if (attempt.m_state != OutgoingAttempt::NOT_CONNECTED && selector.isInWriteSet(socket)) {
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
}

void NodeServer::StartUp::continueAcceptedConnections() {
    SocketSelector& selector = m_nodeServer.m_selector;
    for (size_t index = 0; index < m_acceptedConnections.size();) {
        AcceptedConnection& connection = *m_acceptedConnections[index];
        if (selector.isInReadSet(connection.m_socket)) {
            bool wouldBlock;
            const size_t count = connection.m_socket.read(connection.m_idBytes + connection.m_bytesReceived, sizeof(connection.m_idBytes) - connection.m_bytesReceived, wouldBlock);
            if (!wouldBlock && count == 0) {
                // Closed before identifying itself.
                m_acceptedConnections.erase(m_acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
            connection.m_bytesReceived += count;
            if (connection.m_bytesReceived == sizeof(connection.m_idBytes)) {
                takeOrRefuse(connection);
                m_acceptedConnections.erase(m_acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
        }
        ++index;
    }
}

void NodeServer::StartUp::takeOrRefuse(AcceptedConnection& connection) {
    uint32_t nodeID;
    std::memcpy(&nodeID, connection.m_idBytes, sizeof(nodeID));
    const std::string claim = "The connection from '" + connection.m_peerHost + "' claiming node ID " + std::to_string(nodeID) + " was refused: ";
    if (nodeID >= m_numberOfNodes)
        m_nodeServer.notifyConnectionRefused(claim + "The remote node sent an incorrect node ID.");
    else if (nodeID <= m_myNodeID)
        m_nodeServer.notifyConnectionRefused(claim + "only nodes with IDs above " + std::to_string(m_myNodeID) + " connect to this node.");
    else if (m_nodeServer.m_nodeInfos[nodeID]->m_connection.getSocket().isOpen())
        m_nodeServer.notifyConnectionRefused(claim + "that node is already connected.");
    else if (!isAllowedHost(nodeID, connection.m_peerHost))
        m_nodeServer.notifyConnectionRefused(claim + "that node is not configured at that address.");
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
            m_nodeServer.m_nodeInfos[nodeID]->m_connection.getSocket() = std::move(connection.m_socket);
            ++m_numberEstablished;
        }
    }
}

bool NodeServer::establishConnections(int64_t startupTimeout) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(startupTimeout, -1, MAXIMUM_STARTUP_TIMEOUT));
    StartUp startUp(*this);
    return startUp.run(deadline);
}
