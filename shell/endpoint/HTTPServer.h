#ifndef ZARVO_SHELL_ENDPOINT_HTTPSERVER_H
#define ZARVO_SHELL_ENDPOINT_HTTPSERVER_H

// HTTPServer: the connections of the SPARQL endpoint's HTTP server. It
// listens on one IPv4 address and port; its listener thread looks after
// every accepted connection while its request arrives, and a thread of a
// bounded pool then serves it: a subclass reads the request (what the
// listener read of it first) and answers it (serveConnection); the
// listener looks after it again while what its client has not taken of
// the answer goes out and while it is closed.
//
// Arrival: a connection holds no thread while its request arrives, so that
// clients that connect and send nothing, or send their requests slowly,
// cannot hold the threads that requests need, however few there are. The
// listener reads what arrives into a buffer (Connection::getReceived)
// charged to the requests' budget, getRequestMemory, for all it takes as it
// grows, whose pages go back to the system when it goes, so that heads of
// any length take no more than the budget; it looks at what came as it comes
// (RequestArrival, HTTPConnection.h); it hands the connection to the pool
// once the whole head has come, with the body that a Content-Length of at
// most ARRIVAL_BODY_BYTES declares, once the head has come of a request
// whose body its reader must take as it comes (chunks, a longer body, one
// sent after "100 Continue"), once what came shows a request that the
// reader refuses (a first line that begins none, a line longer than it
// reads), once the client has ended its side, or once the budget refuses
// the bytes (Connection::isRefusedForMemory). Its reader reads what came
// first (Connection::takeReceived). A connection that sends no byte for
// the idle timeout, or not its request within the receive timeout of
// being accepted, is closed without a word when it sent nothing; when what
// came is whole then, it goes to the pool with its receive deadline passed
// (Connection::getReceiveDeadline), so that its reader reads what came and
// no more; otherwise the listener sends it the late answer (given to the
// constructor) and closes it as below, holding no thread.
//
// Connections: at most getConnectionLimit() are open at once: the options'
// m_maximumConnections, or fewer when the process's open-file limit
// (ulimit -n) leaves fewer descriptors when the server starts, less
// OPEN_FILE_RESERVE for the other files of the process, so that idle
// connections cannot take the descriptors that saves and imports need (at
// least one). When an accepted connection brings their number to the
// maximum, one of the others is closed to make room, so that clients that
// open connections and send nothing, or take no answer, cannot keep others
// out: the oldest that is being closed gracefully, else the oldest that
// waits for bytes of its request (it arrives, or its thread waits for more:
// its awaiting flag is set), else the oldest
// whose answer its client does not take (its socket takes no more). A
// connection whose request has come (its head is whole and it waits for a
// thread, or it is being read, or answered to a client that reads) is never
// closed to make room. The listener accepts the next connection only once
// the number is below the maximum again.
//
// Threads: the pool holds at most as many threads as connections may be
// open. One thread starts with the server, so that it can always serve;
// more start as connections find no idle thread, and each ends once it has
// waited for a connection for the thread idle timeout, but the last one, so
// that a burst of connections does not keep the threads' stacks after it.
// Under an address-space limit (ulimit -v), where the stacks of a burst's
// threads would take the room that requests need, the pool holds at most
// as many threads as the options' m_threadAddressSpace holds, each counted
// with what a new thread may take (getNewThreadAddressSpace, util/Thread.h),
// and never fewer than MINIMUM_THREADS (nor more than connections may be
// open), so that a few long requests leave threads for short ones; the
// first connection to find the pool at that size is reported
// (reportFailure), and connections wait for a thread as below.
// When the system refuses a thread (the address space or the process's
// thread limit ran out), the listener goes on: the failure is reported once
// (reportFailure) and the connection waits for a thread of the pool, and
// serveConnection learns how long it waited (Connection::getWaitForThread).
// A thread takes the request that has waited longest among those that have
// come whole (or need nothing more of their clients), and only when there
// is none the one that has waited longest among those whose bodies are
// still to come, so that slow bodies never keep a whole request waiting.
// While connections so wait, the shortage event is set: a thread that
// still waits for the bytes of its request (a body) then gives it up once
// the request has had the shortage receive timeout to arrive
// (HTTPConnection.h), so that slow clients cannot hold every thread of a
// pool that cannot grow. When no memory is left to keep
// an accepted connection, the listener sends it the unavailable answer
// (given to the constructor), which needs no memory, and closes it.
//
// No wait lasts for ever, however many connections there are: the
// listener's wait ends at a new connection, at bytes, room or the end of a
// connection it watches, at a thread's ending a connection of a full
// server or handing one back to send or to close, at the earliest deadline
// of a connection it watches and at the stop and the end of its grace, and
// every connection it watches leaves it by its receive timeout (arriving),
// the idle timeout after its client last took bytes (sending) or the
// graceful close time (closing); a thread waits for a connection at most
// the thread idle timeout (the last one until the stop), never for a
// client to take bytes, and for bytes of a request only within the
// timeouts, and a connection waits for a thread only while the threads
// serve requests, each of which ends within its limits (SPARQLEndPoint.h).
//
// Stopping: stop() raises the stopping flag, which requests check as they
// run, and sets the stop event, which ends every wait for the bytes of a
// request. The listener then accepts no more: it takes the connections
// that wait in the listening socket's backlog, and sends every connection
// whose request still arrives the stopping answer (given to the
// constructor) when it sent bytes, closing it gracefully itself however
// many there are, and closes the others. The threads go on answering (a
// cancelled request is still told why) and the listener sending and
// closing for at most the stop grace (EndPointOptions.h), after which the
// listener ends, the connections still open are shut down, and stop()
// returns once every thread has ended.
//
// Closing: a connection whose request was read whole, and of whose
// client's bytes none lies unread (Connection::requestReadWhole), is closed
// at once after its answer: its client sends nothing more that could reset
// it. Any other one is closed gracefully (Socket.h): its sending side is
// shut down, and the listener, holding no thread for it, reads what the
// client still sends for at most the graceful close time, so that an answer
// sent before the request was read whole is not lost to a reset. Once the
// stop's grace has passed, the thread closes its connection so itself.
//
// Sending: the connection's thread never waits for its client to take the
// answer (HTTPConnection.h): what the socket does not take at once is held
// (Connection::getHeldOutput, charged to getWholeResponseMemory), and once
// the thread is done the listener sends it as the client takes it, holding
// no thread, until all has gone (then the connection is closed as below),
// the client takes nothing for the idle timeout, its deadline passes
// (Connection::setSendDeadline: the answer is cut, and its report given to
// reportFailure) or the connection is closed to make room. So a client that
// reads slowly or not at all holds neither a thread nor what the thread's
// request held (the store) past the time its answer takes to compute.
//
// Threading: start and stop belong to one thread, the owner; the options
// are const; serveConnection and reportFailure run on the server's threads,
// concurrently with one another. A subclass stops the server in its
// destructor, before its own members go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/HeldOutput.h"
#include "util/ChargedText.h"
#include "util/EventDescriptor.h"
#include "util/MemoryManager.h"
#include "util/Socket.h"
#include "util/SocketWatch.h"
#include "util/Unmovable.h"

