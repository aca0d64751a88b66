/*
 * Prices and commits the memory of message buffers, words the refusals of the writer and the
 * reader, and runs the receiving ring. A feeder either calls beginMessage, fills the payload at
 * the receive cursor and calls finishMessage, or hands over a whole payload with appendMessage.
 * Both try tryPlaceEntry first and fall back to newOverflowEntry. A worker then takes an entry
 * with extractMessage and must pass the same payload pointer to markProcessed, which frees the
 * space and builds up the credit that takeCreditToReturn hands out. Three positions in the ring,
 * changed under one mutex, tie these steps together.
 */
#include "node-server/NodeServerMessages.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <new>

#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"

// Starting from deinitialize returns the table charge of an earlier reservation, so a region can
// be initialized again.
bool FrameRegion::initialize(size_t size) {
    deinitialize();
    return m_region.initialize(size);
}

// The zeroed count makes a repeated call release nothing more, which matters because both
// initialize and the destructor come through here.
void FrameRegion::deinitialize() noexcept {
    m_region.deinitialize();
    m_region.getMemoryManager().release(m_pageTableBytes);
    m_pageTableBytes = 0;
}

// Rounds up to whole spans. With pages of 4096 bytes a span is 512 * 4096 = 2097152 bytes, so an
// end of 0 costs nothing, an end of 1 costs 4096 and an end of 2097153 costs 8192.
uint64_t FrameRegion::getPageTableBytesUpTo(size_t end) noexcept {
    // A page of tables holds one entry of 8 bytes per page.
    const size_t pageSize = getVMPageSize();
    const size_t span = pageSize / 8 * pageSize;
    return static_cast<uint64_t>((end + span - 1) / span) * pageSize;
}

size_t FrameRegion::getCommittedEnd(size_t newEnd) const noexcept {
    const size_t pageSize = getVMPageSize();
    // The mask needs a page size that is a power of two: with 4096, an end of 5000 becomes 8192.
    // The cap matters when the reservation does not end on a page boundary.
    return std::min((newEnd + pageSize - 1) & ~(pageSize - 1), m_region.getMaximumNumberOfItems());
}

uint64_t FrameRegion::getGrowthBytes(size_t newEnd) const noexcept {
    const size_t committedEnd = getCommittedEnd(newEnd);
    return committedEnd > m_region.getEnd() ? committedEnd - m_region.getEnd() : 0;
}

// The result is the pages plus only those tables not charged yet. With pages of 4096 bytes, an
// empty region asked for 5000 bytes costs 8192 + 4096 = 12288. The early return keeps the unsigned
// subtraction from wrapping.
uint64_t FrameRegion::getGrowthCharge(size_t newEnd) const noexcept {
    const size_t committedEnd = getCommittedEnd(newEnd);
    if (committedEnd <= m_region.getEnd())
        return 0;
    return committedEnd - m_region.getEnd() + getPageTableBytesUpTo(committedEnd) - m_pageTableBytes;
}

// Two charges must both succeed or leave no trace: the tables are charged here, then the region
// grows, and a failure there gives the tables back. m_pageTableBytes changes only at the end, so
// it matches what is really charged.
bool FrameRegion::grow(size_t newEnd) noexcept {
    if (newEnd > m_region.getMaximumNumberOfItems())
        return false;
    // The tables first: the region charges its pages itself.
    const uint64_t pageTableBytes = getPageTableBytesUpTo(getCommittedEnd(newEnd));
    // Zero for a growth that stays within spans already paid for, in which case the budget is not
    // asked for tables.
    const uint64_t tableGrowth = pageTableBytes > m_pageTableBytes ? pageTableBytes - m_pageTableBytes : 0;
    if (tableGrowth != 0 && !m_region.getMemoryManager().tryCharge(tableGrowth)) {
        // The budget, not the address space, refused.
        clearReservationFailure();
        return false;
    }
    if (!m_region.ensureEndAtLeast(newEnd)) {
        m_region.getMemoryManager().release(tableGrowth);
        return false;
    }
    m_pageTableBytes += tableGrowth;
    return true;
}

