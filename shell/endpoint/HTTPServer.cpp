#include "shell/endpoint/HTTPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "util/MemoryLimits.h"
#include "util/RDFStoreException.h"
#include "util/Thread.h"

namespace {

    // How long the listener pauses when it cannot accept for want of
    // descriptors or memory; the pending connections wait in the backlog.
    constexpr long ACCEPT_RETRY_MS = 100;

    // The most that the listener reads from a refused connection, so that
    // a client that keeps sending cannot hold it.
    constexpr size_t REFUSED_DRAIN_BYTES = 65536;

    // The reports of the listener. The connection is the server's already,
    // so making the text must not throw: without memory, the report is
    // dropped.
    std::string describeThreadFailure(const std::string& failure, size_t numberOfThreads) noexcept {
        try {
            return "The SPARQL end point could not start another thread for its connections (" + failure + "); it goes on with the " + std::to_string(numberOfThreads) + " it has, for which new connections wait.";
        }
        catch (...) {
            return std::string();
        }
    }

    std::string describeThreadLimit(size_t threadLimit) noexcept {
        try {
            return "The SPARQL end point serves its connections on at most " + std::to_string(threadLimit) + " threads under the address-space limit of the process, so that they take at most a quarter of the address space that the limit left when it started; new connections wait for one.";
        }
        catch (...) {
            return std::string();
        }
    }

    std::string describeAcceptFailure(int errorNumber) noexcept {
        try {
            return "The SPARQL end point could not accept a connection (" + describeSystemError(errorNumber) + "); it tries again every " + std::to_string(ACCEPT_RETRY_MS) + " ms.";
        }
        catch (...) {
            return std::string();
        }
    }

    // Under an address-space limit the threads of the pool take at most
    // this share of what the limit leaves when the server starts, so that
    // a burst of connections leaves the requests room.
    constexpr uint64_t THREADS_ADDRESS_SPACE_SHARE_DIVISOR = 4;

    // The most threads of the pool: one per connection that may be open,
    // and under an address-space limit what the share of it holds, at
    // least the one that the server starts with. A thread counts with its
    // stack and the allocator's arena that it may get (util/MemoryLimits.h).
    size_t getThreadLimit(size_t maximumConnections) noexcept {
        const uint64_t left = getAddressSpaceLeft();
        if (left == UNLIMITED_MEMORY)
            return maximumConnections;
        const uint64_t threads = left / THREADS_ADDRESS_SPACE_SHARE_DIVISOR / (getDefaultThreadStackSize() + ALLOCATOR_ARENA_BYTES);
        return static_cast<size_t>(std::clamp<uint64_t>(threads, 1, maximumConnections));
    }

}

// A thread of the server: its listener, or a thread of its pool.
class HTTPServer::ServerThread : public Thread {

public:

    ServerThread(HTTPServer& server, bool isWorker) : m_server(server), m_isWorker(isWorker) {
    }

    void run() override {
        if (m_isWorker)
            m_server.runWorker(*this);
        else
            m_server.runListener();
    }

private:

    HTTPServer& m_server;
    const bool m_isWorker;

};

// ------------------------------------------------------------------------
// HTTPServer::Connection

HTTPServer::Connection::Connection(HTTPServer& server, Socket&& socket, std::string foreignAddress, unsigned short foreignPort) noexcept :
    m_server(server),
    m_socket(std::move(socket)),
    m_foreignAddress(std::move(foreignAddress)),
    m_foreignPort(foreignPort),
    m_acceptedAt(Clock::now()),
    m_takenAt(m_acceptedAt),
    m_state(QUEUED),
    m_shutDown(false),
    m_awaitingBytes(false)
{
}

const EventDescriptor& HTTPServer::Connection::getStopEvent() const noexcept {
    return m_server.m_stopEvent;
}

const EventDescriptor& HTTPServer::Connection::getShortageEvent() const noexcept {
    return m_server.m_shortageEvent;
}

bool HTTPServer::Connection::requestArrived() {
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    m_state = ANSWERING;
    return !m_shutDown;
}

// ------------------------------------------------------------------------
// HTTPServer

HTTPServer::HTTPServer(const EndPointOptions& options, std::string_view unavailableAnswer) :
    m_options(options),
    m_listeningSocket(),
    m_stopEvent(),
    m_shortageEvent(),
    m_unavailableAnswer(unavailableAnswer),
    m_boundPort(0),
    m_threadLimit(0),
    m_stopping(false),
    m_running(false),
    m_listener(),
    m_mutex(),
    m_workAvailable(),
    m_connectionEnded(),
    m_connections(),
    m_queue(),
    m_workers(),
    m_endedWorker(),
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

