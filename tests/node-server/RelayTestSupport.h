#ifndef ZARVO_TESTS_NODESERVER_RELAYTESTSUPPORT_H
#define ZARVO_TESTS_NODESERVER_RELAYTESTSUPPORT_H

// A relay in the place of one node of a set-up, as a faulty or hostile host
// of the network would stand there: the relayed node's real server connects
// to the relay as if it were each node with a smaller ID, and the relay
// connects on to that node, claiming the relayed node's ID from 127.0.0.1
// and passing the handshake and its answer through, so that every frame of
// the relayed node passes through the relay, whole. A test can hold the
// frames from the relayed node to a node back and let them go again, and
// send frames of its own to a node as the relayed node, between whole
// frames, all at once or a byte at a time. A link may be shut before the
// set-up starts: the relay then takes the relayed node's connection and
// handshake, and connects on only once the test opens the link, as a link
// that comes up late would. The relay counts the heartbeats that the relayed
// node sends each node. The relay takes the relayed node's connections
// again after every stop, so a set-up can be started again behind it.
//
// Threading: each link has a thread that accepts and a thread per
// direction; the test's calls take each link's send mutex. Every blocking
// call of the relay wakes at least every 100 ms to see the relay's end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NodeServerTestSupport.h"

namespace {

class Relay {

public:

    // In the place of node relayedNodeID; targetPorts[k] is the port of
    // node k, for every k below relayedNodeID.
    Relay(uint32_t relayedNodeID, const std::vector<std::string>& targetPorts) {
        for (uint32_t nodeID = 0; nodeID < relayedNodeID; ++nodeID)
            m_links.push_back(std::make_unique<Link>(*this, nodeID, targetPorts[nodeID]));
        for (const auto& link : m_links)
            link->start();
    }

    ~Relay() {
        m_ending.store(true);
        for (const auto& link : m_links)
            link->join();
    }

    // Where the relayed node reaches node k through the relay.
    const std::string& getPort(uint32_t nodeID) const { return m_links[nodeID]->m_listeningPort; }

    // Waits until the relayed node is connected to every node through the
    // relay, with a handshake that was taken; true iff it is in time.
    bool waitForLinks() {
        return waitUntil([&]() {
            for (const auto& link : m_links)
                if (!link->m_linked.load())
                    return false;
            return true;
        });
    }

    // Before the relayed node starts: its connection to node k waits at the
    // relay until openLink.
    void shutLink(uint32_t nodeID) { m_links[nodeID]->m_open.store(false); }

    void openLink(uint32_t nodeID) { m_links[nodeID]->m_open.store(true); }

    // The heartbeats that have passed from the relayed node to node k.
    uint64_t getHeartbeats(uint32_t nodeID) const { return m_links[nodeID]->m_heartbeats.load(); }

    // Frames from the relayed node to node k stop at the relay (which keeps
    // reading them), or go on, those held first.
    void hold(uint32_t nodeID) { m_links[nodeID]->setHeld(true); }

    void release(uint32_t nodeID) { m_links[nodeID]->releaseHeld(); }

    // Waits until a frame of the query from the relayed node to node k has
    // reached the relay (held or passed on); true iff it is in time.
    bool waitForFrameOfQuery(uint32_t nodeID, uint64_t queryID) {
        Link& link = *m_links[nodeID];
        return waitUntil([&]() {
            std::lock_guard<std::mutex> lock(link.m_mutex);
            return link.m_queriesSeen.count(queryID) != 0;
        });
    }

    // Sends the frame to node k as the relayed node, after the whole
    // frames passed on before it: at once, or one byte every pause, until
    // the frame is sent, the connection ends or stopTrickle is called.
    // False when the link is down.
    bool send(uint32_t nodeID, const std::vector<uint8_t>& frame, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        Link& link = *m_links[nodeID];
        std::lock_guard<std::mutex> sendLock(link.m_sendMutex);
        if (link.m_upstream == -1)
            return false;
        if (pause.count() == 0)
            return sendAll(link.m_upstream, frame.data(), frame.size());
        m_trickleStopped.store(false);
        for (size_t index = 0; index < frame.size() && !m_trickleStopped.load() && !m_ending.load(); ++index) {
            if (!sendAll(link.m_upstream, &frame[index], 1))
                return false;
            std::this_thread::sleep_for(pause);
        }
        return true;
    }

