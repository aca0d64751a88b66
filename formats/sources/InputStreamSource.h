#ifndef ZARVO_FORMATS_SOURCES_INPUTSTREAMSOURCE_H
#define ZARVO_FORMATS_SOURCES_INPUTSTREAMSOURCE_H

// InputStreamSource<S>: an input stream (a pipe, the output of a
// decompression command, a terminal) read into two alternating buffers. S
// offers rewind() (back to the stream's beginning; throws where impossible)
// and read(buffer, size) (at most size bytes, 0 at the end; throws on
// failure); the source holds it by value.
//
// Blocks are numbered 0, 1, 2, ... in stream order and the two most recent
// are held, so a position in the previous block can still be restored and a
// rewind while block 0 is held costs no read. A pipe delivers a few KiB per
// read, so a block is filled by as many reads as it takes to hold a least
// length (or to reach the end of the stream), and then holds what the reads
// gave, up to the buffer's size. Block 0 holds at least FIRST_BLOCK_LENGTH
// bytes: format detection rewinds the source to the start after reading
// ahead, which must not depend on how the writer of the pipe happened to
// chunk its output. Later blocks hold at least BLOCK_LENGTH bytes and are
// taken as soon as they do, so that the reader parses one while the writer
// (a decompressing command) writes the next, instead of each waiting for
// the other for a whole buffer.
//
// Used by one thread at a time. The buffers are allocated once, in the
// constructor, and charged to the budget of buffers that no store owns
// (util/MemoryCharge.h) for the source's life: a pipe's blocks count against
// what the process may use, as the stores' memory does, so the creator
// chooses blocks that fit (createInputSource), and blocks that do not fit
// fail before anything is read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "formats/sources/InputSource.h"
#include "util/MemoryCharge.h"
#include "util/MemoryLimits.h"
#include "util/RDFStoreException.h"

template<class S>
class InputStreamSource : public InputSource {

public:

    class InputStreamSourcePosition : public Position {

    public:

        uint64_t m_blockNumber = 0;
        uint64_t m_offsetInBlock = 0;

    };

    static constexpr uint64_t NO_BLOCK = ~static_cast<uint64_t>(0);

    // The least lengths of block 0 and of the later blocks (or the buffer's
    // size, when that is smaller).
    static constexpr uint64_t FIRST_BLOCK_LENGTH = MINIMUM_STREAM_BLOCK_SIZE;
    static constexpr uint64_t BLOCK_LENGTH = 65536;

    // Builds the stream from the arguments, charges and allocates the two
    // buffers and reads block 0. Requires: a buffer size of at least 2 (the
    // tokenizer goes back to the middle of a UTF-8 sequence that a block
    // boundary cuts, which then lies in the block before).
    // Throws RDFStoreException "Memory exhausted. ..." (of kind RESOURCES)
    // when the budget or the system refuses the buffers; the stream is then
    // left unread.
    template<typename... StreamArguments>
    explicit InputStreamSource(uint64_t bufferSize, StreamArguments&&... streamArguments);

    void loadNextBlock() override;

    void rewind() override;

    std::unique_ptr<Position> createPosition() override {
        return std::make_unique<InputStreamSourcePosition>();
    }

    void savePosition(Position& position) const override {
        InputStreamSourcePosition& saved = static_cast<InputStreamSourcePosition&>(position);
        const Buffer& buffer = m_buffers[m_currentBuffer];
        saved.m_blockNumber = buffer.m_blockNumber;
        saved.m_offsetInBlock = static_cast<uint64_t>(m_current - buffer.m_bufferData.get());
    }

    // Throws RDFStoreException "Cannot restore position: the stream was
    // advanced too far." when the position's block is no longer held.
    void restorePosition(const Position& position) override;

    S& getStream() noexcept { return m_sourceStream; }

    // The size of each of the two buffers: the most a block holds.
    uint64_t getBufferSize() const noexcept { return m_bufferSize; }

private:

    struct Buffer {
        uint64_t m_blockNumber;                  // NO_BLOCK when empty
        std::unique_ptr<uint8_t[]> m_bufferData; // m_bufferSize bytes
        const uint8_t* m_bufferEnd;              // one past the last valid byte
    };

    // Returns the buffer holding the block, or 2 when neither does.
    size_t findBlock(uint64_t blockNumber) const noexcept {
        if (m_buffers[0].m_blockNumber == blockNumber)
            return 0;
        if (m_buffers[1].m_blockNumber == blockNumber)
            return 1;
        return 2;
    }

    void selectBlock(size_t bufferIndex, uint64_t offset) noexcept {
        Buffer& buffer = m_buffers[bufferIndex];
        m_currentBuffer = bufferIndex;
        m_currentBlockNumber = buffer.m_blockNumber;
        m_current = buffer.m_bufferData.get() + offset;
        m_blockEnd = buffer.m_bufferEnd;
        m_moreBlocks = (m_current != m_blockEnd);
    }

    // Charges one more buffer and allocates it, left uninitialised: pages of
    // a large buffer are committed only when a read fills them.
    static std::unique_ptr<uint8_t[]> allocateBuffer(MemoryCharge& bufferCharge, uint64_t bufferSize);

    // Reads into the buffer until it holds at least the length, or the
    // stream ends; returns the number of bytes read.
    size_t fillBuffer(uint8_t* data, uint64_t leastLength);

    void startFromStreamBeginning();

