// The start-up of a node server: every node listens on its own host and
// service, connects to every node with a smaller ID and accepts a
// connection from every node with a larger ID. The handshake is in
// NodeServerProtocol.h: the connecting node sends its ID and its number of
// nodes, and the accepting node answers with one byte, that it takes the
// connection or why it refuses it. A connecting node counts its connection
// only when that byte says it was taken: a node whose connection was
// refused says which node refused it and why, and connects again after a
// back-off (50 ms, doubling up to a second), as after a connect that
// failed, instead of saying it is ready; it never retries in a busy loop.
//
// A connection that has not sent its handshake within
// IDENTIFICATION_MILLISECONDS is closed, so that idle connections cannot
// keep the slots that the real peers need.
//
// Accepting is checked: a connection is taken only from an address of the
// host configured for a larger node ID that is not connected yet, and only
// when the handshake names that node and the same number of nodes. A
// connecting node binds its socket to its own configured host first, so
// that its peers see the address they are configured with. Everything else
// is refused with its code, reported to the listener, and the node keeps
// waiting until its deadline. Each reason is reported once per start-up,
// and at its end once more with its count when it came again, so that a
// peer that keeps connecting cannot flood the output.
//
// At the deadline, "Startup timeout exceeded." names every node that is
// still missing, with what became of the last attempt to reach it, or the
// address at which this node waited for it. A node that has peers and
// misses only connections that others make to it waits a moment longer
// (ACCEPTING_GRACE_MILLISECONDS), so that the node that could not connect,
// which knows what failed, says it first, and every node hears that.
//
// A connection counts from the moment it is taken: the start-up serves it
// as the main loop does (heartbeats go out, frames come in, silence
// counts), so that a peer that is ready does not take this node, which
// still waits for its other connections, for one that has stopped
// answering. A peer that closes a connection made, or says that it stops,
// ends the start-up.
//
// A listener serves one node: when a peer refuses this node at the address
// set for it, and this node reaches another node at the same address, the
// refusal names that other node and says that the two share one address.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "node-server/NodeServer.h"

namespace {

    using Clock = std::chrono::steady_clock;

    // The most waits of one pass.
    constexpr int64_t PASS_WAIT_MILLISECONDS = 500;

    // How long an accepted connection may take to send its handshake.
    constexpr int64_t IDENTIFICATION_MILLISECONDS = 2000;

    // The wait before a node connects again to a peer it could not reach
    // or that refused it: the first, and the longest.
    constexpr int64_t FIRST_RETRY_MILLISECONDS = 50;
    constexpr int64_t LONGEST_RETRY_MILLISECONDS = 1000;

    // Longer timeouts (about 31 years) are taken as this, which the clock
    // can add without overflowing, with the grace below.
    constexpr int64_t MAXIMUM_STARTUP_TIMEOUT = 1000000000000;

    // How much longer than its start-up timeout a node waits when it has
    // peers and misses only connections that others make to it: longer than
    // a back-off between two attempts, so that a node that could not
    // connect, started as this one was, is heard first.
    constexpr int64_t ACCEPTING_GRACE_MILLISECONDS = 2 * LONGEST_RETRY_MILLISECONDS;

