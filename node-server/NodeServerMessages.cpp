#include "node-server/NodeServerMessages.h"

#include <iterator>
#include <new>

#include "util/MemoryShortage.h"

void MessageWriter::reportOutOfMemory() {
    THROW_MEMORY_SHORTAGE("Out of memory while writing an outgoing message.");
}

void MessageWriter::reportTooLong() const {
    THROW_RDF_STORE_EXCEPTION("A '", m_typeInfo->m_name, "' message carries at most ", m_typeInfo->m_maximumPayloadLength, " bytes.");
}

void MessageReader::reportMoveTooLarge() const {
    if (m_hasOrigin)
        THROW_RDF_STORE_EXCEPTION("Node ", m_origin.m_senderNodeID, " sent a '", findMessageTypeInfo(m_origin.m_messageType)->m_name, "' message for query ", m_origin.m_queryID, " that ends before its content does.");
    THROW_RDF_STORE_EXCEPTION("The requested move exceeds the message size.");
}

void MessageReader::reportNoStringEnd() const {
    if (m_hasOrigin)
        THROW_RDF_STORE_EXCEPTION("Node ", m_origin.m_senderNodeID, " sent a '", findMessageTypeInfo(m_origin.m_messageType)->m_name, "' message for query ", m_origin.m_queryID, " with a text that does not end.");
    THROW_RDF_STORE_EXCEPTION("The message does not contain the end of the string.");
}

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

IncomingMessageBuffer::~IncomingMessageBuffer() {
    for (const auto& entry : m_overflowEntries)
        releaseOverflowEntry(*entry);
    if (m_pendingOverflowEntry != nullptr)
        releaseOverflowEntry(*m_pendingOverflowEntry);
}

