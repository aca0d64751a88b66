#ifndef ZARVO_REASONING_DERIVATIONMANAGER_H
#define ZARVO_REASONING_DERIVATIONMANAGER_H

// The bookkeeping of the reasoner.
//
// DerivationManager: for every fact of one stratum, how many times it was
// derived at each stage of the semi-naive evaluation. Explicit facts and
// derivations of non-recursive rules count at stage 0, derivations of
// recursive rules at stage 1 and later. A count lives in a 40-byte record
// that is on two singly linked lists at once: the list of its fact (ordered
// by stage, at most one live record per stage) and the list of its stage
// (newest first). A record whose count drops to 0 is dead; walks unlink dead
// records lazily, and the walk that unlinks a record from the second of its
// two lists puts it on the free list, from which allocation takes first.
// The Datalog engine owns one manager per stratum and saves it with the
// store (section "DerivationManager"; written in store files: do not
// change).
//
// A derivation of a recursive rule usually lands at the end of its fact's
// list (its stage is the newest), and facts of recursive rules are derived
// many times: the manager remembers, per fact, the record last counted at
// the end of its list (4 bytes per fact, never saved), and uses it instead
// of walking the list. It remembers a record only after a walk (or a use)
// that found every record before it live, and forgets it when a record of
// the fact dies, so the walk it replaces would have changed nothing else.
//
// TupleIndexSet: a set of tuple indexes that is also a list in order of
// insertion (newest first); removal clears a bit, and walks drop former
// members from the list.
//
// SemiNaiveEvaluationState: the log of the facts one side of a run has
// reached, each once, with the window of the facts first reached in the
// last stage (the D set) and everything logged before the window's end
// (the C set). The log keeps 32-bit tuple indexes until a wider one comes.
//
// All three identify facts by tuple index (0 is never a fact); their large
// arrays are MemoryRegions of the store's MemoryManager, and a growth that
// the budget refuses throws "Memory exhausted." rather than writing past
// the committed end. Threading: none; they are used by the materialising
// thread (and the thread that saves or loads the store) only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "reasoning/BitVector.h"
#include "storage/TupleTypes.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

// One record; the five words in this order are written in store files: do
// not change.
struct Derivation {
    uint64_t m_tupleIndex;      // the fact; 0 once unlinked from the fact list
    uint64_t m_stage;           // all ones once unlinked from the stage list
    uint64_t m_count;           // 0: dead
    uint64_t m_nextInStage;     // 0: end of the stage list
    uint64_t m_nextForFact;     // 0: end of the fact list; also the free-list link
};

static_assert(sizeof(Derivation) == 40, "A derivation record has five words.");

// The stage value of a record that is no longer on a stage list.
constexpr uint64_t UNLINKED_STAGE = ~static_cast<uint64_t>(0);

enum DerivationIterationType : uint8_t {
    DERIVATIONS_PER_STAGE = 0,
    DERIVATIONS_PER_FACT = 1
};

class DerivationManager;

// A walk over one list of a manager, yielding its live records in list
// order and unlinking the dead ones it meets. Throws "Invalid derivation
// index." at a live record whose index was never handed out. The manager
// must not change except through the walk while it runs.
template<DerivationIterationType iterationType>
class DerivationIterator {

public:

    // Stands before the first record of the list of the stage or fact.
    DerivationIterator(DerivationManager& derivationManager, uint64_t listKey) noexcept;

    // Moves to the next live record; returns false at the end.
    bool next();

    uint64_t getCurrentDerivationIndex() const noexcept { return m_currentIndex; }

    const Derivation& getCurrentDerivation() const noexcept;

private:

    DerivationManager& m_derivationManager;
    uint64_t* m_link;               // the link that names the next record to read
    uint64_t m_currentIndex;        // 0 before the first and after the last record

};

template<DerivationIterationType iterationType>
std::ostream& operator<<(std::ostream& output, const DerivationIterator<iterationType>& iterator);

