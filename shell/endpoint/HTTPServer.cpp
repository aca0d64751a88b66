#include "shell/endpoint/HTTPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "shell/endpoint/HTTPConnection.h"
#include "util/File.h"
#include "util/MemoryLimits.h"
#include "util/RDFStoreException.h"
#include "util/Thread.h"

namespace {

    // How long the listener leaves the listening socket when it cannot
    // accept for want of descriptors or memory; the pending connections wait
    // in the backlog, and the arriving ones are looked after meanwhile.
    constexpr long ACCEPT_RETRY_MS = 100;

    // The most connections that the listener accepts before it looks at the
    // arriving ones again.
    constexpr size_t ACCEPTS_PER_ROUND = 64;

    // The most reports that the listener takes from one wait.
    constexpr size_t REPORTS_PER_WAIT = 64;

    // The tokens of the listener's watch other than its connections, whose
    // addresses are never this small.
    constexpr uint64_t LISTENING_TOKEN = 1;
    constexpr uint64_t STOP_TOKEN = 2;
    constexpr uint64_t ROOM_TOKEN = 3;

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
            return "The SPARQL end point serves its connections on at most " + std::to_string(threadLimit) + " threads under the address-space limit of the process, so that they take at most a quarter of the address space that the limit left when it started, and never fewer than " + std::to_string(HTTPServer::MINIMUM_THREADS) + "; new connections wait for one.";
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

    // The most connections: as many as the options allow, and no more than
    // the descriptors that the open-file limit leaves now less the reserve,
    // at least one.
    size_t computeConnectionLimit(size_t maximumConnections) noexcept {
        const size_t left = getFileDescriptorsLeft();
        const size_t room = left > HTTPServer::OPEN_FILE_RESERVE ? left - HTTPServer::OPEN_FILE_RESERVE : 0;
        return std::clamp<size_t>(room, 1, std::max<size_t>(maximumConnections, 1));
    }

    // The most threads of the pool: one per connection that may be open,
    // and under an address-space limit as many as the threads' address
    // space holds, each counted with what a new thread may take, but no
    // fewer than the minimum.
    size_t computeThreadLimit(uint64_t threadAddressSpace, size_t connectionLimit) noexcept {
        if (threadAddressSpace == UNLIMITED_MEMORY)
            return connectionLimit;
        const uint64_t threads = threadAddressSpace / getNewThreadAddressSpace();
        return static_cast<size_t>(std::clamp<uint64_t>(threads, std::min<uint64_t>(HTTPServer::MINIMUM_THREADS, connectionLimit), connectionLimit));
    }

    // Milliseconds from now until the time, rounded up; -1 for the clock's
    // end (no limit).
    int64_t getMillisecondsUntil(HTTPServer::Clock::time_point time, HTTPServer::Clock::time_point now) noexcept {
        if (time == HTTPServer::Clock::time_point::max())
            return -1;
        return time <= now ? 0 : std::chrono::ceil<std::chrono::milliseconds>(time - now).count();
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
    m_lastArrivalAt(m_acceptedAt),
    m_arrivalTimedOut(false),
    m_queuedAt(m_acceptedAt),
    m_takenAt(m_acceptedAt),
    m_receiveDeadline(Clock::time_point::max()),
    m_state(ARRIVING),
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
    m_roomEvent(),
    m_watch(),
    m_unavailableAnswer(unavailableAnswer),
    m_boundPort(0),
    m_connectionLimit(0),
    m_threadLimit(0),
    m_peekBuffer(),
    m_arriving(),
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

size_t HTTPServer::getNumberOfConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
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
        error = m_roomEvent.tryOpen();
    if (error == 0)
        error = m_watch.tryOpen();
    if (error == 0)
        error = m_watch.watch(m_stopEvent, STOP_TOKEN);
    if (error == 0)
        error = m_watch.watch(m_roomEvent, ROOM_TOKEN);
    if (error == 0)
        error = m_listeningSocket.tryOpenListener(address, SOMAXCONN);
    if (error != 0) {
        m_listeningSocket.close();
        m_watch.close();
        m_stopEvent.close();
        m_shortageEvent.close();
        m_roomEvent.close();
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), "Cannot listen on ", where, ": ", describeSystemError(error), ".");
    }
    m_boundPort = m_listeningSocket.getLocalPort();
    // Once the server's own descriptors are open, the rest of the limit is
    // what its connections may have.
    m_connectionLimit = computeConnectionLimit(m_options.m_maximumConnections);
    m_threadLimit = computeThreadLimit(m_options.m_threadAddressSpace, m_connectionLimit);
    m_running = true;
    // The first thread of the pool, so that the server can always serve,
    // then the listener; a server that cannot have both does not start.
    try {
        m_peekBuffer.resize(ARRIVAL_PEEK_BYTES);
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
            THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(threadError), describeThreadStartFailure(threadError));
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
    settleArrivalsAtStop();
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
    m_watch.close();
    m_stopEvent.close();
    m_shortageEvent.close();
    m_roomEvent.close();
}