class HTTPServer : private Unmovable {

public:

    using Clock = std::chrono::steady_clock;

    // The descriptors that the connections leave to the rest of the process
    // under its open-file limit: a command of the shell that runs beside the
    // endpoint holds a few at a time (a save's file and its folder, the
    // file of each importer thread with the pipe of its decompressor, a
    // node server's peers), and 128 hold that for dozens of importer
    // threads.
    static constexpr size_t OPEN_FILE_RESERVE = 128;

    // The fewest threads that the pool may have under an address-space
    // limit: a long request holds its thread up to its time limit, and four
    // stacks are a small part of any limit that a store fits in.
    static constexpr size_t MINIMUM_THREADS = 4;

    // The longest body, declared by its Content-Length, that arrives with
    // its head before the connection goes to the pool: the bodies of most
    // form posts; a longer one is read by the connection's thread.
    static constexpr size_t ARRIVAL_BODY_BYTES = 65536;

    // The most bytes that the listener reads at once from one arriving
    // connection.
    static constexpr size_t ARRIVAL_READ_BYTES = 16384;

    // One accepted connection, as its thread sees it.
    class Connection : private Unmovable {

    public:

        // Takes the accepted socket over.
        Connection(HTTPServer& server, Socket&& socket, std::string foreignAddress, unsigned short foreignPort) noexcept;

