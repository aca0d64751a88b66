/*
 * Serves a file to a parser as a row of shared memory mappings, one window at a time. The source
 * works out the offset and length of each window, and the view it owns does the mapping and
 * unmapping. The constructor, block loading, rewinding and position restoring all end in
 * loadWindow, which points the inherited m_current and m_blockEnd into the new mapping. Loading a
 * window unmaps the previous one, so pointers into it die; saved positions therefore hold offsets.
 */
#include "formats/sources/MemoryMappedFileSource.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>

#include "util/File.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"

static uint64_t readFileSize(File& file) {
    struct stat status;
    if (::fstat(file.getFileDescriptor(), &status) != 0)
        File::reportError();
    return static_cast<uint64_t>(status.st_size);
}

// ---- MemoryMappedFileView ----

MemoryMappedFileView::MemoryMappedFileView() noexcept :
    m_mappedFile(nullptr),
    m_fileSizeAtOpen(0),
    m_protection(PROT_NONE),
    m_mappingStart(nullptr),
    m_mappingEnd(nullptr),
    m_mappingLength(0)
{
}

MemoryMappedFileView::~MemoryMappedFileView() {
    releaseMapping();
}

void MemoryMappedFileView::attach(File& file) {
    releaseMapping();
    m_mappedFile = &file;
    m_fileSizeAtOpen = readFileSize(file);
    m_protection = PROT_READ | (file.isOpenForWriting() ? PROT_WRITE : 0);
}

void MemoryMappedFileView::mapView(uint64_t offset, uint64_t length) {
    releaseMapping();
    void* const mapping = ::mmap(nullptr, static_cast<size_t>(length), m_protection, MAP_SHARED, m_mappedFile->getFileDescriptor(), static_cast<off_t>(offset));
    if (mapping == MAP_FAILED)
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errno), "Cannot map view of a file; ", describeSystemError(errno));
    // Recorded before the access advice is given, so that releaseMapping can unmap the range if
    // that step fails.
    m_mappingStart = static_cast<uint8_t*>(mapping);
    m_mappingLength = length;
    m_mappingEnd = m_mappingStart + length;
    if (m_mappedFile->isSequentialAccess()) {
        const int result = ::posix_madvise(m_mappingStart, static_cast<size_t>(length), POSIX_MADV_SEQUENTIAL);
        // posix_madvise returns its error number instead of setting errno, so the message is built
        // from the result.
        if (result != 0) {
            releaseMapping();
            THROW_RDF_STORE_EXCEPTION("Cannot set up sequential access for a file; ", describeSystemError(result));
        }
    }
}

void MemoryMappedFileView::releaseMapping() noexcept {
    if (m_mappingStart != nullptr) {
        ::munmap(m_mappingStart, static_cast<size_t>(m_mappingLength));
        m_mappingStart = nullptr;
        m_mappingEnd = nullptr;
        m_mappingLength = 0;
    }
}

// ---- MemoryMappedFileSource ----

MemoryMappedFileSource::MemoryMappedFileSource(File& file, uint64_t requestedWindowSize) :
    InputSource(nullptr, nullptr, false),
    m_fileView(),
    m_windowSize(0),
    m_fileSize(0),
    m_windowOffset(0),
    m_windowLength(0)
{
    // The window size is rounded down so that each full window ends at an offset mmap accepts.
    // With a granularity of 4096, a request for 10000 bytes gives 10000 - 1808 = 8192, and a
    // request for 100 gives 4096.
    const uint64_t granularity = getAllocationGranularity();
    // A window below one unit could not be mapped at an aligned offset.
    m_windowSize = requestedWindowSize < granularity ? granularity : requestedWindowSize - requestedWindowSize % granularity;
    m_fileSize = readFileSize(file);
    m_fileView.attach(file);
    if (m_fileSize != 0)
        loadWindow(0);
}

void MemoryMappedFileSource::loadWindow(uint64_t windowOffset) {
    m_windowOffset = windowOffset;
    // A window that ends exactly at the end of the file still counts as full. With a file of 8192
    // bytes and windows of 4096, the windows at 0 and 4096 both set m_moreBlocks, and the next
    // load, at 8192, has length 0 and clears it.
    if (windowOffset + m_windowSize <= m_fileSize) {
        m_windowLength = m_windowSize;
        m_moreBlocks = true;
    }
    else {
        m_windowLength = m_fileSize - windowOffset;
        m_moreBlocks = false;
    }
    // mmap rejects a length of 0, so an empty window is shown by null pointers instead.
    if (m_windowLength != 0) {
        m_fileView.mapView(windowOffset, m_windowLength);
        m_current = m_fileView.getMappingStart();
        m_blockEnd = m_current + m_windowLength;
    }
    else {
        m_fileView.releaseMapping();
        m_current = nullptr;
        m_blockEnd = nullptr;
    }
}

void MemoryMappedFileSource::loadNextBlock() {
    // After a partial window this offset is the file size, which need not be aligned, but the
    // length is then 0 and nothing is mapped. Further calls stay at the end.
    loadWindow(m_windowOffset + m_windowLength);
}

void MemoryMappedFileSource::rewind() {
    // With offset and length both 0, loadNextBlock computes 0 + 0 and maps the first window again.
    m_windowOffset = 0;
    m_windowLength = 0;
    m_current = nullptr;
    m_blockEnd = nullptr;
    if (m_fileSize != 0)
        loadNextBlock();
}

std::unique_ptr<InputSource::Position> MemoryMappedFileSource::createPosition() {
    return std::make_unique<MemoryMappedFileSourcePosition>();
}

void MemoryMappedFileSource::savePosition(Position& position) const {
    MemoryMappedFileSourcePosition& saved = static_cast<MemoryMappedFileSourcePosition&>(position);
    saved.m_windowOffset = m_windowOffset;
    saved.m_offsetInWindow = (m_current == nullptr ? 0 : static_cast<uint64_t>(m_current - m_fileView.getMappingStart()));
}

void MemoryMappedFileSource::restorePosition(const Position& position) {
    const MemoryMappedFileSourcePosition& saved = static_cast<const MemoryMappedFileSourcePosition&>(position);
    // Within the same window the mapping is kept and only m_current moves. In an empty window
    // m_current stays null.
    if (saved.m_windowOffset != m_windowOffset)
        loadWindow(saved.m_windowOffset);
    if (m_current != nullptr)
        m_current = m_fileView.getMappingStart() + saved.m_offsetInWindow;
}