    void setConnectionOptions(Socket& socket) {
        socket.setKeepAlive();
        socket.setNoDelay();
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

    // Why a peer refused this node, in its answer's code, from this node's
    // side: "Node server '1' was refused by node server '0': " and this.
    std::string describeRefusal(uint8_t answer, uint32_t myNodeID, uint32_t numberOfNodes, const std::string& localHost) {
        switch (answer) {
        case REFUSED_ADDRESS_NOT_CONFIGURED:
            return "it has no node that still has to connect to it configured at this node's address '" + localHost + "'.";
        case REFUSED_TOO_MANY_UNIDENTIFIED:
            return "too many connections to it had not named their node yet.";
        case REFUSED_NODE_ID_OUT_OF_RANGE:
            return "its set-up has no node " + std::to_string(myNodeID) + ".";
        case REFUSED_NODE_ID_NOT_ABOVE:
            return "it takes connections only from nodes with larger IDs than its own, so the two do not agree on their IDs.";
        case REFUSED_ALREADY_CONNECTED:
            return "another connection that claims node ID " + std::to_string(myNodeID) + " is connected to it already.";
        case REFUSED_NOT_AT_ADDRESS:
            return "it expects node " + std::to_string(myNodeID) + " at another address than this node's '" + localHost + "'.";
        case REFUSED_NUMBER_OF_NODES:
            return "its set-up has another number of nodes than this node's " + std::to_string(numberOfNodes) + ".";
        default:
            return "it answered with code " + std::to_string(answer) + ", which this node does not know.";
        }
    }

    struct OutgoingAttempt {

        enum AttemptState {
            NOT_CONNECTED = 0,
            CONNECTING = 1,
            SENDING_HANDSHAKE = 2,
            WAITING_FOR_ANSWER = 3
        };

        OutgoingAttempt(NodeInfo& peer, SocketAddress address, uint32_t myNodeID, uint32_t numberOfNodes) :
            m_peer(&peer),
            m_address(std::move(address)),
            m_state(NOT_CONNECTED),
            m_bytesSent(0),
            m_nextConnect(),
            m_retryMilliseconds(0),
            m_lastProblem("no connection was made")
        {
            std::memcpy(m_handshake, &myNodeID, sizeof(myNodeID));
            std::memcpy(m_handshake + sizeof(myNodeID), &numberOfNodes, sizeof(numberOfNodes));
        }

        // The attempt failed: the next one goes to the next resolved
        // address, wrapping from the last to the first, after the back-off.
        void failed(Clock::time_point now, std::string problem) {
            const addrinfo* const next = m_address.getCurrentAddressInfo()->ai_next;
            m_address.setCurrentAddressInfo(next == nullptr ? m_address.getAddressInfo() : next);
            m_peer->m_connection.getSocket().close();
            m_state = NOT_CONNECTED;
            m_retryMilliseconds = m_retryMilliseconds == 0 ? FIRST_RETRY_MILLISECONDS : std::min(2 * m_retryMilliseconds, LONGEST_RETRY_MILLISECONDS);
            m_nextConnect = now + std::chrono::milliseconds(m_retryMilliseconds);
            m_lastProblem = std::move(problem);
        }

        NodeInfo* m_peer;
        SocketAddress m_address;
        AttemptState m_state;
        uint8_t m_handshake[HANDSHAKE_LENGTH];
        size_t m_bytesSent;
        Clock::time_point m_nextConnect;    // no connect before this
        int64_t m_retryMilliseconds;        // the last back-off; 0 before the first failure
        std::string m_lastProblem;          // what became of the last attempt, for the timeout's message

    };

    struct AcceptedConnection {
        Clock::time_point m_deadline;      // for the handshake
        Socket m_socket;
        std::string m_peerHost;
        uint8_t m_handshake[HANDSHAKE_LENGTH];
        size_t m_bytesReceived = 0;
    };

    uint16_t getPort(const addrinfo& entry) noexcept {
        if (entry.ai_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_port);
        if (entry.ai_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_port);
        return 0;
    }

    // The numeric host and the port of an address, as '127.0.0.1' port 13001.
    std::string describeNumericAddress(const addrinfo& entry) {
        return "'" + getNumericHost(entry.ai_addr, entry.ai_addrlen) + "' port " + std::to_string(getPort(entry));
    }

    bool isLoopbackHost(const std::string& numericHost) noexcept {
        return numericHost == "::1" || numericHost.rfind("127.", 0) == 0;
    }

    // "node servers '1' and '2' are set at one address"
    std::string describeSharedAddress(uint32_t nodeID, uint32_t otherNodeID) {
        return "node servers '" + std::to_string(std::min(nodeID, otherNodeID)) + "' and '" + std::to_string(std::max(nodeID, otherNodeID)) + "' are set at one address";
    }

    // "node servers '0', '2' and '3'", or "node server '0'".
    std::string listNodes(const std::vector<uint32_t>& nodeIDs) {
        std::string text = nodeIDs.size() == 1 ? "node server " : "node servers ";
        for (size_t index = 0; index < nodeIDs.size(); ++index) {
            if (index != 0)
                text += index + 1 == nodeIDs.size() ? " and " : ", ";
            text += "'" + std::to_string(nodeIDs[index]) + "'";
        }
        return text;
    }

}

void NodeServer::notifyConnectionRefused(const std::string& reason) {
    notifyListener([reason](NodeServerListener& listener) { listener.nodeServerConnectionRefused(reason); });
}

void NodeServer::notifyConnectionRejected(uint32_t peerNodeID, const std::string& reason) {
    notifyListener([peerNodeID, reason](NodeServerListener& listener) { listener.nodeServerConnectionRejected(peerNodeID, reason); });
}

class NodeServer::StartUp : private Unmovable {

public:

