#ifndef ZARVO_FORMATS_SOURCES_MEMORYMAPPEDFILESOURCE_H
#define ZARVO_FORMATS_SOURCES_MEMORYMAPPEDFILESOURCE_H

// MemoryMappedFileSource: a regular file mapped into memory window by window,
// at most one window at a time, so that the parser reads the file in place
// however large it is. Files opened for sequential access get the kernel's
// sequential-read advice.
//
// The file must stay open, and must not shrink, while the source is used: a
// mapped page past the file's new end cannot be read (the kernel signals it).
// Used by one thread at a time.

#include <cstdint>
#include <memory>

#include "formats/sources/InputSource.h"
#include "util/Unmovable.h"

class File;

// The mapping of one byte range of an open file; released when the next
// range is mapped and when the view is destroyed.
class MemoryMappedFileView : private Unmovable {

public:

    MemoryMappedFileView() noexcept;

    ~MemoryMappedFileView();

    // Releases any mapping and binds the view to the file, reading its size.
    // Throws RDFStoreException (through File::reportError) when the file's
    // status cannot be read.
    void attach(File& file);

    // Maps [offset, offset + length) of the file, releasing the old mapping
    // first. Requires: the offset is a multiple of the allocation granularity
    // and the length is not 0. Throws RDFStoreException "Cannot map view of a
    // file; error <n>: <text>" or "Cannot set up sequential access for a
    // file; error <n>: <text>"; after a failure the view holds no mapping.
    void mapView(uint64_t offset, uint64_t length);

    void releaseMapping() noexcept;

    const uint8_t* getMappingStart() const noexcept { return m_mappingStart; }

    uint64_t getFileSizeAtOpen() const noexcept { return m_fileSizeAtOpen; }

private:

    File* m_mappedFile;               // not owned; null before attach
    uint64_t m_fileSizeAtOpen;        // the size when attached
    int m_protection;                 // read, plus write for a writable file
    uint8_t* m_mappingStart;          // null without a mapping
    uint8_t* m_mappingEnd;            // null without a mapping
    uint64_t m_mappingLength;         // 0 without a mapping

};

class MemoryMappedFileSource : public InputSource {

public:

    class MemoryMappedFileSourcePosition : public Position {

    public:

        uint64_t m_windowOffset = 0;
        uint64_t m_offsetInWindow = 0;

    };

    // Opens the source on the file and maps its first window. The window size
    // is the requested size rounded down to a multiple of the allocation
    // granularity, and at least one unit of it. Throws RDFStoreException when
    // the file's status cannot be read or the window cannot be mapped.
    MemoryMappedFileSource(File& file, uint64_t requestedWindowSize);

    void loadNextBlock() override;

    void rewind() override;

    std::unique_ptr<Position> createPosition() override;

    void savePosition(Position& position) const override;

    void restorePosition(const Position& position) override;

    uint64_t getWindowSize() const noexcept { return m_windowSize; }

    uint64_t getFileSize() const noexcept { return m_fileSize; }

private:

    // Makes the window at the offset the current block (see the class
    // comment): a full window keeps m_moreBlocks set, the last partial or
    // empty one clears it.
    void loadWindow(uint64_t windowOffset);

    MemoryMappedFileView m_fileView;
    uint64_t m_windowSize;      // immutable after construction
    uint64_t m_fileSize;        // immutable after construction
    uint64_t m_windowOffset;    // file offset of the current window
    uint64_t m_windowLength;    // length of the current window

};

#endif // ZARVO_FORMATS_SOURCES_MEMORYMAPPEDFILESOURCE_H
