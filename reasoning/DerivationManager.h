#ifndef ZARVO_REASONING_DERIVATIONMANAGER_H
#define ZARVO_REASONING_DERIVATIONMANAGER_H

// The bookkeeping of the reasoner.
//
// DerivationManager: for every fact of one stratum, how many times it was
// derived at each stage of the semi-naive evaluation. Explicit facts and
// derivations of non-recursive rules count at stage 0, derivations of
// recursive rules at stage 1 and later. A count lives in a record (40
// bytes in the store files, 20 in memory while its values fit) that is on
// two singly linked lists at once: the list of its fact (ordered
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
#include "storage/TupleIndexRenumbering.h"
#include "storage/TupleTypes.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/Prefetch.h"
#include "util/Unmovable.h"

// One record in the form of the store files; the five words in this order
// are written in store files: do not change.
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

// A record as a manager keeps it in memory: the fields of Derivation in
// words of Word, all ones in m_stage standing for UNLINKED_STAGE.
template<typename Word>
struct DerivationRecord {
    Word m_tupleIndex;
    Word m_stage;
    Word m_count;
    Word m_nextInStage;
    Word m_nextForFact;
};

static_assert(sizeof(DerivationRecord<uint32_t>) == 20 && sizeof(DerivationRecord<uint64_t>) == 40, "A record has five words.");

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

    // The current record in the form of the store files.
    Derivation getCurrentDerivation() const noexcept;

private:

    DerivationManager& m_derivationManager;
    uint64_t m_listKey;             // the stage or fact
    uint64_t m_linkRecord;          // the record whose link names the next record to read; 0: the list's head
    uint64_t m_currentIndex;        // 0 before the first and after the last record
    bool m_atEnd;

};

template<DerivationIterationType iterationType>
std::ostream& operator<<(std::ostream& output, const DerivationIterator<iterationType>& iterator);

