#ifndef ZARVO_NODESERVER_QUERYREGISTRY_H
#define ZARVO_NODESERVER_QUERYREGISTRY_H

// QueryRegistry: the one home of the records that queries make at a node
// server, most of them from the frames of its peers: the state of every
// query that the node holds (QueryInfo, with its buffers, rings and
// evaluators), the records of queries whose plans have not come (their
// early frames, or the news that they failed), and what the node knows of
// each origin's plans in this run. The bounds on what a peer can make the
// node hold, and the charge of what it holds, are kept here, so that a new
// kind of record is made where they apply.
//
// The charge rule (chargeRecord): every record, and everything a record
// holds on the heap (a query's state and its buffers' objects, the rings
// that a peer's bindings make, its counters and evaluators, an early
// frame), is charged to the store's budget by what the allocator takes for
// it (util/HeapBytes.h) before it is made, and given back when it goes; its
// buffers charge their pages and the page tables of those pages as they
// fill (FrameRegion). What the budget cannot pay for is not made: the
// record's owner fails with "Memory exhausted." and what it was, naming the
// node whose frame asked for it, and the node goes on.
//
// What becomes of a frame of a query that the node does not hold
// (getUnknownQueryFate): a query of this node that it does not hold has
// ended, or never began, and one of another origin whose counter is not
// above the origin's last plan here has ended here: the frame is dropped.
// The plan of a later query of another origin starts it here. A frame of
// such a query from a node other than its origin may come before the plan
// (that node got the plan first): it is held in the query's EarlyQuery
// until the plan comes, within the bounds below, however many numbers lie
// beyond the origin's last plan (a query that failed at its origin used
// one up too). One that the bounds or the budget cannot take marks its
// query (the origin's loss mark): the query fails when its plan comes,
// whatever came of it after, so that no query waits for a frame that was
// dropped. A frame from the origin itself before the plan is not of the
// query the plan starts (the origin sends the plan first, and the query's
// own frames after it): it is dropped.
//
// Threading: guarded by the server mutex, which every caller holds; the
// registry has no lock of its own, so the server's lock order stays as it
// is (NodeServer.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class MemoryManager;
class NodeServer;
class QueryInfo;

// The charge rule: adds the bytes that a record is about to take to its
// charge, or throws "Memory exhausted." with, below it, what (the words
// given), the bytes and the budget that cannot pay for them.
template<typename... Args>
void chargeRecord(MemoryCharge& charge, uint64_t bytes, Args&&... what) {
    if (!charge.tryChargeTo(charge.getChargedBytes() + bytes))
        THROW_MEMORY_SHORTAGE(std::forward<Args>(what)..., " cannot take ", bytes, " bytes, as ", charge.describeShortage(bytes), ".");
}

class QueryRegistry : private Unmovable {

public:

    // The bounds of what a node holds for queries whose plans have not come
    // (EarlyQuery): frames of this many queries in all, and of this many
    // bytes in all (charged to the store's memory manager). A query whose
    // origin has that many queries in flight at once would need gigabytes
    // of buffers at every node, so the bounds hold back no query that the
    // set-up could answer; what passes them is dropped, and a query that
    // lost a frame so fails when its plan comes.
    static constexpr size_t MAXIMUM_EARLY_QUERIES = 1024;
    static constexpr uint64_t MAXIMUM_EARLY_BYTES = 64 * 1048576;

    // The bound of the queries of one other origin that a node holds: those
    // whose plans came and that have not ended here. A plan beyond it fails
    // its query at once (getQueryBoundFailure), and the node goes on: an
    // origin with so many queries in flight is flooding its peers rather
    // than asking them, for the same reason as above.
    static constexpr uint32_t MAXIMUM_QUERIES_PER_ORIGIN = 1024;

    using QueryMap = std::unordered_map<uint64_t, std::unique_ptr<QueryInfo>>;

