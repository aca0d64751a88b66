#ifndef ZARVO_FORMATS_SOURCES_INPUTSOURCE_H
#define ZARVO_FORMATS_SOURCES_INPUTSOURCE_H

// InputSource: the byte source of every text reader. It hands out its
// content block by block through three public fields that readers use
// directly, so reading a byte costs no call:
//
//   m_current     the next unread byte of the current block;
//   m_blockEnd    one past the last byte of the current block;
//   m_moreBlocks  set while loadNextBlock() may deliver further bytes.
//
// Invariant kept by every operation of every source: the bytes from
// m_current to m_blockEnd are readable, and m_current == m_blockEnd with
// m_moreBlocks set never remains after an operation returns. A reader that
// consumes the last byte of a block calls loadNextBlock() before reading on;
// m_current == m_blockEnd with m_moreBlocks clear means the input is
// exhausted.
//
// A source is read by one thread at a time. It never copies or interprets
// the bytes; decoding and line counting belong to the tokenizer. The memory
// or file a source reads must outlive it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "util/Unmovable.h"

class File;

class InputSource : private Unmovable {

public:

    // A saved reading position. Each source has its own kind, and a position
    // is only given back to the source that made it. A position stays valid
    // until the next rewind().
    class Position {

    public:

        virtual ~Position() = default;

    };

    InputSource(const uint8_t* current, const uint8_t* blockEnd, bool moreBlocks) noexcept :
        m_current(current),
        m_blockEnd(blockEnd),
        m_moreBlocks(moreBlocks)
    {
    }

    // Replaces the current block by the following one.
    virtual void loadNextBlock() = 0;

    virtual ~InputSource() = default;

    // Goes back to the first byte of the input.
    virtual void rewind() = 0;

    // Returns a new position of this source's kind; its content is undefined
    // until saved into.
    virtual std::unique_ptr<Position> createPosition() = 0;

    // Requires: the position was made by this source's createPosition().
    virtual void savePosition(Position& position) const = 0;

    // Requires: the position was made by this source and saved since the
    // last rewind().
    virtual void restorePosition(const Position& position) = 0;

    // The IRI of the document that the source reads (a file's file IRI),
    // against which the readers resolve relative IRIs; empty, the default,
    // when the text has none and its IRIs are kept as written.
    const std::string& getDocumentIRI() const noexcept { return m_documentIRI; }

    void setDocumentIRI(std::string documentIRI) { m_documentIRI = std::move(documentIRI); }

    // The name by which messages about the input name it (a file's name as
    // given); empty, the default, when it has none.
    const std::string& getName() const noexcept { return m_name; }

    void setName(std::string name) { m_name = std::move(name); }

    const uint8_t* m_current;
    const uint8_t* m_blockEnd;
    bool m_moreBlocks;

private:

    std::string m_documentIRI;    // set by the creator before reading
    std::string m_name;           // set by the creator before reading

};

// The size of the windows of mapped files, and the largest size of the
// buffers of streams made by createInputSource: 100 MiB.
inline constexpr uint64_t DEFAULT_INPUT_BLOCK_SIZE = 104857600;

// The buffers of a stream are charged to the memory of the process, which
// imports on several threads and the stores they fill share; so a stream's
// block takes at most 1/STREAM_BLOCK_SHARE_DIVISOR of the memory (and,
// under an address-space limit, of the address space) that is left, in whole
// STREAM_BLOCK_GRANULARITY units, and never less than
// MINIMUM_STREAM_BLOCK_SIZE, which still holds the look-ahead of format
// detection in any real input.
inline constexpr uint64_t STREAM_BLOCK_SHARE_DIVISOR = 128;
inline constexpr uint64_t STREAM_BLOCK_GRANULARITY = 65536;
inline constexpr uint64_t MINIMUM_STREAM_BLOCK_SIZE = 1048576;

// The block size of a stream by the rule above, given the bytes left.
uint64_t chooseStreamBlockSize(uint64_t bytesLeft) noexcept;

// The bytes left for the rule above: the memory budget of the process not
// yet charged, or less, the address space that its limit leaves.
uint64_t getBytesLeftForStreamBlocks() noexcept;

// The window size of a mapped file: DEFAULT_INPUT_BLOCK_SIZE, or, under an
// address-space limit, what the rule above gives for the address space that
// the limit leaves, so that a file is mapped wherever a store could be made.
uint64_t chooseWindowSize() noexcept;

// Returns a new source over the open file: a MemoryMappedFileSource for a
// regular file with windows by the rule above, otherwise (pipes, compressed files, terminals) an
// InputStreamSource over the file's descriptor, with blocks chosen by the
// rule above. The file must stay open while the source is used. Throws
// RDFStoreException when the file's status cannot be read, when the blocks
// do not fit ("Memory exhausted. ...", before anything is read) or when the
// first block cannot be loaded.
std::unique_ptr<InputSource> createInputSource(File& file);

#endif // ZARVO_FORMATS_SOURCES_INPUTSOURCE_H