    S m_sourceStream;
    const uint64_t m_bufferSize;
    MemoryCharge m_bufferCharge;     // both buffers; before them, so that it outlives them
    Buffer m_buffers[2];
    size_t m_nextBuffer;             // the buffer the next read fills
    uint64_t m_nextBlockNumber;      // the number of the next block read
    size_t m_currentBuffer;          // the buffer m_current points into
    uint64_t m_currentBlockNumber;   // NO_BLOCK before the first block
    bool m_streamEnded;              // a read returned 0 since the stream's start

};

template<class S>
template<typename... StreamArguments>
InputStreamSource<S>::InputStreamSource(uint64_t bufferSize, StreamArguments&&... streamArguments) :
    InputSource(nullptr, nullptr, true),
    m_sourceStream(std::forward<StreamArguments>(streamArguments)...),
    m_bufferSize(bufferSize),
    m_bufferCharge(),
    m_buffers{ { NO_BLOCK, allocateBuffer(m_bufferCharge, bufferSize), nullptr }, { NO_BLOCK, allocateBuffer(m_bufferCharge, bufferSize), nullptr } },
    m_nextBuffer(0),
    m_nextBlockNumber(0),
    m_currentBuffer(0),
    m_currentBlockNumber(NO_BLOCK),
    m_streamEnded(false)
{
    m_buffers[0].m_bufferEnd = m_buffers[0].m_bufferData.get();
    m_buffers[1].m_bufferEnd = m_buffers[1].m_bufferData.get();
    loadNextBlock();
}

template<class S>
std::unique_ptr<uint8_t[]> InputStreamSource<S>::allocateBuffer(MemoryCharge& bufferCharge, uint64_t bufferSize) {
    const uint64_t chargedBefore = bufferCharge.getChargedBytes();
    if (!bufferCharge.tryChargeTo(chargedBefore + bufferSize))
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. A pipe is read in two blocks of ", bufferSize, " bytes, and the memory that the process has left (", bufferCharge.getAvailableBytes(), " bytes) cannot take them.");
    try {
        return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(bufferSize)]);
    }
    catch (const std::bad_alloc&) {
        // Giving back never fails.
        (void)bufferCharge.tryChargeTo(chargedBefore);
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. A pipe is read in two blocks of ", bufferSize, " bytes, and ", describeMemoryRefusal("the system refused the memory for them"), ".");
    }
}

template<class S>
size_t InputStreamSource<S>::fillBuffer(uint8_t* data, uint64_t leastLength) {
    size_t filled = 0;
    while (!m_streamEnded && filled < std::min(leastLength, m_bufferSize)) {
        const size_t bytesRead = m_sourceStream.read(data + filled, static_cast<size_t>(m_bufferSize) - filled);
        if (bytesRead == 0)
            m_streamEnded = true;
        filled += bytesRead;
    }
    return filled;
}

template<class S>
void InputStreamSource<S>::loadNextBlock() {
    if (!m_moreBlocks)
        return;
    const uint64_t wantedBlockNumber = m_currentBlockNumber + 1;
    const size_t heldBuffer = findBlock(wantedBlockNumber);
    if (heldBuffer != 2) {
        selectBlock(heldBuffer, 0);
        return;
    }
    Buffer& buffer = m_buffers[m_nextBuffer];
    // The buffer is marked empty first: a failed read leaves no stale block.
    buffer.m_blockNumber = NO_BLOCK;
    const size_t bytesRead = fillBuffer(buffer.m_bufferData.get(), m_nextBlockNumber == 0 ? FIRST_BLOCK_LENGTH : BLOCK_LENGTH);
    buffer.m_bufferEnd = buffer.m_bufferData.get() + bytesRead;
    buffer.m_blockNumber = m_nextBlockNumber++;
    m_currentBuffer = m_nextBuffer;
    m_currentBlockNumber = buffer.m_blockNumber;
    m_nextBuffer = 1 - m_nextBuffer;
    m_current = buffer.m_bufferData.get();
    m_blockEnd = buffer.m_bufferEnd;
    if (bytesRead == 0)
        m_moreBlocks = false;
}

template<class S>
void InputStreamSource<S>::restorePosition(const Position& position) {
    const InputStreamSourcePosition& saved = static_cast<const InputStreamSourcePosition&>(position);
    const size_t heldBuffer = findBlock(saved.m_blockNumber);
    if (heldBuffer == 2)
        THROW_RDF_STORE_EXCEPTION("Cannot restore position: the stream was advanced too far.");
    selectBlock(heldBuffer, saved.m_offsetInBlock);
}

template<class S>
void InputStreamSource<S>::startFromStreamBeginning() {
    m_current = nullptr;
    m_blockEnd = nullptr;
    m_buffers[0].m_blockNumber = NO_BLOCK;
    m_buffers[1].m_blockNumber = NO_BLOCK;
    m_moreBlocks = true;
    m_nextBuffer = 0;
    m_nextBlockNumber = 0;
    m_currentBuffer = 0;
    m_currentBlockNumber = NO_BLOCK;
    m_streamEnded = false;
}

template<class S>
void InputStreamSource<S>::rewind() {
    const size_t heldBuffer = findBlock(0);
    if (heldBuffer != 2) {
        selectBlock(heldBuffer, 0);
        return;
    }
    m_sourceStream.rewind();
    startFromStreamBeginning();
    loadNextBlock();
}

#endif // ZARVO_FORMATS_SOURCES_INPUTSTREAMSOURCE_H
