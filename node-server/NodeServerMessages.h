#ifndef ZARVO_NODESERVER_NODESERVERMESSAGES_H
#define ZARVO_NODESERVER_NODESERVERMESSAGES_H

// The writer that assembles the frames of the node-server protocol
// (NodeServerProtocol.h), the bounds-checked reader of their payloads, and
// IncomingMessageBuffer, a ring in which a receiving node keeps messages of
// one query until a thread has processed them: one for the plan, and per
// sending node one for its answers, one for its other work and one per
// conjunct for its bindings (MessageDestination says which). The frames
// that the main loop handles itself (MessageDestination::CONNECTION:
// credit, heartbeats, stops, failed queries) are never kept.
//
// Flow control: "Partial bindings" for conjunct c travel to a node only
// while the bytes that the sender has sent it for c of the query, and that
// have not been given back by "Credit" messages, stay within CREDIT_LIMIT
// (or nothing is outstanding at all). The receiver keeps them in a ring of
// their own per sender and conjunct, which that limit can never fill, so a
// receiver never has to stop reading a connection: credits, answers and
// heartbeats always get through, and senders wait instead. A receiver gives
// the bytes of a message back once a worker has taken it into an evaluation
// of its own (QueryEvaluator.h says how many a node takes on, and why no
// wait for credit lasts forever).
//
// Threading: a MessageWriter and a MessageReader belong to one thread. An
// IncomingMessageBuffer guards its ring with its own mutex; the one feeder
// (the main loop, or local delivery) writes a payload that it receives after
// the write end without the lock, and a thread that extracted an entry reads
// its payload without the lock until it marks it processed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "node-server/NodeServerProtocol.h"
#include "util/MemoryRegion.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

// The size of the ring of one sender and conjunct, and the bytes of
// "Partial bindings" that may be outstanding in it: so little of the ring
// that an entry always fits however the ring has wrapped.
inline constexpr size_t BINDINGS_BUFFER_SIZE = 2097152;
inline constexpr uint64_t CREDIT_LIMIT = BINDINGS_BUFFER_SIZE / 8;

// A receiver gives credit back once this much has been released, and all of
// it once its ring has become empty while more than CREDIT_WAITING_LEVEL is
// outstanding.
inline constexpr uint64_t CREDIT_RETURN_THRESHOLD = CREDIT_LIMIT / 4;

// A sender waits for credit only while more than this is outstanding.
inline constexpr uint64_t CREDIT_WAITING_LEVEL = CREDIT_LIMIT / 2;

// Whether a frame may go to a receiver at which the sender has the bytes
// outstanding for the frame's query and conjunct: with nothing outstanding
// any frame; otherwise one that fits within CREDIT_LIMIT, and one longer
// than the waiting level once no more than the waiting level is
// outstanding. A sender that may not send therefore always has more than
// CREDIT_WAITING_LEVEL outstanding, and the receiver's emptied ring gives it
// all back; what is outstanding never passes CREDIT_LIMIT + the longest
// frame, a small part of the ring.
constexpr bool creditAllowsFrame(uint64_t outstanding, uint64_t frameLength) noexcept {
    return outstanding == 0 || outstanding + frameLength <= CREDIT_LIMIT || (frameLength > CREDIT_WAITING_LEVEL && outstanding <= CREDIT_WAITING_LEVEL);
}

// The bytes of one of the node server's buffers (a ring, a message writer):
// a memory region whose charge covers, besides its committed pages, the
// page tables that they take: a page of tables for every span of the
// region that holds a committed page (2 MiB with pages of 4 KB). The
// kernel takes them for every buffer that holds anything, however little,
// so that thousands of rings that each hold a page (a query of many
// patterns at many nodes, or a peer's flood) would otherwise cost twice
// what the budget counts. The spans are counted from the region's start,
// which the reservation of a region of 2 MiB or more aligns to a span.
//
// Threading: used by one thread at a time (under its ring's mutex, or by
// the writer's thread).
class FrameRegion : private Unmovable {

public:

    explicit FrameRegion(MemoryManager& memoryManager) noexcept : m_region(memoryManager), m_pageTableBytes(0) {
    }

    ~FrameRegion() { deinitialize(); }

    // Reserves the address space of the size, committing none of it; false,
    // leaving the region uninitialised, when it cannot be reserved
    // (MemoryRegion::initialize).
    [[nodiscard]] bool initialize(size_t size);

    // Gives the reservation back, with the charge of its pages and tables.
    void deinitialize() noexcept;

