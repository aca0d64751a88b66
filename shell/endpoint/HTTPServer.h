#ifndef ZARVO_SHELL_ENDPOINT_HTTPSERVER_H
#define ZARVO_SHELL_ENDPOINT_HTTPSERVER_H

// HTTPServer: the connections of the SPARQL endpoint's HTTP server. It
// listens on one IPv4 address and port and serves every accepted connection
// on a thread of a bounded pool; a subclass reads the request and answers it
// (serveConnection).
//
// Connections: at most EndPointOptions::m_maximumConnections are open at
// once. When an accepted connection brings their number to the maximum,
// one of the others is closed to make room, so that clients that open
// connections and send nothing, or take no answer, cannot keep others out:
// the oldest that waits for bytes of its request (it waits for a thread
// with nothing sent, or its thread waits for more: its awaiting flag is
// set), else the oldest whose answer its client does not take (its socket
// takes no more). A connection whose request has come (sent and waiting
// for a thread, or being read, or answered to a client that reads) is
// never closed to make room. The listener accepts the next connection only
// once the number is below the maximum again.
//
// Threads: the pool holds at most as many threads as connections may be
// open, so in the normal course every connection has a thread at once. One
// thread starts with the server, so that it can always serve; more start as
// connections find no idle thread, and each ends once it has waited for a
// connection for the thread idle timeout, but the last one, so that a burst
// of connections does not keep the threads' stacks after it. Under an
// address-space limit (ulimit -v), where the stacks and the allocator's
// arenas of a burst's threads would take the room that requests need, the
// pool holds at most as many threads as a quarter of what the limit leaves
// when the server starts holds (at least one); the first connection to
// find the pool at that size is reported (reportFailure), and connections
// wait for a thread as below.
// When the system refuses a thread (the address space or the process's
// thread limit ran out), the listener goes on: the failure is reported once
// (reportFailure) and the connection waits for a thread of the pool, and
// serveConnection learns how long it waited (Connection::getWaitForThread).
// A thread takes the oldest waiting connection that has sent bytes, else
// the oldest. While connections so wait, the shortage event is set: a thread
// that still waits for the bytes of its request then gives it up once the
// request has had a short time to arrive (HTTPConnection.h), so that slow
// clients cannot hold every thread of a pool that cannot grow. When no
// memory is left to keep an accepted connection, the listener sends it the
// unavailable answer (given to the constructor), which needs no memory, and
// closes it.
//
// Stopping: stop() closes the listening socket (taking the connections that
// wait in its backlog first), raises the stopping flag, which requests
// check as they run, and sets the stop event, which ends every wait for the
// bytes of a request; the threads go on answering (a cancelled request is
// still told why) for at most the stop grace (EndPointOptions.h), after
// which the connections still open are shut down, and stop() returns once
// every thread has ended. Each connection is closed gracefully
// (Socket::finishGracefully): the server stops sending, then reads what the
// client still sends for at most the graceful close time, so that an
// answer sent before the request was read whole is not lost to a reset.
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
#include "util/EventDescriptor.h"
#include "util/Socket.h"
#include "util/Unmovable.h"

class HTTPServer : private Unmovable {

public:

    using Clock = std::chrono::steady_clock;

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

        // How long the connection waited between being accepted and being
        // taken by its thread.
        Clock::duration getWaitForThread() const noexcept { return m_takenAt - m_acceptedAt; }

        // The request has arrived: the connection is no longer closed to
        // make room while its client takes its answer. False when it was
        // closed already.
        bool requestArrived();

        // Set by the connection's thread while it waits for bytes of the
        // request (HTTPConnection sets it), so that the server may close the
        // connection to make room meanwhile.
        std::atomic<bool>& getAwaitingBytesFlag() noexcept { return m_awaitingBytes; }

    private:

        friend class HTTPServer;

        enum State : uint8_t {
            QUEUED = 0,         // waits for a thread
            READING = 1,        // its thread waits for the request
            ANSWERING = 2       // the request has arrived
        };

