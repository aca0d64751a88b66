#ifndef ZARVO_NODESERVER_NODESERVERPROTOCOL_H
#define ZARVO_NODESERVER_NODESERVERPROTOCOL_H

// The node-server protocol in one place: the frame header and its codec,
// and the table of message types from which the checks of a received
// header, the statistics labels and the description of every payload all
// come. A new message type is one row of MESSAGE_TYPES and one handler
// where its destination says.
//
// Frame (written on the wire: do not change). Integers are in the host's
// native byte order, and values are aligned relative to the frame's first
// byte, which lies on an 8-byte boundary of the sender's buffer; the header
// is 16 bytes long, so the same alignment holds from the payload's start:
//     offset 0   u64  query ID: the origin's node ID << 32 | the origin's
//                     query counter (from 1); 0 for a frame of no query
//     offset 8   u32  message type: a row of MESSAGE_TYPES
//     offset 12  u32  payload length
//     offset 16       payload, as the row's payload column says
// Frames follow each other on a connection with nothing between them. W,
// in the payloads, is the occurrence row width: the number of nodes.
//
// Threading: everything here is immutable.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The start-up handshake (written on the wire: do not change). A node
// connects to every node with a smaller ID and sends, before any frame, its
// node ID and the number of nodes of its set-up (u32 each, native byte
// order). The accepting node answers with one byte: CONNECTION_TAKEN, after
// which frames follow in both directions, or the code of why it refuses the
// connection, after which it closes it; the refused node says why, and
// connects again after a back-off.
inline constexpr size_t HANDSHAKE_LENGTH = 8;

enum ConnectionAnswer : uint8_t {
    CONNECTION_TAKEN = 1,
    REFUSED_ADDRESS_NOT_CONFIGURED = 2,     // no node that still has to connect is configured at the address it came from
    REFUSED_TOO_MANY_UNIDENTIFIED = 3,      // too many connections have not sent their handshake yet
    REFUSED_NODE_ID_OUT_OF_RANGE = 4,       // the node ID is not below the accepting node's number of nodes
    REFUSED_NODE_ID_NOT_ABOVE = 5,          // only nodes with larger IDs connect to the accepting node
    REFUSED_ALREADY_CONNECTED = 6,          // that node ID is connected already
    REFUSED_NOT_AT_ADDRESS = 7,             // that node ID is configured at another address
    REFUSED_NUMBER_OF_NODES = 8             // the set-ups have different numbers of nodes
};

// Message types (written on the wire: do not change).
enum MessageType : uint32_t {
    MESSAGE_QUERY_PLAN = 1,
    MESSAGE_PARTIAL_BINDINGS = 2,
    MESSAGE_CONJUNCT_FINISHED = 3,
    MESSAGE_QUERY_ANSWER = 4,
    MESSAGE_QUERY_FINISHED = 5,
    MESSAGE_CREDIT = 6,
    MESSAGE_HEARTBEAT = 7,
    MESSAGE_STOPPING = 8,
    MESSAGE_QUERY_FAILED = 9
};

// The header of every frame, and its one encoding.
struct FrameHeader {

    static constexpr size_t SIZE = 16;

    uint64_t m_queryID;
    uint32_t m_messageType;
    uint32_t m_payloadLength;

    // Writes the 16 header bytes.
    void encode(uint8_t* bytes) const noexcept {
        std::memcpy(bytes, &m_queryID, sizeof(m_queryID));
        std::memcpy(bytes + 8, &m_messageType, sizeof(m_messageType));
        std::memcpy(bytes + 12, &m_payloadLength, sizeof(m_payloadLength));
    }

    // Reads 16 header bytes.
    static FrameHeader decode(const uint8_t* bytes) noexcept {
        FrameHeader header;
        std::memcpy(&header.m_queryID, bytes, sizeof(header.m_queryID));
        std::memcpy(&header.m_messageType, bytes + 8, sizeof(header.m_messageType));
        std::memcpy(&header.m_payloadLength, bytes + 12, sizeof(header.m_payloadLength));
        return header;
    }

};

inline constexpr size_t FRAME_HEADER_SIZE = FrameHeader::SIZE;

