#include "node-server/QueryRegistry.h"

#include <algorithm>

#include "node-server/NodeServer.h"
#include "node-server/NodeServerProtocol.h"
#include "node-server/QueryInfo.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

QueryRegistry::QueryRegistry(NodeServer& nodeServer, MemoryManager& memoryManager, uint32_t myNodeID, uint32_t numberOfNodes) :
    m_nodeServer(nodeServer),
    m_memoryManager(memoryManager),
    m_myNodeID(myNodeID),
    m_freedCharge(std::in_place, memoryManager),
    m_queryInfos(),
    m_queriesByOrigin(numberOfNodes, 0),
    m_earlyQueries(),
    m_earlyCharge(memoryManager),
    m_earlyBytes(0),
    m_arrivingFrameBytes(numberOfNodes, 0),
    m_lastPlanCounters(numberOfNodes, 0),
    m_earlyLossCounters(numberOfNodes, 0)
{
}

QueryRegistry::~QueryRegistry() {
    clear();
}

void QueryRegistry::beginRun() noexcept {
    std::fill(m_lastPlanCounters.begin(), m_lastPlanCounters.end(), 0);
    std::fill(m_earlyLossCounters.begin(), m_earlyLossCounters.end(), 0);
}

// ------------------------------------------------------------------------
// The queries that the node holds
// ------------------------------------------------------------------------

QueryInfo* QueryRegistry::find(uint64_t queryID) const noexcept {
    const auto found = m_queryInfos.find(queryID);
    return found == m_queryInfos.end() ? nullptr : found->second.get();
}

QueryInfo& QueryRegistry::create(uint64_t queryID) {
    std::unique_ptr<QueryInfo> queryInfo = std::make_unique<QueryInfo>(m_nodeServer, queryID);
    QueryInfo& result = *queryInfo;
    m_queryInfos.emplace(queryID, std::move(queryInfo));
    ++m_queriesByOrigin[getQueryOriginNodeID(queryID)];
    return result;
}

std::optional<RDFStoreException> QueryRegistry::getQueryBoundFailure(uint64_t queryID) const {
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    if (m_queriesByOrigin[originNodeID] < MAXIMUM_QUERIES_PER_ORIGIN)
        return std::nullopt;
    return RDF_STORE_EXCEPTION("Node server '", m_myNodeID, "' holds ", m_queriesByOrigin[originNodeID], " queries that node server '", originNodeID, "' has started and that have not ended there, the most that a node holds for one origin.");
}

void QueryRegistry::remove(uint64_t queryID) noexcept {
    const auto found = m_queryInfos.find(queryID);
    if (found == m_queryInfos.end())
        return;
    found->second->handOverCharges(*m_freedCharge);
    m_queryInfos.erase(found);
    --m_queriesByOrigin[getQueryOriginNodeID(queryID)];
}