    explicit StartUp(NodeServer& nodeServer);

    // Reports the refusals that came more than once, with their counts.
    void reportRepeatedRefusals();

    // Until every connection stands: true, or false when a stop was
    // requested; throws at the deadline, naming the missing nodes.
    bool run(Clock::time_point deadline);

private:

    // The listener, on the first address of this node's host that works.
    void openListener();

    // Throws when the address set for a node that this node connects to is
    // the one it listens on: it would connect to itself, and waiting cannot
    // mend that. An address of this host other than the listener's own and
    // the loopback is found only when the connection comes (acceptConnection).
    void checkPeersAreNotThisNode() const;

    [[noreturn]] void reportOwnAddress(const OutgoingAttempt& attempt) const;

    // Starts the connects that are due and registers what every attempt
    // and every accepted connection waits for. Returns how long the pass
    // may wait before a connect is due.
    int64_t prepareSelector(Clock::time_point now);

    void startConnect(OutgoingAttempt& attempt, Clock::time_point now);

    void acceptConnection();

    // Answers a connection that is not taken with the code, and closes it.
    void refuse(Socket& socket, uint8_t code, const std::string& reason);

    // One step of each outgoing attempt that the selector found ready.
    void continueOutgoingAttempts(Clock::time_point now);

    // One step of each accepted connection that sent part of its handshake.
    void continueAcceptedConnections();

    // The handshake that an accepted connection sent: the connection is
    // taken, or refused with why.
    void takeOrRefuse(AcceptedConnection& connection);

    bool isAllowedHost(uint32_t nodeID, const std::string& host) const {
        return std::find(m_allowedHosts[nodeID].begin(), m_allowedHosts[nodeID].end(), host) != m_allowedHosts[nodeID].end();
    }

    // Reports the refusal the first time it comes; counts it every time.
    void reportRefusal(const std::string& reason);

    void reportRejection(uint32_t peerNodeID, const std::string& reason);

    [[noreturn]] void reportTimeout() const;

    // The node other than the attempt's, with a smaller ID, that this node
    // has reached or is reaching at the address that the attempt reached;
    // the number of nodes when there is none.
    uint32_t findNodeAtSameAddress(const OutgoingAttempt& attempt) const;

    // The peer refused the attempt, with the code's words (count 1) or
    // without an answer: reported, and the attempt is made again later.
    void attemptRefused(OutgoingAttempt& attempt, std::string why, Clock::time_point now);

    NodeServer& m_nodeServer;
    const uint32_t m_myNodeID;
    const uint32_t m_numberOfNodes;
    NodeInfo& m_myNodeInfo;
    std::vector<OutgoingAttempt> m_outgoingAttempts;
    std::vector<std::string> m_reachedAddresses;                // by node ID: where a connection this node made was taken
    const size_t m_numberToEstablish;
    size_t m_numberEstablished;
    std::vector<std::vector<std::string>> m_allowedHosts;      // where every larger node may connect from
    std::unique_ptr<SocketAddress> m_ownAddress;                // to which outgoing sockets are bound
    Socket m_listeningSocket;
    std::vector<std::unique_ptr<AcceptedConnection>> m_acceptedConnections;
    const size_t m_maximumUnidentified;
    std::map<std::string, uint64_t> m_refusalCounts;                          // by reason
    std::map<std::pair<uint32_t, std::string>, uint64_t> m_rejectionCounts;   // by peer and reason

};

NodeServer::StartUp::StartUp(NodeServer& nodeServer) :
    m_nodeServer(nodeServer),
    m_myNodeID(nodeServer.m_myNodeID),
    m_numberOfNodes(nodeServer.m_numberOfNodes),
    m_myNodeInfo(*nodeServer.m_nodeInfos[nodeServer.m_myNodeID]),
    m_outgoingAttempts(),
    m_reachedAddresses(nodeServer.m_numberOfNodes),
    m_numberToEstablish(nodeServer.m_numberOfNodes - 1),
    m_numberEstablished(0),
    m_allowedHosts(nodeServer.m_numberOfNodes),
    m_ownAddress(),
    m_listeningSocket(),
    m_acceptedConnections(),
    m_maximumUnidentified(2 * static_cast<size_t>(nodeServer.m_numberOfNodes - 1 - nodeServer.m_myNodeID) + 1),
    m_refusalCounts(),
    m_rejectionCounts()
{
    // The resolver's words name neither the node nor what the address is
    // for: the message says both, with the resolver's as its cause.
    for (const auto& nodeInfo : nodeServer.m_nodeInfos) {
        nodeInfo->m_connection.getSocket().close();
        if (nodeInfo->m_nodeID < m_myNodeID)
            try {
                m_outgoingAttempts.emplace_back(*nodeInfo, SocketAddress(SocketAddress::IPV6_THEN_ANY, false, nodeInfo->m_hostName.c_str(), nodeInfo->m_serviceName.c_str()), m_myNodeID, m_numberOfNodes);
            }
            catch (const RDFStoreException& exception) {
                throw RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "Node server '", m_myNodeID, "' cannot reach node server '", nodeInfo->m_nodeID, "': no address of its host '", nodeInfo->m_hostName, "' with port ", nodeInfo->m_serviceName, " can be found.");
            }
    }
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes; ++nodeID)
        try {
            m_allowedHosts[nodeID] = resolveNumericHosts(nodeServer.m_nodeInfos[nodeID]->m_hostName);
        }
        catch (const RDFStoreException& exception) {
            throw RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "Node server '", m_myNodeID, "' cannot check the connections of node server '", nodeID, "': no address of its host '", nodeServer.m_nodeInfos[nodeID]->m_hostName, "' can be found.");
        }
    if (!m_outgoingAttempts.empty())
        try {
            m_ownAddress = std::make_unique<SocketAddress>(SocketAddress::ANY_PROTOCOL, false, m_myNodeInfo.m_hostName.c_str(), nullptr);
        }
        catch (const RDFStoreException& exception) {
            throw RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "Node server '", m_myNodeID, "' cannot connect from its own host '", m_myNodeInfo.m_hostName, "': no address of it can be found.");
        }
    openListener();
    checkPeersAreNotThisNode();
}