// Tells apart two reasons: a message longer than the reservation, which no budget could help, and
// a growth within it that failed, where the charge quoted includes the page tables.
void MessageWriter::reportOutOfMemory(size_t neededEnd) const {
    if (neededEnd > m_buffer.getMaximumNumberOfItems())
        THROW_MEMORY_SHORTAGE("Out of memory while writing an outgoing message: its buffer holds ", m_buffer.getMaximumNumberOfItems(), " bytes at most, and the message needs ", neededEnd, ".");
    const size_t committedEnd = m_buffer.getEnd();
    THROW_MEMORY_SHORTAGE("Out of memory while writing an outgoing message: its buffer holds ", committedEnd, " bytes and cannot grow to ", neededEnd, ", as ", m_buffer.getMemoryManager().describeRegionShortage(m_buffer.getGrowthCharge(neededEnd)), ".");
}

void MessageWriter::reportTooLong() const {
    THROW_RDF_STORE_EXCEPTION("A '", m_typeInfo->m_name, "' message carries at most ", m_typeInfo->m_maximumPayloadLength, " bytes.");
}

// Reached from align as well as from reads: at position 9 of a 10-byte payload, aligning to 8
// would move to 16. Without m_hasOrigin the origin holds only zeros, so the text must not quote
// it.
void MessageReader::reportMoveTooLarge() const {
    if (m_hasOrigin)
        THROW_RDF_STORE_EXCEPTION("Node ", m_origin.m_senderNodeID, " sent a '", findMessageTypeInfo(m_origin.m_messageType)->m_name, "' message for query ", m_origin.m_queryID, " that ends before its content does.");
    THROW_RDF_STORE_EXCEPTION("The requested move exceeds the message size.");
}

// Also the answer when readString is called with nothing left to read.
void MessageReader::reportNoStringEnd() const {
    if (m_hasOrigin)
        THROW_RDF_STORE_EXCEPTION("Node ", m_origin.m_senderNodeID, " sent a '", findMessageTypeInfo(m_origin.m_messageType)->m_name, "' message for query ", m_origin.m_queryID, " with a text that does not end.");
    THROW_RDF_STORE_EXCEPTION("The message does not contain the end of the string.");
}

// Until initialize runs, the null m_data makes tryPlaceEntry answer NO_ROOM and the overflow
// allowance of 0 refuses any spill. The list must be declared before m_nextOverflowEntry, whose
// initial value is the list's end.
IncomingMessageBuffer::IncomingMessageBuffer(MemoryManager& memoryManager) noexcept :
    m_mutex(),
    m_region(memoryManager),
    m_data(nullptr),
    m_size(0),
    m_numberOfCompleteEntries(0),
    m_releasePosition(0),
    m_extractPosition(0),
    m_writeEnd(0),
    m_pendingEnd(NO_POSITION),
    m_receiveCursor(nullptr),
    m_bytesToReceive(0),
    m_memoryManager(memoryManager),
    m_maximumOverflowBytes(0),
    m_overflowBytes(0),
    m_creditToReturn(0),
    m_unreturnedBytes(0),
    m_overflowEntries(),
    m_nextOverflowEntry(m_overflowEntries.end()),
    m_pendingOverflowEntry()
{
}

// Destroying an overflow entry frees its storage but not its charge, so the charges are returned
// by hand. The ring's own charge goes back with m_region.
IncomingMessageBuffer::~IncomingMessageBuffer() {
    for (const auto& entry : m_overflowEntries)
        releaseOverflowEntry(*entry);
    if (m_pendingOverflowEntry != nullptr)
        releaseOverflowEntry(*m_pendingOverflowEntry);
}