    // Commits the region up to newEnd, rounded up to a page; false, changing
    // nothing, when that passes the reservation or the budget cannot pay for
    // the pages and their tables.
    [[nodiscard]] bool ensureEndAtLeast(size_t newEnd) noexcept {
        return newEnd <= m_region.getEnd() || grow(newEnd);
    }

    // What a growth to newEnd would add to the charge, tables included.
    uint64_t getGrowthCharge(size_t newEnd) const noexcept;

    // The pages that a growth to newEnd would commit, in bytes.
    uint64_t getGrowthBytes(size_t newEnd) const noexcept;

    uint8_t* getData() noexcept { return m_region.getData(); }

    const uint8_t* getData() const noexcept { return m_region.getData(); }

    size_t getEnd() const noexcept { return m_region.getEnd(); }

    size_t getMaximumNumberOfItems() const noexcept { return m_region.getMaximumNumberOfItems(); }

    MemoryManager& getMemoryManager() const noexcept { return m_region.getMemoryManager(); }

    // The page tables charged now, in bytes.
    uint64_t getPageTableBytes() const noexcept { return m_pageTableBytes; }

    // The page tables of a region committed up to the end.
    static uint64_t getPageTableBytesUpTo(size_t end) noexcept;

private:

    [[nodiscard]] bool grow(size_t newEnd) noexcept;

    // newEnd as the region would commit it: rounded up to a page, and
    // capped at the reservation.
    size_t getCommittedEnd(size_t newEnd) const noexcept;

    MemoryRegion<uint8_t> m_region;
    uint64_t m_pageTableBytes;          // charged for the spans up to the region's end

};

// Assembles one message at a time at the start of an outgoing buffer, a
// frame region charged to a memory manager; the buffer is reused for the
// next message.
class MessageWriter : private Unmovable {

public:

    explicit MessageWriter(MemoryManager& memoryManager) noexcept : m_buffer(memoryManager), m_position(0), m_header{ 0, 0, 0 }, m_typeInfo(nullptr) {
    }

    // Reserves the address space of the largest message; false on failure.
    [[nodiscard]] bool initialize(size_t maximumMessageSize) { return m_buffer.initialize(maximumMessageSize); }

    // Starts a message with its header; the payload length is filled in by
    // finishMessage. The payload may not pass the longest of the type.
    void startMessage(uint64_t queryID, uint32_t messageType) {
        m_position = 0;
        m_header = FrameHeader{ queryID, messageType, 0 };
        m_typeInfo = findMessageTypeInfo(messageType);
        uint8_t header[FRAME_HEADER_SIZE];
        m_header.encode(header);
        writeBytes(header, sizeof(header));
    }

    void writeUInt64(uint64_t value) {
        align(8);
        writeBytes(&value, sizeof(value));
    }

    void writeUInt32(uint32_t value) {
        align(4);
        writeBytes(&value, sizeof(value));
    }

    void writeByte(uint8_t value) {
        writeBytes(&value, 1);
    }

    // The text's bytes and one zero byte; the text holds no zero byte.
    void writeString(const char* text, size_t length) {
        writeBytes(text, length);
        writeByte(0);
    }

    void writeBytes(const void* data, size_t length) {
        // An empty range may come with a null pointer, which memcpy may not take.
        if (length == 0)
            return;
        ensureRoom(length);
        std::memcpy(m_buffer.getData() + m_position, data, length);
        m_position += length;
    }

    // Writes the payload length into the header.
    void finishMessage() {
        m_header.m_payloadLength = static_cast<uint32_t>(m_position - FRAME_HEADER_SIZE);
        m_header.encode(m_buffer.getData());
    }

    // The header of the message, its payload length once it is finished.
    const FrameHeader& getHeader() const noexcept { return m_header; }

    const uint8_t* getMessage() const noexcept { return m_buffer.getData(); }

    size_t getMessageLength() const noexcept { return m_position; }

    const uint8_t* getPayload() const noexcept { return m_buffer.getData() + FRAME_HEADER_SIZE; }

    size_t getPayloadLength() const noexcept { return m_position - FRAME_HEADER_SIZE; }

private:

    void align(size_t alignment) {
        const size_t aligned = (m_position + alignment - 1) & ~(alignment - 1);
        if (aligned != m_position) {
            ensureRoom(aligned - m_position);
            std::memset(m_buffer.getData() + m_position, 0, aligned - m_position);
            m_position = aligned;
        }
    }

