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

    // The most reads of one arriving connection for one report, so that a
    // client that sends fast cannot hold the listener; what is left is
    // reported again.
    constexpr size_t READS_PER_REPORT = 4;

    // The most reports that the listener takes from one wait.
    constexpr size_t REPORTS_PER_WAIT = 64;

    // The tokens of the listener's watch other than its connections, whose
    // addresses are never this small.
    constexpr uint64_t LISTENING_TOKEN = 1;
    constexpr uint64_t ROOM_TOKEN = 3;
    constexpr uint64_t CLOSING_TOKEN = 5;

    // The token of a closing or a sending connection is its address with
    // one of these bits, which the address of a connection never has.
    constexpr uint64_t CLOSING_BIT = 1;
    constexpr uint64_t SENDING_BIT = 2;
    constexpr uint64_t TOKEN_BITS = CLOSING_BIT | SENDING_BIT;

    // The most held bytes that the listener sends to one connection for one
    // report, so that a client that reads fast cannot hold it; what is left
    // is reported again.
    constexpr size_t SENT_BYTES_PER_REPORT = size_t(256) << 10;

    // The most that the listener reads from a refused or closing connection
    // at once, so that a client that keeps sending cannot hold it.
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
    m_received(server.m_requestMemory),
    // Lines longer than the reader reads are refused, as its reader refuses
    // them: a request line of a target of the longest field and room for
    // the rest, a field line of the longest field.
    m_arrival(server.m_options.m_maximumURLLength + 1024, server.m_options.m_maximumURLLength, std::min<uint64_t>(ARRIVAL_BODY_BYTES, server.m_options.m_maximumBodyLength)),
    m_refusedForMemory(false),
    m_bodyToCome(false),
    m_arrivalTimedOut(false),
    m_inWatch(false),
    m_armed(false),
    m_closingWatched(false),
    m_readWhole(false),
    m_closeAtOnce(false),
    m_closeDeadline(),
    m_lastSentAt(),
    m_unsentAtLastSend(0),
    m_sendDeadline(Clock::time_point::max()),
    m_cutReport(),
    m_heldOutput(server.m_wholeResponseMemory, server.m_options.m_wholeResponseLimit),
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

HTTPServer::HTTPServer(const EndPointOptions& options, std::string_view unavailableAnswer, std::string_view lateAnswer, std::string_view stoppingAnswer) :
    m_options(options),
    m_listeningSocket(),
    m_stopEvent(),
    m_shortageEvent(),
    m_roomEvent(),
    m_closingEvent(),
    m_watch(),
    m_unavailableAnswer(unavailableAnswer),
    m_lateAnswer(lateAnswer),
    m_stoppingAnswer(stoppingAnswer),
    m_requestMemory(options.m_requestMemory),
    m_wholeResponseMemory(options.m_wholeResponseMemory),
    m_boundPort(0),
    m_connectionLimit(0),
    m_threadLimit(0),
    m_readBuffer(),
    m_arriving(),
    m_closing(),
    m_sending(),
    m_stopping(false),
    m_listenerEnds(false),
    m_running(false),
    m_listener(),
    m_mutex(),
    m_workAvailable(),
    m_connectionEnded(),
    m_connections(),
    m_queue(),
    m_bodyQueue(),
    m_handedBack(),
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

size_t HTTPServer::getNumberOfWaitingConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + m_bodyQueue.size();
}