void IncomingMessageBuffer::initialize(size_t size, size_t maximumOverflowBytes, std::string name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before anything can throw, so that after a failure tryPlaceEntry does not write into
    // a region that is gone.
    m_data = nullptr;
    m_size = 0;
    m_name = std::move(name);
    // The smallest ring holds the first marker, one header and a byte.
    if (size < 17) {
        m_region.deinitialize();
        THROW_RDF_STORE_EXCEPTION("Cannot initialize incoming message buffer.");
    }
    // Only the address space: the ring is committed as entries use it.
    if (!m_region.initialize(size) || m_region.getMaximumNumberOfItems() < size) {
        m_region.deinitialize();
        throw RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE, {
            RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, buildMessage("Cannot initialize incoming message buffer: the address space of ", m_name, " (", size, " bytes) cannot be reserved."), { getReservationFailure() }) });
    }
    m_data = m_region.getData();
    m_size = size;
    m_numberOfCompleteEntries = 0;
    m_releasePosition = 0;
    m_extractPosition = 0;
    m_writeEnd = 0;
    m_pendingEnd = NO_POSITION;
    m_receiveCursor = nullptr;
    m_bytesToReceive = 0;
    for (const auto& entry : m_overflowEntries)
        releaseOverflowEntry(*entry);
    m_overflowEntries.clear();
    // The old iterator may point to an entry that was just destroyed.
    m_nextOverflowEntry = m_overflowEntries.end();
    if (m_pendingOverflowEntry != nullptr)
        releaseOverflowEntry(*m_pendingOverflowEntry);
    m_pendingOverflowEntry.reset();
    m_maximumOverflowBytes = maximumOverflowBytes;
    m_creditToReturn = 0;
    m_unreturnedBytes = 0;
}