size_t HTTPServer::getNumberOfThreads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

void HTTPServer::start() {
    m_stopping.store(false, std::memory_order_relaxed);
    m_workersEnd = false;
    m_threadFailureReported = false;
    m_acceptFailureReported = false;
    if (!m_options.m_listeningAddress.empty() && getNumericAddressFamily(m_options.m_listeningAddress) != AF_INET)
        THROW_RDF_STORE_EXCEPTION("The address '", m_options.m_listeningAddress, "' is not an IPv4 address.");
    const std::string where = (m_options.m_listeningAddress.empty() ? std::string("every address") : m_options.m_listeningAddress) + " port " + std::to_string(m_options.m_listeningPort);
    m_shortage = false;
    const SocketAddress address(SocketAddress::IPV4, true, m_options.m_listeningAddress.empty() ? nullptr : m_options.m_listeningAddress.c_str(), std::to_string(m_options.m_listeningPort).c_str());
    int error = m_stopEvent.tryOpen();
    if (error == 0)
        error = m_shortageEvent.tryOpen();
    if (error == 0)
        error = m_listeningSocket.tryOpenListener(address, SOMAXCONN);
    if (error != 0) {
        m_listeningSocket.close();
        m_stopEvent.close();
        m_shortageEvent.close();
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), "Cannot listen on ", where, ": ", describeSystemError(error), ".");
    }
    m_boundPort = m_listeningSocket.getLocalPort();
    m_threadLimit = getThreadLimit(m_options.m_maximumConnections);
    m_running = true;
    // The first thread of the pool, so that the server can always serve,
    // then the listener; a server that cannot have both does not start.
    try {
        // Accepts whatever is pending without waiting: the listener waits
        // for readability first, and stop() takes the backlog.
        m_listeningSocket.setNonBlocking();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            startWorker();
        }
        m_listener = std::make_unique<ServerThread>(*this, false);
        const int threadError = m_listener->start();
        if (threadError != 0)
            THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(threadError), describeSystemError(threadError));
    }
    catch (const RDFStoreException& exception) {
        stop();
        THROW_RDF_STORE_EXCEPTION(exception.getKind(), "Cannot start a thread of the server: ", exception.getMessage(), ".");
    }
    catch (const std::bad_alloc&) {
        stop();
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot start a thread of the server: memory exhausted.");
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
    m_stopEvent.set();
    if (m_listener != nullptr) {
        m_listener->join();
        m_listener.reset();
    }
    takePendingConnections();
    m_listeningSocket.close();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Nothing is queued any more; the threads serve what is queued and
        // end. Running requests see the flag at their next check and are
        // answered that the end point stops; what still runs after the grace
        // period (an answer that a client takes slowly, say) is cut off,
        // which ends its thread's sends and reads at once.
        m_workersEnd = true;
        m_workAvailable.notify_all();
        m_connectionEnded.wait_until(lock, Clock::now() + m_options.m_stopGrace, [this]() { return m_connections.empty(); });
        for (Connection& connection : m_connections)
            if (!connection.m_shutDown) {
                connection.m_shutDown = true;
                connection.m_socket.shutdownBoth();
            }
    }
    joinThreads();
    m_stopEvent.close();
    m_shortageEvent.close();
}

void HTTPServer::takePendingConnections() noexcept {
    // The system has taken these connections already; closing the listening
    // socket would reset them unanswered. They are served as connections
    // that arrive while the server stops: a request that has come is told
    // so; none is closed to make room for another. The backlog bounds their
    // number.
    if (!m_listeningSocket.isOpen())
        return;
    for (int count = 0; count < SOMAXCONN; ++count) {
        Socket socket;
        const Socket::AcceptOutcome accepted = socket.acceptNow(m_listeningSocket);
        if (accepted.m_status == Socket::AcceptStatus::CONNECTION_FAILED)
            continue;
        if (accepted.m_status != Socket::AcceptStatus::ACCEPTED)
            return;
        try {
            (void)admitConnection(socket, false);
        }
        catch (...) {
            refuseConnection(socket);
        }
    }
}

void HTTPServer::joinThreads() noexcept {
    std::vector<std::unique_ptr<ServerThread>> workers;
    std::unique_ptr<ServerThread> endedWorker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    // Each thread ends once its connection has: the connections are shut
    // down, and a request that computes checks the stopping flag as it runs.
    for (const std::unique_ptr<ServerThread>& worker : workers)
        worker->join();
    // No thread ends when idle any more (the queue is final), so the last
    // one that did is joined last; it has left its loop.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        endedWorker.swap(m_endedWorker);
    }
    if (endedWorker != nullptr)
        endedWorker->join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_numberOfIdleWorkers = 0;
}