        // The connection's socket: its thread reads and writes it; the
        // server shuts it down (to make room, or at the end of a stop) and
        // closes it, under its mutex.
        Socket& getSocket() noexcept { return m_socket; }

        const std::string& getForeignAddress() const noexcept { return m_foreignAddress; }

        unsigned short getForeignPort() const noexcept { return m_foreignPort; }

        // An event that is set when the server stops, to be watched together
        // with the socket.
        const EventDescriptor& getStopEvent() const noexcept;

        // An event that is set while connections wait for a thread that the
        // system will not start, to be watched together with the socket.
        const EventDescriptor& getShortageEvent() const noexcept;

        // How long the connection waited between its head's arrival (or the
        // end of its arrival) and being taken by its thread.
        Clock::duration getWaitForThread() const noexcept { return m_takenAt - m_queuedAt; }

        // When the rest of the request must have arrived: the receive
        // timeout after the thread took the connection, or, for a connection
        // whose head stopped arriving before (no byte for the idle timeout,
        // or not all of it within the receive timeout), the moment that was
        // seen, so that its reader reads what came and no more.
        Clock::time_point getReceiveDeadline() const noexcept { return m_receiveDeadline; }

        // The request has arrived: the connection is no longer closed to
        // make room while its client takes its answer. False when it was
        // closed already.
        bool requestArrived();

        // Set by the connection's thread while it waits for bytes of the
        // request (HTTPConnection sets it), so that the server may close the
        // connection to make room meanwhile.
        std::atomic<bool>& getAwaitingBytesFlag() noexcept { return m_awaitingBytes; }

        // The bytes of the request that the listener read (the contract at
        // the top), which the socket no longer holds, in a buffer charged
        // to the requests' budget for all that it takes; its thread reads
        // them and releases the buffer (HTTPConnection::takeReceived).
        ChargedText& getReceived() noexcept { return m_received; }

        // True iff the requests' budget refused bytes of the request while
        // it arrived; they lie unread in the socket.
        bool isRefusedForMemory() const noexcept { return m_refusedForMemory; }

        // Called by the connection's thread once it has read the request
        // whole, with nothing of its client's left unread: the connection is
        // then closed at once after its answer (the contract at the top).
        void requestReadWhole() noexcept { m_readWhole = true; }

        // The bytes of the answer that its client has not taken yet, which
        // the listener sends once the connection's thread is done (the
        // contract at the top); charged to getWholeResponseMemory().
        HeldOutput& getHeldOutput() noexcept { return m_heldOutput; }

        // Set by the connection's thread: the time by which the held bytes
        // must have gone out (none by default), and the report of an answer
        // cut there (reportFailure), empty for none.
        void setSendDeadline(Clock::time_point deadline, std::string cutReport) noexcept {
            m_sendDeadline = deadline;
            m_cutReport = std::move(cutReport);
        }

    private:

        friend class HTTPServer;

        enum State : uint8_t {
            ARRIVING = 0,       // its request arrives; the listener watches it
            QUEUED = 1,         // waits for a thread
            READING = 2,        // its thread reads the request
            ANSWERING = 3,      // the request has arrived
            SENDING = 4,        // its thread is done; the listener sends the held bytes once it has taken it
            CLOSING = 5         // closed gracefully; the listener watches it once it has taken it
        };

