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
    m_queryInfos(),
    m_earlyQueries(),
    m_earlyBytes(0),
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
    return result;
}

void QueryRegistry::remove(uint64_t queryID) noexcept {
    m_queryInfos.erase(queryID);
}

void QueryRegistry::clear() noexcept {
    m_queryInfos.clear();
    for (auto& entry : m_earlyQueries)
        releaseEarlyFrames(entry.second);
    m_earlyQueries.clear();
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

bool QueryRegistry::earlyFrameFits(uint64_t payloadLength) const noexcept {
    return m_earlyBytes + payloadLength + sizeof(EarlyFrame) <= MAXIMUM_EARLY_BYTES;
}

void QueryRegistry::releaseEarlyFrames(EarlyQuery& earlyQuery) noexcept {
    m_memoryManager.release(earlyQuery.m_chargedBytes);
    m_earlyBytes -= earlyQuery.m_chargedBytes;
    earlyQuery.m_chargedBytes = 0;
    earlyQuery.m_frames.clear();
    earlyQuery.m_frames.shrink_to_fit();
}

bool QueryRegistry::mayHoldEarlyFrame(uint64_t queryID, uint64_t payloadLength) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
        return false;
    if (!earlyFrameFits(payloadLength)) {
        releaseEarlyFrames(*earlyQuery);
        earlyQuery->m_framesLost = true;
        return false;
    }
    return true;
}

void QueryRegistry::holdEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
        return;
    const uint64_t charge = payload.size() + sizeof(EarlyFrame);
    const bool fits = earlyFrameFits(payload.size());
    if (!fits || !m_memoryManager.tryCharge(charge)) {
        if (fits)
            earlyQuery->m_shortage = buildMessage("A '", findMessageTypeInfo(messageType)->m_name, "' message of ", payload.size(), " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_memoryManager.describeShortage(charge), ".");
        releaseEarlyFrames(*earlyQuery);
        earlyQuery->m_framesLost = true;
        return;
    }
    m_earlyBytes += charge;
    earlyQuery->m_chargedBytes += charge;
    earlyQuery->m_frames.push_back(EarlyFrame{ senderNodeID, messageType, std::move(payload) });
}

void QueryRegistry::holdEarlyFailure(uint64_t queryID, uint32_t senderNodeID, const std::string& failureText) {
    EarlyQuery* const earlyQuery = getEarlyQuery(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_failed)
        return;
    releaseEarlyFrames(*earlyQuery);
    const uint64_t charge = failureText.size() + sizeof(EarlyFrame);
    const bool fits = earlyFrameFits(failureText.size());
    if (!fits || !m_memoryManager.tryCharge(charge)) {
        if (fits)
            earlyQuery->m_shortage = buildMessage("A 'Query failed' message of ", failureText.size() + 1, " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_memoryManager.describeShortage(charge), ".");
        earlyQuery->m_framesLost = true;
        return;
    }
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
    for (auto iterator = m_earlyQueries.lower_bound(firstOfOrigin); iterator != m_earlyQueries.end() && iterator->first < queryID;) {
        releaseEarlyFrames(iterator->second);
        iterator = m_earlyQueries.erase(iterator);
    }
    std::optional<EarlyQuery> earlyQuery;
    if (const auto found = m_earlyQueries.find(queryID); found != m_earlyQueries.end()) {
        earlyQuery.emplace(std::move(found->second));
        m_earlyQueries.erase(found);
    }
    framesLost = earlyQuery ? earlyQuery->m_framesLost : counter <= m_earlyLossCounters[originNodeID];
    if (counter >= m_earlyLossCounters[originNodeID])
        m_earlyLossCounters[originNodeID] = 0;
    return earlyQuery;
}