void HTTPServer::settleArrivalsAtStop() noexcept {
    // The listener has ended: what it watched is stop's now. A connection
    // that sent bytes is told that the server stops by its thread; one that
    // sent nothing is closed.
    while (!m_arriving.empty()) {
        Connection& connection = *m_arriving.back();
        endArrival(connection, connection.m_socket.waitUntilReadable(0) == Socket::WaitOutcome::READY);
    }
    takePendingConnections();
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
        std::string failure;
        try {
            std::string foreignAddress = socket.getPeerHost();
            const unsigned short foreignPort = socket.getPeerPort();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back(*this, std::move(socket), std::move(foreignAddress), foreignPort);
            try {
                failure = queueConnection(m_connections.back());
            }
            catch (...) {
                socket = std::move(m_connections.back().m_socket);
                m_connections.pop_back();
                throw;
            }
        }
        catch (...) {
            refuseConnection(socket);
        }
        if (!failure.empty())
            reportFailure(failure);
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
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(error), describeThreadStartFailure(error));
    m_workers.push_back(std::move(worker));
    ++m_numberOfIdleWorkers;
}

// ---- The listener

void HTTPServer::runListener() {
    SocketWatch::Report reports[REPORTS_PER_WAIT];
    bool listening = false;
    Clock::time_point acceptAgainAt = Clock::time_point::min();
    Clock::time_point nextArrivalDeadline = Clock::time_point::max();
    for (;;) {
        // The room event is reset before the number is looked at: a thread
        // that ends a connection after the look sets it again.
        m_roomEvent.reset();
        bool hasRoom;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hasRoom = m_connections.size() < m_connectionLimit;
        }
        const Clock::time_point now = Clock::now();
        const bool listen = hasRoom && now >= acceptAgainAt;
        if (listen && !listening) {
            listening = m_watch.watch(m_listeningSocket, LISTENING_TOKEN, SocketWatch::Trigger::WHILE_READABLE) == 0;
            if (!listening)
                acceptAgainAt = now + std::chrono::milliseconds(ACCEPT_RETRY_MS);
        }
        else if (!listen && listening) {
            m_watch.unwatch(m_listeningSocket);
            listening = false;
        }
        const Clock::time_point wake = hasRoom && !listening ? std::min(nextArrivalDeadline, acceptAgainAt) : nextArrivalDeadline;
        // This wait cannot last for ever, however many connections arrive:
        // it ends at a new connection (while there is room), at bytes or
        // the end of an arriving connection, at a thread's ending a
        // connection of a full server (the room event), at the next
        // deadline of an arriving connection or of a failed accept, and at
        // the stop (the stop event).
        const int numberOfReports = m_watch.wait(getMillisecondsUntil(wake, now), reports, REPORTS_PER_WAIT);
        if (m_stopping.load(std::memory_order_acquire))
            return;
        if (numberOfReports < 0) {
            sleepUnlessStopping(ACCEPT_RETRY_MS);
            continue;
        }
        // The arrivals first: accepting may close arriving connections to
        // make room, which these reports name.
        bool connectionsPending = false;
        for (int index = 0; index < numberOfReports; ++index) {
            const uint64_t token = reports[index].m_token;
            if (token == LISTENING_TOKEN)
                connectionsPending = true;
            else if (token != STOP_TOKEN && token != ROOM_TOKEN)
                lookAtArrival(*reinterpret_cast<Connection*>(token), reports[index].m_ended);
        }
        if (connectionsPending) {
            const Clock::time_point retryAt = acceptConnections();
            if (retryAt != Clock::time_point::min()) {
                acceptAgainAt = retryAt;
                m_watch.unwatch(m_listeningSocket);
                listening = false;
            }
        }
        nextArrivalDeadline = expireArrivals(Clock::now());
    }
}

