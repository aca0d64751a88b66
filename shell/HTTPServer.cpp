#include "shell/HTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/RDFStoreException.h"
#include "util/Thread.h"

namespace {

    // How long the listener pauses when it cannot accept for want of
    // descriptors or memory; the pending connections wait in the backlog.
    constexpr long ACCEPT_RETRY_MS = 100;

    std::string describeError(int errorNumber) {
        return std::system_category().message(errorNumber);
    }

    // Errors of accept that concern only the connection it took (Linux
    // passes the pending network errors of a new connection on this way)
    // or that end at once; the next accept may succeed.
    bool isTransientAcceptError(int errorNumber) noexcept {
        switch (errorNumber) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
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
        default:
            return false;
        }
    }

    // The numeric address and port of a socket's end; empty and 0 when
    // they cannot be read.
    void getEndPoint(int socketDescriptor, bool peer, std::string& address, unsigned short& port) {
        sockaddr_in socketAddress{};
        socklen_t length = sizeof(socketAddress);
        const int result = peer ? ::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&socketAddress), &length) : ::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&socketAddress), &length);
        char text[INET_ADDRSTRLEN] = "";
        if (result == 0 && socketAddress.sin_family == AF_INET && ::inet_ntop(AF_INET, &socketAddress.sin_addr, text, sizeof(text)) != nullptr) {
            address = text;
            port = ntohs(socketAddress.sin_port);
        }
        else {
            address.clear();
            port = 0;
        }
    }

    // The reports of the listener. The connection is the server's already,
    // so making the text must not throw: without memory, the report is
    // dropped.
    std::string describeThreadFailure(int errorNumber, size_t numberOfThreads) noexcept {
        try {
            return "The SPARQL end point could not start another thread for its connections (" + describeError(errorNumber) + "); it goes on with the " + std::to_string(numberOfThreads) + " it has, for which new connections wait.";
        }
        catch (...) {
            return std::string();
        }
    }

    std::string describeAcceptFailure(int errorNumber) noexcept {
        try {
            return "The SPARQL end point could not accept a connection (" + describeError(errorNumber) + "); it tries again every " + std::to_string(ACCEPT_RETRY_MS) + " ms.";
        }
        catch (...) {
            return std::string();
        }
    }

    // Stops sending and reads what the client still sends, for at most the
    // time, so that closing does not reset the connection while the answer
    // waits unread at the client.
    void closeGracefully(int socketDescriptor) noexcept {
        ::shutdown(socketDescriptor, SHUT_WR);
        const HTTPServer::Clock::time_point end = HTTPServer::Clock::now() + std::chrono::milliseconds(HTTPServer::GRACEFUL_CLOSE_MS);
        char buffer[4096];
        for (;;) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - HTTPServer::Clock::now()).count();
            if (remaining <= 0)
                return;
            pollfd request{ socketDescriptor, POLLIN, 0 };
            const int ready = ::poll(&request, 1, static_cast<int>(remaining));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return;
            const ssize_t received = ::recv(socketDescriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return;
        }
    }

}

// A thread of the server that runs one of its loops.
class HTTPServer::ServerThread : public Thread {

public:

    ServerThread(HTTPServer& server, void (HTTPServer::*loop)()) : m_server(server), m_loop(loop) {
    }

    void run() override {
        (m_server.*m_loop)();
    }

private:

    HTTPServer& m_server;
    void (HTTPServer::* const m_loop)();

};

// ------------------------------------------------------------------------
// HTTPServer::Connection

HTTPServer::Connection::Connection(HTTPServer& server, int socketDescriptor, std::string foreignAddress, unsigned short foreignPort, std::string localAddress, unsigned short localPort) :
    m_server(server),
    m_socketDescriptor(socketDescriptor),
    m_foreignAddress(std::move(foreignAddress)),
    m_foreignPort(foreignPort),
    m_localAddress(std::move(localAddress)),
    m_localPort(localPort),
    m_acceptedAt(Clock::now()),
    m_takenAt(m_acceptedAt),
    m_state(QUEUED),
    m_shutDown(false)
{
}

int HTTPServer::Connection::getStopDescriptor() const noexcept {
    return m_server.m_stopDescriptor;
}

int HTTPServer::Connection::getShortageDescriptor() const noexcept {
    return m_server.m_shortageDescriptor;
}