    // Ends a send of one byte at a time.
    void stopTrickle() { m_trickleStopped.store(true); }

    // A frame as a node writes it.
    static std::vector<uint8_t> frame(uint64_t queryID, uint32_t messageType, const std::string& payload) {
        std::vector<uint8_t> bytes(FRAME_HEADER_SIZE + payload.size());
        FrameHeader{ queryID, messageType, static_cast<uint32_t>(payload.size()) }.encode(bytes.data());
        std::memcpy(bytes.data() + FRAME_HEADER_SIZE, payload.data(), payload.size());
        return bytes;
    }

private:

    static bool sendAll(int descriptor, const uint8_t* data, size_t length) {
        while (length != 0) {
            const ssize_t sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
            if (sent <= 0) {
                if (sent == -1 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                return false;
            }
            data += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }

    // One link: the relayed node's connection to node k, through the relay.
    struct Link {

        Link(Relay& relay, uint32_t nodeID, const std::string& targetPort) : m_relay(relay), m_nodeID(nodeID), m_targetPort(targetPort), m_listeningPort(findFreePort()), m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
            const int yes = 1;
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            sockaddr_in address = loopback(m_listeningPort);
            EXPECT_EQ(0, ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
            EXPECT_EQ(0, ::listen(m_listener, 4));
            setTimeout(m_listener);
        }

        ~Link() {
            ::close(m_listener);
        }

        void start() {
            m_thread = std::thread([this]() { serve(); });
        }

        void join() {
            m_thread.join();
        }

        void setHeld(bool held) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = held;
        }

        // The held frames go on in order, then every frame does.
        void releaseHeld() {
            std::lock_guard<std::mutex> sendLock(m_sendMutex);
            for (;;) {
                std::vector<uint8_t> frame;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_heldFrames.empty()) {
                        m_held = false;
                        return;
                    }
                    frame = std::move(m_heldFrames.front());
                    m_heldFrames.pop_front();
                }
                if (m_upstream != -1)
                    (void)sendAll(m_upstream, frame.data(), frame.size());
            }
        }

        static sockaddr_in loopback(const std::string& port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
            ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            return address;
        }

        static void setTimeout(int descriptor) {
            timeval timeout{ 0, 100000 };
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        }

        // Reads exactly the bytes; false when the connection ends (or the relay does).
        bool receiveAll(int descriptor, uint8_t* target, size_t length) {
            while (length != 0) {
                const ssize_t received = ::recv(descriptor, target, length, 0);
                if (received > 0) {
                    target += received;
                    length -= static_cast<size_t>(received);
                }
                else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || m_relay.m_ending.load())
                    return false;
            }
            return true;
        }