        HTTPServer& m_server;
        Socket m_socket;                    // closed by the server, under its mutex (when the connection goes)
        const std::string m_foreignAddress;
        const unsigned short m_foreignPort;
        const Clock::time_point m_acceptedAt;
        Clock::time_point m_lastArrivalAt;  // of bytes while it arrives; the listener's
        ChargedText m_received;             // the listener's while it arrives, then its thread's
        RequestArrival m_arrival;           // the listener's
        bool m_refusedForMemory;            // written by the listener before it is queued
        bool m_bodyToCome;                  // written by the listener before it is queued
        bool m_arrivalTimedOut;             // written by the listener before it is queued
        bool m_inWatch;                     // the watch holds its socket (armed or not); the listener's
        bool m_armed;                       // the watch may report it; the listener's
        bool m_closingWatched;              // the listener has taken it to close or to send; the listener's
        bool m_readWhole;                   // its thread's until it ends the connection
        bool m_closeAtOnce;                 // once sent, it is closed at once; written by its thread before it is handed back
        Clock::time_point m_closeDeadline;  // the end of its graceful close; the listener's
        Clock::time_point m_lastSentAt;     // of progress while its held bytes are sent; the listener's
        size_t m_unsentAtLastSend;          // what its socket held for the client then; the listener's
        Clock::time_point m_sendDeadline;   // written by its thread, then the listener's
        std::string m_cutReport;            // written by its thread, then the listener's
        HeldOutput m_heldOutput;            // its thread's, then the listener's
        Clock::time_point m_queuedAt;       // written under the server's mutex before the thread has it
        Clock::time_point m_takenAt;        // written under the server's mutex before the thread has it
        Clock::time_point m_receiveDeadline;    // written under the server's mutex before the thread has it
        State m_state;                      // guarded by the server's mutex
        bool m_shutDown;                    // shut down to make room or at the end of stop; guarded by the server's mutex
        std::atomic<bool> m_awaitingBytes;  // written by the connection's thread, read by the listener

    };

    // A server with the options (the address, the port, the connections,
    // the requests' memory, the memory of held answers, the stop's grace
    // and the graceful close are its own) that listens once started.
    // unavailableAnswer is a whole HTTP response that the listener sends to
    // a connection it has no memory to keep, lateAnswer one that it sends to
    // a connection whose request did not come in time, and stoppingAnswer
    // one that it sends to a connection whose request is still arriving when
    // the server stops; the texts outlive the server. Empty for none (such a
    // connection is then closed without a word).
    HTTPServer(const EndPointOptions& options, std::string_view unavailableAnswer, std::string_view lateAnswer = std::string_view(), std::string_view stoppingAnswer = std::string_view());

    // Requires: the server has been stopped (or never started).
    virtual ~HTTPServer();

    const EndPointOptions& getOptions() const noexcept { return m_options; }

    // Requires: the server has not started. Opens the listening socket and
    // starts the listener and the first thread of the pool. Throws
    // RDFStoreException, and leaves the server stopped, when the socket
    // cannot listen or the threads cannot start.
    void start();

    // The port listened on once start has returned (the one the system
    // chose for port 0); 0 before.
    int getListeningPort() const noexcept { return m_boundPort; }

    // The most connections open at once, and the most threads of the pool,
    // as start has set them (the contract at the top); 0 before.
    size_t getConnectionLimit() const noexcept { return m_connectionLimit; }

    size_t getThreadLimit() const noexcept { return m_threadLimit; }

    // The threads of the pool that serve now, busy or idle.
    size_t getNumberOfThreads() const;

    // The connections open now, arriving, waiting, read, answered or
    // closing.
    size_t getNumberOfConnections() const;

    // Those that wait for a thread now.
    size_t getNumberOfWaitingConnections() const;