bool HTTPServer::Connection::requestArrived() {
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    m_state = ANSWERING;
    return !m_shutDown;
}

// ------------------------------------------------------------------------
// HTTPServer

HTTPServer::HTTPServer() :
    m_listeningAddress(),
    m_listeningPort(0),
    m_maximumConnections(DEFAULT_MAXIMUM_CONNECTIONS),
    m_listeningSocket(-1),
    m_stopDescriptor(-1),
    m_shortageDescriptor(-1),
    m_unavailableAnswer(),
    m_boundPort(0),
    m_stopping(false),
    m_running(false),
    m_listener(),
    m_mutex(),
    m_workAvailable(),
    m_connectionEnded(),
    m_connections(),
    m_queue(),
    m_workers(),
    m_numberOfIdleWorkers(0),
    m_workersEnd(false),
    m_shortage(false),
    m_threadFailureReported(false),
    m_acceptFailureReported(false)
{
}

HTTPServer::~HTTPServer() {
    stop();
}

void HTTPServer::reportFailure(const std::string& /* message */) noexcept {
}

void HTTPServer::start() {
    m_stopping.store(false, std::memory_order_relaxed);
    m_workersEnd = false;
    m_threadFailureReported = false;
    m_acceptFailureReported = false;
    in_addr address{};
    address.s_addr = htonl(INADDR_ANY);
    if (!m_listeningAddress.empty() && ::inet_pton(AF_INET, m_listeningAddress.c_str(), &address) != 1)
        THROW_RDF_STORE_EXCEPTION("The address '", m_listeningAddress, "' is not an IPv4 address.");
    const std::string where = (m_listeningAddress.empty() ? std::string("every address") : m_listeningAddress) + " port " + std::to_string(m_listeningPort);
    m_shortage = false;
    m_stopDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_shortageDescriptor = m_stopDescriptor < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_shortageDescriptor < 0) {
        const int error = errno;
        closeEventDescriptors();
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), "Cannot listen on ", where, ": ", describeError(error), ".");
    }
    m_listeningSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = (m_listeningSocket < 0 ? errno : 0);
    if (error == 0) {
        // A port that a stopped server left in TIME_WAIT can be listened on
        // again; one that another socket listens on cannot.
        const int reuse = 1;
        ::setsockopt(m_listeningSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        sockaddr_in socketAddress{};
        socketAddress.sin_family = AF_INET;
        socketAddress.sin_port = htons(static_cast<uint16_t>(m_listeningPort));
        socketAddress.sin_addr = address;
        if (::bind(m_listeningSocket, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0 || ::listen(m_listeningSocket, SOMAXCONN) != 0)
            error = errno;
    }
    if (error != 0) {
        closeEventDescriptors();
        if (m_listeningSocket >= 0)
            ::close(m_listeningSocket);
        m_listeningSocket = -1;
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), "Cannot listen on ", where, ": ", describeError(error), ".");
    }
    std::string boundAddress;
    unsigned short boundPort = 0;
    getEndPoint(m_listeningSocket, false, boundAddress, boundPort);
    m_boundPort = boundPort;
    m_running = true;
    // The first thread of the pool, so that the server can always serve,
    // then the listener; a server that cannot have both does not start.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        error = startWorker();
    }
    if (error == 0) {
        try {
            m_listener = std::make_unique<ServerThread>(*this, &HTTPServer::runListener);
            error = m_listener->start();
        }
        catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error != 0) {
        stop();
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), "Cannot start a thread of the server: ", describeError(error), ".");
    }
}

void HTTPServer::stop() noexcept {
    if (!m_running)
        return;
    m_running = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping.store(true, std::memory_order_release);
        m_connectionEnded.notify_all();
    }
    // Wakes the listener and every wait for the bytes of a request.
    const uint64_t one = 1;
    while (::write(m_stopDescriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    if (m_listener != nullptr) {
        m_listener->join();
        m_listener.reset();
    }
    takePendingConnections();
    ::close(m_listeningSocket);
    m_listeningSocket = -1;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Nothing is queued any more; the threads serve what is queued and
        // end. Running requests see the flag at their next check and are
        // answered that the end point stops; what still runs after the grace
        // period (an answer that a client takes slowly, say) is cut off,
        // which ends its thread's sends and reads at once.
        m_workersEnd = true;
        m_workAvailable.notify_all();
        m_connectionEnded.wait_until(lock, Clock::now() + std::chrono::milliseconds(STOP_GRACE_MS), [this]() { return m_connections.empty(); });
        for (Connection& connection : m_connections)
            if (!connection.m_shutDown) {
                connection.m_shutDown = true;
                ::shutdown(connection.m_socketDescriptor, SHUT_RDWR);
            }
    }
    joinThreads();
    closeEventDescriptors();
}