void QueryRegistry::clear() noexcept {
    const bool heldRecords = !m_queryInfos.empty() || !m_earlyQueries.empty() || m_freedCharge->getChargedBytes() != 0;
    for (const auto& entry : m_queryInfos)
        entry.second->handOverCharges(*m_freedCharge);
    m_queryInfos.clear();
    std::fill(m_queriesByOrigin.begin(), m_queriesByOrigin.end(), 0);
    for (auto iterator = m_earlyQueries.begin(); iterator != m_earlyQueries.end();)
        iterator = eraseEarlyQuery(iterator);
    // The payload of a frame that was arriving is the connection's, which
    // drops it with the connection.
    for (uint32_t senderNodeID = 0; senderNodeID < m_arrivingFrameBytes.size(); ++senderNodeID)
        releaseArrivingFrame(senderNodeID);
    // The run ends: what its records held goes back to the system however
    // little it was, before its charge (the charge's own release does it
    // for more).
    if (heldRecords && m_freedCharge->getChargedBytes() <= HEAP_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_freedCharge.reset();
    m_freedCharge.emplace(m_memoryManager);
}

// ------------------------------------------------------------------------
// Queries whose plans have not come
// ------------------------------------------------------------------------

QueryRegistry::UnknownQueryFate QueryRegistry::getUnknownQueryFate(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType) const noexcept {
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    const uint32_t counter = static_cast<uint32_t>(queryID);
    // A query of this node that it does not hold has ended here, or never
    // began; one of another origin whose plan came has ended here.
    if (originNodeID == m_myNodeID || counter <= m_lastPlanCounters[originNodeID])
        return UnknownQueryFate::DROP;
    if (messageType == MESSAGE_QUERY_PLAN)
        return UnknownQueryFate::START;
    // The origin sends a query's plan before anything else of it on the
    // connection; another node may send a frame of it before the plan has
    // come from the origin.
    return senderNodeID == originNodeID ? UnknownQueryFate::DROP : UnknownQueryFate::HOLD;
}

void QueryRegistry::markFramesLost(uint64_t queryID) noexcept {
    uint32_t& lossCounter = m_earlyLossCounters[getQueryOriginNodeID(queryID)];
    lossCounter = std::max(lossCounter, static_cast<uint32_t>(queryID));
}

QueryRegistry::EarlyQuery* QueryRegistry::getEarlyQuery(uint64_t queryID) {
    const auto found = m_earlyQueries.find(queryID);
    if (found != m_earlyQueries.end())
        return &found->second;
    if (m_earlyQueries.size() >= MAXIMUM_EARLY_QUERIES) {
        // The query may lose a frame: it fails if its plan comes.
        markFramesLost(queryID);
        return nullptr;
    }
    return &m_earlyQueries[queryID];
}

std::map<uint64_t, QueryRegistry::EarlyQuery>::iterator QueryRegistry::eraseEarlyQuery(std::map<uint64_t, EarlyQuery>::iterator iterator) noexcept {
    releaseEarlyFrames(iterator->second);
    if (iterator->second.m_recordCharged)
        releaseEarlyBytes(EARLY_RECORD_BYTES);
    return m_earlyQueries.erase(iterator);
}

void QueryRegistry::releaseEarlyBytes(uint64_t bytes) noexcept {
    m_earlyBytes -= bytes;
    m_freedCharge->takeOver(m_earlyCharge, bytes);
}

bool QueryRegistry::tryChargeEarly(EarlyQuery& earlyQuery, uint64_t bytes, const char* typeName, uint64_t payloadLength, uint32_t senderNodeID) {
    const bool fits = m_earlyBytes + bytes <= MAXIMUM_EARLY_BYTES;
    if (fits && m_earlyCharge.tryChargeTo(m_earlyCharge.getChargedBytes() + bytes)) {
        m_earlyBytes += bytes;
        return true;
    }
    if (fits)
        earlyQuery.m_shortage = buildMessage("A '", typeName, "' message of ", payloadLength, " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_earlyCharge.describeShortage(bytes), ".");
    releaseEarlyFrames(earlyQuery);
    earlyQuery.m_framesLost = true;
    return false;
}

void QueryRegistry::releaseEarlyFrames(EarlyQuery& earlyQuery) noexcept {
    earlyQuery.m_frames.clear();
    earlyQuery.m_frames.shrink_to_fit();
    releaseEarlyBytes(earlyQuery.m_chargedBytes);
    earlyQuery.m_chargedBytes = 0;
}

bool QueryRegistry::mayHoldEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, uint64_t payloadLength) {
    // A query that has lost a frame fails when its plan comes: nothing more
    // of it is worth holding.
    if (static_cast<uint32_t>(queryID) <= m_earlyLossCounters[getQueryOriginNodeID(queryID)])
        return false;
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
        return false;
    // The connection takes the payload into a block of its own as it
    // arrives: it is charged from its first byte, and the record with it
    // when it is the first.
    const uint64_t recordBytes = earlyQuery->m_recordCharged ? 0 : EARLY_RECORD_BYTES;
    const uint64_t charge = getEarlyFrameCharge(payloadLength);
    if (!tryChargeEarly(*earlyQuery, charge + recordBytes, findMessageTypeInfo(messageType)->m_name, payloadLength, senderNodeID))
        return false;
    earlyQuery->m_recordCharged = true;
    m_arrivingFrameBytes[senderNodeID] = charge;
    return true;
}

void QueryRegistry::releaseArrivingFrame(uint32_t senderNodeID) noexcept {
    releaseEarlyBytes(m_arrivingFrameBytes[senderNodeID]);
    m_arrivingFrameBytes[senderNodeID] = 0;
}

void QueryRegistry::holdEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload) {
    // The query may have ended meanwhile, or its frames may have been lost.
    EarlyQuery* const earlyQuery = getUnknownQueryFate(queryID, senderNodeID, messageType) == UnknownQueryFate::HOLD ? getEarlyQuery(queryID) : nullptr;
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed) {
        releaseArrivingFrame(senderNodeID);
        return;
    }
    // The list grows by doubling, and its block is charged by its
    // capacity: while it moves, both blocks are held.
    std::vector<EarlyFrame>& frames = earlyQuery->m_frames;
    if (frames.size() == frames.capacity()) {
        const size_t capacity = std::max<size_t>(4, 2 * frames.capacity());
        const uint64_t oldListBytes = getEarlyListBytes(frames.capacity());
        const uint64_t newListBytes = getEarlyListBytes(capacity);
        if (!tryChargeEarly(*earlyQuery, newListBytes, findMessageTypeInfo(messageType)->m_name, payload.size(), senderNodeID)) {
            releaseArrivingFrame(senderNodeID);
            return;
        }
        frames.reserve(capacity);
        earlyQuery->m_chargedBytes += newListBytes;
        earlyQuery->m_chargedBytes -= oldListBytes;
        // The old block is free for the heap's next blocks at once.
        m_earlyBytes -= oldListBytes;
        (void)m_earlyCharge.tryChargeTo(m_earlyCharge.getChargedBytes() - oldListBytes);
    }
    frames.push_back(EarlyFrame{ senderNodeID, messageType, std::move(payload) });
    earlyQuery->m_chargedBytes += m_arrivingFrameBytes[senderNodeID];
    m_arrivingFrameBytes[senderNodeID] = 0;
}