void HTTPServer::start() {
    m_stopping.store(false, std::memory_order_relaxed);
    m_listenerEnds.store(false, std::memory_order_relaxed);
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
        error = m_closingEvent.tryOpen();
    if (error == 0)
        error = m_watch.tryOpen();
    if (error == 0)
        error = m_watch.watch(m_roomEvent, ROOM_TOKEN);
    if (error == 0)
        error = m_watch.watch(m_closingEvent, CLOSING_TOKEN);
    if (error == 0)
        error = m_listeningSocket.tryOpenListener(address, SOMAXCONN);
    if (error != 0) {
        m_listeningSocket.close();
        m_watch.close();
        m_stopEvent.close();
        m_shortageEvent.close();
        m_roomEvent.close();
        m_closingEvent.close();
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
        m_readBuffer.resize(ARRIVAL_READ_BYTES);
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
        // Nothing is queued any more (the listener answers what still
        // arrives itself); the threads serve what is queued and end.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping.store(true, std::memory_order_release);
        m_workersEnd = true;
        m_workAvailable.notify_all();
        m_connectionEnded.notify_all();
    }
    // Ends every wait for the bytes of a request, and wakes the listener,
    // which then listens no more, tells each request that still arrives
    // that the server stops, and goes on sending held answers and closing
    // connections gracefully.
    m_stopEvent.set();
    m_closingEvent.set();
    {
        // Running requests see the flag at their next check and are
        // answered that the end point stops; what still runs after the grace
        // period (an answer that a client takes slowly, say) is cut off,
        // which ends its thread's sends and reads at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_connectionEnded.wait_until(lock, Clock::now() + m_options.m_stopGrace, [this]() { return m_connections.empty(); });
        // No connection is handed to the listener from now on.
        m_listenerEnds.store(true, std::memory_order_release);
    }
    m_closingEvent.set();
    if (m_listener != nullptr) {
        m_listener->join();
        m_listener.reset();
    }
    settleWatchedAtStop();
    m_listeningSocket.close();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
    m_closingEvent.close();
}

void HTTPServer::settleWatchedAtStop() noexcept {
    // The listener has ended: what it watched is stop's now, and is closed,
    // with what the threads handed back to it, since the grace has passed.
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_arriving.empty()) {
        Connection& connection = *m_arriving.back();
        forgetArrival(connection);
        eraseConnection(connection);
    }
    std::vector<Connection*> handedBack;
    handedBack.swap(m_handedBack);
    for (Connection* const connection : handedBack)
        eraseConnection(*connection);
    while (!m_closing.empty())
        endClosing(*m_closing.back());
    while (!m_sending.empty())
        dropSending(*m_sending.back());
}