        HTTPServer& m_server;
        Socket m_socket;                    // closed by the server, under its mutex (when the connection goes)
        const std::string m_foreignAddress;
        const unsigned short m_foreignPort;
        const Clock::time_point m_acceptedAt;
        Clock::time_point m_takenAt;        // written under the server's mutex before the thread has it
        State m_state;                      // guarded by the server's mutex
        bool m_shutDown;                    // shut down to make room or at the end of stop; guarded by the server's mutex
        std::atomic<bool> m_awaitingBytes;  // written by the connection's thread, read by the listener

    };

    // A server with the options (the address, the port, the connections,
    // the stop's grace and the graceful close are its own) that listens
    // once started. unavailableAnswer is a whole HTTP response that the
    // listener sends to a connection it has no memory to keep; the text
    // outlives the server. Empty for none.
    HTTPServer(const EndPointOptions& options, std::string_view unavailableAnswer);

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

    // The threads of the pool that serve now, busy or idle.
    size_t getNumberOfThreads() const;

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
    // limit), a connection that could not be accepted. Each kind is
    // reported at most once per start. Runs on the listener thread,
    // with no lock of the server held.
    virtual void reportFailure(const std::string& message) noexcept;

private:

    class ServerThread;

    using ConnectionList = std::list<Connection>;

    void runListener();

    // The loop of a thread of the pool, which is the given one.
    void runWorker(ServerThread& self);

    // Requires: m_mutex is held by the lock, the thread is idle, and it is
    // not the last. Takes the thread out of the pool, so that it ends.
    // Releases the lock.
    void endIdleWorker(ServerThread& self, std::unique_lock<std::mutex>& lock) noexcept;

    // Takes the accepted connection into the list and the queue (closing a
    // waiting one to make room when the server is full and makeRoomWhenFull
    // says so), and finds it a thread; returns the failure to report, or an
    // empty text. When it throws (no memory), the socket is still the
    // caller's.
    std::string admitConnection(Socket& socket, bool makeRoomWhenFull);

    // Requires: m_mutex is held. Closes, other than the newest, the oldest
    // connection that waits for bytes of its request, else the oldest whose
    // client takes no more of its answer (the contract at the top); none
    // when there is neither.
    void makeRoom();

    // Requires: m_mutex is held. Closes the connection to make room.
    void closeToMakeRoom(ConnectionList::iterator iterator);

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

    // Takes the connections that wait in the listening socket's backlog
    // when the listener has ended.
    void takePendingConnections() noexcept;

    // Waits until the server stops, at most the milliseconds.
    void sleepUnlessStopping(long milliseconds);

    void joinThreads() noexcept;

    const EndPointOptions m_options;
    Socket m_listeningSocket;               // non-blocking; owner and listener, which ends before it closes
    EventDescriptor m_stopEvent;            // opened by start and closed by stop (owner); set by stop(), watched by everyone
    EventDescriptor m_shortageEvent;        // opened by start and closed by stop (owner); set and reset under m_mutex, watched by the connections' threads
    const std::string_view m_unavailableAnswer;
    int m_boundPort;                        // written by start before the threads start
    size_t m_threadLimit;                   // the most threads of the pool; written by start before the threads start
    std::atomic<bool> m_stopping;
    bool m_running;                         // owner only
    std::unique_ptr<ServerThread> m_listener;   // owner only

    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;    // a connection was queued, or the threads should end
    std::condition_variable m_connectionEnded;  // a connection was closed, or the server stops
    ConnectionList m_connections;               // every open connection, oldest first; guarded by m_mutex
    std::deque<Connection*> m_queue;            // those that wait for a thread, oldest first; guarded by m_mutex
    std::vector<std::unique_ptr<ServerThread>> m_workers;   // the threads that serve; guarded by m_mutex
    std::unique_ptr<ServerThread> m_endedWorker;    // the last thread that ended when idle, to be joined; guarded by m_mutex
    size_t m_numberOfIdleWorkers;               // guarded by m_mutex
    bool m_workersEnd;                          // the queue is final: a thread that finds it empty ends; guarded by m_mutex
    bool m_shortage;                            // the shortage event is set; guarded by m_mutex
    bool m_threadFailureReported;               // listener only (and stop(), once the listener has ended)
    bool m_acceptFailureReported;               // listener only

};

#endif // ZARVO_SHELL_ENDPOINT_HTTPSERVER_H
