#ifndef ZARVO_TESTS_SUPPORT_FREEPORT_H
#define ZARVO_TESTS_SUPPORT_FREEPORT_H

// Ports for tests that need a number before anything listens on it: a node
// server set at its own address, or its peers'; and a port that a socket of
// the test holds, on which a start must fail.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

// A port of 127.0.0.1 that nothing listens on now. It lies below the range
// from which the system hands out the source ports of connections (as the
// default ports of node servers do), so that no node's connecting socket can
// take the port another node is about to listen on.
inline std::string findFreePort() {
    static std::mutex mutex;
    static uint16_t next = static_cast<uint16_t>(20000 + (::getpid() * 7919) % 12000);
    std::lock_guard<std::mutex> lock(mutex);
    for (int attempt = 0; attempt < 12000; ++attempt) {
        const uint16_t port = next;
        next = static_cast<uint16_t>(next + 1 >= 32000 ? 20000 : next + 1);
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool free = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(descriptor);
        if (free)
            return std::to_string(port);
    }
    ADD_FAILURE() << "no free port";
    return "0";
}

// A listening socket of 127.0.0.1 on a port that the system picked, held
// until the object goes.
class HeldPort {

public:

    HeldPort() : m_descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_descriptor < 0 || ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_descriptor, 1) != 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no port can be held";
        else
            m_port = std::to_string(ntohs(address.sin_port));
    }

    HeldPort(const HeldPort&) = delete;

    HeldPort& operator=(const HeldPort&) = delete;

    ~HeldPort() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    const std::string& getPort() const noexcept {
        return m_port;
    }

private:

    const int m_descriptor;
    std::string m_port = "0";

};

#endif // ZARVO_TESTS_SUPPORT_FREEPORT_H