void HTTPServer::answerArrivalsAtStop() {
    // The system has taken the connections in the backlog already; closing
    // the listening socket would reset them unanswered. They are taken as
    // connections that arrive while the server stops; none is closed to
    // make room for another, and the backlog bounds their number.
    for (int count = 0; count < SOMAXCONN; ++count) {
        Socket socket;
        const Socket::AcceptOutcome accepted = socket.acceptNow(m_listeningSocket);
        if (accepted.m_status == Socket::AcceptStatus::CONNECTION_FAILED)
            continue;
        if (accepted.m_status != Socket::AcceptStatus::ACCEPTED)
            break;
        try {
            std::string foreignAddress = socket.getPeerHost();
            const unsigned short foreignPort = socket.getPeerPort();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back(*this, std::move(socket), std::move(foreignAddress), foreignPort);
            try {
                m_arriving.push_back(&m_connections.back());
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
    }
    // Each request that arrives is told, from here, with what came of it
    // read, so that the close does not reset the connection over it; the
    // listener closes them all gracefully together, holding no thread.
    while (!m_arriving.empty()) {
        Connection& connection = *m_arriving.back();
        (void)readArrival(connection);
        std::lock_guard<std::mutex> lock(m_mutex);
        answerArrival(connection, m_stoppingAnswer);
    }
}

void HTTPServer::answerArrival(Connection& connection, std::string_view answer) {
    forgetArrival(connection);
    // The answer is small: it goes into the socket's buffer at once, or the
    // connection is closed, since the listener does not wait.
    if ((connection.m_received.empty() && !connection.m_refusedForMemory) || answer.empty() || connection.m_socket.sendNow(answer.data(), answer.size()).m_count != answer.size()) {
        eraseConnection(connection);
        return;
    }
    connection.m_socket.shutdownWriting();
    watchClosing(connection);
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
    const bool shortage = m_queue.size() + m_bodyQueue.size() > m_numberOfIdleWorkers;
    if (shortage == m_shortage)
        return;
    m_shortage = shortage;
    if (shortage)
        m_shortageEvent.set();
    else
        m_shortageEvent.reset();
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
    bool stopSeen = false;
    Clock::time_point acceptAgainAt = Clock::time_point::min();
    Clock::time_point nextDeadline = Clock::time_point::max();
    for (;;) {
        if (m_listenerEnds.load(std::memory_order_acquire))
            return;
        // Once the server stops, nothing is queued any more: what arrives
        // is told so, also a connection made while the stop waits for its
        // grace, which the system would otherwise reset unanswered when the
        // listening socket closes; held answers and graceful closes go on
        // until stop() ends the listener.
        if (!stopSeen && m_stopping.load(std::memory_order_acquire)) {
            stopSeen = true;
            answerArrivalsAtStop();
            nextDeadline = expireWatched(Clock::now());
        }
        bool hasRoom = false;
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
        const Clock::time_point wake = hasRoom && !listening ? std::min(nextDeadline, acceptAgainAt) : nextDeadline;
        // This wait cannot last for ever, however many connections arrive:
        // it ends at a new connection (while there is room), at bytes, room
        // or the end of a connection it watches, at a thread's ending a
        // connection of a full server (the room event) or handing one back
        // to send or to close (the closing event), at the next deadline of
        // a watched connection or of a failed accept, and at the stop and
        // the end of its grace (the closing event, set by stop()).
        const int numberOfReports = m_watch.wait(getMillisecondsUntil(wake, now), reports, REPORTS_PER_WAIT);
        if (m_listenerEnds.load(std::memory_order_acquire))
            return;
        if (numberOfReports < 0) {
            (void)m_closingEvent.waitUntilSet(ACCEPT_RETRY_MS);
            continue;
        }
        // The watched connections first: accepting may close some of them
        // to make room, which these reports name. Each event is reset before
        // what it tells is looked at, so that a thread that sets it after
        // the look is seen by the next wait.
        bool connectionsPending = false;
        for (int index = 0; index < numberOfReports; ++index) {
            const uint64_t token = reports[index].m_token;
            if (token == LISTENING_TOKEN)
                connectionsPending = true;
            else if (token == ROOM_TOKEN)
                m_roomEvent.reset();
            else if (token == CLOSING_TOKEN) {
                m_closingEvent.reset();
                std::lock_guard<std::mutex> lock(m_mutex);
                takeClosingConnections();
            }
            else {
                Connection& connection = *reinterpret_cast<Connection*>(token & ~TOKEN_BITS);
                // A report disarms the connection's watch.
                connection.m_armed = false;
                if ((token & CLOSING_BIT) != 0)
                    lookAtClosing(connection);
                else if ((token & SENDING_BIT) != 0)
                    lookAtSending(connection);
                else
                    lookAtArrival(connection);
            }
        }
        if (connectionsPending) {
            const Clock::time_point retryAt = acceptConnection();
            if (retryAt != Clock::time_point::min()) {
                acceptAgainAt = retryAt;
                m_watch.unwatch(m_listeningSocket);
                listening = false;
            }
        }
        nextDeadline = expireWatched(Clock::now());
    }
}

HTTPServer::Clock::time_point HTTPServer::acceptConnection() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connections.size() >= m_connectionLimit)
            return Clock::time_point::min();
    }
    Socket socket;
    const Socket::AcceptOutcome accepted = socket.acceptNow(m_listeningSocket);
    if (accepted.m_status == Socket::AcceptStatus::FAILED) {
        // Out of descriptors or memory: the pending connections wait in the
        // backlog until some are free again.
        if (!m_acceptFailureReported) {
            m_acceptFailureReported = true;
            const std::string message = describeAcceptFailure(accepted.m_errorNumber);
            if (!message.empty())
                reportFailure(message);
        }
        return Clock::now() + std::chrono::milliseconds(ACCEPT_RETRY_MS);
    }
    if (accepted.m_status != Socket::AcceptStatus::ACCEPTED)
        return Clock::time_point::min();
    try {
        admitArrival(socket);
    }
    catch (...) {
        // No memory to keep the connection, or no room in the watch: it
        // gets the answer that needs none, and the listener goes on.
        refuseConnection(socket);
    }
    return Clock::time_point::min();
}