void QueryRegistry::holdEarlyFailure(uint64_t queryID, uint32_t senderNodeID, const std::string& failureText) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_failed)
        return;
    releaseEarlyFrames(*earlyQuery);
    const uint64_t recordBytes = earlyQuery->m_recordCharged ? 0 : EARLY_RECORD_BYTES;
    const uint64_t charge = getHeldBytesOfCopy(failureText.size());
    if (!tryChargeEarly(*earlyQuery, charge + recordBytes, "Query failed", failureText.size() + 1, senderNodeID))
        return;
    earlyQuery->m_recordCharged = true;
    earlyQuery->m_chargedBytes = charge;
    earlyQuery->m_failed = true;
    earlyQuery->m_failingNodeID = senderNodeID;
    earlyQuery->m_failureText = failureText;
}

std::optional<QueryRegistry::EarlyQuery> QueryRegistry::takeEarlyQuery(uint64_t queryID, bool& framesLost) {
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    const uint32_t counter = static_cast<uint32_t>(queryID);
    m_lastPlanCounters[originNodeID] = counter;
    // The origin sends its plans in order: the records of its earlier
    // queries are of plans that never came (the query failed to start, or
    // the frames were not of a query at all).
    const uint64_t firstOfOrigin = static_cast<uint64_t>(originNodeID) << 32;
    for (auto iterator = m_earlyQueries.lower_bound(firstOfOrigin); iterator != m_earlyQueries.end() && iterator->first < queryID;)
        iterator = eraseEarlyQuery(iterator);
    std::optional<EarlyQuery> earlyQuery;
    if (const auto found = m_earlyQueries.find(queryID); found != m_earlyQueries.end()) {
        // The frames go with their charge; the record's own is given back.
        earlyQuery.emplace(std::move(found->second));
        found->second.m_chargedBytes = 0;
        eraseEarlyQuery(found);
    }
    // A frame that was dropped before the record was made, or after it was
    // freed, counts as much as one that the record lost.
    framesLost = counter <= m_earlyLossCounters[originNodeID] || (earlyQuery && earlyQuery->m_framesLost);
    if (counter >= m_earlyLossCounters[originNodeID])
        m_earlyLossCounters[originNodeID] = 0;
    return earlyQuery;
}