void NodeServer::StartUp::checkPeersAreNotThisNode() const {
    const std::string listeningHost = m_listeningSocket.getLocalHost();
    const uint16_t listeningPort = m_listeningSocket.getLocalPort();
    // A listener on every address of the host is reached at its loopback.
    const bool everyAddress = listeningHost == "0.0.0.0" || listeningHost == "::";
    for (const OutgoingAttempt& attempt : m_outgoingAttempts)
        for (const addrinfo* entry = attempt.m_address.getAddressInfo(); entry != nullptr; entry = entry->ai_next) {
            if (getPort(*entry) != listeningPort)
                continue;
            const std::string host = getNumericHost(entry->ai_addr, entry->ai_addrlen);
            if (host == listeningHost || (everyAddress && isLoopbackHost(host)))
                reportOwnAddress(attempt);
        }
}

void NodeServer::StartUp::reportOwnAddress(const OutgoingAttempt& attempt) const {
    THROW_RDF_STORE_EXCEPTION("Node server '", m_myNodeID, "' cannot reach node server '", attempt.m_peer->m_nodeID, "': the address set for it ('", attempt.m_peer->m_hostName, "' port ", attempt.m_peer->m_serviceName,
        ") is this node's own, on which this node listens. Set the address at which node server '", attempt.m_peer->m_nodeID, "' listens.");
}

void NodeServer::StartUp::reportRepeatedRefusals() {
    for (const auto& [reason, count] : m_refusalCounts)
        if (count > 1)
            m_nodeServer.notifyConnectionRefused(reason + " This happened " + std::to_string(count) + " times during the start-up.");
    for (const auto& [refusal, count] : m_rejectionCounts)
        if (count > 1)
            m_nodeServer.notifyConnectionRejected(refusal.first, refusal.second + " This happened " + std::to_string(count) + " times during the start-up.");
}

void NodeServer::StartUp::reportRefusal(const std::string& reason) {
    if (++m_refusalCounts[reason] == 1)
        m_nodeServer.notifyConnectionRefused(reason);
}

void NodeServer::StartUp::reportRejection(uint32_t peerNodeID, const std::string& reason) {
    if (++m_rejectionCounts[{ peerNodeID, reason }] == 1)
        m_nodeServer.notifyConnectionRejected(peerNodeID, reason);
}

