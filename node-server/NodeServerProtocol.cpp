/*
 * Accepts or refuses a received frame header: the first broken rule throws, and a header that
 * passes yields its row of MESSAGE_TYPES. The order matters, since the length and query checks
 * read the row found first, and the sender check needs an origin already known to be a node.
 */
#include "node-server/NodeServerProtocol.h"

#include "util/RDFStoreException.h"

const MessageTypeInfo& checkFrameHeader(const FrameHeader& header, uint32_t senderNodeID, uint32_t myNodeID, uint32_t numberOfNodes) {
    const MessageTypeInfo* const info = findMessageTypeInfo(header.m_messageType);
    if (info == nullptr)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message of type ", header.m_messageType, ", which the protocol does not have.");
    // A fixed-length type has equal bounds: a "Credit" of 15 bytes fails here, one of 17 at the
    // next check.
    if (header.m_payloadLength < info->m_minimumPayloadLength)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a '", info->m_name, "' message with a payload of ", header.m_payloadLength, " bytes, which that type cannot have.");
    if (header.m_payloadLength > info->m_maximumPayloadLength)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a '", info->m_name, "' message with a payload of ", header.m_payloadLength, " bytes, which that type cannot have: it has at most ", info->m_maximumPayloadLength, " bytes.");
    // Must return before the origin is derived, because query ID 0 would read as origin node 0.
    if (info->m_ofNoQuery) {
        if (header.m_queryID != 0)
            THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a '", info->m_name, "' message for query ", header.m_queryID, ", which belongs to no query.");
        return *info;
    }
    if (header.m_queryID == 0)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a '", info->m_name, "' message that names no query.");
    // Query ID 0x0000000200000005 gives origin 2, which a set-up of 2 nodes refuses, its IDs being
    // 0 and 1.
    const uint64_t originNodeID = getQueryOriginNodeID(header.m_queryID);
    if (originNodeID >= numberOfNodes)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", header.m_queryID, ", whose origin ", originNodeID, " is not a node of this set-up.");
    // For a query of origin 2, node 0 takes a "Query plan" from node 2 but not from node 1, and
    // only node 2 takes a "Query answer".
    const bool allowed =
        info->m_sender == MessageSender::ANY_NODE ||
        (info->m_sender == MessageSender::QUERY_ORIGIN && originNodeID == senderNodeID && originNodeID != myNodeID) ||
        (info->m_sender == MessageSender::TO_QUERY_ORIGIN && originNodeID == myNodeID && originNodeID != senderNodeID);
    if (!allowed)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message of type ", header.m_messageType, " for query ", header.m_queryID, ", which that node cannot send to this node.");
    return *info;
}