void HTTPServer::admitArrival(Socket& socket) {
    // Read before the socket moves: a failure leaves it with the caller.
    std::string foreignAddress = socket.getPeerHost();
    const unsigned short foreignPort = socket.getPeerPort();
    Connection* connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back(*this, std::move(socket), std::move(foreignAddress), foreignPort);
        connection = &m_connections.back();
        try {
            m_arriving.push_back(connection);
        }
        catch (...) {
            socket = std::move(connection->m_socket);
            m_connections.pop_back();
            throw;
        }
        if (m_connections.size() >= m_connectionLimit)
            makeRoom();
    }
    // A request often comes with its connection: then it goes to the pool
    // without being watched.
    lookAtArrival(*connection);
}

HTTPServer::ArrivalStep HTTPServer::readArrival(Connection& connection) {
    for (size_t count = 0; count < READS_PER_REPORT; ++count) {
        const Socket::Transfer transfer = connection.m_socket.receiveNow(m_readBuffer.data(), m_readBuffer.size());
        if (transfer.m_status == Socket::TransferStatus::WOULD_BLOCK)
            return ArrivalStep::ARRIVING;
        if (transfer.m_status != Socket::TransferStatus::TRANSFERRED)
            return ArrivalStep::ENDED;
        connection.m_lastArrivalAt = Clock::now();
        // The buffer is charged for all it takes (its capacity, and the old
        // one beside the new while it grows) before it is allocated; bytes
        // that the budget or the heap refuses are left to the connection's
        // thread, which tells the client so.
        if (!connection.m_received.tryAppend(std::string_view(m_readBuffer.data(), transfer.m_count))) {
            connection.m_refusedForMemory = true;
            return ArrivalStep::DONE;
        }
        const RequestArrival::State state = connection.m_arrival.look(connection.m_received.getView());
        if (state != RequestArrival::State::ARRIVING) {
            connection.m_bodyToCome = state == RequestArrival::State::BODY_TO_COME;
            return ArrivalStep::DONE;
        }
        // A short read took all that had come.
        if (transfer.m_count < m_readBuffer.size())
            return ArrivalStep::ARRIVING;
    }
    return ArrivalStep::ARRIVING;
}

void HTTPServer::lookAtArrival(Connection& connection) {
    switch (readArrival(connection)) {
    case ArrivalStep::DONE:
        endArrival(connection, true);
        return;
    case ArrivalStep::ENDED:
        // The client ended its side, or the connection failed: what came is
        // told, and a connection without bytes ends without a word.
        endArrival(connection, !connection.m_received.empty());
        return;
    case ArrivalStep::ARRIVING:
        break;
    }
    if (!armWatch(connection, WatchKind::ARRIVAL)) {
        // The watch cannot take it: its thread reads it as it comes.
        endArrival(connection, true);
    }
}

bool HTTPServer::armWatch(Connection& connection, WatchKind kind) noexcept {
    const uint64_t token = reinterpret_cast<uint64_t>(&connection) | (kind == WatchKind::CLOSE ? CLOSING_BIT : kind == WatchKind::SEND ? SENDING_BIT : 0);
    const SocketWatch::Trigger trigger = kind == WatchKind::SEND ? SocketWatch::Trigger::ONCE_WRITABLE : SocketWatch::Trigger::ONCE;
    const int error = connection.m_inWatch ? m_watch.rearm(connection.m_socket, token, trigger) : m_watch.watch(connection.m_socket, token, trigger);
    if (error != 0)
        return false;
    connection.m_inWatch = true;
    connection.m_armed = true;
    return true;
}