void NodeServer::StartUp::openListener() {
    std::optional<SocketAddress> resolved;
    try {
        resolved.emplace(SocketAddress::IPV6_THEN_ANY, true, m_myNodeInfo.m_hostName.c_str(), m_myNodeInfo.m_serviceName.c_str());
    }
    catch (const RDFStoreException& exception) {
        throw RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "Node server '", m_myNodeID, "' cannot listen: no address of its own host '", m_myNodeInfo.m_hostName, "' with port ", m_myNodeInfo.m_serviceName, " can be found.");
    }
    SocketAddress& listeningAddress = *resolved;
    std::vector<RDFStoreException> causes;
    for (const addrinfo* entry = listeningAddress.getAddressInfo(); entry != nullptr && !m_listeningSocket.isOpen(); entry = entry->ai_next) {
        listeningAddress.setCurrentAddressInfo(entry);
        try {
            m_listeningSocket.create(listeningAddress);
            m_listeningSocket.setReuseAddress();
            m_listeningSocket.setNonBlocking();
            if (entry->ai_family == AF_INET6)
                m_listeningSocket.setIPv6Only(false);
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
    // Each pass waits PASS_WAIT_MILLISECONDS at most, less when a connect
    // is due sooner, or a connection made is due a heartbeat or reaches the
    // peer timeout, and a stop interrupts it.
    while (m_numberEstablished < m_numberToEstablish) {
        const Clock::time_point now = Clock::now();
        // A node that misses only connections that other nodes make to it,
        // and has peers, gives them a moment more: the node that could not
        // connect knows what failed, and the peers pass its reason on.
        const bool onlyAccepting = m_outgoingAttempts.empty() && m_numberEstablished != 0;
        const Clock::time_point end = onlyAccepting ? deadline + std::chrono::milliseconds(ACCEPTING_GRACE_MILLISECONDS) : deadline;
        if (now >= end)
            reportTimeout();
        const int64_t untilConnect = prepareSelector(now);
        const int64_t untilLiveness = m_nodeServer.checkLiveness();
        if (!m_nodeServer.registerConnections(selector))
            return false;
        const int64_t timeLeft = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        const int result = selector.select(std::min({ PASS_WAIT_MILLISECONDS, timeLeft, untilConnect, untilLiveness }));
        if (result == SocketSelector::INTERRUPTED)
            return false;
        if (result == SocketSelector::TIME_LIMIT_PASSED)
            continue;
        m_nodeServer.serveReadyConnections(selector);
        if (selector.isInReadSet(m_listeningSocket))
            acceptConnection();
        continueOutgoingAttempts(Clock::now());
        continueAcceptedConnections();
    }
    // A peer that went in the last pass ends the start-up, not the run.
    selector.clear();
    return m_nodeServer.registerConnections(selector);
}

void NodeServer::StartUp::reportTimeout() const {
    std::vector<uint32_t> missing;
    std::string details;
    for (const OutgoingAttempt& attempt : m_outgoingAttempts) {
        missing.push_back(attempt.m_peer->m_nodeID);
        const uint32_t sharingNodeID = findNodeAtSameAddress(attempt);
        const std::string sharing = sharingNodeID == m_numberOfNodes ? std::string() : "; " + describeSharedAddress(attempt.m_peer->m_nodeID, sharingNodeID);
        details += " Node server '" + std::to_string(attempt.m_peer->m_nodeID) + "' is reached at '" + attempt.m_peer->m_hostName + "' port " + attempt.m_peer->m_serviceName + ": " + attempt.m_lastProblem + sharing + ".";
    }
    std::vector<uint32_t> notConnected;
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes; ++nodeID)
        if (!m_nodeServer.m_nodeInfos[nodeID]->m_connection.isEstablished()) {
            missing.push_back(nodeID);
            notConnected.push_back(nodeID);
        }
    if (!notConnected.empty())
        details += " " + (notConnected.size() == 1 ? "Node server '" + std::to_string(notConnected.front()) + "' has" : "N" + listNodes(notConnected).substr(1) + " have") + " not connected to this node, which listens at '" + m_myNodeInfo.m_hostName + "' port " + m_myNodeInfo.m_serviceName + ".";
    std::sort(missing.begin(), missing.end());
    THROW_RDF_STORE_EXCEPTION("Startup timeout exceeded. Node server '", m_myNodeID, "' of ", m_numberOfNodes, " nodes has no connection with ", listNodes(missing), ".", details);
}