class DerivationManager : private Unmovable {

public:

    // Section tag; written in store files: do not change.
    static constexpr const char* TAG = "DerivationManager";

    // A manager without reservations: next record index 1, no live records,
    // an empty free list. initialize must be called before use.
    explicit DerivationManager(MemoryManager& memoryManager) noexcept;

    // Releases the three regions and reserves them anew at full capacity,
    // and empties the manager. Returns false when a reservation fails.
    [[nodiscard]] bool initialize();

    // Adds count derivations (at least one) of the fact at the stage;
    // returns the index of the record that counts them.
    uint64_t addDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count = 1);

    // Removes count derivations (at least one) of the fact at the stage;
    // returns the index of the record that counted them. Throws "Error
    // while removing a derivation: no derivations found for the given tuple
    // index and stage." when the fact has no live record at that stage or
    // its count is smaller, changing nothing.
    uint64_t removeDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count = 1);

    // The same for a record that addDerivation or removeDerivation returned
    // and that is still live: adds count to it, or removes count from it
    // (throwing as removeDerivation does when its count is smaller).
    void addToRecord(uint64_t derivationIndex, uint64_t count) noexcept { m_derivations[static_cast<size_t>(derivationIndex)].m_count += count; }

    void removeFromRecord(uint64_t derivationIndex, uint64_t count);

    // The count of the fact's live record at the stage, or 0; unlinks the
    // dead records it passes, as every walk does.
    uint64_t getDerivationCount(TupleIndex tupleIndex, uint64_t stage);

    // Returns true iff the manager holds no live record.
    bool isEmpty() const noexcept { return m_liveDerivationCount == 0; }

    uint64_t getNextDerivationIndex() const noexcept { return m_nextDerivationIndex; }

    uint64_t getLiveDerivationCount() const noexcept { return m_liveDerivationCount; }

    uint64_t getFreeDerivationHead() const noexcept { return m_freeDerivationHead; }

    // The committed ends of the stage heads and the fact heads: the stages
    // and facts that may have lists.
    uint64_t getStageHeadsEnd() const noexcept { return m_stageHeads.getEnd(); }

    uint64_t getFactHeadsEnd() const noexcept { return m_factHeads.getEnd(); }

    // Requires: derivationIndex < getNextDerivationIndex().
    const Derivation& getDerivation(uint64_t derivationIndex) const noexcept { return m_derivations[static_cast<size_t>(derivationIndex)]; }

    uint64_t getStageHead(uint64_t stage) const noexcept { return stage < m_stageHeads.getEnd() ? m_stageHeads[static_cast<size_t>(stage)] : 0; }

    uint64_t getFactHead(TupleIndex tupleIndex) const noexcept { return tupleIndex < m_factHeads.getEnd() ? m_factHeads[static_cast<size_t>(tupleIndex)] : 0; }

    // Writes the section.
    void save(OutputStream& output) const;

    // Replaces the manager by a saved section and checks every record and
    // link: indexes within the records handed out, acyclic lists whose
    // records belong to them, live records of facts below tupleIndexLimit
    // on both their lists in stage order, and a free list of exactly the
    // other records. A section that does not fit throws "Invalid input
    // file: cannot load RDFStore. Error during load of DerivationManager";
    // the stream's and the regions' errors pass on. After a failure the
    // manager is empty.
    void load(InputStream& input, TupleIndex tupleIndexLimit);

    // Adds this manager's figures: factsByStageCount[k] counts the facts
    // with k live records, factsByDerivationCount[n] those whose live counts
    // sum to n (both vectors lengthened with zeros as needed), factCount
    // the facts with a live record, aggregateSize the committed bytes.
    void getComponentStatistics(std::vector<uint64_t>& factsByStageCount, std::vector<uint64_t>& factsByDerivationCount, uint64_t& factCount, uint64_t& aggregateSize);