std::string IncomingMessageBuffer::getCapitalizedName() const {
    std::string name = m_name;
    // An empty name has no first character to change. The cast is needed because toupper is
    // undefined for negative char values.
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// The growth is quoted in pages alone, the shortage with the tables too: with pages of 4096 bytes,
// an empty ring that needs 117 bytes grows by 4096 but asks the budget for 8192.
void IncomingMessageBuffer::reportGrowthShortage(size_t neededEnd, uint32_t payloadLength) const {
    THROW_MEMORY_SHORTAGE(getCapitalizedName(), " of ", m_size, " bytes holds ", m_region.getEnd(), " of them and cannot grow by ", m_region.getGrowthBytes(neededEnd), " for a message of ", payloadLength, " bytes, as ", m_memoryManager.describeRegionShortage(m_region.getGrowthCharge(neededEnd)), ".");
}

void IncomingMessageBuffer::reportSpillShortage(uint64_t bytes, uint32_t payloadLength) const {
    THROW_MEMORY_SHORTAGE(getCapitalizedName(), " of ", m_size, " bytes holds ", m_region.getEnd(), " of them and ", m_overflowBytes, " beside them, and cannot take a message of ", payloadLength, " bytes beside them, as ", m_memoryManager.describeShortage(bytes), ".");
}

// Chooses between the space after the write end and the start of the ring, and writes the header.
// The entry stays invisible to extractMessage until the caller moves m_writeEnd to entryEnd.
IncomingMessageBuffer::Placement IncomingMessageBuffer::tryPlaceEntry(uint32_t messageType, uint32_t payloadLength, size_t& headerPosition, size_t& entryEnd, size_t& neededEnd) {
    if (m_data == nullptr)
        return Placement::NO_ROOM;
    const size_t markerPosition = m_writeEnd;
    const size_t committedEnd = m_region.getEnd();
    // Adding 8 before rounding down leaves at least one byte for the marker: a marker at 21 gives
    // a header at 24, and one at 16 also gives 24. With 10 payload bytes the entry then ends at
    // 42.
    headerPosition = (markerPosition + 8) & ~static_cast<size_t>(7);
    entryEnd = headerPosition + 8 + payloadLength;
    uint8_t marker = 0;
    if (markerPosition < m_releasePosition) {
        // Wrapped: the free space runs up to the release position, all of
        // it committed.
        if (entryEnd >= m_releasePosition)
            return Placement::NO_ROOM;
    }
    else {
        // The start of the ring, committed already, is taken before the
        // ring grows; the end of an entry is followed by the next marker.
        const bool fitsAtEnd = entryEnd < m_size;
        // Strict, since an entry ending exactly at the release position would make a full ring
        // look empty. In a ring of 100 bytes with release position 64 and write end 80, a payload
        // of 20 would end at 116, so it goes to the start and ends at 28.
        const bool fitsAtStart = static_cast<size_t>(8) + payloadLength < m_releasePosition;
        if (!fitsAtEnd || (entryEnd + 1 > committedEnd && fitsAtStart)) {
            if (!fitsAtStart)
                return Placement::NO_ROOM;
            headerPosition = 0;
            entryEnd = static_cast<size_t>(8) + payloadLength;
            marker = 1;
        }
        else if (!m_region.ensureEndAtLeast(entryEnd + 1)) {
            neededEnd = entryEnd + 1;
            return Placement::NO_MEMORY;
        }
    }
    // Nothing is written before this point, so a refusal leaves the ring as it was. The marker's
    // byte is already committed, because each growth covers one byte beyond the entry.
    m_data[markerPosition] = marker;
    // A type word arriving with bit 31 set would otherwise let markProcessed free the entry before
    // anyone had extracted it.
    typeWordAt(headerPosition) = messageType & ~PROCESSED_BIT;
    *reinterpret_cast<uint32_t*>(m_data + headerPosition + 4) = payloadLength;
    return Placement::PLACED;
}

size_t IncomingMessageBuffer::getOverflowCharge(uint32_t payloadLength) noexcept {
    // The payload rounded up to 8 plus the bookkeeping struct: 13 bytes are charged as 16 +
    // sizeof(OverflowEntry). Even an empty payload costs something, so an allowance of 0 forbids
    // spilling.
    return ((static_cast<size_t>(payloadLength) + 7) & ~static_cast<size_t>(7)) + sizeof(OverflowEntry);
}

std::unique_ptr<IncomingMessageBuffer::OverflowEntry> IncomingMessageBuffer::newOverflowEntry(uint32_t messageType, uint32_t payloadLength, Placement placement, size_t neededEnd) {
    // An entry spills within the allowance, also one longer than the ring;
    // one that the ring had room for, but no memory, is a shortage unless
    // the budget can pay for it beside the ring.
    const size_t chargedBytes = getOverflowCharge(payloadLength);
    // The buffer's own allowance is tested before the shared budget, so an entry over the
    // allowance never touches the budget.
    if (m_overflowBytes + chargedBytes > m_maximumOverflowBytes) {
        if (placement == Placement::NO_MEMORY)
            reportGrowthShortage(neededEnd, payloadLength);
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    }
    if (!m_memoryManager.tryCharge(chargedBytes)) {
        if (placement == Placement::NO_MEMORY)
            reportGrowthShortage(neededEnd, payloadLength);
        reportSpillShortage(chargedBytes, payloadLength);
    }
    auto entry = std::make_unique<OverflowEntry>();
    // The nothrow form returns null, so the charge can be given back before the shortage is
    // reported.
    entry->m_storage.reset(new (std::nothrow) uint64_t[(static_cast<size_t>(payloadLength) + 7) / 8 + 1]);
    if (entry->m_storage == nullptr) {
        m_memoryManager.release(chargedBytes);
        THROW_MEMORY_SHORTAGE(getCapitalizedName(), " of ", m_size, " bytes cannot allocate ", chargedBytes, " bytes beside it for a message of ", payloadLength, " bytes.");
    }
    entry->m_chargedBytes = chargedBytes;
    entry->m_messageType = messageType & ~PROCESSED_BIT;
    entry->m_payloadLength = payloadLength;
    // Counted only once the storage exists, so the failures above leave m_overflowBytes unchanged.
    m_overflowBytes += chargedBytes;
    return entry;
}

void IncomingMessageBuffer::addOverflowEntry(std::unique_ptr<OverflowEntry> entry) {
    m_overflowEntries.push_back(std::move(entry));
    // At the end means that every earlier entry has been handed out. A list's end stays the end
    // after push_back, so without this step extractMessage would never see the new entry.
    if (m_nextOverflowEntry == m_overflowEntries.end())
        m_nextOverflowEntry = std::prev(m_overflowEntries.end());
    ++m_numberOfCompleteEntries;
}

void IncomingMessageBuffer::releaseOverflowEntry(const OverflowEntry& entry) noexcept {
    m_overflowBytes -= entry.m_chargedBytes;
    m_memoryManager.release(entry.m_chargedBytes);
}

void IncomingMessageBuffer::beginMessage(uint32_t messageType, uint32_t payloadLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One feeder per buffer: a second entry cannot start before the first
    // has arrived whole.
    if (m_pendingEnd != NO_POSITION || m_pendingOverflowEntry != nullptr)
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    size_t headerPosition;
    size_t entryEnd;
    size_t neededEnd = 0;
    const Placement placement = tryPlaceEntry(messageType, payloadLength, headerPosition, entryEnd, neededEnd);
    if (placement == Placement::PLACED) {
        // Counts the frame header of the protocol, not the ring's 8-byte header. markProcessed
        // must add up the same amount, or the credit would drift from what was placed.
        m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
        m_receiveCursor = m_data + headerPosition + 8;
        m_bytesToReceive = payloadLength;
        // With no bytes to wait for, the entry is published now. Otherwise m_pendingEnd keeps its
        // end aside, and m_writeEnd still hides it from readers.
        if (payloadLength == 0) {
            ++m_numberOfCompleteEntries;
            m_writeEnd = entryEnd;
        }
        else
            m_pendingEnd = entryEnd;
        return;
    }
    // This may throw, so the counters and the receive cursor are changed only afterwards.
    std::unique_ptr<OverflowEntry> entry = newOverflowEntry(messageType, payloadLength, placement, neededEnd);
    m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
    m_receiveCursor = entry->getPayload();
    m_bytesToReceive = payloadLength;
    if (payloadLength == 0)
        addOverflowEntry(std::move(entry));
    else
        m_pendingOverflowEntry = std::move(entry);
}

// Publishes whichever entry beginMessage left pending; it never leaves both kinds. After an empty
// payload nothing is pending, and the call changes no entry.
void IncomingMessageBuffer::finishMessage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytesToReceive = 0;
    if (m_pendingOverflowEntry != nullptr) {
        addOverflowEntry(std::move(m_pendingOverflowEntry));
        return;
    }
    if (m_pendingEnd == NO_POSITION)
        return;
    ++m_numberOfCompleteEntries;
    m_writeEnd = m_pendingEnd;
    m_pendingEnd = NO_POSITION;
}