    // What the map takes for one query: its node and its share of the
    // buckets; the query's state charges it with its own bytes.
    static constexpr uint64_t QUERY_ENTRY_BYTES = getHeapBlockBytes(sizeof(void*) + sizeof(QueryMap::value_type)) + sizeof(void*);

    // A frame of a query of another origin that came before its plan.
    struct EarlyFrame {
        uint32_t m_senderNodeID;
        uint32_t m_messageType;
        std::vector<uint8_t> m_payload;
    };

    // What a node holds of a query whose plan has not come: the frames that
    // came before it (from a node that got the plan first), or the news
    // that a node other than the origin said it failed.
    struct EarlyQuery {
        std::vector<EarlyFrame> m_frames;
        uint64_t m_chargedBytes = 0;    // of the frames and their list, to the store's memory manager
        bool m_recordCharged = false;   // the record's own bytes are charged, with its first frame
        bool m_framesLost = false;      // a frame could not be held: the query cannot be answered
        std::string m_shortage;         // why, when the budget could not pay for it (what ran out)
        bool m_failed = false;          // a node other than the origin said the query failed
        uint32_t m_failingNodeID = 0;
        std::string m_failureText;      // its words
    };

    // What becomes of a frame of a query that the registry does not hold.
    enum class UnknownQueryFate : uint8_t {
        DROP,           // the query ended here, or no node can send this frame before its plan: nothing is built
        HOLD,           // a frame that may come before the plan: kept in the query's EarlyQuery
        START           // the plan
    };

    // The records of the node server's queries, charged to the memory
    // manager; the server outlives the registry's records.
    QueryRegistry(NodeServer& nodeServer, MemoryManager& memoryManager, uint32_t myNodeID, uint32_t numberOfNodes);

    ~QueryRegistry();

    // At the start of a run: the plans are counted afresh, since the peers'
    // connections are new.
    void beginRun() noexcept;

    // ---- The queries that the node holds

    // The query's state, or null.
    QueryInfo* find(uint64_t queryID) const noexcept;

    // Makes the query's state. Throws when there is no memory for it, and
    // then holds nothing for it.
    QueryInfo& create(uint64_t queryID);

    // The query goes (no thread uses it); a late frame of it is then
    // dropped (getUnknownQueryFate). The charge of what it held on the heap
    // is given back once the heap's free pages have gone back to the system
    // (FreedMemoryCharge), so that a flood that came and went leaves the
    // process as it found it.
    void remove(uint64_t queryID) noexcept;

    // For the workers' search and the teardown.
    const QueryMap& getQueries() const noexcept { return m_queryInfos; }

    // Why the plan of a query of another origin cannot start it here: the
    // origin has as many queries held here as the bound allows; else none.
    std::optional<RDFStoreException> getQueryBoundFailure(uint64_t queryID) const;

    // Every record goes: the query states and the early records (the run
    // ends), and the heap's free pages go back before their charge.
    void clear() noexcept;

    // ---- Queries whose plans have not come

    UnknownQueryFate getUnknownQueryFate(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType) const noexcept;

    // A frame of the payload length that came before its plan begins to
    // arrive from the sender: true when the query's record may hold it once
    // it is whole, and then the bytes it will hold are charged from now on,
    // while it arrives (holdEarlyFrame takes the charge over, or gives it
    // back). Otherwise the frame is dropped; when the bound of all records
    // or the budget cannot take it, the record's frames count as lost.
    bool mayHoldEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, uint64_t payloadLength);

    // The whole frame from the sender that mayHoldEarlyFrame let come:
    // kept in the query's record, with the charge taken while it arrived,
    // when the query is still without a plan and its record may take it;
    // otherwise the charge is given back.
    void holdEarlyFrame(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload);

    // The frame from the sender that mayHoldEarlyFrame let come goes
    // elsewhere (its query's plan came meanwhile): its charge is given back.
    void releaseArrivingFrame(uint32_t senderNodeID) noexcept;

    // Keeps the news that a node other than the origin said the query
    // failed, in its words, in place of its frames (which it no longer
    // needs), charged as a frame is. Requires: the fate of the frame is
    // HOLD.
    void holdEarlyFailure(uint64_t queryID, uint32_t senderNodeID, const std::string& failureText);

    // Frees the frames of the record and gives back their charge; the
    // record stays.
    void releaseEarlyFrames(EarlyQuery& earlyQuery) noexcept;

    // The plan of a query of another origin has come: it counts as the
    // origin's last plan, the records of that origin's earlier queries
    // (whose plans will never come) are freed, and the query's own record
    // is handed over, still charged (releaseEarlyFrames gives its charge
    // back); framesLost says whether frames of the query could not be held.
    std::optional<EarlyQuery> takeEarlyQuery(uint64_t queryID, bool& framesLost);