HTTPServer::Clock::time_point HTTPServer::acceptConnections() {
    for (size_t count = 0; count < ACCEPTS_PER_ROUND; ++count) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_connections.size() >= m_connectionLimit)
                return Clock::time_point::min();
        }
        Socket socket;
        const Socket::AcceptOutcome accepted = socket.acceptNow(m_listeningSocket);
        if (accepted.m_status == Socket::AcceptStatus::NONE_PENDING)
            return Clock::time_point::min();
        if (accepted.m_status == Socket::AcceptStatus::CONNECTION_FAILED)
            continue;
        if (accepted.m_status == Socket::AcceptStatus::FAILED) {
            // Out of descriptors or memory: the pending connections wait in
            // the backlog until some are free again.
            if (!m_acceptFailureReported) {
                m_acceptFailureReported = true;
                const std::string message = describeAcceptFailure(accepted.m_errorNumber);
                if (!message.empty())
                    reportFailure(message);
            }
            return Clock::now() + std::chrono::milliseconds(ACCEPT_RETRY_MS);
        }
        try {
            admitArrival(socket);
        }
        catch (...) {
            // No memory to keep the connection, or no room in the watch: it
            // gets the answer that needs none, and the listener goes on.
            refuseConnection(socket);
        }
    }
    return Clock::time_point::min();
}

void HTTPServer::admitArrival(Socket& socket) {
    // Read before the socket moves: a failure leaves it with the caller.
    std::string foreignAddress = socket.getPeerHost();
    const unsigned short foreignPort = socket.getPeerPort();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.emplace_back(*this, std::move(socket), std::move(foreignAddress), foreignPort);
    Connection& connection = m_connections.back();
    try {
        m_arriving.push_back(&connection);
        // Bytes that have come already are reported by the next wait.
        if (m_watch.watch(connection.m_socket, reinterpret_cast<uint64_t>(&connection), SocketWatch::Trigger::ON_ARRIVAL) != 0) {
            m_arriving.pop_back();
            throw std::bad_alloc();
        }
    }
    catch (...) {
        socket = std::move(connection.m_socket);
        m_connections.pop_back();
        throw;
    }
    if (m_connections.size() >= m_connectionLimit)
        makeRoom();
}

void HTTPServer::lookAtArrival(Connection& connection, bool ended) {
    // What has come stays in the socket for the connection's reader.
    const Socket::Transfer peeked = connection.m_socket.peekNow(m_peekBuffer.data(), m_peekBuffer.size());
    if (peeked.m_status == Socket::TransferStatus::TRANSFERRED) {
        connection.m_lastArrivalAt = Clock::now();
        if (ended || peeked.m_count == m_peekBuffer.size() || hasRequestHeadArrived(std::string_view(m_peekBuffer.data(), peeked.m_count)))
            endArrival(connection, true);
        return;
    }
    // The client ended its side, or the connection failed, with nothing
    // unread: there is nothing to answer.
    if (peeked.m_status != Socket::TransferStatus::WOULD_BLOCK || ended)
        endArrival(connection, false);
}