void HTTPServer::updateShortage() noexcept {
    const bool shortage = m_queue.size() > m_numberOfIdleWorkers;
    if (shortage == m_shortage)
        return;
    m_shortage = shortage;
    if (shortage)
        m_shortageEvent.set();
    else
        m_shortageEvent.reset();
}

void HTTPServer::sleepUnlessStopping(long milliseconds) {
    (void)m_stopEvent.waitUntilSet(milliseconds);
}

void HTTPServer::startWorker() {
    m_workers.reserve(m_workers.size() + 1);
    std::unique_ptr<ServerThread> worker = std::make_unique<ServerThread>(*this, true);
    const int error = worker->start();
    if (error != 0)
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), describeSystemError(error));
    m_workers.push_back(std::move(worker));
    ++m_numberOfIdleWorkers;
}

void HTTPServer::runListener() {
    for (;;) {
        // Waits for a connection with no time limit: stop() sets the stop
        // event.
        const Socket::WaitOutcome outcome = m_listeningSocket.waitUntilReadable(-1, &m_stopEvent);
        if (m_stopping.load(std::memory_order_acquire))
            return;
        if (outcome != Socket::WaitOutcome::READY) {
            sleepUnlessStopping(ACCEPT_RETRY_MS);
            continue;
        }
        Socket socket;
        const Socket::AcceptOutcome accepted = socket.acceptNow(m_listeningSocket);
        if (accepted.m_status == Socket::AcceptStatus::FAILED) {
            // Out of descriptors or memory: the pending connections wait in
            // the backlog until some are free again.
            if (!m_acceptFailureReported) {
                m_acceptFailureReported = true;
                const std::string message = describeAcceptFailure(accepted.m_errorNumber);
                if (!message.empty())
                    reportFailure(message);
            }
            sleepUnlessStopping(ACCEPT_RETRY_MS);
            continue;
        }
        if (accepted.m_status != Socket::AcceptStatus::ACCEPTED)
            continue;
        std::string failure;
        try {
            failure = admitConnection(socket, true);
        }
        catch (...) {
            // No memory to keep the connection: it gets the answer that
            // needs none, and the listener goes on.
            refuseConnection(socket);
        }
        if (!failure.empty())
            reportFailure(failure);
        // The next connection is accepted once there is room for it. This
        // cannot wait forever: every open connection ends within its receive
        // timeout, the time limit of its request and the idle timeout of
        // its sends (the waiting ones are closed to make room first), and
        // stop() ends the wait.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_connectionEnded.wait(lock, [this]() { return m_connections.size() < m_options.m_maximumConnections || m_stopping.load(std::memory_order_acquire); });
    }
}

std::string HTTPServer::admitConnection(Socket& socket, bool makeRoomWhenFull) {
    // Read before the socket moves: a failure leaves it with the caller.
    std::string foreignAddress = socket.getPeerHost();
    const unsigned short foreignPort = socket.getPeerPort();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.emplace_back(*this, std::move(socket), std::move(foreignAddress), foreignPort);
    try {
        m_queue.push_back(&m_connections.back());
    }
    catch (...) {
        socket = std::move(m_connections.back().m_socket);
        m_connections.pop_back();
        throw;
    }
    if (makeRoomWhenFull && m_connections.size() >= m_options.m_maximumConnections)
        makeRoom();
    if (m_numberOfIdleWorkers >= m_queue.size()) {
        m_workAvailable.notify_one();
        updateShortage();
        return std::string();
    }
    // The pool is full only when every connection that may be open has a
    // thread, or under an address-space limit when its threads take their
    // share; then this one waits for a thread to finish.
    if (m_workers.size() >= m_threadLimit) {
        updateShortage();
        if (m_threadLimit == m_options.m_maximumConnections || m_threadFailureReported)
            return std::string();
        m_threadFailureReported = true;
        return describeThreadLimit(m_threadLimit);
    }
    std::string failure;
    try {
        startWorker();
    }
    catch (const RDFStoreException& exception) {
        failure = exception.getMessage();
    }
    catch (const std::bad_alloc&) {
        failure = "memory exhausted";
    }
    updateShortage();
    if (failure.empty() || m_threadFailureReported)
        return std::string();
    m_threadFailureReported = true;
    return describeThreadFailure(failure, m_workers.size());
}