inline uint64_t getQueryOriginNodeID(uint64_t queryID) noexcept { return queryID >> 32; }

// Who may send a message of a type, as its receiver checks it.
enum class MessageSender : uint8_t {
    QUERY_ORIGIN,       // the query's origin, to every other node
    ANY_NODE,           // any other node of the set-up, the query's origin or not
    TO_QUERY_ORIGIN     // a node other than the query's origin, to the origin
};

// Where a received frame goes.
enum class MessageDestination : uint8_t {
    PLAN_BUFFER,        // the query's plan buffer, which the workers empty
    BINDINGS_RING,      // the ring of the sender for the conjunct that the payload's first 4 bytes name, under credit
    WORK_BUFFER,        // the sender's work buffer of the query, which the workers empty
    ANSWER_BUFFER,      // the sender's answer buffer, which the main loop empties at once
    CONNECTION          // the main loop itself: the frame is about the connection or the whole query, not about a part of its work
};

struct MessageTypeInfo {
    uint32_t m_messageType;
    const char* m_name;                 // in messages, and the label of the statistics
    uint32_t m_minimumPayloadLength;
    uint32_t m_maximumPayloadLength;    // equal to the minimum for a fixed length; the longest a node sends
    bool m_ofNoQuery;                   // the query ID is 0; otherwise it names a query and is not 0
    MessageSender m_sender;
    MessageDestination m_destination;
    bool m_counted;                     // by NodeServerStatistics, which counts the messages that a processor handles
    const char* m_payload;              // the payload's layout
};

// The longest reason that a "Stopping" message carries, its zero byte included.
inline constexpr uint32_t MAXIMUM_STOP_REASON_LENGTH = 65536;

// The longest reason that a "Query failed" message carries, its zero byte
// included.
inline constexpr uint32_t MAXIMUM_QUERY_FAILURE_REASON_LENGTH = 4096;

// The longest payloads of the types that carry values and texts: what the
// buffers a node assembles them in can hold (a plan 1 MiB with its header,
// and with room to spare in the receiver's plan buffer of 1 MiB; bindings
// and answers 10 MiB with the header). A node never sends a longer one, and
// a receiver refuses a longer header at once, whether it keeps the frame or
// drops it, so that one header cannot make it read gigabytes as payload.
inline constexpr uint32_t MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH = 1048576 - 32;
inline constexpr uint32_t MAXIMUM_EVALUATION_PAYLOAD_LENGTH = 10485760 - 16;

inline constexpr uint32_t CREDIT_PAYLOAD_LENGTH = 16;

inline constexpr uint32_t CONJUNCT_FINISHED_PAYLOAD_LENGTH = 12;

inline constexpr uint32_t QUERY_FINISHED_PAYLOAD_LENGTH = 8;

// The first payload bytes of "Partial bindings", which name the ring.
inline constexpr uint32_t BINDINGS_CONJUNCT_LENGTH = 4;

// Ends the two lists of a "Partial bindings" payload.
inline constexpr uint32_t END_OF_LIST_MARKER = 0xFFFFFFFF;

// The payload of the start message: next conjunct 0 and two empty lists.
inline constexpr uint32_t START_MESSAGE_PAYLOAD_LENGTH = 12;