void IncomingMessageBuffer::initialize(size_t size, size_t maximumOverflowBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data = nullptr;
    m_size = 0;
    // The smallest ring holds the first marker, one header and a byte.
    if (size < 17 || !m_region.initialize(size) || !m_region.ensureEndAtLeast(size)) {
        m_region.deinitialize();
        THROW_RDF_STORE_EXCEPTION("Cannot initialize incoming message buffer.");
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
    m_nextOverflowEntry = m_overflowEntries.end();
    if (m_pendingOverflowEntry != nullptr)
        releaseOverflowEntry(*m_pendingOverflowEntry);
    m_pendingOverflowEntry.reset();
    m_maximumOverflowBytes = maximumOverflowBytes;
    m_creditToReturn = 0;
    m_unreturnedBytes = 0;
}

bool IncomingMessageBuffer::tryPlaceEntry(uint32_t messageType, uint32_t payloadLength, size_t& headerPosition, size_t& entryEnd) {
    if (m_data == nullptr)
        return false;
    const size_t markerPosition = m_writeEnd;
    headerPosition = (markerPosition + 8) & ~static_cast<size_t>(7);
    uint8_t marker = 0;
    bool fits;
    if (markerPosition < m_releasePosition) {
        // Wrapped: the free space runs up to the release position.
        entryEnd = headerPosition + 8 + payloadLength;
        fits = entryEnd < m_releasePosition;
    }
    else {
        entryEnd = headerPosition + 8 + payloadLength;
        fits = entryEnd < m_size;
        if (!fits) {
            headerPosition = 0;
            entryEnd = static_cast<size_t>(8) + payloadLength;
            fits = entryEnd < m_releasePosition;
            marker = 1;
        }
    }
    if (!fits)
        return false;
    m_data[markerPosition] = marker;
    typeWordAt(headerPosition) = messageType & ~PROCESSED_BIT;
    *reinterpret_cast<uint32_t*>(m_data + headerPosition + 4) = payloadLength;
    return true;
}

size_t IncomingMessageBuffer::getOverflowCharge(uint32_t payloadLength) noexcept {
    return ((static_cast<size_t>(payloadLength) + 7) & ~static_cast<size_t>(7)) + sizeof(OverflowEntry);
}

std::unique_ptr<IncomingMessageBuffer::OverflowEntry> IncomingMessageBuffer::newOverflowEntry(uint32_t messageType, uint32_t payloadLength) {
    // An entry spills within the allowance, also one longer than the ring.
    const size_t chargedBytes = getOverflowCharge(payloadLength);
    if (m_overflowBytes + chargedBytes > m_maximumOverflowBytes || !m_memoryManager.tryCharge(chargedBytes))
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    auto entry = std::make_unique<OverflowEntry>();
    entry->m_storage.reset(new (std::nothrow) uint64_t[(static_cast<size_t>(payloadLength) + 7) / 8 + 1]);
    if (entry->m_storage == nullptr) {
        m_memoryManager.release(chargedBytes);
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    }
    entry->m_chargedBytes = chargedBytes;
    entry->m_messageType = messageType & ~PROCESSED_BIT;
    entry->m_payloadLength = payloadLength;
    m_overflowBytes += chargedBytes;
    return entry;
}

void IncomingMessageBuffer::addOverflowEntry(std::unique_ptr<OverflowEntry> entry) {
    m_overflowEntries.push_back(std::move(entry));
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
    if (tryPlaceEntry(messageType, payloadLength, headerPosition, entryEnd)) {
        m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
        m_receiveCursor = m_data + headerPosition + 8;
        m_bytesToReceive = payloadLength;
        if (payloadLength == 0) {
            ++m_numberOfCompleteEntries;
            m_writeEnd = entryEnd;
        }
        else
            m_pendingEnd = entryEnd;
        return;
    }
    std::unique_ptr<OverflowEntry> entry = newOverflowEntry(messageType, payloadLength);
    m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
    m_receiveCursor = entry->getPayload();
    m_bytesToReceive = payloadLength;
    if (payloadLength == 0)
        addOverflowEntry(std::move(entry));
    else
        m_pendingOverflowEntry = std::move(entry);
}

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
    if (m_pendingEnd != NO_POSITION)
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    size_t headerPosition;
    size_t entryEnd;
    if (tryPlaceEntry(messageType, payloadLength, headerPosition, entryEnd)) {
        m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
        if (payloadLength != 0)
            std::memcpy(m_data + headerPosition + 8, payload, payloadLength);
        ++m_numberOfCompleteEntries;
        m_writeEnd = entryEnd;
        return;
    }
    std::unique_ptr<OverflowEntry> entry = newOverflowEntry(messageType, payloadLength);
    m_unreturnedBytes += FRAME_HEADER_SIZE + payloadLength;
    if (payloadLength != 0)
        std::memcpy(entry->getPayload(), payload, payloadLength);
    addOverflowEntry(std::move(entry));
}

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
    if (payload < m_data || payload >= m_data + m_size) {
        // Handed-out overflow entries lie before the next one to hand out.
        for (auto iterator = m_overflowEntries.begin(); iterator != m_nextOverflowEntry; ++iterator)
            if ((*iterator)->getPayload() == payload) {
                m_creditToReturn += FRAME_HEADER_SIZE + (*iterator)->m_payloadLength;
                releaseOverflowEntry(**iterator);
                m_overflowEntries.erase(iterator);
                return;
            }
        return;
    }
    typeWordAt(static_cast<size_t>(payload - m_data) - 8) |= PROCESSED_BIT;
    while (m_releasePosition != m_writeEnd) {
        const size_t headerPosition = getHeaderPosition(m_releasePosition);
        if ((typeWordAt(headerPosition) & PROCESSED_BIT) == 0)
            break;
        m_creditToReturn += FRAME_HEADER_SIZE + payloadLengthAt(headerPosition);
        m_releasePosition = headerPosition + 8 + payloadLengthAt(headerPosition);
    }
    if (m_releasePosition == m_writeEnd && m_pendingEnd == NO_POSITION) {
        m_releasePosition = 0;
        m_extractPosition = 0;
        m_writeEnd = 0;
    }
}

uint64_t IncomingMessageBuffer::takeCreditToReturn(uint64_t threshold, uint64_t waitingLevel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_creditToReturn == 0)
        return 0;
    const bool empty = m_releasePosition == m_writeEnd && m_pendingEnd == NO_POSITION && m_overflowEntries.empty() && m_pendingOverflowEntry == nullptr;
    if (m_creditToReturn < threshold && !(empty && m_unreturnedBytes > waitingLevel))
        return 0;
    const uint64_t credit = m_creditToReturn;
    m_creditToReturn = 0;
    m_unreturnedBytes -= credit;
    return credit;
}