    // The budget of the requests being read and served (the options'
    // m_requestMemory): the bytes that the listener reads of arriving
    // requests are charged to it, and a subclass charges what its requests
    // hold to it. Charged by the server's threads.
    MemoryManager& getRequestMemory() noexcept { return m_requestMemory; }

    const MemoryManager& getRequestMemory() const noexcept { return m_requestMemory; }

    // The budget of the answers held for their clients (the options'
    // m_wholeResponseMemory): the bytes of answers that their clients have
    // not taken (Connection::getHeldOutput), and the whole answers that a
    // subclass holds before it sends them.
    MemoryManager& getWholeResponseMemory() noexcept { return m_wholeResponseMemory; }

    const MemoryManager& getWholeResponseMemory() const noexcept { return m_wholeResponseMemory; }

    // Raised by stop(); requests check it as they run.
    const std::atomic<bool>& getStoppingFlag() const noexcept { return m_stopping; }

    // Stops accepting, cancels and ends the connections as the contract at
    // the top says, and waits for every thread. Does nothing when the
    // server is not running.
    void stop() noexcept;

protected:

    // Reads the request of the connection and answers it; the server closes
    // the connection afterwards. Runs on a thread of the pool. Exceptions
    // that leave it end the connection.
    virtual void serveConnection(Connection& connection) = 0;

    // A failure of the server that its owner should know about: a thread
    // that could not start (or the pool at its size under an address-space
    // limit), a connection that could not be accepted, each kind reported
    // at most once per start; and each answer cut as its held bytes passed
    // their deadline, with the report its thread gave (setSendDeadline).
    // Runs on the listener thread, with no lock of the server held.
    virtual void reportFailure(const std::string& message) noexcept;

private:

    class ServerThread;

    using ConnectionList = std::list<Connection>;

    void runListener();

    // The listener's part: accepts one pending connection, while there is
    // room (a level watch reports the listening socket again while more
    // are pending); returns when to try again after a failure to accept,
    // or the clock's start when there is none.
    Clock::time_point acceptConnection();

    // Takes the accepted socket in as an arriving connection (closing
    // another to make room when the server is full) and reads what has come
    // of its request; the listener watches it while it arrives. When it
    // throws (no memory, or the watch refused it), the socket is still the
    // caller's.
    void admitArrival(Socket& socket);

    // What reading an arriving connection found.
    enum class ArrivalStep : uint8_t {
        ARRIVING = 0,   // more must come
        DONE = 1,       // its request has come as far as the listener awaits it (or the budget refused it)
        ENDED = 2       // the client ended its side, or the connection failed
    };

    // Reads what has come of the connection's request, as far as it may
    // at once, charging it to the requests' budget, and looks at it.
    ArrivalStep readArrival(Connection& connection);

    // After a report of the connection's socket (its report is taken):
    // reads what came, and hands the connection to the pool, closes it or
    // watches it again.
    void lookAtArrival(Connection& connection);

    // What the listener watches a connection for.
    enum class WatchKind : uint8_t {
        ARRIVAL = 0,    // bytes of its request
        CLOSE = 1,      // its client's end, while it is closed gracefully
        SEND = 2        // room for its held bytes
    };

    // Watches the arriving, closing or sending connection (arms its watch);
    // false when the watch refuses.
    [[nodiscard]] bool armWatch(Connection& connection, WatchKind kind) noexcept;

    // Requires: the listener (or stop, once it has ended) watches the
    // connection. It no longer reports the connection.
    void disarmWatch(Connection& connection) noexcept;

    // Ends the arrivals, sends and closes whose deadlines have passed: an
    // arrival whose request has come goes to the pool, one that sent
    // nothing is closed, and any other gets the late answer and is closed
    // gracefully; a send whose client took nothing for the idle timeout, or
    // that passed its deadline, is cut (reported at its deadline); a
    // graceful close ends. Returns the next deadline of those that go on
    // (the clock's end for none).
    Clock::time_point expireWatched(Clock::time_point now);