inline constexpr MessageTypeInfo MESSAGE_TYPES[] = {
    { MESSAGE_QUERY_PLAN, "Query plan", 1, MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH, false, MessageSender::QUERY_ORIGIN, MessageDestination::PLAN_BUFFER, true,
        "the query text and one zero byte" },
    { MESSAGE_PARTIAL_BINDINGS, "Partial bindings", BINDINGS_CONJUNCT_LENGTH, MAXIMUM_EVALUATION_PAYLOAD_LENGTH, false, MessageSender::ANY_NODE, MessageDestination::BINDINGS_RING, true,
        "u32 next conjunct; rows (u32 position, then W row bytes; each entry 4-aligned) ended by 0xFFFFFFFF; "
        "values (u32 position, u8 datatype ID, lexical form, 0, W row bytes; each entry 4-aligned) ended by 0xFFFFFFFF" },
    { MESSAGE_CONJUNCT_FINISHED, "Conjunct finished", CONJUNCT_FINISHED_PAYLOAD_LENGTH, CONJUNCT_FINISHED_PAYLOAD_LENGTH, false, MessageSender::ANY_NODE, MessageDestination::WORK_BUFFER, true,
        "u64 count of the partial bindings for the conjunct that the sender sent to the receiver, u32 conjunct index" },
    { MESSAGE_QUERY_ANSWER, "Query answer", 0, MAXIMUM_EVALUATION_PAYLOAD_LENGTH, false, MessageSender::TO_QUERY_ORIGIN, MessageDestination::ANSWER_BUFFER, true,
        "per answer term: u8 datatype ID (0: unbound), lexical form, 0" },
    { MESSAGE_QUERY_FINISHED, "Query finished", QUERY_FINISHED_PAYLOAD_LENGTH, QUERY_FINISHED_PAYLOAD_LENGTH, false, MessageSender::TO_QUERY_ORIGIN, MessageDestination::WORK_BUFFER, true,
        "u64 number of answers that the sender produced" },
    { MESSAGE_CREDIT, "Credit", CREDIT_PAYLOAD_LENGTH, CREDIT_PAYLOAD_LENGTH, false, MessageSender::ANY_NODE, MessageDestination::CONNECTION, false,
        "u32 conjunct index, 4 bytes of padding, u64 bytes: the receiver of \"Partial bindings\" for that conjunct has finished so many bytes of them (header and payload of each)" },
    { MESSAGE_HEARTBEAT, "Heartbeat", 0, 0, true, MessageSender::ANY_NODE, MessageDestination::CONNECTION, false,
        "none: sent to every peer about every second while a server runs" },
    { MESSAGE_STOPPING, "Stopping", 1, MAXIMUM_STOP_REASON_LENGTH, true, MessageSender::ANY_NODE, MessageDestination::CONNECTION, false,
        "the reason and one zero byte: sent by a server that stops for an error, or because a peer closed its connection, before it closes its connections, so that its peers can say why" },
    { MESSAGE_QUERY_FAILED, "Query failed", 1, MAXIMUM_QUERY_FAILURE_REASON_LENGTH, false, MessageSender::ANY_NODE, MessageDestination::CONNECTION, false,
        "the reason, the lines of its causes after it (each after a line feed), and one zero byte: sent by a node that cannot go on with the query (a value too long for a message, no memory for a message or a buffer) to the query's origin, "
        "which ends the query with the reason and sends it on to every other node, so that every node drops the query; a node that is not the origin and hears of a failure "
        "from another such node passes it on to the origin; the set-up goes on" }
};

inline constexpr size_t NUMBER_OF_MESSAGE_TYPES = sizeof(MESSAGE_TYPES) / sizeof(MESSAGE_TYPES[0]);

// The row of a type, or null for a type the protocol does not have.
constexpr const MessageTypeInfo* findMessageTypeInfo(uint32_t messageType) noexcept {
    for (const MessageTypeInfo& info : MESSAGE_TYPES)
        if (info.m_messageType == messageType)
            return &info;
    return nullptr;
}

// The counted types, in order, and how many there are: the statistics count
// each under the index of a heading plus the type.
constexpr size_t getNumberOfCountedMessageTypes() noexcept {
    size_t count = 0;
    for (const MessageTypeInfo& info : MESSAGE_TYPES)
        if (info.m_counted)
            ++count;
    return count;
}

constexpr bool countedMessageTypesAreOneToN() noexcept {
    uint32_t expected = 1;
    for (const MessageTypeInfo& info : MESSAGE_TYPES)
        if (info.m_counted && info.m_messageType != expected++)
            return false;
    return true;
}

static_assert(countedMessageTypesAreOneToN(), "The statistics index the counted types by their numbers, which run from 1.");

// Checks a header that arrived from the sender against the type's row:
// the type, the payload length, the query ID and who may send it. Returns
// the row; throws a message that names the sender for a header that breaks
// a rule. The query ID of a frame of a query names its origin, which must
// be a node of the set-up.
const MessageTypeInfo& checkFrameHeader(const FrameHeader& header, uint32_t senderNodeID, uint32_t myNodeID, uint32_t numberOfNodes);

#endif // ZARVO_NODESERVER_NODESERVERPROTOCOL_H
