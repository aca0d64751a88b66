/*
 * Queues outgoing bytes in order and drains them into a socket without waiting. Bytes enter at the
 * back, either copied by append into segments with spare room or handed over whole as a region by
 * adopt, and sendNow takes them from the front. The three share m_size, which counts unsent bytes
 * across the segments and never passes m_maximumSize, so both ways in check the room left before
 * they touch a segment.
 */
#include "shell/endpoint/HeldOutput.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

    // A segment commits its pages in steps of 2^4, 64 KiB with pages of 4
    // KiB: a chunk of an answer at a time.
    constexpr uint8_t SEGMENT_COMMIT_STEP_LOG2 = 4;

}

HeldOutput::HeldOutput(MemoryManager& memoryManager, size_t maximumSize) noexcept :
    m_memoryManager(memoryManager),
    m_maximumSize(maximumSize),
    m_segments(),
    m_size(0)
{
}

HeldOutput::~HeldOutput() {
    clear();
}

bool HeldOutput::append(const char* data, size_t size) noexcept {
    // Subtracting cannot wrap, since m_size stays within the maximum, whereas m_size + size could
    // overflow. With a maximum of 100 and 90 held, 20 more bytes are refused because 20 > 10.
    if (size > m_maximumSize - m_size)
        return false;
    // The bytes are written into the room of the last segment and of new
    // ones; a refusal takes back what the call wrote.
    const size_t numberOfSegments = m_segments.size();
    const size_t lastEnd = numberOfSegments == 0 ? 0 : m_segments.back().m_end;
    size_t written = 0;
    while (written < size) {
        // An adopted segment at the back also forces a new one, so later bytes keep their place
        // after it.
        if (m_segments.empty() || !m_segments.back().m_appendable || m_segments.back().m_end == m_segments.back().m_region->getMaximumNumberOfItems()) {
            try {
                std::unique_ptr<MemoryRegion<char>> region = std::make_unique<MemoryRegion<char>>(m_memoryManager, SEGMENT_COMMIT_STEP_LOG2);
                if (!region->initialize(std::min(SEGMENT_BYTES, m_maximumSize)))
                    break;
                m_segments.push_back(Segment{ std::move(region), 0, 0, true });
            }
            catch (const std::bad_alloc&) {
                break;
            }
        }
        Segment& segment = m_segments.back();
        const size_t part = std::min(size - written, segment.m_region->getMaximumNumberOfItems() - segment.m_end);
        if (!segment.m_region->ensureEndAtLeast(segment.m_end + part))
            break;
        std::memcpy(segment.m_region->getData() + segment.m_end, data + written, part);
        segment.m_end += part;
        written += part;
    }
    if (written == size) {
        // The count moves only once every byte is in place, so the refusal path below has no count
        // to restore.
        m_size += size;
        return true;
    }
    // New segments go first, which makes the old last segment the back again before its end is
    // reset.
    while (m_segments.size() > numberOfSegments)
        m_segments.pop_back();
    if (numberOfSegments != 0) {
        Segment& last = m_segments.back();
        last.m_end = lastEnd;
        last.m_region->shrinkEndTo(std::max(lastEnd, last.m_begin));
    }
    return false;
}

bool HeldOutput::adopt(std::unique_ptr<MemoryRegion<char>>& region, size_t begin, size_t end) noexcept {
    if (end - begin > m_maximumSize - m_size)
        return false;
    // An empty range adds no segment, and the region stays with the caller although the result is
    // true.
    if (begin == end)
        return true;
    try {
        m_segments.push_back(Segment{ std::move(region), begin, end, false });
    }
    catch (const std::bad_alloc&) {
        return false;
    }
    // The region now belongs to the segment, so it is reached through the vector and no longer
    // through the parameter.
    m_segments.back().m_region->ensureBeginAtLeast(begin);
    m_size += end - begin;
    return true;
}

Socket::Transfer HeldOutput::sendNow(Socket& socket, size_t maximumBytes) noexcept {
    // This outcome also stands when nothing is held or maximumBytes is 0.
    Socket::Transfer outcome{ Socket::TransferStatus::WOULD_BLOCK, 0, 0 };
    size_t sent = 0;
    while (m_size != 0 && sent < maximumBytes) {
        Segment& segment = m_segments.front();
        const size_t part = std::min(segment.m_end - segment.m_begin, maximumBytes - sent);
        const Socket::Transfer transfer = socket.sendNow(segment.m_region->getData() + segment.m_begin, part);
        if (transfer.m_status != Socket::TransferStatus::TRANSFERRED) {
            // A failure replaces the outcome even if earlier segments went out in this call;
            // m_size has already dropped by those bytes.
            if (transfer.m_status != Socket::TransferStatus::WOULD_BLOCK)
                outcome = transfer;
            break;
        }
        segment.m_begin += transfer.m_count;
        sent += transfer.m_count;
        m_size -= transfer.m_count;
        // A segment that is sent goes, but the last appendable one while it
        // has room for more; the pages that went out go back either way.
        if (segment.m_begin == segment.m_end && (m_segments.size() > 1 || !segment.m_appendable || segment.m_end == segment.m_region->getMaximumNumberOfItems()))
            m_segments.erase(m_segments.begin());
        else
            segment.m_region->ensureBeginAtLeast(segment.m_begin);
        // A short count means the socket took what it could for now, so the rest waits for a later
        // call.
        if (transfer.m_count < part)
            break;
    }
    // With segments of 300 and 200 bytes and a limit of 400, the loop sends 300, then 100, and
    // reports 400 with 100 still held.
    if (outcome.m_status == Socket::TransferStatus::WOULD_BLOCK && sent != 0)
        outcome = Socket::Transfer{ Socket::TransferStatus::TRANSFERRED, sent, 0 };
    return outcome;
}

void HeldOutput::clear() noexcept {
    m_segments.clear();
    m_size = 0;
}