    // Requires: m_mutex is held; the listener stops watching the arriving
    // connection, to which it sends the answer (the late or the stopping
    // one) and closes it gracefully, or, when it sent nothing or the
    // answer does not go out at once, closes it.
    void answerArrival(Connection& connection, std::string_view answer);

    // Once the listener has seen the stop: it no longer listens, takes the
    // connections that wait in the listening socket's backlog, and tells
    // every connection whose request still arrives that the server stops
    // (one that sent nothing is closed).
    void answerArrivalsAtStop();

    // Ends the arrival of the connection: unless send, closes it without a
    // word; else hands it to the pool (when there is no memory to queue it,
    // it gets the unavailable answer and is closed).
    void endArrival(Connection& connection, bool send);

    // Requires: m_mutex is held; the listener (or stop, once it has
    // ended) stops watching the connection.
    void forgetArrival(Connection& connection) noexcept;

    // Requires: m_mutex is held. Queues the connection for a thread and
    // finds it one; returns the failure to report, or an empty text. Throws
    // bad_alloc when the queue cannot grow, the connection then not queued.
    std::string queueConnection(Connection& connection);

    // The listener takes the connections that the threads handed back:
    // those with held bytes to send, and those to close gracefully, whose
    // sending sides are shut down, into the watch.
    void takeClosingConnections();

    // Requires: m_mutex is held; the connection's thread is done, and it
    // holds bytes for its client. The listener sends them as its client
    // takes them, and then closes it.
    void watchSending(Connection& connection);

    // After a report of a sending connection: sends what its socket takes,
    // and closes it once all has gone.
    void lookAtSending(Connection& connection);

    // Requires: m_mutex is held; the listener watches the sending
    // connection, all of whose held bytes went out: it is closed, at once
    // or gracefully.
    void endSending(Connection& connection);

    // Requires: m_mutex is held; the listener (or stop) watches the sending
    // connection. Closes it, what it holds unsent.
    void dropSending(Connection& connection) noexcept;

    // Requires: m_mutex is held; the connection's sending side is shut
    // down. The listener watches it until its client ends or the graceful
    // close time has passed.
    void watchClosing(Connection& connection);

    // After a report of a closing connection: drops what came, and closes
    // it once its client has ended its side.
    void lookAtClosing(Connection& connection);

    // Requires: m_mutex is held; the listener (or stop) watches the closing
    // connection. Closes it.
    void endClosing(Connection& connection) noexcept;

    // The loop of a thread of the pool, which is the given one.
    void runWorker(ServerThread& self);

    // After the connection's thread has served it: closes it at once, or
    // hands it to the listener to close gracefully. Requires: m_mutex is
    // held by the lock, which it holds again when it returns.
    void finishConnection(Connection& connection, bool served, std::unique_lock<std::mutex>& lock) noexcept;

    // Requires: m_mutex is held by the lock, the thread is idle, and it is
    // not the last. Takes the thread out of the pool, so that it ends.
    // Releases the lock.
    void endIdleWorker(ServerThread& self, std::unique_lock<std::mutex>& lock) noexcept;

    // Requires: m_mutex is held. Closes, other than the newest, the oldest
    // connection that is closing, else the oldest that waits for bytes of
    // its request, else the oldest whose client takes no more of its answer
    // (the contract at the top); none when there is none of them.
    void makeRoom();

    // Requires: m_mutex is held. Closes the connection to make room.
    void closeToMakeRoom(ConnectionList::iterator iterator);

    // Requires: m_mutex is held. Erases the connection, which closes its
    // socket and gives back the bytes it holds and their charge, and tells
    // the listener of a full server that there is room.
    void eraseConnection(Connection& connection) noexcept;

    // Sends the unavailable answer to a connection that cannot be kept, as
    // far as its socket takes it without waiting, and closes it.
    void refuseConnection(Socket& socket) noexcept;