int64_t NodeServer::StartUp::prepareSelector(Clock::time_point now) {
    SocketSelector& selector = m_nodeServer.m_selector;
    selector.clear();
    selector.addToReadSet(m_listeningSocket);
    int64_t untilConnect = PASS_WAIT_MILLISECONDS;
    for (OutgoingAttempt& attempt : m_outgoingAttempts) {
        if (attempt.m_state == OutgoingAttempt::NOT_CONNECTED) {
            if (now < attempt.m_nextConnect) {
                untilConnect = std::min(untilConnect, std::chrono::ceil<std::chrono::milliseconds>(attempt.m_nextConnect - now).count());
                continue;
            }
            startConnect(attempt, now);
            if (attempt.m_state == OutgoingAttempt::NOT_CONNECTED) {
                untilConnect = std::min(untilConnect, attempt.m_retryMilliseconds);
                continue;
            }
        }
        Socket& socket = attempt.m_peer->m_connection.getSocket();
        if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER)
            selector.addToReadSet(socket);
        else
            selector.addToWriteSet(socket);
    }
    for (size_t index = 0; index < m_acceptedConnections.size();)
        if (m_acceptedConnections[index]->m_deadline <= now) {
            reportRefusal("The connection from '" + m_acceptedConnections[index]->m_peerHost + "' was closed: it did not identify its node within " + std::to_string(IDENTIFICATION_MILLISECONDS) + " ms.");
            m_acceptedConnections.erase(m_acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
        }
        else
            ++index;
    for (const auto& connection : m_acceptedConnections)
        selector.addToReadSet(connection->m_socket);
    return untilConnect;
}

void NodeServer::StartUp::startConnect(OutgoingAttempt& attempt, Clock::time_point now) {
    Socket& socket = attempt.m_peer->m_connection.getSocket();
    socket.create(attempt.m_address);
    socket.setNonBlocking();
    setConnectionOptions(socket);
    const int family = attempt.m_address.getCurrentAddressInfo()->ai_family;
    for (const addrinfo* entry = m_ownAddress->getAddressInfo(); entry != nullptr; entry = entry->ai_next)
        if (entry->ai_family == family) {
            if (!isWildcardAddress(entry->ai_addr))
                socket.bind(*entry, "Cannot bind a socket to the address of this node");
            break;
        }
    try {
        if (socket.connect(attempt.m_address)) {
            attempt.m_state = OutgoingAttempt::SENDING_HANDSHAKE;
            attempt.m_bytesSent = 0;
        }
        else
            attempt.m_state = OutgoingAttempt::CONNECTING;
    }
    catch (const RDFStoreException& exception) {
        // Refused or unreachable: the peer may not listen yet.
        attempt.failed(now, "the connection could not be made (" + exception.getMessage() + ")");
    }
}

void NodeServer::StartUp::refuse(Socket& socket, uint8_t code, const std::string& reason) {
    reportRefusal(reason);
    // The code tells the peer why; a peer that went away needs no answer.
    try {
        bool wouldBlock = false;
        (void)socket.write(&code, sizeof(code), wouldBlock);
    }
    catch (const RDFStoreException&) {
    }
    socket.close();
}

void NodeServer::StartUp::acceptConnection() {
    auto connection = std::make_unique<AcceptedConnection>();
    if (!connection->m_socket.tryAccept(m_listeningSocket))
        return;
    connection->m_peerHost = connection->m_socket.getPeerHost();
    // A connection that comes from one of this node's own attempts: the
    // address set for that peer is this node's own, and waiting cannot
    // mend that.
    const uint16_t peerPort = connection->m_socket.getPeerPort();
    for (const OutgoingAttempt& attempt : m_outgoingAttempts) {
        const Socket& socket = attempt.m_peer->m_connection.getSocket();
        if (attempt.m_state != OutgoingAttempt::NOT_CONNECTED && socket.isOpen() && socket.getLocalPort() == peerPort && socket.getLocalHost() == connection->m_peerHost)
            reportOwnAddress(attempt);
    }
    bool configured = false;
    for (uint32_t nodeID = m_myNodeID + 1; nodeID < m_numberOfNodes && !configured; ++nodeID)
        configured = !m_nodeServer.m_nodeInfos[nodeID]->m_connection.getSocket().isOpen() && isAllowedHost(nodeID, connection->m_peerHost);
    if (!configured)
        refuse(connection->m_socket, REFUSED_ADDRESS_NOT_CONFIGURED, "The connection from '" + connection->m_peerHost + "' was refused: no node that still has to connect to this node is configured at that address.");
    else if (m_acceptedConnections.size() >= m_maximumUnidentified)
        refuse(connection->m_socket, REFUSED_TOO_MANY_UNIDENTIFIED, "The connection from '" + connection->m_peerHost + "' was refused: too many connections have not identified their node yet.");
    else {
        connection->m_socket.setNonBlocking();
        setConnectionOptions(connection->m_socket);
        connection->m_deadline = Clock::now() + std::chrono::milliseconds(IDENTIFICATION_MILLISECONDS);
        m_acceptedConnections.push_back(std::move(connection));
    }
}