HTTPServer::Clock::time_point HTTPServer::expireArrivals(Clock::time_point now) {
    Clock::time_point nextDeadline = Clock::time_point::max();
    for (size_t index = 0; index < m_arriving.size();) {
        Connection& connection = *m_arriving[index];
        const Clock::time_point deadline = std::min(connection.m_acceptedAt + m_options.m_receiveTimeout, connection.m_lastArrivalAt + m_options.m_idleTimeout);
        if (now < deadline) {
            nextDeadline = std::min(nextDeadline, deadline);
            ++index;
            continue;
        }
        // Its reader takes what came and tells the client that the rest did
        // not; a connection that sent nothing is closed. Either way it
        // leaves the list, in whose place another comes.
        const bool sentBytes = connection.m_socket.waitUntilReadable(0) == Socket::WaitOutcome::READY;
        connection.m_arrivalTimedOut = true;
        endArrival(connection, sentBytes);
    }
    return nextDeadline;
}

void HTTPServer::forgetArrival(Connection& connection) noexcept {
    m_watch.unwatch(connection.m_socket);
    const std::vector<Connection*>::iterator position = std::find(m_arriving.begin(), m_arriving.end(), &connection);
    *position = m_arriving.back();
    m_arriving.pop_back();
}

void HTTPServer::endArrival(Connection& connection, bool send) {
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        forgetArrival(connection);
        if (send) {
            try {
                failure = queueConnection(connection);
            }
            catch (...) {
                refuseConnection(connection.m_socket);
                eraseConnection(connection);
            }
        }
        else
            eraseConnection(connection);
    }
    if (!failure.empty())
        reportFailure(failure);
}

std::string HTTPServer::queueConnection(Connection& connection) {
    m_queue.push_back(&connection);
    connection.m_state = Connection::QUEUED;
    connection.m_queuedAt = Clock::now();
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
        if (m_threadLimit == m_connectionLimit || m_threadFailureReported)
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
    // The new thread, or one that ends a connection, takes it.
    m_workAvailable.notify_one();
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
    // A connection waits for bytes of its request while its head arrives,
    // or while its thread waits for more.
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator) {
        const Connection& connection = *iterator;
        if (connection.m_shutDown)
            continue;
        if (connection.m_state == Connection::ARRIVING || (connection.m_state == Connection::READING && connection.m_awaitingBytes.load(std::memory_order_acquire))) {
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
    if (connection.m_state == Connection::ARRIVING) {
        // No thread has it: it goes at once, its socket closed.
        forgetArrival(connection);
        m_connections.erase(iterator);
    }
    else {
        // Its thread's read or send ends, and the thread closes it.
        connection.m_shutDown = true;
        connection.m_socket.shutdownBoth();
    }
}

void HTTPServer::eraseConnection(const Connection& connection) noexcept {
    const bool wasFull = m_connections.size() >= m_connectionLimit;
    m_connections.erase(std::find_if(m_connections.begin(), m_connections.end(), [&connection](const Connection& other) { return &other == &connection; }));
    if (wasFull)
        m_roomEvent.set();
    m_connectionEnded.notify_all();
}

// ---- The threads of the pool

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
        // Every connection in the queue has its head, or has stopped
        // arriving: the one that has waited longest goes first.
        Connection& connection = *m_queue.front();
        m_queue.pop_front();
        --m_numberOfIdleWorkers;
        updateShortage();
        connection.m_state = Connection::READING;
        connection.m_takenAt = Clock::now();
        connection.m_receiveDeadline = connection.m_arrivalTimedOut ? connection.m_queuedAt : connection.m_takenAt + m_options.m_receiveTimeout;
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
        eraseConnection(connection);
        ++m_numberOfIdleWorkers;
        updateShortage();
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