void IncomingMessageBuffer::appendMessage(uint32_t messageType, const uint8_t* payload, uint32_t payloadLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry being received in the ring lies just after m_writeEnd, where tryPlaceEntry would
    // put this one on top of it.
    if (m_pendingEnd != NO_POSITION)
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    size_t headerPosition;
    size_t entryEnd;
    size_t neededEnd = 0;
    const Placement placement = tryPlaceEntry(messageType, payloadLength, headerPosition, entryEnd, neededEnd);
    if (placement == Placement::PLACED) {
        m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
        if (payloadLength != 0)
            std::memcpy(m_data + headerPosition + 8, payload, payloadLength);
        ++m_numberOfCompleteEntries;
        m_writeEnd = entryEnd;
        return;
    }
    std::unique_ptr<OverflowEntry> entry = newOverflowEntry(messageType, payloadLength, placement, neededEnd);
    m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
    if (payloadLength != 0)
        std::memcpy(entry->getPayload(), payload, payloadLength);
    addOverflowEntry(std::move(entry));
}

// Moves only the extract position, or the overflow iterator. The entry itself stays in place, so
// the payload pointer remains valid without the lock until markProcessed is called for it.
bool IncomingMessageBuffer::extractMessage(uint32_t& messageType, uint32_t& payloadLength, const uint8_t*& payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_extractPosition != m_writeEnd) {
        const size_t headerPosition = getHeaderPosition(m_extractPosition);
        messageType = typeWordAt(headerPosition) & ~PROCESSED_BIT;
        payloadLength = payloadLengthAt(headerPosition);
        payload = m_data + headerPosition + 8;
        --m_numberOfCompleteEntries;
        m_extractPosition = headerPosition + 8 + payloadLength;
        return true;
    }
    if (m_nextOverflowEntry == m_overflowEntries.end())
        return false;
    const OverflowEntry& entry = **m_nextOverflowEntry;
    messageType = entry.m_messageType;
    payloadLength = entry.m_payloadLength;
    payload = entry.getPayload();
    --m_numberOfCompleteEntries;
    ++m_nextOverflowEntry;
    return true;
}

