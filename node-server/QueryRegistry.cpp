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
    const bool heldQueries = !m_queryInfos.empty() || m_freedCharge->getChargedBytes() != 0;
    for (const auto& entry : m_queryInfos)
        entry.second->handOverCharges(*m_freedCharge);
    m_queryInfos.clear();
    std::fill(m_queriesByOrigin.begin(), m_queriesByOrigin.end(), 0);
    // The run ends: what its queries held goes back to the system however
    // little it was, before its charge.
    if (heldQueries)
        releaseFreeHeapPages();
    m_freedCharge.reset();
    m_freedCharge.emplace(m_memoryManager);
    for (auto iterator = m_earlyQueries.begin(); iterator != m_earlyQueries.end();)
        iterator = eraseEarlyQuery(iterator);
    for (uint32_t senderNodeID = 0; senderNodeID < m_arrivingFrameBytes.size(); ++senderNodeID)
        releaseArrivingFrame(senderNodeID);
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
    // come from the origin, but not for a query far beyond the origin's last
    // plan, since the origin sends its plans in order.
    if (senderNodeID == originNodeID || counter - m_lastPlanCounters[originNodeID] > MAXIMUM_EARLY_QUERY_DISTANCE)
        return UnknownQueryFate::DROP;
    return UnknownQueryFate::HOLD;
}

QueryRegistry::EarlyQuery* QueryRegistry::getEarlyQuery(uint64_t queryID) {
    const auto found = m_earlyQueries.find(queryID);
    if (found != m_earlyQueries.end())
        return &found->second;
    if (m_earlyQueries.size() >= MAXIMUM_EARLY_QUERIES) {
        // The query may lose a frame: it fails if its plan comes.
        uint32_t& lossCounter = m_earlyLossCounters[getQueryOriginNodeID(queryID)];
        lossCounter = std::max(lossCounter, static_cast<uint32_t>(queryID));
        return nullptr;
    }
    return &m_earlyQueries[queryID];
}

std::map<uint64_t, QueryRegistry::EarlyQuery>::iterator QueryRegistry::eraseEarlyQuery(std::map<uint64_t, EarlyQuery>::iterator iterator) noexcept {
    releaseEarlyFrames(iterator->second);
    if (iterator->second.m_recordCharged)
        m_memoryManager.release(EARLY_RECORD_BYTES);
    return m_earlyQueries.erase(iterator);
}

bool QueryRegistry::earlyFrameFits(uint64_t payloadLength) const noexcept {
    return m_earlyBytes + getEarlyFrameCharge(payloadLength) <= MAXIMUM_EARLY_BYTES;
}

void QueryRegistry::releaseEarlyFrames(EarlyQuery& earlyQuery) noexcept {
    m_memoryManager.release(earlyQuery.m_chargedBytes);
    m_earlyBytes -= earlyQuery.m_chargedBytes;
    earlyQuery.m_chargedBytes = 0;
    earlyQuery.m_frames.clear();
    earlyQuery.m_frames.shrink_to_fit();
}

bool QueryRegistry::mayHoldEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, uint64_t payloadLength) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
        return false;
    // The connection takes the payload into a block of its own as it
    // arrives: it is charged from its first byte, and the record with it
    // when it is the first.
    const uint64_t recordBytes = earlyQuery->m_recordCharged ? 0 : EARLY_RECORD_BYTES;
    const uint64_t charge = getEarlyFrameCharge(payloadLength);
    const bool fits = earlyFrameFits(payloadLength);
    if (!fits || !m_memoryManager.tryCharge(charge + recordBytes)) {
        if (fits)
            earlyQuery->m_shortage = buildMessage("A '", findMessageTypeInfo(messageType)->m_name, "' message of ", payloadLength, " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_memoryManager.describeShortage(charge + recordBytes), ".");
        releaseEarlyFrames(*earlyQuery);
        earlyQuery->m_framesLost = true;
        return false;
    }
    earlyQuery->m_recordCharged = true;
    m_earlyBytes += charge;
    m_arrivingFrameBytes[senderNodeID] = charge;
    return true;
}

void QueryRegistry::releaseArrivingFrame(uint32_t senderNodeID) noexcept {
    m_memoryManager.release(m_arrivingFrameBytes[senderNodeID]);
    m_earlyBytes -= m_arrivingFrameBytes[senderNodeID];
    m_arrivingFrameBytes[senderNodeID] = 0;
}

void QueryRegistry::holdEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload) {
    // The query may have ended meanwhile, or its frames may have been lost.
    EarlyQuery* const earlyQuery = getUnknownQueryFate(queryID, senderNodeID, messageType) == UnknownQueryFate::HOLD ? getEarlyQuery(queryID) : nullptr;
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed) {
        releaseArrivingFrame(senderNodeID);
        return;
    }
    earlyQuery->m_frames.push_back(EarlyFrame{ senderNodeID, messageType, std::move(payload) });
    earlyQuery->m_chargedBytes += m_arrivingFrameBytes[senderNodeID];
    m_arrivingFrameBytes[senderNodeID] = 0;
}

void QueryRegistry::holdEarlyFailure(uint64_t queryID, uint32_t senderNodeID, const std::string& failureText) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_failed)
        return;
    releaseEarlyFrames(*earlyQuery);
    const uint64_t recordBytes = earlyQuery->m_recordCharged ? 0 : EARLY_RECORD_BYTES;
    const uint64_t charge = getHeldBytesOfCopy(failureText.size()) + sizeof(EarlyFrame);
    const bool fits = m_earlyBytes + charge <= MAXIMUM_EARLY_BYTES;
    if (!fits || !m_memoryManager.tryCharge(charge + recordBytes)) {
        if (fits)
            earlyQuery->m_shortage = buildMessage("A 'Query failed' message of ", failureText.size() + 1, " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_memoryManager.describeShortage(charge + recordBytes), ".");
        earlyQuery->m_framesLost = true;
        return;
    }
    earlyQuery->m_recordCharged = true;
    m_earlyBytes += charge;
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
    framesLost = earlyQuery ? earlyQuery->m_framesLost : counter <= m_earlyLossCounters[originNodeID];
    if (counter >= m_earlyLossCounters[originNodeID])
        m_earlyLossCounters[originNodeID] = 0;
    return earlyQuery;
}