void HTTPServer::disarmWatch(Connection& connection) noexcept {
    // A connection whose report was taken stays in the watch, which never
    // reports it until it is armed again, and which its close leaves.
    if (connection.m_armed) {
        m_watch.unwatch(connection.m_socket);
        connection.m_armed = false;
        connection.m_inWatch = false;
    }
}

HTTPServer::Clock::time_point HTTPServer::expireWatched(Clock::time_point now) {
    Clock::time_point nextDeadline = Clock::time_point::max();
    for (size_t index = 0; index < m_arriving.size();) {
        Connection& connection = *m_arriving[index];
        const Clock::time_point deadline = std::min(connection.m_acceptedAt + m_options.m_receiveTimeout, connection.m_lastArrivalAt + m_options.m_idleTimeout);
        if (now < deadline) {
            nextDeadline = std::min(nextDeadline, deadline);
            ++index;
            continue;
        }
        // What came by now is all that is read. Either way the connection
        // leaves the list, in whose place another comes.
        connection.m_arrivalTimedOut = true;
        const ArrivalStep step = readArrival(connection);
        if (step == ArrivalStep::DONE || connection.m_received.empty()) {
            endArrival(connection, step == ArrivalStep::DONE);
            continue;
        }
        // A request that did not come whole is told so from here, and
        // closed gracefully, holding no thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        answerArrival(connection, m_lateAnswer);
    }
    for (size_t index = 0; index < m_sending.size();) {
        Connection& connection = *m_sending[index];
        Clock::time_point deadline = std::min(connection.m_lastSentAt + m_options.m_idleTimeout, connection.m_sendDeadline);
        // A client that reads slowly but steadily is served: the socket
        // takes nothing more until much of what it holds has gone, and
        // what it holds shrinking is progress too, as for the bounded
        // write.
        if (now >= deadline && now < connection.m_sendDeadline) {
            const size_t unsent = connection.m_socket.getUnsentByteCount();
            if (unsent < connection.m_unsentAtLastSend) {
                connection.m_unsentAtLastSend = unsent;
                connection.m_lastSentAt = now;
                deadline = std::min(now + m_options.m_idleTimeout, connection.m_sendDeadline);
            }
        }
        if (now < deadline) {
            nextDeadline = std::min(nextDeadline, deadline);
            ++index;
            continue;
        }
        // The client took nothing for the idle timeout, or the answer's
        // time ran out: it is cut, which the client sees; a cut at the time
        // limit is reported, since the client cannot be told why.
        std::string report;
        if (now >= connection.m_sendDeadline)
            report.swap(connection.m_cutReport);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            dropSending(connection);
        }
        if (!report.empty())
            reportFailure(report);
    }
    for (size_t index = 0; index < m_closing.size();) {
        Connection& connection = *m_closing[index];
        if (now < connection.m_closeDeadline) {
            nextDeadline = std::min(nextDeadline, connection.m_closeDeadline);
            ++index;
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        endClosing(connection);
    }
    return nextDeadline;
}

void HTTPServer::forgetArrival(Connection& connection) noexcept {
    disarmWatch(connection);
    const std::vector<Connection*>::iterator position = std::find(m_arriving.begin(), m_arriving.end(), &connection);
    *position = m_arriving.back();
    m_arriving.pop_back();
}