private:

    template<DerivationIterationType iterationType>
    friend class DerivationIterator;

    // Unlinks the dead records that *link names, one after the other, from
    // the fact list; returns the first live record's index or 0.
    uint64_t dropDeadFromFactList(uint64_t* link) noexcept;

    uint64_t dropDeadFromStageList(uint64_t* link) noexcept;

    // The walk of both: nextLink is the list's link field, and listMark is
    // set to unlinkedMark in a record taken off the list.
    template<uint64_t Derivation::*nextLink, uint64_t Derivation::*listMark, uint64_t unlinkedMark>
    uint64_t dropDeadFromList(uint64_t* link) noexcept;

    // Frees the record when it is off both lists.
    void freeIfUnlinked(uint64_t derivationIndex) noexcept;

    // The live record of the fact with the largest stage at most the stage,
    // or 0; *link is left at the link that names the record after it.
    uint64_t findLastAtMost(TupleIndex tupleIndex, uint64_t stage, uint64_t*& link) noexcept;

    // The remembered last record of the fact when it still ends the fact's
    // list, is live and its stage is at most the stage; otherwise 0. No
    // record before it is dead: a record of the fact that died since it
    // was remembered made the manager forget it.
    uint64_t findRememberedLast(TupleIndex tupleIndex, uint64_t stage) const noexcept {
        if (tupleIndex >= m_lastRecords.getEnd())
            return 0;
        const uint64_t derivationIndex = m_lastRecords[static_cast<size_t>(tupleIndex)];
        if (derivationIndex == 0 || derivationIndex >= m_nextDerivationIndex)
            return 0;
        const Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
        return derivation.m_tupleIndex == tupleIndex && derivation.m_count != 0 && derivation.m_nextForFact == 0 && derivation.m_stage <= stage ? derivationIndex : 0;
    }

    // Remembers the record when it ends its fact's list; a recursive stage
    // only, and only as far as the memory budget allows. Requires: every
    // record before it on the list is live.
    void rememberLast(TupleIndex tupleIndex, uint64_t stage, uint64_t derivationIndex) noexcept {
        if (stage == 0 || derivationIndex > UINT32_MAX || m_derivations[static_cast<size_t>(derivationIndex)].m_nextForFact != 0)
            return;
        if (tupleIndex < m_lastRecords.getEnd() || m_lastRecords.ensureEndAtLeast(static_cast<size_t>(tupleIndex + 1)))
            m_lastRecords[static_cast<size_t>(tupleIndex)] = static_cast<uint32_t>(derivationIndex);
    }

    uint64_t allocateDerivation();

    void loadSection(InputStream& input, TupleIndex tupleIndexLimit);

    void checkLoadedRecords(TupleIndex tupleIndexLimit) const;

    [[noreturn]] static void reportInvalidSection();

    uint64_t m_nextDerivationIndex;             // first record index never handed out
    MemoryRegion<Derivation> m_derivations;     // by record index; record 0 is never used
    MemoryRegion<uint64_t> m_stageHeads;        // by stage: the newest record of that stage
    MemoryRegion<uint64_t> m_factHeads;         // by tuple index: the record of the lowest stage
    uint64_t m_liveDerivationCount;             // records handed out and not on the free list
    uint64_t m_freeDerivationHead;              // 0: empty free list
    // Not saved: per tuple index the record last seen ending the fact's
    // list, 0 when none or when a record of the fact died since; checked
    // before every use.
    MemoryRegion<uint32_t> m_lastRecords;

};

class TupleIndexSet : private Unmovable {

public:

    explicit TupleIndexSet(MemoryManager& memoryManager) noexcept;

    // Empties the set and reserves the list links anew; false when the
    // reservation fails.
    [[nodiscard]] bool initialize();

    bool contains(TupleIndex tupleIndex) const noexcept { return m_memberBits.contains(tupleIndex); }

    // Adds the tuple; a tuple that is not on the list is pushed at its head
    // after the former members there have been dropped.
    void add(TupleIndex tupleIndex);