    void ensureRoom(size_t length) {
        // The payload length is a u32 on the wire; a type of the protocol
        // has a smaller limit, which every receiver holds to.
        const size_t maximumPayloadLength = m_typeInfo == nullptr ? UINT32_MAX : m_typeInfo->m_maximumPayloadLength;
        if (m_position + length > FRAME_HEADER_SIZE + maximumPayloadLength)
            reportTooLong();
        if (!m_buffer.ensureEndAtLeast(m_position + length))
            reportOutOfMemory(m_position + length);
    }

    // "Out of memory while writing an outgoing message.", with what the
    // buffer holds and why it cannot hold the bytes up to the end.
    [[noreturn]] void reportOutOfMemory(size_t neededEnd) const;

    // "A '<type>' message carries at most <n> bytes."
    [[noreturn]] void reportTooLong() const;

    FrameRegion m_buffer;
    size_t m_position;                  // the end of the message so far
    FrameHeader m_header;               // of the message in the buffer
    const MessageTypeInfo* m_typeInfo;  // its row; null for a type the protocol does not have

};

// Where a payload came from, so that a reader's refusal names the sender.
struct PayloadOrigin {
    uint32_t m_senderNodeID;
    uint64_t m_queryID;
    uint32_t m_messageType;
};

// Reads one payload in place, refusing every read that would pass its end.
// Alignment counts from the payload's first byte, which is 8-aligned in the
// frame. A reader given the payload's origin names the sender, the type and
// the query when it refuses a read: a payload that does not hold what its
// type says breaks the protocol.
class MessageReader {

public:

    MessageReader(const uint8_t* payload, size_t payloadLength) noexcept : m_payload(payload), m_position(0), m_length(payloadLength), m_origin{ 0, 0, 0 }, m_hasOrigin(false) {
    }

    MessageReader(const uint8_t* payload, size_t payloadLength, const PayloadOrigin& origin) noexcept : m_payload(payload), m_position(0), m_length(payloadLength), m_origin(origin), m_hasOrigin(true) {
    }

    uint64_t readUInt64() {
        align(8);
        uint64_t value;
        readBytes(&value, sizeof(value));
        return value;
    }

    uint32_t readUInt32() {
        align(4);
        uint32_t value;
        readBytes(&value, sizeof(value));
        return value;
    }

    uint8_t readByte() {
        uint8_t value;
        readBytes(&value, 1);
        return value;
    }

    void readBytes(void* target, size_t length) {
        ensureAvailable(length);
        std::memcpy(target, m_payload + m_position, length);
        m_position += length;
    }

    // The bytes up to the first zero byte, which is consumed; the result
    // points into the payload.
    const char* readString(size_t& length) {
        const void* const zero = m_position < m_length ? std::memchr(m_payload + m_position, 0, m_length - m_position) : nullptr;
        if (zero == nullptr)
            reportNoStringEnd();
        const char* const text = reinterpret_cast<const char*>(m_payload + m_position);
        length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (m_payload + m_position));
        m_position += length + 1;
        return text;
    }

    // The next length bytes, skipped; the result points into the payload.
    const uint8_t* skipBytes(size_t length) {
        ensureAvailable(length);
        const uint8_t* const bytes = m_payload + m_position;
        m_position += length;
        return bytes;
    }

    bool isAtEnd() const noexcept { return m_position == m_length; }

private:

    void align(size_t alignment) {
        const size_t aligned = (m_position + alignment - 1) & ~(alignment - 1);
        if (aligned > m_length)
            reportMoveTooLarge();
        m_position = aligned;
    }

    void ensureAvailable(size_t length) {
        if (length > m_length - m_position)
            reportMoveTooLarge();
    }

    [[noreturn]] void reportMoveTooLarge() const;

    [[noreturn]] void reportNoStringEnd() const;

    const uint8_t* const m_payload;
    size_t m_position;                  // never above m_length
    const size_t m_length;
    const PayloadOrigin m_origin;       // when m_hasOrigin
    const bool m_hasOrigin;

};