void NodeServer::StartUp::continueOutgoingAttempts(Clock::time_point now) {
    SocketSelector& selector = m_nodeServer.m_selector;
    for (size_t index = 0; index < m_outgoingAttempts.size();) {
        OutgoingAttempt& attempt = m_outgoingAttempts[index];
        Socket& socket = attempt.m_peer->m_connection.getSocket();
        const uint32_t peerNodeID = attempt.m_peer->m_nodeID;
        if (attempt.m_state == OutgoingAttempt::WAITING_FOR_ANSWER) {
            if (selector.isInReadSet(socket)) {
                uint8_t answer = 0;
                bool wouldBlock = false;
                size_t count = 0;
                try {
                    count = socket.read(&answer, sizeof(answer), wouldBlock);
                }
                catch (const RDFStoreException&) {
                    // Reset by the peer: no answer.
                }
                if (!wouldBlock) {
                    if (count == 1 && answer == CONNECTION_TAKEN) {
                        m_reachedAddresses[peerNodeID] = describeNumericAddress(*attempt.m_address.getCurrentAddressInfo());
                        attempt.m_peer->m_connection.connectionMade();
                        m_outgoingAttempts.erase(m_outgoingAttempts.begin() + static_cast<std::ptrdiff_t>(index));
                        ++m_numberEstablished;
                        continue;
                    }
                    attemptRefused(attempt, count == 1 ? describeRefusal(answer, m_myNodeID, m_numberOfNodes, socket.getLocalHost()) : "it closed the connection without an answer.", now);
                }
            }
        }
        else if (attempt.m_state != OutgoingAttempt::NOT_CONNECTED && selector.isInWriteSet(socket)) {
            if (attempt.m_state == OutgoingAttempt::CONNECTING) {
                const int error = socket.getPendingError();
                if (error != 0)
                    attempt.failed(now, "the connection could not be made (" + describeSystemError(error) + ")");
                else {
                    attempt.m_state = OutgoingAttempt::SENDING_HANDSHAKE;
                    attempt.m_bytesSent = 0;
                }
            }
            else {
                bool wouldBlock;
                try {
                    attempt.m_bytesSent += socket.write(attempt.m_handshake + attempt.m_bytesSent, sizeof(attempt.m_handshake) - attempt.m_bytesSent, wouldBlock);
                    if (attempt.m_bytesSent == sizeof(attempt.m_handshake))
                        attempt.m_state = OutgoingAttempt::WAITING_FOR_ANSWER;
                }
                catch (const RDFStoreException& exception) {
                    // Closed by the peer before the handshake was sent.
                    attempt.failed(now, "the connection broke off (" + exception.getMessage() + ")");
                }
            }
        }
        ++index;
    }
}

uint32_t NodeServer::StartUp::findNodeAtSameAddress(const OutgoingAttempt& attempt) const {
    const std::string reached = describeNumericAddress(*attempt.m_address.getCurrentAddressInfo());
    for (uint32_t nodeID = 0; nodeID < m_myNodeID; ++nodeID)
        if (nodeID != attempt.m_peer->m_nodeID && m_reachedAddresses[nodeID] == reached)
            return nodeID;
    for (const OutgoingAttempt& other : m_outgoingAttempts)
        if (&other != &attempt && other.m_state != OutgoingAttempt::NOT_CONNECTED && describeNumericAddress(*other.m_address.getCurrentAddressInfo()) == reached)
            return other.m_peer->m_nodeID;
    return m_numberOfNodes;
}

void NodeServer::StartUp::attemptRefused(OutgoingAttempt& attempt, std::string why, Clock::time_point now) {
    const uint32_t peerNodeID = attempt.m_peer->m_nodeID;
    // The listener that took this node's connection to the other node has
    // this node's ID already: it is the one that refuses it a second time,
    // and the refusal names that node (the handshake names no accepting
    // node, so which of the two listens there is what this node's records
    // say).
    const uint32_t sharingNodeID = findNodeAtSameAddress(attempt);
    if (sharingNodeID == m_numberOfNodes) {
        reportRejection(peerNodeID, why);
        why.pop_back();
        attempt.failed(now, "it refused the connection: " + why);
        return;
    }
    const std::string sharing = describeSharedAddress(peerNodeID, sharingNodeID);
    const std::string address = describeNumericAddress(*attempt.m_address.getCurrentAddressInfo());
    why.pop_back();
    if (m_nodeServer.m_nodeInfos[sharingNodeID]->m_connection.isEstablished()) {
        reportRejection(sharingNodeID, why + ". N" + sharing.substr(1) + ", " + address + ", where this node's connection to node server '" + std::to_string(sharingNodeID) + "' was taken.");
        attempt.failed(now, "the node there, which took this node's connection to node server '" + std::to_string(sharingNodeID) + "', refused the connection: " + why);
    }
    else {
        reportRejection(peerNodeID, why + ". N" + sharing.substr(1) + ", " + address + ".");
        attempt.failed(now, "it refused the connection: " + why);
    }
}

