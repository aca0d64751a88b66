#ifndef ZARVO_SHELL_ENDPOINT_HELDOUTPUT_H
#define ZARVO_SHELL_ENDPOINT_HELDOUTPUT_H

// HeldOutput: the bytes of a response that its client has not taken yet.
// The thread that writes a response never waits for its client to take it
// (HTTPConnection.h): what the socket does not take at once is held here,
// in the order it was written, and goes out as the client takes it, first
// from the thread as it writes more, then from the server's listener once
// the thread has gone on to other work (HTTPServer.h).
//
// Memory: the bytes lie in segments, each a memory region charged to a
// memory manager (the budget of the answers held for clients) as it is
// written, whose pages are given back as their bytes go out, and which is
// unmapped once it is sent; a whole body that lies in a region already is
// taken over as a segment, not copied. At most a given number of bytes are
// held at once: a response that would pass it, or that the budget or the
// address space cannot hold, is refused, and its writer cuts it.
//
// Threading: one thread at a time, the connection's and then the
// listener's, which hand it over under the server's mutex. The memory
// manager is borrowed and outlives the object.

#include <cstddef>
#include <memory>
#include <vector>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Socket.h"
#include "util/Unmovable.h"

class HeldOutput : private Unmovable {

public:

    // The address space that a segment reserves, at most; a segment fills
    // it before the next one is made.
    static constexpr size_t SEGMENT_BYTES = size_t(1) << 20;

    HeldOutput(MemoryManager& memoryManager, size_t maximumSize) noexcept;

    ~HeldOutput();

    bool isEmpty() const noexcept { return m_size == 0; }

    // The bytes held now.
    size_t getSize() const noexcept { return m_size; }

    size_t getMaximumSize() const noexcept { return m_maximumSize; }

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

    // Appends the bytes after those held; false, changing nothing, when
    // they would pass the maximum size, or the budget or the address space
    // refuses the memory for them.
    [[nodiscard]] bool append(const char* data, size_t size) noexcept;

    // Takes the region over as the segment of its bytes from begin to end,
    // which follow those held, and gives back its pages below begin; false,
    // leaving the region with the caller, when the bytes would pass the
    // maximum size or there is no memory to keep the segment. Requires:
    // begin <= end <= the region's end; the region charges the same
    // manager.
    [[nodiscard]] bool adopt(std::unique_ptr<MemoryRegion<char>>& region, size_t begin, size_t end) noexcept;

    // Sends held bytes, the oldest first, as far as the socket takes them
    // without waiting and at most maximumBytes, giving their memory back;
    // the outcome of the last send (TRANSFERRED with the bytes sent in all,
    // or WOULD_BLOCK when none went, or how the connection failed).
    Socket::Transfer sendNow(Socket& socket, size_t maximumBytes) noexcept;

    // Drops what is held and gives its memory back.
    void clear() noexcept;

private:

    struct Segment {
        std::unique_ptr<MemoryRegion<char>> m_region;
        size_t m_begin;     // the first byte not yet sent
        size_t m_end;       // the end of the bytes written
        bool m_appendable;  // made for appended bytes; an adopted one is not written to
    };

    MemoryManager& m_memoryManager;     // borrowed
    const size_t m_maximumSize;
    std::vector<Segment> m_segments;    // oldest first; empty, it holds no memory of the heap
    size_t m_size;                      // the bytes that the segments hold, unsent

};

#endif // ZARVO_SHELL_ENDPOINT_HELDOUTPUT_H