// Records in 32-bit words: while every value of a manager fits 32 bits
// (record indexes, tuple indexes and counts below 2^32, stages below
// 2^32 - 1), the records take 20 bytes and the heads 4 in memory, half of
// the form of the store files; the first value that does not fit widens
// the manager to that form for good. Either way the manager reads and
// writes its section byte for byte as the 40-byte form would, the ends and
// capacities of its regions included: the narrow regions commit at least
// as many items as the regions of that form would, and the figures of the
// statistics are those of that form.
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
    // and that is still live: adds count to it (throwing "Memory
    // exhausted." when the sum needs the wide form and it cannot be had),
    // or removes count from it (throwing as removeDerivation does when its
    // count is smaller).
    void addToRecord(uint64_t derivationIndex, uint64_t count);

    void removeFromRecord(uint64_t derivationIndex, uint64_t count);

    // The count of the fact's live record at the stage, or 0; unlinks the
    // dead records it passes, as every walk does.
    uint64_t getDerivationCount(TupleIndex tupleIndex, uint64_t stage);

    // Hints for an addDerivation or removeDerivation of the fact soon
    // after: prefetchLastRecord asks for where the manager remembers the
    // fact's last record, and prefetchRecord, some time later, for that
    // record (or the first of the fact's list when none is remembered).
    // They change nothing.
    void prefetchLastRecord(TupleIndex tupleIndex) const noexcept {
        if (tupleIndex < m_lastRecords.getEnd())
            prefetchForRead(&m_lastRecords[static_cast<size_t>(tupleIndex)]);
        else if (m_isWide)
            prefetchFactHead(m_wide, tupleIndex);
        else
            prefetchFactHead(m_narrow, tupleIndex);
    }

    void prefetchRecord(TupleIndex tupleIndex) const noexcept {
        const uint64_t derivationIndex = tupleIndex < m_lastRecords.getEnd() ? m_lastRecords[static_cast<size_t>(tupleIndex)] : 0;
        if (m_isWide)
            prefetchRecord(m_wide, tupleIndex, derivationIndex);
        else
            prefetchRecord(m_narrow, tupleIndex, derivationIndex);
    }

    // What a region of the 40-byte form would hold: its capacity and
    // committed end, in items. The regions in memory always commit at
    // least this end.
    struct RegionShape {
        uint64_t m_capacity;
        uint64_t m_end;
    };

    // Where a manager stood before a run, for discardRecordsSince.
    struct Mark {
        uint64_t m_nextDerivationIndex;
        bool m_isWide;
        RegionShape m_recordsShape;
        RegionShape m_stageHeadsShape;
        RegionShape m_factHeadsShape;
        uint64_t m_recordsEnd;          // the regions' ends in memory
        uint64_t m_stageHeadsEnd;
        uint64_t m_factHeadsEnd;
        uint64_t m_lastRecordsEnd;
    };

    Mark getMark() const noexcept;

    // After a run whose every change of a count has been undone, so that
    // each record it took is dead: drops the dead records from every list
    // (which frees them), and gives back the records, stage heads and fact
    // heads beyond the mark, so that the manager holds, and saves, what it
    // held at the mark. Changes nothing more where a record beyond the mark
    // is still live or the manager changed its form since.
    void discardRecordsSince(const Mark& mark) noexcept;

    // Returns true iff the manager holds no live record.
    bool isEmpty() const noexcept { return m_liveDerivationCount == 0; }

    uint64_t getNextDerivationIndex() const noexcept { return m_nextDerivationIndex; }

    uint64_t getLiveDerivationCount() const noexcept { return m_liveDerivationCount; }

    uint64_t getFreeDerivationHead() const noexcept { return m_freeDerivationHead; }

    // The committed ends of the stage heads and the fact heads: the stages
    // and facts that may have lists.
    uint64_t getStageHeadsEnd() const noexcept { return m_stageHeadsShape.m_end; }

    uint64_t getFactHeadsEnd() const noexcept { return m_factHeadsShape.m_end; }

    // Returns true iff the records have the 40-byte form in memory too.
    bool isWide() const noexcept { return m_isWide; }

    // The record in the form of the store files. Requires: derivationIndex
    // < getNextDerivationIndex().
    Derivation getDerivation(uint64_t derivationIndex) const noexcept { return m_isWide ? toDerivation(m_wide.m_records[static_cast<size_t>(derivationIndex)]) : toDerivation(m_narrow.m_records[static_cast<size_t>(derivationIndex)]); }

    // Single fields of a record, as getDerivation gives them.
    uint64_t getTupleIndex(uint64_t derivationIndex) const noexcept { return m_isWide ? m_wide.m_records[static_cast<size_t>(derivationIndex)].m_tupleIndex : m_narrow.m_records[static_cast<size_t>(derivationIndex)].m_tupleIndex; }

    uint64_t getCount(uint64_t derivationIndex) const noexcept { return m_isWide ? m_wide.m_records[static_cast<size_t>(derivationIndex)].m_count : m_narrow.m_records[static_cast<size_t>(derivationIndex)].m_count; }

    uint64_t getStageHead(uint64_t stage) const noexcept { return stage < getStageHeadsEnd() ? (m_isWide ? m_wide.m_stageHeads[static_cast<size_t>(stage)] : m_narrow.m_stageHeads[static_cast<size_t>(stage)]) : 0; }

    uint64_t getFactHead(TupleIndex tupleIndex) const noexcept { return tupleIndex < getFactHeadsEnd() ? (m_isWide ? m_wide.m_factHeads[static_cast<size_t>(tupleIndex)] : m_narrow.m_factHeads[static_cast<size_t>(tupleIndex)]) : 0; }

    // Writes the section.
    void save(OutputStream& output) const;

    // Writes the section for an unformatted store file, which names a fact
    // by its position among the file's triple records: every tuple index t
    // becomes positions.get(t), and the fact lists of the kept indexes (get
    // not 0) are written in their order. Requires: the kept indexes have
    // the positions 1, 2, ... in increasing order (as
    // TripleTable::getUnformattedPositions gives them), and
    // findUnpositionedFact(positions) is 0.
    void save(OutputStream& output, const TupleIndexRenumbering& positions) const;

    // The first tuple index with a fact list (live or dead records) that
    // positions does not keep, or 0.
    TupleIndex findUnpositionedFact(const TupleIndexRenumbering& positions) const noexcept;

    // After a load whose section named facts by position (checked with the
    // number of positions as tupleIndexLimit): every position p becomes
    // loadedTupleIndexes.get(p). Returns false when a fact list's position
    // has no tuple index or shares it with another list; the manager must
    // then be initialised again. Throws "Memory exhausted." when the
    // renamed fact heads do not fit. Nothing to do for the identity.
    [[nodiscard]] bool renumberFacts(const TupleIndexRenumbering& loadedTupleIndexes);

    // Replaces the manager by a saved section and checks every record and
    // link: indexes within the records handed out, acyclic lists whose
    // records belong to them, records (live or dead) of facts below
    // tupleIndexLimit only, live records on both their lists in stage order,
    // and a free list of exactly the other records. A section that does not fit throws "Invalid input
    // file: cannot load RDFStore. Error during load of DerivationManager";
    // the stream's and the regions' errors pass on. After a failure the
    // manager is empty.
    void load(InputStream& input, TupleIndex tupleIndexLimit);

    // Throws the message of a damaged section when a fact with records is
    // one that isStoredFact(tupleIndex) refuses (a slot of the table that
    // holds no triple).
    template<class IsStoredFact>
    void checkFactsAreStored(IsStoredFact&& isStoredFact) const {
        const uint64_t factHeadsEnd = getFactHeadsEnd();
        for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex)
            if (getFactHead(tupleIndex) != 0 && !isStoredFact(tupleIndex))
                reportInvalidSection();
    }

    // Adds this manager's figures: factsByStageCount[k] counts the facts
    // with k live records, factsByDerivationCount[n] those whose live counts
    // sum to n (both vectors lengthened with zeros as needed), factCount
    // the facts with a live record, aggregateSize the committed bytes of
    // the 40-byte form.
    void getComponentStatistics(std::vector<uint64_t>& factsByStageCount, std::vector<uint64_t>& factsByDerivationCount, uint64_t& factCount, uint64_t& aggregateSize);