void IncomingMessageBuffer::markProcessed(const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The address alone tells a ring payload from a spilled one. An empty ring payload also passes
    // as inside, because an entry ends strictly below the ring's size.
    if (payload < m_data || payload >= m_data + m_size) {
        // Handed-out overflow entries lie before the next one to hand out.
        for (auto iterator = m_overflowEntries.begin(); iterator != m_nextOverflowEntry; ++iterator)
            if ((*iterator)->getPayload() == payload) {
                m_creditToReturn += FRAME_HEADER_SIZE + (*iterator)->m_payloadLength;
                releaseOverflowEntry(**iterator);
                // Erasing from a list leaves m_nextOverflowEntry valid, but not the loop's own
                // iterator, hence the immediate return.
                m_overflowEntries.erase(iterator);
                return;
            }
        return;
    }
    typeWordAt(static_cast<size_t>(payload - m_data) - 8) |= PROCESSED_BIT;
    // Space is freed only in ring order. If A, B and C were extracted and B finishes first,
    // nothing moves; when A finishes, both A and B are freed. Entries not yet extracted carry no
    // processed bit and stop the loop.
    while (m_releasePosition != m_writeEnd) {
        const size_t headerPosition = getHeaderPosition(m_releasePosition);
        if ((typeWordAt(headerPosition) & PROCESSED_BIT) == 0)
            break;
        m_creditToReturn += FRAME_HEADER_SIZE + payloadLengthAt(headerPosition);
        m_releasePosition = headerPosition + 8 + payloadLengthAt(headerPosition);
    }
    // An empty ring starts over at 0 and reuses its committed front. With an entry pending this
    // must wait: finishMessage would set a write end worked out from the old position, and readers
    // starting at 0 would follow a stale marker.
    if (m_releasePosition == m_writeEnd && m_pendingEnd == NO_POSITION) {
        m_releasePosition = 0;
        m_extractPosition = 0;
        m_writeEnd = 0;
    }
}

// When nothing is held, all that was placed has been given back, so m_creditToReturn equals
// m_unreturnedBytes. The second condition therefore decides only if the threshold lies above the
// waiting level.
uint64_t IncomingMessageBuffer::takeCreditToReturn(uint64_t threshold, uint64_t waitingLevel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_creditToReturn == 0)
        return 0;
    const bool empty = m_releasePosition == m_writeEnd && m_pendingEnd == NO_POSITION && m_overflowEntries.empty() && m_pendingOverflowEntry == nullptr;
    if (m_creditToReturn < threshold && !(empty && m_unreturnedBytes > waitingLevel))
        return 0;
    const uint64_t credit = m_creditToReturn;
    m_creditToReturn = 0;
    // Both counters drop together, so credit handed out once is not counted again.
    m_unreturnedBytes -= credit;
    return credit;
}