void HTTPServer::takePendingConnections() noexcept {
    // The system has taken these connections already; closing the listening
    // socket would reset them unanswered. They are served as connections
    // that arrive while the server stops: a request that has come is told
    // so; none is closed to make room for another. The backlog bounds their
    // number.
    if (m_listeningSocket < 0 || ::fcntl(m_listeningSocket, F_SETFL, ::fcntl(m_listeningSocket, F_GETFL) | O_NONBLOCK) != 0)
        return;
    for (int count = 0; count < SOMAXCONN; ++count) {
        const int socketDescriptor = ::accept4(m_listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socketDescriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        try {
            (void)admitConnection(socketDescriptor, false);
        }
        catch (...) {
            refuseConnection(socketDescriptor);
        }
    }
}

void HTTPServer::joinThreads() noexcept {
    std::vector<std::unique_ptr<ServerThread>> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    // Each thread ends once its connection has: the connections are shut
    // down, and a request that computes checks the stopping flag as it runs.
    for (const std::unique_ptr<ServerThread>& worker : workers)
        worker->join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_numberOfIdleWorkers = 0;
}

void HTTPServer::closeEventDescriptors() noexcept {
    if (m_stopDescriptor >= 0)
        ::close(m_stopDescriptor);
    m_stopDescriptor = -1;
    if (m_shortageDescriptor >= 0)
        ::close(m_shortageDescriptor);
    m_shortageDescriptor = -1;
}

void HTTPServer::updateShortage() noexcept {
    const bool shortage = m_queue.size() > m_numberOfIdleWorkers;
    if (shortage == m_shortage)
        return;
    m_shortage = shortage;
    // The descriptor is an eventfd: a write makes it readable, a read
    // makes it unreadable again.
    uint64_t value = 1;
    if (shortage)
        while (::write(m_shortageDescriptor, &value, sizeof(value)) < 0 && errno == EINTR) {
        }
    else
        while (::read(m_shortageDescriptor, &value, sizeof(value)) < 0 && errno == EINTR) {
        }
}

void HTTPServer::sleepUnlessStopping(long milliseconds) {
    pollfd request{ m_stopDescriptor, POLLIN, 0 };
    (void)::poll(&request, 1, static_cast<int>(milliseconds));
}

int HTTPServer::startWorker() {
    try {
        m_workers.reserve(m_workers.size() + 1);
        std::unique_ptr<ServerThread> worker = std::make_unique<ServerThread>(*this, &HTTPServer::runWorker);
        const int error = worker->start();
        if (error != 0)
            return error;
        m_workers.push_back(std::move(worker));
    }
    catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    ++m_numberOfIdleWorkers;
    return 0;
}

void HTTPServer::runListener() {
    for (;;) {
        pollfd requests[2] = { { m_listeningSocket, POLLIN, 0 }, { m_stopDescriptor, POLLIN, 0 } };
        // Waits for a connection with no time limit: stop() makes the stop
        // descriptor readable.
        const int ready = ::poll(requests, 2, -1);
        if (m_stopping.load(std::memory_order_acquire))
            return;
        if (ready < 0 || (requests[0].revents & POLLIN) == 0) {
            if (ready < 0 && errno == EINTR)
                continue;
            sleepUnlessStopping(ACCEPT_RETRY_MS);
            continue;
        }
        const int socketDescriptor = ::accept4(m_listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socketDescriptor < 0) {
            const int error = errno;
            if (isTransientAcceptError(error))
                continue;
            // Out of descriptors or memory: the pending connections wait in
            // the backlog until some are free again.
            if (!m_acceptFailureReported) {
                m_acceptFailureReported = true;
                const std::string message = describeAcceptFailure(error);
                if (!message.empty())
                    reportFailure(message);
            }
            sleepUnlessStopping(ACCEPT_RETRY_MS);
            continue;
        }
        std::string failure;
        try {
            failure = admitConnection(socketDescriptor, true);
        }
        catch (...) {
            // No memory to keep the connection: it gets the answer that
            // needs none, and the listener goes on.
            refuseConnection(socketDescriptor);
        }
        if (!failure.empty())
            reportFailure(failure);
        // The next connection is accepted once there is room for it. This
        // cannot wait forever: every open connection ends within its receive
        // timeout, the time limit of its request and the idle timeout of
        // its sends (the waiting ones are closed to make room first), and
        // stop() ends the wait.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_connectionEnded.wait(lock, [this]() { return m_connections.size() < m_maximumConnections || m_stopping.load(std::memory_order_acquire); });
    }
}

std::string HTTPServer::admitConnection(int socketDescriptor, bool makeRoomWhenFull) {
    std::string foreignAddress;
    unsigned short foreignPort;
    std::string localAddress;
    unsigned short localPort;
    getEndPoint(socketDescriptor, true, foreignAddress, foreignPort);
    getEndPoint(socketDescriptor, false, localAddress, localPort);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.emplace_back(*this, socketDescriptor, std::move(foreignAddress), foreignPort, std::move(localAddress), localPort);
    try {
        m_queue.push_back(&m_connections.back());
    }
    catch (...) {
        m_connections.pop_back();
        throw;
    }
    if (makeRoomWhenFull && m_connections.size() >= m_maximumConnections)
        makeRoom();
    if (m_numberOfIdleWorkers >= m_queue.size()) {
        m_workAvailable.notify_one();
        updateShortage();
        return std::string();
    }
    // The pool is full only when every connection that may be open has a
    // thread; then this one waits for a thread to finish.
    if (m_workers.size() >= m_maximumConnections) {
        updateShortage();
        return std::string();
    }
    const int error = startWorker();
    updateShortage();
    if (error == 0 || m_threadFailureReported)
        return std::string();
    m_threadFailureReported = true;
    return describeThreadFailure(error, m_workers.size());
}

void HTTPServer::refuseConnection(int socketDescriptor) noexcept {
    // The answer is small: it goes into the socket's buffer at once, or not
    // at all, since the listener does not wait. What the client has sent is
    // read first, as far as it has come, so that closing does not reset the
    // connection over it.
    if (!m_unavailableAnswer.empty() && ::send(socketDescriptor, m_unavailableAnswer.data(), m_unavailableAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        ::shutdown(socketDescriptor, SHUT_WR);
        char buffer[4096];
        while (::recv(socketDescriptor, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    }
    ::close(socketDescriptor);
}

void HTTPServer::makeRoom() {
    const Connection* const newest = &m_connections.back();
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator) {
        Connection& connection = *iterator;
        if (connection.m_shutDown || connection.m_state == Connection::ANSWERING)
            continue;
        if (connection.m_state == Connection::QUEUED) {
            // No thread has it yet: it goes at once.
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &connection));
            ::close(connection.m_socketDescriptor);
            m_connections.erase(iterator);
            updateShortage();
        }
        else {
            // Its thread's read ends, and the thread closes it.
            connection.m_shutDown = true;
            ::shutdown(connection.m_socketDescriptor, SHUT_RDWR);
        }
        return;
    }
}

void HTTPServer::runWorker() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // An idle thread waits for a connection for as long as the server
        // runs: stop() wakes it to end.
        m_workAvailable.wait(lock, [this]() { return !m_queue.empty() || m_workersEnd; });
        if (m_queue.empty())
            return;
        Connection& connection = *m_queue.front();
        m_queue.pop_front();
        --m_numberOfIdleWorkers;
        updateShortage();
        connection.m_state = Connection::READING;
        connection.m_takenAt = Clock::now();
        const bool shutDown = connection.m_shutDown;
        lock.unlock();
        if (!shutDown) {
            // The boundary of a connection: whatever fails ends it, and the
            // client cannot be told anything more.
            try {
                serveConnection(connection);
            }
            catch (...) {
            }
            closeGracefully(connection.m_socketDescriptor);
        }
        lock.lock();
        ::close(connection.m_socketDescriptor);
        m_connections.erase(std::find_if(m_connections.begin(), m_connections.end(), [&connection](const Connection& other) { return &other == &connection; }));
        ++m_numberOfIdleWorkers;
        updateShortage();
        m_connectionEnded.notify_all();
    }
}