private:

    template<DerivationIterationType iterationType>
    friend class DerivationIterator;

    // The three regions in one width.
    template<typename Word>
    struct Lists {
        explicit Lists(MemoryManager& memoryManager) noexcept : m_records(memoryManager), m_stageHeads(memoryManager), m_factHeads(memoryManager) {
        }

        MemoryRegion<DerivationRecord<Word>> m_records;     // by record index; record 0 is never used
        MemoryRegion<Word> m_stageHeads;                    // by stage: the newest record of that stage
        MemoryRegion<Word> m_factHeads;                     // by tuple index: the record of the lowest stage
    };

    static constexpr uint64_t NARROW_LIMIT = UINT32_MAX;

    static Derivation toDerivation(const DerivationRecord<uint64_t>& record) noexcept {
        return Derivation{ record.m_tupleIndex, record.m_stage, record.m_count, record.m_nextInStage, record.m_nextForFact };
    }

    static Derivation toDerivation(const DerivationRecord<uint32_t>& record) noexcept {
        return Derivation{ record.m_tupleIndex, record.m_stage == UINT32_MAX ? UNLINKED_STAGE : record.m_stage, record.m_count, record.m_nextInStage, record.m_nextForFact };
    }

    template<typename Word>
    static constexpr Word unlinkedStage() noexcept { return static_cast<Word>(~static_cast<Word>(0)); }

    template<typename Word>
    void prefetchFactHead(const Lists<Word>& lists, TupleIndex tupleIndex) const noexcept {
        if (tupleIndex < getFactHeadsEnd())
            prefetchForRead(&lists.m_factHeads[static_cast<size_t>(tupleIndex)]);
    }

    template<typename Word>
    void prefetchRecord(const Lists<Word>& lists, TupleIndex tupleIndex, uint64_t derivationIndex) const noexcept {
        if (derivationIndex == 0 && tupleIndex < getFactHeadsEnd())
            derivationIndex = lists.m_factHeads[static_cast<size_t>(tupleIndex)];
        if (derivationIndex != 0 && derivationIndex < m_nextDerivationIndex)
            prefetchForRead(&lists.m_records[static_cast<size_t>(derivationIndex)]);
    }

    // The walk of an iterator: the first live record after the link that
    // linkRecord names (0: the list's head), unlinking the dead ones.
    template<DerivationIterationType iterationType>
    uint64_t dropDeadAfter(uint64_t listKey, uint64_t linkRecord) noexcept;

    // Unlinks the dead records that *link names, one after the other, from
    // the list whose link field is nextLink, setting listMark of each to
    // the list's unlinked mark; returns the first live record's index or 0.
    template<typename Word, Word DerivationRecord<Word>::*nextLink, Word DerivationRecord<Word>::*listMark>
    uint64_t dropDeadFromList(Lists<Word>& lists, Word* link) noexcept;

    template<typename Word>
    uint64_t dropDeadFromFactList(Lists<Word>& lists, Word* link) noexcept {
        return dropDeadFromList<Word, &DerivationRecord<Word>::m_nextForFact, &DerivationRecord<Word>::m_tupleIndex>(lists, link);
    }

    template<typename Word>
    uint64_t dropDeadFromStageList(Lists<Word>& lists, Word* link) noexcept {
        return dropDeadFromList<Word, &DerivationRecord<Word>::m_nextInStage, &DerivationRecord<Word>::m_stage>(lists, link);
    }

    // Frees the record when it is off both lists.
    template<typename Word>
    void freeIfUnlinked(Lists<Word>& lists, uint64_t derivationIndex) noexcept;

    // The live record of the fact with the largest stage at most the stage,
    // or 0; *link is left at the link that names the record after it.
    template<typename Word>
    uint64_t findLastAtMost(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, Word*& link) noexcept;

    // The remembered last record of the fact when it still ends the fact's
    // list, is live and its stage is at most the stage; otherwise 0. No
    // record before it is dead: a record of the fact that died since it
    // was remembered made the manager forget it.
    template<typename Word>
    uint64_t findRememberedLast(const Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage) const noexcept {
        if (tupleIndex >= m_lastRecords.getEnd())
            return 0;
        const uint64_t derivationIndex = m_lastRecords[static_cast<size_t>(tupleIndex)];
        if (derivationIndex == 0 || derivationIndex >= m_nextDerivationIndex)
            return 0;
        const DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(derivationIndex)];
        return derivation.m_tupleIndex == tupleIndex && derivation.m_count != 0 && derivation.m_nextForFact == 0 && derivation.m_stage <= stage ? derivationIndex : 0;
    }

    // Remembers the record when it ends its fact's list; a recursive stage
    // only, and only as far as the memory budget allows. Requires: every
    // record before it on the list is live.
    template<typename Word>
    void rememberLast(const Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, uint64_t derivationIndex) noexcept {
        if (stage == 0 || derivationIndex > UINT32_MAX || lists.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact != 0)
            return;
        if (tupleIndex < m_lastRecords.getEnd() || m_lastRecords.ensureEndAtLeast(static_cast<size_t>(tupleIndex + 1)))
            m_lastRecords[static_cast<size_t>(tupleIndex)] = static_cast<uint32_t>(derivationIndex);
    }

    // The operations in one width. The narrow addition returns 0 without
    // changing a count or a link when its result would not fit 32 bits.
    template<typename Word>
    uint64_t addDerivationTo(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, uint64_t count);

    template<typename Word>
    uint64_t removeDerivationFrom(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, uint64_t count);

    template<typename Word>
    void removeFromRecordOf(Lists<Word>& lists, uint64_t derivationIndex, uint64_t count);

    template<typename Word>
    uint64_t getDerivationCountOf(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage) noexcept;

    template<typename Word>
    uint64_t allocateDerivation(Lists<Word>& lists);

    // Grows the region to cover the index as a region of the 40-byte form
    // would, and records its end in the shape; throws "Memory exhausted."
    // when the region cannot grow.
    template<typename T>
    static void growToCover(MemoryRegion<T>& region, RegionShape& shape, size_t savedItemSize, uint64_t index);

    // Moves every record and head to the 40-byte form; throws "Memory
    // exhausted." (changing nothing) when its regions cannot be had.
    void widen();

    // After a load into the wide regions: takes the narrow form when every
    // value fits and its regions can be had.
    void narrowIfPossible() noexcept;

    template<typename Word>
    void saveRegions(OutputStream& output, const Lists<Word>& lists, const TupleIndexRenumbering* positions) const;

    void loadSection(InputStream& input, TupleIndex tupleIndexLimit);

    void checkLoadedRecords(TupleIndex tupleIndexLimit) const;

    [[noreturn]] static void reportInvalidSection();

    uint64_t m_nextDerivationIndex;             // first record index never handed out
    Lists<uint32_t> m_narrow;                   // while !m_isWide; empty otherwise
    Lists<uint64_t> m_wide;                     // while m_isWide; empty otherwise
    bool m_isWide;
    RegionShape m_recordsShape;
    RegionShape m_stageHeadsShape;
    RegionShape m_factHeadsShape;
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

[[noreturn]] void reportReasoningMemoryExhausted(const char* componentName);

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