    // Requires: m_mutex is held. Starts another thread of the pool; throws
    // RDFStoreException with the system's error, of its kind, when the
    // system refuses the thread, and bad_alloc.
    void startWorker();

    // Requires: m_mutex is held. Sets the shortage event iff more
    // connections wait for a thread than threads are idle.
    void updateShortage() noexcept;

    // When the listener has ended, at the end of the stop's grace: the
    // connections that it watched, and those that the threads handed back
    // to it, are closed.
    void settleWatchedAtStop() noexcept;

    void joinThreads() noexcept;

    const EndPointOptions m_options;
    Socket m_listeningSocket;               // non-blocking; owner and listener, which ends before it closes
    EventDescriptor m_stopEvent;            // opened by start and closed by stop (owner); set by stop(), watched by everyone
    EventDescriptor m_shortageEvent;        // opened by start and closed by stop (owner); set and reset under m_mutex, watched by the connections' threads
    EventDescriptor m_roomEvent;            // opened by start and closed by stop (owner); set by a thread that ends a connection of a full server, reset by the listener
    EventDescriptor m_closingEvent;         // opened by start and closed by stop (owner); set by a thread that hands a connection back (to send or to close) and by stop to end the listener, reset by the listener
    SocketWatch m_watch;                    // opened by start and closed by stop (owner); the listener's, then stop's once it has ended
    const std::string_view m_unavailableAnswer;
    const std::string_view m_lateAnswer;
    const std::string_view m_stoppingAnswer;
    MemoryManager m_requestMemory;
    MemoryManager m_wholeResponseMemory;
    int m_boundPort;                        // written by start before the threads start
    size_t m_connectionLimit;               // the most connections open at once; written by start before the threads start
    size_t m_threadLimit;                   // the most threads of the pool; written by start before the threads start
    std::vector<char> m_readBuffer;         // ARRIVAL_READ_BYTES; the listener's, then stop's
    std::vector<Connection*> m_arriving;    // the connections that arrive, in no order; the listener's, then stop's (makeRoom, on the listener, with m_mutex held)
    std::vector<Connection*> m_closing;     // the closing connections that the listener watches, in no order; likewise
    std::vector<Connection*> m_sending;     // the sending connections that the listener watches, in no order; likewise
    std::atomic<bool> m_stopping;
    std::atomic<bool> m_listenerEnds;       // raised by stop once its grace has passed, which the listener ends at
    bool m_running;                         // owner only
    std::unique_ptr<ServerThread> m_listener;   // owner only

    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;    // a connection was queued, or the threads should end
    std::condition_variable m_connectionEnded;  // a connection was closed, or the server stops
    ConnectionList m_connections;               // every open connection, oldest first; guarded by m_mutex
    std::deque<Connection*> m_queue;            // those that wait for a thread and need nothing more of their clients, oldest first; guarded by m_mutex
    std::deque<Connection*> m_bodyQueue;        // those that wait for a thread while their bodies are still to come, oldest first; guarded by m_mutex
    std::vector<Connection*> m_handedBack;      // sending and closing connections for the listener to take; guarded by m_mutex
    std::vector<std::unique_ptr<ServerThread>> m_workers;   // the threads that serve; guarded by m_mutex
    std::unique_ptr<ServerThread> m_endedWorker;    // the last thread that ended when idle, to be joined; guarded by m_mutex
    size_t m_numberOfIdleWorkers;               // guarded by m_mutex
    bool m_workersEnd;                          // the queue is final: a thread that finds it empty ends; guarded by m_mutex
    bool m_shortage;                            // the shortage event is set; guarded by m_mutex
    bool m_threadFailureReported;               // listener only (and stop(), once the listener has ended)
    bool m_acceptFailureReported;               // listener only

};

#endif // ZARVO_SHELL_ENDPOINT_HTTPSERVER_H