    // Removes the tuple from the set; the list is repaired by later walks.
    void remove(TupleIndex tupleIndex) noexcept {
        if (m_memberBits.contains(tupleIndex)) {
            m_memberBits.clear(tupleIndex);
            --m_memberCount;
        }
    }

    uint64_t getMemberCount() const noexcept { return m_memberCount; }

    bool isEmpty() const noexcept { return m_memberCount == 0; }

    // Calls visit(t) for every member in list order (newest first),
    // unlinking the former members it meets. visit must not change the set.
    template<typename Visit>
    void forEach(Visit&& visit);

private:

    BitVector m_memberBits;
    BitVector m_linkedBits;                // same length as m_memberBits
    MemoryRegion<uint64_t> m_nextLinks;         // by tuple index; committed as written
    TupleIndex m_head;                          // 0: empty list
    uint64_t m_memberCount;

};

class SemiNaiveEvaluationState : private Unmovable {

public:

    explicit SemiNaiveEvaluationState(MemoryManager& memoryManager) noexcept;

    // Empties the state and reserves the log anew; false when that fails.
    [[nodiscard]] bool initialize();

    // Logs the tuple unless it was logged already.
    void append(TupleIndex tupleIndex) {
        if (!m_loggedBits.contains(tupleIndex))
            doAppend(tupleIndex);
    }

    // The window becomes the entries logged since the previous advance: D is
    // exactly those, C everything logged before this call.
    void advanceStage();

    bool isInC(TupleIndex tupleIndex) const noexcept { return m_cBits.contains(tupleIndex); }

    bool isInD(TupleIndex tupleIndex) const noexcept { return m_dBits.contains(tupleIndex); }

    bool isLogged(TupleIndex tupleIndex) const noexcept { return m_loggedBits.contains(tupleIndex); }

    uint64_t getLogSize() const noexcept { return m_logSize; }

    uint64_t getWindowStart() const noexcept { return m_windowStart; }

    uint64_t getWindowEnd() const noexcept { return m_windowEnd; }

    uint64_t getWindowSize() const noexcept { return m_windowEnd - m_windowStart; }

    // Requires: position < getLogSize().
    TupleIndex getLogEntry(uint64_t position) const noexcept { return m_wideLog ? m_log[static_cast<size_t>(position)] : m_narrowLog[static_cast<size_t>(position)]; }

    // Returns true iff something was logged since the last advance.
    bool hasUnprocessedTuples() const noexcept { return m_logSize != m_windowEnd; }

private:

    void doAppend(TupleIndex tupleIndex);

    // Moves the log to m_log, for a tuple index beyond 32 bits.
    void widenLog();

    // The tuple indexes in logging order: 32 bits each while they fit, in
    // m_narrowLog; in m_log once one does not.
    MemoryRegion<uint32_t> m_narrowLog;
    MemoryRegion<uint64_t> m_log;
    bool m_wideLog;
    uint64_t m_logSize;
    uint64_t m_windowStart;
    uint64_t m_windowEnd;
    BitVector m_cBits;                     // log positions below m_windowEnd
    BitVector m_dBits;                     // log positions in the window
    BitVector m_loggedBits;                // every logged tuple

};

// ------------------------------------------------------------------------

[[noreturn]] void reportReasoningMemoryExhausted();

template<typename Visit>
void TupleIndexSet::forEach(Visit&& visit) {
    uint64_t* link = &m_head;
    while (*link != 0) {
        const TupleIndex tupleIndex = *link;
        if (!m_memberBits.contains(tupleIndex)) {
            *link = m_nextLinks[static_cast<size_t>(tupleIndex)];
            m_linkedBits.clear(tupleIndex);
            continue;
        }
        visit(tupleIndex);
        link = &m_nextLinks[static_cast<size_t>(tupleIndex)];
    }
}

#endif // ZARVO_REASONING_DERIVATIONMANAGER_H