// The ring of entries of one query and one sending node (or of the plan).
// An entry is a marker byte at the previous entry's end (0: the header
// follows at the next multiple of 8 above it; 1: the ring wrapped and the
// header is at the buffer start), an 8-aligned header (u32 type word whose
// bit 31 marks a processed entry, u32 payload length) and the payload. In
// ring order, release position <= extract position <= write end; the
// entries between the release position and the write end are live, and an
// entry being received lies after the write end, invisible to readers.
// Every comparison is strict, so equal positions always mean an empty ring.
//
// A ring is charged for what it holds, not for its size: initialize only
// reserves its address space, and the part of it that entries have used is
// committed (charged to the memory manager, with its page tables:
// FrameRegion) as entries are placed, up to the ring's size. An entry that
// would need more of the ring while the
// ring's start is free goes to the start instead, so that what stays
// committed follows what the ring holds at once, not how far its entries
// have moved on. Growth that the budget cannot pay is a shortage that names
// the ring (its name, given at initialize), what it holds, its size and the
// budget; so is an entry that spills and that the budget cannot pay.
//
// A buffer may be allowed to spill: an entry that does not fit in the ring
// (also one longer than the whole ring) then goes to an overflow list of
// entries of its own, charged to the memory manager, up to a total of
// overflow bytes. A sender that outpaces the receiver's workers thus slows
// the receiver's memory, not the whole set-up, and a message with a long
// value is carried whole. Messages of one buffer need no order, so ring
// entries are handed out before overflow entries. Spilled entries count as
// credit as ring entries do.
class IncomingMessageBuffer : private Unmovable {

public:

    explicit IncomingMessageBuffer(MemoryManager& memoryManager) noexcept;

    // Gives back the charge of every overflow entry.
    ~IncomingMessageBuffer();

    // Reserves the address space of the whole ring, commits none of it,
    // and allows entries of up to maximumOverflowBytes in all to spill. The
    // name says in messages which buffer it is ("the plan buffer"). Throws
    // "Cannot initialize incoming message buffer." for a ring too small
    // for an entry, and a shortage that says so when the address space
    // cannot be reserved.
    void initialize(size_t size, size_t maximumOverflowBytes = 0, std::string name = "the incoming message buffer");

    size_t getSize() const noexcept { return m_size; }

    // The bytes of the ring that are committed now.
    size_t getCommittedBytes() const noexcept { return m_region.getEnd(); }

    // What an overflow entry of the payload length is charged: an
    // allowance of this lets one such entry spill.
    static size_t getOverflowCharge(uint32_t payloadLength) noexcept;

    // The first byte of the ring; positions of payloads count from it.
    const uint8_t* getBufferStart() const noexcept { return m_data; }

    // Feeder only. Places an entry whose payload will be received; the
    // payload goes to getReceiveCursor(). A payload length of 0 completes
    // the entry at once. Throws "There is no more space in the incoming
    // message buffer." and changes nothing when it fits neither the ring nor
    // the overflow, and a shortage (changing nothing) when the budget cannot
    // pay for the ring's growth or the spilled entry.
    void beginMessage(uint32_t messageType, uint32_t payloadLength);

    // Feeder only: where the next received byte goes, and how many are
    // still to come.
    uint8_t* getReceiveCursor() const noexcept { return m_receiveCursor; }

    uint32_t getBytesToReceive() const noexcept { return m_bytesToReceive; }

    // Feeder only: count bytes arrived at the receive cursor.
    void receivedBytes(size_t count) noexcept {
        m_receiveCursor += count;
        m_bytesToReceive -= static_cast<uint32_t>(count);
    }

    // Feeder only, once every payload byte has arrived.
    void finishMessage();

    // Local delivery: places, fills and completes an entry in one step.
    void appendMessage(uint32_t messageType, const uint8_t* payload, uint32_t payloadLength);

    // Hands out the next complete entry; false when there is none.
    bool extractMessage(uint32_t& messageType, uint32_t& payloadLength, const uint8_t*& payload);

    // Marks an extracted entry processed and gives back the space of every
    // processed entry up to the oldest one that is not; the header and
    // payload bytes of each entry given back count as credit to return.
    void markProcessed(const uint8_t* payload);

    // The credit to return to the feeder's sender now, which then counts as
    // returned: what was given back, once it reaches the threshold, or once
    // the ring is empty while more than the waiting level of what arrived is
    // not returned yet (the sender may be waiting for it); else 0. A sender
    // that gets on faster than the receiver thus gets its credit in batches,
    // not one message at a time.
    uint64_t takeCreditToReturn(uint64_t threshold, uint64_t waitingLevel);

    uint64_t getNumberOfCompleteEntries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_numberOfCompleteEntries;
    }

    // The bytes that overflow entries hold now.
    size_t getOverflowBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_overflowBytes;
    }

