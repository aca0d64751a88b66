#ifndef ZARVO_SHELL_ENDPOINT_ENDPOINTOPTIONS_H
#define ZARVO_SHELL_ENDPOINT_ENDPOINTOPTIONS_H

// EndPointOptions: every limit of the SPARQL endpoint and of its HTTP
// server, in one value with the defaults written here once. The endpoint
// copies the value when it is made and keeps it const while it runs; the
// shell fills it from its variables when `endpoint start` runs, and tests
// fill it with designated initializers.
//
// Threading: a value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/MemoryLimits.h"

// A quarter of what the address-space limit leaves now; UNLIMITED_MEMORY
// without a limit.
inline uint64_t getDefaultThreadAddressSpace() noexcept {
    const uint64_t left = getAddressSpaceLeft();
    return left == UNLIMITED_MEMORY ? UNLIMITED_MEMORY : left / 4;
}

// A quarter of the memory the process may use, and under an address-space
// limit no more than an eighth of what the limit leaves now, since what
// the budget holds takes address space as well.
inline uint64_t getDefaultEndPointMemory() noexcept {
    const uint64_t left = getAddressSpaceLeft();
    const uint64_t memory = getMemoryLimit() / 4;
    return left == UNLIMITED_MEMORY || left / 8 > memory ? memory : left / 8;
}

struct EndPointOptions {

    // The HTTP server's end: a dotted IPv4 address (empty for every address
    // of the machine) and a port (0 lets the system choose).
    std::string m_listeningAddress = "127.0.0.1";
    uint16_t m_listeningPort = 0;

    // At most this many connections are open at once (at least 1), and
    // fewer when the process's open-file limit leaves fewer descriptors
    // (HTTPServer.h); a new one closes the oldest that still waits for its
    // request.
    size_t m_maximumConnections = 1000;

    // The timeouts of a connection, each above zero and below 2000 s: one
    // that delivers or accepts no byte for the idle timeout ends; its head
    // must arrive within the receive timeout of its being accepted, and the
    // rest within the receive timeout of a thread's taking it; and while
    // other connections wait for a thread that the system will not start, a
    // request (a slow body) that has not arrived within the shortage receive
    // timeout of a thread's taking it gives its thread up.
    std::chrono::milliseconds m_idleTimeout{ 10000 };
    std::chrono::milliseconds m_receiveTimeout{ 30000 };
    std::chrono::milliseconds m_shortageReceiveTimeout{ 5000 };

    // How long a stop lets running requests end on their own, and how long
    // a closing connection reads what its client still sends.
    std::chrono::milliseconds m_stopGrace{ 2000 };
    std::chrono::milliseconds m_gracefulClose{ 500 };

    // How long a thread of the server's pool waits for a connection before
    // it ends, giving its stack back (the last thread stays), so that a
    // burst of connections does not keep the address space after it; above
    // zero.
    std::chrono::milliseconds m_threadIdleTimeout{ 10000 };

    // The address space that the threads of the server's pool may take
    // together, each counted with what a new thread may take (its stack,
    // and an arena of the allocator where the arenas are not shared): by
    // default a quarter of what the address-space limit (ulimit -v) leaves
    // when the value is made, so that a burst of requests leaves the room
    // that they need; UNLIMITED_MEMORY, the default without a limit, for no
    // bound. The pool has a few threads however little this holds
    // (HTTPServer.h).
    uint64_t m_threadAddressSpace = getDefaultThreadAddressSpace();

    // The limits of one request, zero for none: its time (from the time it
    // was read to the last byte sent, waiting for the store included) and
    // the number of its answers.
    std::chrono::milliseconds m_requestTimeLimit{ 30000 };
    uint64_t m_answerLimit = 1000000;

    // The longest query text; the longest URL that the request reader
    // reads (a field line of the request's head, and its Accept fields
    // together, may be at most this long); the longest request body.
    size_t m_maximumQueryTextLength = 1048576;
    size_t m_maximumURLLength = 65535;
    uint64_t m_maximumBodyLength = 10485760;

    // The most parameters that the URL and the form body of a request hold
    // together, and the most media ranges of its Accept fields: each is
    // small, but a request of many short ones would build far more than
    // its bytes.
    size_t m_maximumParameters = 500;
    size_t m_maximumMediaRanges = 500;

    // The longest answer sent to an HTTP/1.0 client, which gets answers only
    // whole, and the most of an answer that is held for a client that does
    // not take it as it goes out (a longer one is cut): at least
    // HTTPResponseWriter::BUFFER_SIZE and at most INT_MAX.
    size_t m_wholeResponseLimit = 16 * 1024 * 1024;

    // The memory that the answers held for their clients (whole for HTTP/1.0
    // clients, and what the others have not taken yet) may take together,
    // and that the requests being read or served may take together; by
    // default each a quarter of the memory the process may use when the
    // value is made, and under an address-space limit at most an eighth of
    // what it leaves (getDefaultEndPointMemory), within the process's
    // budget.
    uint64_t m_wholeResponseMemory = getDefaultEndPointMemory();
    uint64_t m_requestMemory = getDefaultEndPointMemory();

};

#endif // ZARVO_SHELL_ENDPOINT_ENDPOINTOPTIONS_H