void HTTPServer::endArrival(Connection& connection, bool send) {
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is queued once the server stops: the listener tells the
        // request itself.
        if (send && m_stopping.load(std::memory_order_acquire)) {
            answerArrival(connection, m_stoppingAnswer);
            return;
        }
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
    (connection.m_bodyToCome ? m_bodyQueue : m_queue).push_back(&connection);
    connection.m_state = Connection::QUEUED;
    connection.m_queuedAt = Clock::now();
    const size_t numberOfQueued = m_queue.size() + m_bodyQueue.size();
    if (m_numberOfIdleWorkers >= numberOfQueued) {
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

// ---- The graceful close

void HTTPServer::takeClosingConnections() {
    std::vector<Connection*> handedBack;
    handedBack.swap(m_handedBack);
    for (Connection* const connection : handedBack)
        if (connection->m_state == Connection::SENDING)
            watchSending(*connection);
        else
            watchClosing(*connection);
}

void HTTPServer::watchClosing(Connection& connection) {
    connection.m_state = Connection::CLOSING;
    connection.m_closeDeadline = Clock::now() + m_options.m_gracefulClose;
    try {
        m_closing.push_back(&connection);
    }
    catch (const std::bad_alloc&) {
        eraseConnection(connection);
        return;
    }
    connection.m_closingWatched = true;
    if (connection.m_shutDown || m_options.m_gracefulClose <= std::chrono::milliseconds::zero() || !armWatch(connection, WatchKind::CLOSE))
        endClosing(connection);
}

void HTTPServer::lookAtClosing(Connection& connection) {
    // What comes is dropped, as far as one step takes it; the client's end
    // ends the close.
    const bool ended = connection.m_socket.drainReceived(REFUSED_DRAIN_BYTES) == Socket::DrainStatus::ENDED;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ended || !armWatch(connection, WatchKind::CLOSE))
        endClosing(connection);
}

// ---- Held answers

void HTTPServer::watchSending(Connection& connection) {
    connection.m_state = Connection::SENDING;
    connection.m_lastSentAt = Clock::now();
    connection.m_unsentAtLastSend = connection.m_socket.getUnsentByteCount();
    try {
        m_sending.push_back(&connection);
    }
    catch (const std::bad_alloc&) {
        eraseConnection(connection);
        return;
    }
    connection.m_closingWatched = true;
    if (connection.m_shutDown || !armWatch(connection, WatchKind::SEND))
        dropSending(connection);
}

void HTTPServer::lookAtSending(Connection& connection) {
    // As much as the client takes now, within one step: the listener
    // never waits for it.
    const Socket::Transfer transfer = connection.m_heldOutput.sendNow(connection.m_socket, SENT_BYTES_PER_REPORT);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (transfer.m_status != Socket::TransferStatus::TRANSFERRED && transfer.m_status != Socket::TransferStatus::WOULD_BLOCK) {
        dropSending(connection);
        return;
    }
    if (transfer.m_status == Socket::TransferStatus::TRANSFERRED) {
        connection.m_lastSentAt = Clock::now();
        connection.m_unsentAtLastSend = connection.m_socket.getUnsentByteCount();
    }
    if (connection.m_heldOutput.isEmpty())
        endSending(connection);
    else if (!armWatch(connection, WatchKind::SEND))
        dropSending(connection);
}

void HTTPServer::endSending(Connection& connection) {
    const std::vector<Connection*>::iterator position = std::find(m_sending.begin(), m_sending.end(), &connection);
    *position = m_sending.back();
    m_sending.pop_back();
    // Closed as its thread would have closed it.
    if (connection.m_closeAtOnce || connection.m_shutDown) {
        eraseConnection(connection);
        return;
    }
    connection.m_socket.shutdownWriting();
    watchClosing(connection);
}

void HTTPServer::dropSending(Connection& connection) noexcept {
    disarmWatch(connection);
    const std::vector<Connection*>::iterator position = std::find(m_sending.begin(), m_sending.end(), &connection);
    *position = m_sending.back();
    m_sending.pop_back();
    eraseConnection(connection);
}

void HTTPServer::endClosing(Connection& connection) noexcept {
    disarmWatch(connection);
    const std::vector<Connection*>::iterator position = std::find(m_closing.begin(), m_closing.end(), &connection);
    *position = m_closing.back();
    m_closing.pop_back();
    eraseConnection(connection);
}

void HTTPServer::makeRoom() {
    const Connection* const newest = &m_connections.back();
    // A closing connection has been answered; a connection waits for bytes
    // of its request while it arrives, or while its thread waits for more.
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator)
        if (iterator->m_state == Connection::CLOSING && iterator->m_closingWatched) {
            closeToMakeRoom(iterator);
            return;
        }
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
    // much as it may for the client (and the rest is held for it).
    for (ConnectionList::iterator iterator = m_connections.begin(); &*iterator != newest; ++iterator) {
        Connection& connection = *iterator;
        if (!connection.m_shutDown && (connection.m_state == Connection::ANSWERING || (connection.m_state == Connection::SENDING && connection.m_closingWatched)) && !connection.m_socket.waitUntilWritable(0)) {
            closeToMakeRoom(iterator);
            return;
        }
    }
}