private:

    static constexpr size_t NO_POSITION = SIZE_MAX;

    static constexpr uint32_t PROCESSED_BIT = 0x80000000;

    // An entry outside the ring; its payload is 8-aligned.
    struct OverflowEntry {
        std::unique_ptr<uint64_t[]> m_storage;
        size_t m_chargedBytes;
        uint32_t m_messageType;
        uint32_t m_payloadLength;

        uint8_t* getPayload() const noexcept { return reinterpret_cast<uint8_t*>(m_storage.get()); }
    };

    enum class Placement : uint8_t {
        PLACED,
        NO_ROOM,        // the ring has no room for the entry now
        NO_MEMORY       // it has, but the budget cannot pay for the part of the ring the entry needs
    };

    // Under the mutex: the header position of a new ring entry, writing its
    // marker, type word and length, and its end, committing what the entry
    // and the next marker need; changes nothing unless it places the entry.
    // With NO_MEMORY, neededEnd is the end to which the ring could not grow.
    Placement tryPlaceEntry(uint32_t messageType, uint32_t payloadLength, size_t& headerPosition, size_t& entryEnd, size_t& neededEnd);

    // Under the mutex: an entry that the ring did not place (as placement
    // says, with the growth it needed) spills into a new overflow entry,
    // charged. Throws "There is no more space in the incoming message
    // buffer." when the ring had no room and spilling is not allowed or its
    // allowance is used up, and a shortage when the budget cannot pay for
    // the ring's growth or the entry.
    std::unique_ptr<OverflowEntry> newOverflowEntry(uint32_t messageType, uint32_t payloadLength, Placement placement, size_t neededEnd);

    // Under the mutex: the shortage of the ring's growth to the end for an
    // entry of the payload length (its pages, and the budget that cannot
    // pay for them with their tables), and of the bytes of a spilled entry.
    [[noreturn]] void reportGrowthShortage(size_t neededEnd, uint32_t payloadLength) const;

    [[noreturn]] void reportSpillShortage(uint64_t bytes, uint32_t payloadLength) const;

    // The name, as the first words of a sentence.
    std::string getCapitalizedName() const;

    // Under the mutex: a complete overflow entry joins the list.
    void addOverflowEntry(std::unique_ptr<OverflowEntry> entry);

    void releaseOverflowEntry(const OverflowEntry& entry) noexcept;

    // The header position of the entry whose marker is at the position.
    size_t getHeaderPosition(size_t markerPosition) const noexcept {
        return m_data[markerPosition] == 0 ? (markerPosition + 8) & ~static_cast<size_t>(7) : 0;
    }

    uint32_t& typeWordAt(size_t headerPosition) const noexcept { return *reinterpret_cast<uint32_t*>(m_data + headerPosition); }

    uint32_t payloadLengthAt(size_t headerPosition) const noexcept { return *reinterpret_cast<uint32_t*>(m_data + headerPosition + 4); }

    mutable std::mutex m_mutex;
    FrameRegion m_region;                   // reserved by initialize; committed up to where entries have been, under m_mutex
    std::string m_name;                     // set by initialize
    uint8_t* m_data;                        // set by initialize
    size_t m_size;                          // set by initialize
    uint64_t m_numberOfCompleteEntries;     // guarded by m_mutex
    size_t m_releasePosition;               // guarded by m_mutex
    size_t m_extractPosition;               // guarded by m_mutex
    size_t m_writeEnd;                      // guarded by m_mutex
    size_t m_pendingEnd;                    // guarded by m_mutex; NO_POSITION when nothing is received
    uint8_t* m_receiveCursor;               // the feeder's only
    uint32_t m_bytesToReceive;              // the feeder's only
    MemoryManager& m_memoryManager;         // charged with the overflow entries
    size_t m_maximumOverflowBytes;          // set by initialize
    size_t m_overflowBytes;                 // guarded by m_mutex
    uint64_t m_creditToReturn;              // guarded by m_mutex
    uint64_t m_unreturnedBytes;             // guarded by m_mutex; frames placed whose credit has not been returned
    std::list<std::unique_ptr<OverflowEntry>> m_overflowEntries;                    // guarded by m_mutex; complete entries
    std::list<std::unique_ptr<OverflowEntry>>::iterator m_nextOverflowEntry;        // guarded by m_mutex; the first not handed out
    std::unique_ptr<OverflowEntry> m_pendingOverflowEntry;                          // guarded by m_mutex; being received

};

#endif // ZARVO_NODESERVER_NODESERVERMESSAGES_H