void NodeServer::StartUp::continueAcceptedConnections() {
    SocketSelector& selector = m_nodeServer.m_selector;
    for (size_t index = 0; index < m_acceptedConnections.size();) {
        AcceptedConnection& connection = *m_acceptedConnections[index];
        if (selector.isInReadSet(connection.m_socket)) {
            bool wouldBlock;
            size_t count = 0;
            try {
                count = connection.m_socket.read(connection.m_handshake + connection.m_bytesReceived, sizeof(connection.m_handshake) - connection.m_bytesReceived, wouldBlock);
            }
            catch (const RDFStoreException&) {
                // Reset before it identified itself.
                wouldBlock = false;
            }
            if (!wouldBlock && count == 0) {
                // Closed before identifying itself.
                m_acceptedConnections.erase(m_acceptedConnections.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
            connection.m_bytesReceived += count;
            if (connection.m_bytesReceived == sizeof(connection.m_handshake)) {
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
    uint32_t numberOfNodes;
    std::memcpy(&nodeID, connection.m_handshake, sizeof(nodeID));
    std::memcpy(&numberOfNodes, connection.m_handshake + sizeof(nodeID), sizeof(numberOfNodes));
    const std::string claim = "The connection from '" + connection.m_peerHost + "' claiming node ID " + std::to_string(nodeID) + " was refused: ";
    if (numberOfNodes != m_numberOfNodes)
        refuse(connection.m_socket, REFUSED_NUMBER_OF_NODES, claim + "that node's set-up has " + std::to_string(numberOfNodes) + " nodes, and this node's " + std::to_string(m_numberOfNodes) + ".");
    else if (nodeID >= m_numberOfNodes)
        refuse(connection.m_socket, REFUSED_NODE_ID_OUT_OF_RANGE, claim + "this set-up of " + std::to_string(m_numberOfNodes) + " nodes has the node IDs 0 to " + std::to_string(m_numberOfNodes - 1) + " only.");
    else if (nodeID <= m_myNodeID)
        refuse(connection.m_socket, REFUSED_NODE_ID_NOT_ABOVE, claim + "only nodes with IDs above " + std::to_string(m_myNodeID) + " connect to this node.");
    else if (m_nodeServer.m_nodeInfos[nodeID]->m_connection.getSocket().isOpen())
        refuse(connection.m_socket, REFUSED_ALREADY_CONNECTED, claim + "that node is already connected.");
    else if (!isAllowedHost(nodeID, connection.m_peerHost))
        refuse(connection.m_socket, REFUSED_NOT_AT_ADDRESS, claim + "that node is not configured at that address.");
    else {
        const uint8_t taken = CONNECTION_TAKEN;
        bool answerWouldBlock = false;
        size_t answered = 0;
        try {
            answered = connection.m_socket.write(&taken, sizeof(taken), answerWouldBlock);
        }
        catch (const RDFStoreException&) {
            // The peer went away; it connects again if it can.
        }
        if (answered == sizeof(taken)) {
            PeerConnection& peerConnection = m_nodeServer.m_nodeInfos[nodeID]->m_connection;
            peerConnection.getSocket() = std::move(connection.m_socket);
            peerConnection.connectionMade();
            ++m_numberEstablished;
        }
    }
}

bool NodeServer::establishConnections(int64_t startupTimeout) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(startupTimeout, -1, MAXIMUM_STARTUP_TIMEOUT));
    StartUp startUp(*this);
    // What can fail at once has not: the server has started. A stop asked
    // for meanwhile ends the start-up before it says so.
    if (!noteListening())
        return false;
    bool established;
    try {
        established = startUp.run(deadline);
    }
    catch (...) {
        // Before the error that ends the start-up.
        startUp.reportRepeatedRefusals();
        throw;
    }
    startUp.reportRepeatedRefusals();
    return established;
}