void HTTPServer::closeToMakeRoom(ConnectionList::iterator iterator) {
    Connection& connection = *iterator;
    if (connection.m_state == Connection::CLOSING)
        endClosing(connection);
    else if (connection.m_state == Connection::SENDING)
        dropSending(connection);
    else if (connection.m_state == Connection::ARRIVING) {
        // No thread has it: it goes at once, its socket closed.
        forgetArrival(connection);
        eraseConnection(connection);
    }
    else {
        // Its thread's read or send ends, and the thread closes it.
        connection.m_shutDown = true;
        connection.m_socket.shutdownBoth();
    }
}

void HTTPServer::eraseConnection(Connection& connection) noexcept {
    const bool wasFull = m_connections.size() >= m_connectionLimit;
    // A long head's pages go back to the system before its charge.
    connection.m_received.release();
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
        const bool hasWork = m_workAvailable.wait_for(lock, m_options.m_threadIdleTimeout, [this]() { return !m_queue.empty() || !m_bodyQueue.empty() || m_workersEnd; });
        if (!hasWork && m_workers.size() > 1) {
            endIdleWorker(self, lock);
            return;
        }
        if (!hasWork)
            continue;
        if (m_queue.empty() && m_bodyQueue.empty())
            return;
        // Every connection in the queues has its head, or has stopped
        // arriving: the one that has waited longest of those that need
        // nothing more of their clients goes first.
        std::deque<Connection*>& queue = m_queue.empty() ? m_bodyQueue : m_queue;
        Connection& connection = *queue.front();
        queue.pop_front();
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
        }
        lock.lock();
        finishConnection(connection, !shutDown, lock);
        ++m_numberOfIdleWorkers;
        updateShortage();
    }
}

void HTTPServer::finishConnection(Connection& connection, bool served, std::unique_lock<std::mutex>& lock) noexcept {
    // A request read whole, with nothing unread after it, is closed at
    // once once its answer is out. Any other is closed gracefully, and an
    // answer that its client has not taken is sent, by the listener, so
    // that the thread never waits for a client; once the stop's grace has
    // passed, when the listener is gone, the thread closes it (a shutdown
    // by stop() ends it at once), and what is held is cut.
    const bool held = !connection.m_heldOutput.isEmpty();
    if (!served || connection.m_shutDown) {
        eraseConnection(connection);
        return;
    }
    connection.m_closeAtOnce = connection.m_readWhole && connection.m_socket.getUnreceivedByteCount() == 0;
    if (!held && connection.m_closeAtOnce) {
        eraseConnection(connection);
        return;
    }
    if (!held) {
        lock.unlock();
        connection.m_socket.shutdownWriting();
        lock.lock();
    }
    if (!m_listenerEnds.load(std::memory_order_acquire) && !connection.m_shutDown) {
        try {
            m_handedBack.push_back(&connection);
            connection.m_state = held ? Connection::SENDING : Connection::CLOSING;
            if (m_handedBack.size() == 1)
                m_closingEvent.set();
            return;
        }
        catch (const std::bad_alloc&) {
        }
    }
    if (!held) {
        lock.unlock();
        connection.m_socket.finishGracefully(Clock::now() + m_options.m_gracefulClose);
        lock.lock();
    }
    eraseConnection(connection);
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