        // Accepts the relayed node, connects on to node k, and passes
        // frames until either side ends; then again, until the relay ends.
        void serve() {
            while (!m_relay.m_ending.load()) {
                const int accepted = ::accept(m_listener, nullptr, nullptr);
                if (accepted == -1)
                    continue;
                setTimeout(accepted);
                uint8_t handshake[HANDSHAKE_LENGTH];
                const bool identified = receiveAll(accepted, handshake, sizeof(handshake));
                while (identified && !m_open.load() && !m_relay.m_ending.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int upstream = identified && !m_relay.m_ending.load() ? connectUpstream() : -1;
                uint8_t answer = 0;
                if (upstream != -1 && sendAll(upstream, handshake, sizeof(handshake)) && receiveAll(upstream, &answer, 1))
                    (void)sendAll(accepted, &answer, 1);
                if (answer == CONNECTION_TAKEN) {
                    {
                        std::lock_guard<std::mutex> sendLock(m_sendMutex);
                        m_upstream = upstream;
                    }
                    m_linked.store(true);
                    std::thread down([&]() { passDown(upstream, accepted); });
                    passUp(accepted, upstream);
                    down.join();
                    m_linked.store(false);
                    std::lock_guard<std::mutex> sendLock(m_sendMutex);
                    m_upstream = -1;
                    // What was held for a connection that ended goes with it.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_heldFrames.clear();
                }
                if (upstream != -1)
                    ::close(upstream);
                ::close(accepted);
            }
        }

        int connectUpstream() {
            const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in local = loopback("0");
            sockaddr_in remote = loopback(m_targetPort);
            const int yes = 1;
            ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            if (::bind(upstream, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
                ::close(upstream);
                return -1;
            }
            setTimeout(upstream);
            return upstream;
        }

        // The relayed node's frames to node k, whole, unless held.
        void passUp(int from, int to) {
            std::vector<uint8_t> frame;
            for (;;) {
                frame.resize(FRAME_HEADER_SIZE);
                if (!receiveAll(from, frame.data(), FRAME_HEADER_SIZE))
                    break;
                const FrameHeader header = FrameHeader::decode(frame.data());
                frame.resize(FRAME_HEADER_SIZE + header.m_payloadLength);
                if (!receiveAll(from, frame.data() + FRAME_HEADER_SIZE, header.m_payloadLength))
                    break;
                if (header.m_messageType == MESSAGE_HEARTBEAT)
                    m_heartbeats.fetch_add(1);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (header.m_queryID != 0)
                        m_queriesSeen.insert(header.m_queryID);
                    if (m_held) {
                        m_heldFrames.push_back(std::move(frame));
                        continue;
                    }
                }
                // A release that is flushing holds the send mutex until the
                // held frames are out and the link no longer holds.
                std::lock_guard<std::mutex> sendLock(m_sendMutex);
                bool held;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    held = m_held;
                    if (held)
                        m_heldFrames.push_back(std::move(frame));
                }
                if (!held && !sendAll(to, frame.data(), frame.size()))
                    break;
            }
            ::shutdown(to, SHUT_WR);
            ::shutdown(from, SHUT_RD);
        }

        // Node k's bytes to the relayed node, as they come.
        void passDown(int from, int to) {
            uint8_t buffer[65536];
            for (;;) {
                const ssize_t received = ::recv(from, buffer, sizeof(buffer), 0);
                if (received > 0) {
                    if (!sendAll(to, buffer, static_cast<size_t>(received)))
                        break;
                }
                else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || m_relay.m_ending.load())
                    break;
            }
            ::shutdown(to, SHUT_WR);
            ::shutdown(from, SHUT_RD);
        }

        Relay& m_relay;
        const uint32_t m_nodeID;
        const std::string m_targetPort;
        const std::string m_listeningPort;
        const int m_listener;
        std::thread m_thread;
        std::atomic<bool> m_linked{ false };
        std::atomic<bool> m_open{ true };       // connections go on to node k
        std::atomic<uint64_t> m_heartbeats{ 0 };
        std::mutex m_sendMutex;                 // held while a whole frame goes to node k
        int m_upstream = -1;                    // guarded by m_sendMutex
        std::mutex m_mutex;                     // taken after m_sendMutex when both are held
        bool m_held = false;                    // guarded by m_mutex
        std::deque<std::vector<uint8_t>> m_heldFrames;  // guarded by m_mutex
        std::set<uint64_t> m_queriesSeen;       // guarded by m_mutex

    };

    std::atomic<bool> m_ending{ false };
    std::atomic<bool> m_trickleStopped{ false };
    std::vector<std::unique_ptr<Link>> m_links;

};

}

#endif // ZARVO_TESTS_NODESERVER_RELAYTESTSUPPORT_H