void HTTPServer::refuseConnection(Socket& socket) noexcept {
    // The answer is small: it goes into the socket's buffer at once, or not
    // at all, since the listener does not wait. What the client has sent is
    // read first, as far as it has come, so that closing does not reset the
    // connection over it.
    if (!m_unavailableAnswer.empty() && socket.sendNow(m_unavailableAnswer.data(), m_unavailableAnswer.size()).m_status == Socket::TransferStatus::TRANSFERRED) {
        socket.shutdownWriting();
        (void)socket.drainReceived(REFUSED_DRAIN_BYTES);
    }
    socket.close();
}

void HTTPServer::makeRoom() {
    const Connection* const newest = &m_connections.back();
    // A connection waits for bytes of its request when it has sent nothing
    // while it waits for a thread, or when its thread waits for more.
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator) {
        const Connection& connection = *iterator;
        if (connection.m_shutDown)
            continue;
        const bool awaitingBytes = connection.m_state == Connection::QUEUED ?
            connection.m_socket.waitUntilReadable(0) == Socket::WaitOutcome::TIMED_OUT :
            connection.m_state == Connection::READING && connection.m_awaitingBytes.load(std::memory_order_acquire);
        if (awaitingBytes) {
            closeToMakeRoom(iterator);
            return;
        }
    }
    // Else a client that takes no more of its answer: its socket holds as
    // much as it may for the client.
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator) {
        Connection& connection = *iterator;
        if (!connection.m_shutDown && connection.m_state == Connection::ANSWERING && !connection.m_socket.waitUntilWritable(0)) {
            closeToMakeRoom(iterator);
            return;
        }
    }
}

void HTTPServer::closeToMakeRoom(ConnectionList::iterator iterator) {
    Connection& connection = *iterator;
    if (connection.m_state == Connection::QUEUED) {
        // No thread has it yet: it goes at once, its socket closed.
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &connection));
        m_connections.erase(iterator);
        updateShortage();
    }
    else {
        // Its thread's read or send ends, and the thread closes it.
        connection.m_shutDown = true;
        connection.m_socket.shutdownBoth();
    }
}

void HTTPServer::runWorker(ServerThread& self) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // An idle thread waits for a connection at most the thread idle
        // timeout, and then ends unless it is the last thread; the last one
        // waits for as long as the server runs, and stop() wakes it to end.
        // So no thread waits for ever.
        const bool hasWork = m_workAvailable.wait_for(lock, m_options.m_threadIdleTimeout, [this]() { return !m_queue.empty() || m_workersEnd; });
        if (!hasWork && m_workers.size() > 1) {
            endIdleWorker(self, lock);
            return;
        }
        if (!hasWork)
            continue;
        if (m_queue.empty())
            return;
        // Of the connections that wait for a thread, the oldest that has
        // sent bytes goes first: while the pool cannot grow, a request that
        // has come does not wait behind connections that sent nothing.
        std::deque<Connection*>::iterator taken = m_queue.begin();
        if (m_queue.size() > 1) {
            const std::deque<Connection*>::iterator sent = std::find_if(m_queue.begin(), m_queue.end(), [](const Connection* waiting) { return waiting->m_socket.waitUntilReadable(0) == Socket::WaitOutcome::READY; });
            if (sent != m_queue.end())
                taken = sent;
        }
        Connection& connection = **taken;
        m_queue.erase(taken);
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
            // Bounded by the graceful close time; a shutdown by stop() ends
            // it at once.
            connection.m_socket.finishGracefully(Clock::now() + m_options.m_gracefulClose);
        }
        lock.lock();
        // Erasing the connection closes its socket.
        m_connections.erase(std::find_if(m_connections.begin(), m_connections.end(), [&connection](const Connection& other) { return &other == &connection; }));
        ++m_numberOfIdleWorkers;
        updateShortage();
        m_connectionEnded.notify_all();
    }
}

void HTTPServer::endIdleWorker(ServerThread& self, std::unique_lock<std::mutex>& lock) noexcept {
    // The thread leaves the pool and becomes the one that the next thread
    // to end, or stop(), joins; it joins the one before it, which has left
    // its loop and only returns, so the join ends at once.
    const auto position = std::find_if(m_workers.begin(), m_workers.end(), [&self](const std::unique_ptr<ServerThread>& worker) { return worker.get() == &self; });
    std::unique_ptr<ServerThread> previous = std::move(m_endedWorker);
    m_endedWorker = std::move(*position);
    m_workers.erase(position);
    --m_numberOfIdleWorkers;
    updateShortage();
    lock.unlock();
    if (previous != nullptr)
        previous->join();
}
