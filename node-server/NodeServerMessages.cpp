#include "node-server/NodeServerMessages.h"

const char* getMessageTypeName(uint32_t messageType) noexcept {
    switch (messageType) {
    case MESSAGE_QUERY_PLAN:
        return "Query plan";
    case MESSAGE_PARTIAL_BINDINGS:
        return "Partial bindings";
    case MESSAGE_CONJUNCT_FINISHED:
        return "Conjunct finished";
    case MESSAGE_QUERY_ANSWER:
        return "Query answer";
    case MESSAGE_QUERY_FINISHED:
        return "Query finished";
    default:
        return nullptr;
    }
}

void MessageWriter::reportOutOfMemory() {
    THROW_RDF_STORE_EXCEPTION("Out of memory while writing an outgoing message.");
}

void MessageReader::reportMoveTooLarge() {
    THROW_RDF_STORE_EXCEPTION("The requiested move exceeds the message size.");
}

void MessageReader::reportNoStringEnd() {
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
    m_bytesToReceive(0)
{
}

void IncomingMessageBuffer::initialize(size_t size) {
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
}

size_t IncomingMessageBuffer::placeEntry(uint32_t messageType, uint32_t payloadLength, size_t& entryEnd) {
    // One feeder per buffer: a second entry cannot start before the first
    // has arrived whole.
    if (m_pendingEnd != NO_POSITION || m_data == nullptr)
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    const size_t markerPosition = m_writeEnd;
    size_t headerPosition = (markerPosition + 8) & ~static_cast<size_t>(7);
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
        THROW_RDF_STORE_EXCEPTION("There is no more space in the incoming message buffer.");
    m_data[markerPosition] = marker;
    typeWordAt(headerPosition) = messageType & ~PROCESSED_BIT;
    *reinterpret_cast<uint32_t*>(m_data + headerPosition + 4) = payloadLength;
    return headerPosition;
}

void IncomingMessageBuffer::beginMessage(uint32_t messageType, uint32_t payloadLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t entryEnd;
    const size_t headerPosition = placeEntry(messageType, payloadLength, entryEnd);
    m_receiveCursor = m_data + headerPosition + 8;
    m_bytesToReceive = payloadLength;
    if (payloadLength == 0) {
        ++m_numberOfCompleteEntries;
        m_writeEnd = entryEnd;
    }
    else
        m_pendingEnd = entryEnd;
}

void IncomingMessageBuffer::finishMessage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingEnd == NO_POSITION)
        return;
    ++m_numberOfCompleteEntries;
    m_writeEnd = m_pendingEnd;
    m_pendingEnd = NO_POSITION;
    m_bytesToReceive = 0;
}

void IncomingMessageBuffer::appendMessage(uint32_t messageType, const uint8_t* payload, uint32_t payloadLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t entryEnd;
    const size_t headerPosition = placeEntry(messageType, payloadLength, entryEnd);
    if (payloadLength != 0)
        std::memcpy(m_data + headerPosition + 8, payload, payloadLength);
    ++m_numberOfCompleteEntries;
    m_writeEnd = entryEnd;
}

bool IncomingMessageBuffer::extractMessage(uint32_t& messageType, uint32_t& payloadLength, const uint8_t*& payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_extractPosition == m_writeEnd)
        return false;
    const size_t headerPosition = getHeaderPosition(m_extractPosition);
    messageType = typeWordAt(headerPosition) & ~PROCESSED_BIT;
    payloadLength = payloadLengthAt(headerPosition);
    payload = m_data + headerPosition + 8;
    --m_numberOfCompleteEntries;
    m_extractPosition = headerPosition + 8 + payloadLength;
    return true;
}

void IncomingMessageBuffer::markProcessed(const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    typeWordAt(static_cast<size_t>(payload - m_data) - 8) |= PROCESSED_BIT;
    while (m_releasePosition != m_writeEnd) {
        const size_t headerPosition = getHeaderPosition(m_releasePosition);
        if ((typeWordAt(headerPosition) & PROCESSED_BIT) == 0)
            break;
        m_releasePosition = headerPosition + 8 + payloadLengthAt(headerPosition);
    }
    if (m_releasePosition == m_writeEnd && m_pendingEnd == NO_POSITION) {
        m_releasePosition = 0;
        m_extractPosition = 0;
        m_writeEnd = 0;
    }
}