private:

    // The record of a query whose plan has not come, made on first use;
    // null when no more can be made (the origin's loss mark then covers the
    // query).
    EarlyQuery* getEarlyQuery(uint64_t queryID);

    // What a held frame of the payload length is charged: its payload's
    // block; its place in the record's list is charged with the list's
    // block, by its capacity, as the list grows (holdEarlyFrame).
    static uint64_t getEarlyFrameCharge(uint64_t payloadLength) noexcept { return getHeapBlockBytes(payloadLength); }

    // What the record's list of frames takes for the capacity.
    static uint64_t getEarlyListBytes(size_t capacity) noexcept { return getHeapBlockBytes(static_cast<uint64_t>(capacity) * sizeof(EarlyFrame)); }

    // Charges the bytes to the early records, within their bound and the
    // budget; otherwise the record's frames are lost, with why when it was
    // the budget (in the words of a frame of the type, the payload length
    // and the sender that could not be held), and false is returned.
    bool tryChargeEarly(EarlyQuery& earlyQuery, uint64_t bytes, const char* typeName, uint64_t payloadLength, uint32_t senderNodeID);

    // Hands the bytes of the early records' charge over to the charge of
    // what was freed, which gives it back once the heap's free pages have
    // gone back to the system.
    void releaseEarlyBytes(uint64_t bytes) noexcept;

    // A frame of the query, whose plan has not come, was dropped: the query
    // fails when its plan comes. The mark is the origin's highest counter
    // of such a query, so that it holds for any number of queries; the
    // earlier queries of the origin under it fail too, which only a flood
    // brings about.
    void markFramesLost(uint64_t queryID) noexcept;

    // What a record takes in the ordered map, besides its frames.
    static constexpr uint64_t EARLY_RECORD_BYTES = getHeapBlockBytes(4 * sizeof(void*) + sizeof(std::pair<const uint64_t, EarlyQuery>));

    // Erases the record, giving back its frames' charge and its own.
    std::map<uint64_t, EarlyQuery>::iterator eraseEarlyQuery(std::map<uint64_t, EarlyQuery>::iterator iterator) noexcept;

    NodeServer& m_nodeServer;
    MemoryManager& m_memoryManager;
    const uint32_t m_myNodeID;
    std::optional<FreedMemoryCharge> m_freedCharge;     // of the records that went, until their pages have
    QueryMap m_queryInfos;
    std::vector<uint32_t> m_queriesByOrigin;        // the queries of each origin in m_queryInfos
    // Ordered by query ID, so the records of one origin lie together, by counter.
    std::map<uint64_t, EarlyQuery> m_earlyQueries;
    MemoryCharge m_earlyCharge;                     // of the early records and the frames that arrive for them
    uint64_t m_earlyBytes;                          // what m_earlyCharge holds, for the bound
    std::vector<uint64_t> m_arrivingFrameBytes;     // by sender: the charge of the frame arriving to be held
    // By origin, for this run: the counter of the last plan that came, and
    // the highest counter of a query whose early frame could not be held
    // for want of records (0: none since the last plan passed it).
    std::vector<uint32_t> m_lastPlanCounters;
    std::vector<uint32_t> m_earlyLossCounters;

};

#endif // ZARVO_NODESERVER_QUERYREGISTRY_H
