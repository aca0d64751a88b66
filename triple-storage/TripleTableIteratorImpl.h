#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORIMPL_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORIMPL_H

// The iterators over a triple table, for one atom (S, P, O) whose three
// positions are argument-buffer positions. Every decision about the atom is
// a template parameter, taken once by the factory:
//   queryType        which positions are bound at open: 1 subject, 2
//                    predicate, 4 object, summed (0 to 7);
//   equalityPattern  which unbound positions hold the same variable, and so
//                    must hold equal values;
//   TupleIndexLimit  how tuple indexes are limited by the caller's value;
//   callMonitor      whether a monitor is told every open and advance.
//                    A run-time test of the monitor pointer instead (one
//                    predictable branch per open and advance, outside the
//                    per-tuple loop) would halve the wrapper classes, 80
//                    rather than 160 per table type; but the walks are
//                    shared by both already, and on the "seq" unit it saved
//                    only 14 % of the compile time (27 % of the code), so
//                    the class matrix stays as the factory tests pin it.
// FixedQueryTypeTripleTableIterator has its queryType as a parameter;
// VariableQueryTypeTripleTableIterator finds it at every open from the
// buffer values of the positions that may, but need not, be bound.
//
// One walk per query type serves open and advance of both families:
//   0     every tuple index from 1 up to the list's committed end (rising
//         index; the first free index of a sequential list);
//   1,2,4 the bound resource's S-, P- or O-list;
//   5     the subject's S-list, passing over tuples of another object;
//   3,6   where the S-list (O-list) is grouped: the (S,P) ((O,P)) group,
//         found through the group-head index, ending at the group's end
//         (the first tuple of another predicate, which follows the group's
//         tail in a tail-grouped list); where it is not grouped: the whole
//         S-list (O-list), passing over tuples of another predicate;
//   7     the (S,P,O) lookup: at most one tuple, on open.
// The layout branches are taken at compile time from the table's managers
// (GroupingListManager, IN_RISING_ORDER); nothing else in the walks depends
// on the store type.
// On a visited tuple the tests stand in this order: the walk's own test
// (the scan's candidate test, the compared component), the limit test, then
// the status test and the equality test. A tuple is yielded with
// multiplicity 1; its components are written at the unbound positions
// (positions sharing one buffer slot get it once); the bound positions are
// never written, and a step that finds nothing writes nothing.
//
// Limits: a tuple whose index fails the limit test is never yielded. Only
// the kinds that bound the index from one side (below, at most) end a walk,
// and only a walk in rising index order: the scan, and the list and group
// walks of managers whose lists (groups) rise (IN_RISING_ORDER: the
// tail-linked lists); every other walk, and every walk under "different
// from" (kind 3), passes over such a tuple and goes on.
//
// Table access: the walks read the table only through the accessors of
// TripleTableIteratorWalker below (committed end, status, component, next
// in list, list head, group head, triple lookup), none of which ever writes
// to a sequential table: a new layout supplies them, and a list that
// really differs gets an if-constexpr branch there. A concurrent table's
// list makes each of these an acquire load, and its lookups take the
// index's shared hold (with the thread context given to open).
//
// Threading: an iterator is used by one thread at a time; it takes no lock
// (a concurrent table's lookups hold an index only for the probe). Since no
// walk writes to a sequential table, iterators over one table may run on
// several threads while nobody updates the table; updates made between two
// calls on the iterator's own thread are allowed and are met as the lists
// stand at the next call. Over a concurrent table walks run beside writers
// and see what the committed end and the complete bits show.
//
// Ownership: an iterator owns only its argument indexes and sets; the
// table, the buffer, the limit value and the monitor belong to others and
// outlive it and its clones.
//
// Instantiation: the factory (TripleTableIteratorFactory.h) is instantiated
// once per table type, in that table family's unit of stores/, and so are
// the iterator classes it builds; no other unit builds them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableConfiguration.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

// Which unbound positions must hold equal values.
enum EqualityPattern : uint8_t {
    EQUALITY_PATTERN_NONE = 0,
    EQUALITY_PATTERN_SUBJECT_PREDICATE = 1,
    EQUALITY_PATTERN_SUBJECT_OBJECT = 2,
    EQUALITY_PATTERN_PREDICATE_OBJECT = 3,
    EQUALITY_PATTERN_ALL = 4
};

// The query-type bit of a position.
constexpr uint8_t getQueryTypeBit(ResourceComponent component) noexcept {
    return static_cast<uint8_t>(1u << component);
}

// Returns true iff a scan iterator exists for the pair: an equality needs
// two unbound positions sharing a variable.
constexpr bool isFixedQueryTypePair(uint8_t queryType, EqualityPattern equalityPattern) noexcept {
    switch (queryType) {
    case 0:
        return equalityPattern <= EQUALITY_PATTERN_ALL;
    case 1:
        return equalityPattern == EQUALITY_PATTERN_NONE || equalityPattern == EQUALITY_PATTERN_PREDICATE_OBJECT;
    case 2:
        return equalityPattern == EQUALITY_PATTERN_NONE || equalityPattern == EQUALITY_PATTERN_SUBJECT_OBJECT;
    case 4:
        return equalityPattern == EQUALITY_PATTERN_NONE || equalityPattern == EQUALITY_PATTERN_SUBJECT_PREDICATE;
    case 3:
    case 5:
    case 6:
    case 7:
        return equalityPattern == EQUALITY_PATTERN_NONE;
    default:
        return false;
    }
}

// The set of the atom's distinct positions, which a table iterator reports
// as its output sets.
ArgumentIndexSet getTripleArgumentSet(const std::vector<uint32_t>& argumentIndexes);

// ------------------------------------------------------------------------
// The state of a walk and the walks. It depends neither on the query type
// (so both families share the walks) nor on the monitor (so the walks exist
// once per equality pattern and limit kind).

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit>
class TripleTableIteratorWalker : public TupleIterator {

public:

    using TripleTableType = TripleTableT;

    static_assert(equalityPattern <= EQUALITY_PATTERN_ALL, "An equality pattern is 0 to 4.");
    static_assert(tupleIndexLimit <= TUPLE_INDEX_LIMIT_DIFFERENT, "A limit kind is 0 to 3.");

protected:

    TripleTableIteratorWalker(TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus tupleStatusMask, TupleStatus tupleStatusExpectedValue, const TripleTableType& tripleTable) :
        TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, getTripleArgumentSet(argumentIndexes), getTripleArgumentSet(argumentIndexes)),
        m_tripleTable(tripleTable),
        m_limitTupleIndex(limitTupleIndex),
        m_currentTupleIndex(0),
        m_continuationMask(~static_cast<uint64_t>(0)),
        m_compareValue(0),
        m_tupleStatusMask(tupleStatusMask),
        m_tupleStatusExpectedValue(tupleStatusExpectedValue),
        m_stopAtLimit(0)
    {
    }

    // The base step of clone: the table and the limit value are mapped,
    // the position copied.
    TripleTableIteratorWalker(const TripleTableIteratorWalker& source, const CloneReplacements& cloneReplacements) :
        TupleIterator(source, cloneReplacements),
        m_tripleTable(*cloneReplacements.getReplacement(&source.m_tripleTable)),
        m_limitTupleIndex(cloneReplacements.getReplacement(source.m_limitTupleIndex)),
        m_currentTupleIndex(source.m_currentTupleIndex),
        m_continuationMask(source.m_continuationMask),
        m_compareValue(source.m_compareValue),
        m_tupleStatusMask(source.m_tupleStatusMask),
        m_tupleStatusExpectedValue(source.m_tupleStatusExpectedValue),
        m_stopAtLimit(source.m_stopAtLimit)
    {
    }

    // Starts the walk of the query type under the buffer's values; returns
    // true iff it stands on a tuple then.
    template<uint8_t queryType>
    bool openWalk(ThreadContext& threadContext);

    // Continues the walk that the last open of this query type started.
    // After a walk has ended (and before any open) it finds nothing.
    template<uint8_t queryType>
    bool advanceWalk();

    // ---- The table, as the walks read it.

    // The manager of the list of a position.
    template<ResourceComponent component>
    using ManagerType = std::conditional_t<component == RC_SUBJECT, typename TripleTableType::TwoKeysManager1Type, std::conditional_t<component == RC_PREDICATE, typename TripleTableType::TwoKeysManager2Type, typename TripleTableType::TwoKeysManager3Type>>;

    template<ResourceComponent component>
    const ManagerType<component>& getManager() const noexcept {
        if constexpr (component == RC_SUBJECT)
            return m_tripleTable.getTwoKeysManager1();
        else if constexpr (component == RC_PREDICATE)
            return m_tripleTable.getTwoKeysManager2();
        else
            return m_tripleTable.getTwoKeysManager3();
    }

    // Whether the list of the position is grouped by predicate, with a
    // group-head index.
    template<ResourceComponent component>
    static constexpr bool isGrouped() noexcept { return GroupingListManager<ManagerType<component>>; }

    // Whether a walk of the whole list of the position, or of one of its
    // groups when grouped, meets rising tuple indexes.
    template<ResourceComponent component, bool wholeList>
    static constexpr bool risesInOrder() noexcept { return ManagerType<component>::IN_RISING_ORDER && (!wholeList || !isGrouped<component>()); }

    // One past the last tuple index a walk may read.
    TupleIndex getTupleIndexEnd() const noexcept { return m_tripleTable.getTripleList().getCommittedTupleIndexEnd(); }

    TupleStatus getTupleStatus(TupleIndex tupleIndex) const noexcept { return m_tripleTable.getTripleList().getTupleStatus(tupleIndex); }

    template<ResourceComponent component>
    ResourceID getResourceID(TupleIndex tupleIndex) const noexcept { return m_tripleTable.getTripleList().getResourceID(tupleIndex, component); }

    template<ResourceComponent component>
    TupleIndex getNextTupleIndex(TupleIndex tupleIndex) const noexcept { return m_tripleTable.getTripleList().getNextTupleIndex(tupleIndex, component); }

    // The head of the resource's list of the position; 0 for a resource
    // without tuples there, also for one beyond the index's committed part.
    template<ResourceComponent component>
    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept {
        return getManager<component>().getHeadTupleIndex(resourceID);
    }

    // The head of the (resource, predicate) group of a grouped S- or
    // O-list; 0 when there is none.
    template<ResourceComponent component>
    TupleIndex getGroupHeadTupleIndex(ThreadContext& threadContext, ResourceID resourceID, ResourceID predicateID) const noexcept {
        return getManager<component>().getGroupHeadTupleIndex(threadContext, resourceID, predicateID);
    }

    // The index of the triple in the (S,P,O) index; 0 when it is not there.
    TupleIndex getTripleTupleIndex(ThreadContext& threadContext, ResourceID subjectID, ResourceID predicateID, ResourceID objectID) const noexcept {
        return m_tripleTable.getThreeKeysManager().getTupleIndex(threadContext, ThreeKeys(subjectID, predicateID, objectID));
    }

    // ---- The tests on a visited tuple.

    bool passesLimit(TupleIndex tupleIndex) const noexcept {
        if constexpr (tupleIndexLimit == TUPLE_INDEX_LIMIT_BELOW)
            return tupleIndex < *m_limitTupleIndex;
        else if constexpr (tupleIndexLimit == TUPLE_INDEX_LIMIT_AT_MOST)
            return tupleIndex <= *m_limitTupleIndex;
        else if constexpr (tupleIndexLimit == TUPLE_INDEX_LIMIT_DIFFERENT)
            return tupleIndex != *m_limitTupleIndex;
        else
            return true;
    }

    bool passesStatusAndEquality(TupleIndex tupleIndex, TupleStatus tupleStatus) const noexcept {
        if (static_cast<TupleStatus>(tupleStatus & m_tupleStatusMask) != m_tupleStatusExpectedValue)
            return false;
        if constexpr (equalityPattern == EQUALITY_PATTERN_SUBJECT_PREDICATE)
            return getResourceID<RC_SUBJECT>(tupleIndex) == getResourceID<RC_PREDICATE>(tupleIndex);
        else if constexpr (equalityPattern == EQUALITY_PATTERN_SUBJECT_OBJECT)
            return getResourceID<RC_SUBJECT>(tupleIndex) == getResourceID<RC_OBJECT>(tupleIndex);
        else if constexpr (equalityPattern == EQUALITY_PATTERN_PREDICATE_OBJECT)
            return getResourceID<RC_PREDICATE>(tupleIndex) == getResourceID<RC_OBJECT>(tupleIndex);
        else if constexpr (equalityPattern == EQUALITY_PATTERN_ALL)
            return getResourceID<RC_SUBJECT>(tupleIndex) == getResourceID<RC_PREDICATE>(tupleIndex) && getResourceID<RC_SUBJECT>(tupleIndex) == getResourceID<RC_OBJECT>(tupleIndex);
        else
            return true;
    }

    // Whether the tuple's component at this position is written: the
    // position is unbound and does not share its slot with an earlier one.
    template<uint8_t queryType, ResourceComponent component>
    static constexpr bool writesComponent() noexcept {
        if ((queryType & getQueryTypeBit(component)) != 0)
            return false;
        if constexpr (component == RC_PREDICATE)
            return equalityPattern != EQUALITY_PATTERN_SUBJECT_PREDICATE && equalityPattern != EQUALITY_PATTERN_ALL;
        else if constexpr (component == RC_OBJECT)
            return equalityPattern == EQUALITY_PATTERN_NONE || equalityPattern == EQUALITY_PATTERN_SUBJECT_PREDICATE;
        else
            return true;
    }

    template<uint8_t queryType>
    bool acceptTuple(TupleIndex tupleIndex) noexcept {
        if constexpr (writesComponent<queryType, RC_SUBJECT>())
            m_argumentsBuffer[m_argumentIndexes[0]] = getResourceID<RC_SUBJECT>(tupleIndex);
        if constexpr (writesComponent<queryType, RC_PREDICATE>())
            m_argumentsBuffer[m_argumentIndexes[1]] = getResourceID<RC_PREDICATE>(tupleIndex);
        if constexpr (writesComponent<queryType, RC_OBJECT>())
            m_argumentsBuffer[m_argumentIndexes[2]] = getResourceID<RC_OBJECT>(tupleIndex);
        m_currentTupleIndex = tupleIndex;
        return true;
    }

    // Visits the tuples of the walk from tupleIndex on (that one included)
    // and stops at the first accepted one.
    template<uint8_t queryType>
    bool walkFrom(TupleIndex tupleIndex) noexcept;

    // Held in the order of the base state; the first two are mapped by
    // clone, the others copied.
    const TripleTableType& m_tripleTable;       // not owned
    const TupleIndex* const m_limitTupleIndex;  // not owned; may be null without a limit
    TupleIndex m_currentTupleIndex;             // the tuple stood on; 0 for none
    uint64_t m_continuationMask;                // ANDed into the step past a tuple of another compared value
    uint64_t m_compareValue;                    // the value a compared walk tests one component against
    const TupleStatus m_tupleStatusMask;
    const TupleStatus m_tupleStatusExpectedValue;
    uint8_t m_stopAtLimit;                      // 1: a tuple failing the limit ends the walk

};

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit>
template<uint8_t queryType>
bool TripleTableIteratorWalker<TripleTableT, equalityPattern, tupleIndexLimit>::walkFrom(TupleIndex tupleIndex) noexcept {
    if constexpr (queryType == 0) {
        // Indexes without a complete triple (the parallel tables also leave
        // zero triples in unused import windows) are no candidates at all.
        const TupleIndex tupleIndexEnd = getTupleIndexEnd();
        for (; tupleIndex < tupleIndexEnd; ++tupleIndex) {
            const TupleStatus tupleStatus = getTupleStatus(tupleIndex);
            if ((tupleStatus & TUPLE_STATUS_COMPLETE) == 0 || getResourceID<RC_SUBJECT>(tupleIndex) == 0)
                continue;
            if constexpr (tupleIndexLimit != TUPLE_INDEX_LIMIT_NONE) {
                if (!passesLimit(tupleIndex)) {
                    if (m_stopAtLimit != 0)
                        break;
                    continue;
                }
            }
            if (passesStatusAndEquality(tupleIndex, tupleStatus))
                return acceptTuple<queryType>(tupleIndex);
        }
    }
    else if constexpr (queryType == 1 || queryType == 2 || queryType == 4) {
        constexpr ResourceComponent LIST = queryType == 1 ? RC_SUBJECT : (queryType == 2 ? RC_PREDICATE : RC_OBJECT);
        for (; tupleIndex != 0; tupleIndex = getNextTupleIndex<LIST>(tupleIndex)) {
            if constexpr (tupleIndexLimit != TUPLE_INDEX_LIMIT_NONE) {
                if (!passesLimit(tupleIndex)) {
                    if (m_stopAtLimit != 0)
                        break;
                    continue;
                }
            }
            if (passesStatusAndEquality(tupleIndex, getTupleStatus(tupleIndex)))
                return acceptTuple<queryType>(tupleIndex);
        }
    }
    else if constexpr (queryType == 3 || queryType == 5 || queryType == 6) {
        // The S-list (the O-list for 6), compared on P (on O for 5). A tuple
        // of another value ends a group walk (mask 0) and is passed over by
        // the walk on the object and the filtered walks of ungrouped lists
        // (mask all ones); a tuple failing a later test is passed over
        // unless the walk rises and the limit ends it.
        constexpr ResourceComponent LIST = queryType == 6 ? RC_OBJECT : RC_SUBJECT;
        constexpr ResourceComponent COMPARED = queryType == 5 ? RC_OBJECT : RC_PREDICATE;
        while (tupleIndex != 0) {
            if (getResourceID<COMPARED>(tupleIndex) != m_compareValue) {
                tupleIndex = getNextTupleIndex<LIST>(tupleIndex) & m_continuationMask;
                continue;
            }
            if constexpr (tupleIndexLimit != TUPLE_INDEX_LIMIT_NONE) {
                if (!passesLimit(tupleIndex)) {
                    if (m_stopAtLimit != 0)
                        break;
                    tupleIndex = getNextTupleIndex<LIST>(tupleIndex);
                    continue;
                }
            }
            if (passesStatusAndEquality(tupleIndex, getTupleStatus(tupleIndex)))
                return acceptTuple<queryType>(tupleIndex);
            tupleIndex = getNextTupleIndex<LIST>(tupleIndex);
        }
    }
    else {
        static_assert(queryType == 7, "A query type is 0 to 7.");
        // The lookup's one tuple counts only once it is completely written.
        if (tupleIndex != 0 && tupleIndex < getTupleIndexEnd()) {
            const TupleStatus tupleStatus = getTupleStatus(tupleIndex);
            if ((tupleStatus & TUPLE_STATUS_COMPLETE) != 0 && passesLimit(tupleIndex) && passesStatusAndEquality(tupleIndex, tupleStatus))
                return acceptTuple<queryType>(tupleIndex);
        }
    }
    m_currentTupleIndex = 0;
    return false;
}

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit>
template<uint8_t queryType>
bool TripleTableIteratorWalker<TripleTableT, equalityPattern, tupleIndexLimit>::openWalk(ThreadContext& threadContext) {
    // The walks read the buffer at their bound positions only.
    const auto boundValue = [this](size_t position) { return m_argumentsBuffer[m_argumentIndexes[position]]; };
    // The walks in rising index order may end at a one-sided limit.
    constexpr bool ONE_SIDED_LIMIT = tupleIndexLimit != TUPLE_INDEX_LIMIT_DIFFERENT;
    const auto stopIf = [](bool rises) { return static_cast<uint8_t>(ONE_SIDED_LIMIT && rises ? 1 : 0); };
    if constexpr (queryType == 0) {
        m_stopAtLimit = stopIf(true);
        return walkFrom<queryType>(1);
    }
    else if constexpr (queryType == 1 || queryType == 2 || queryType == 4) {
        constexpr ResourceComponent LIST = queryType == 1 ? RC_SUBJECT : (queryType == 2 ? RC_PREDICATE : RC_OBJECT);
        m_stopAtLimit = stopIf(risesInOrder<LIST, true>());
        return walkFrom<queryType>(getHeadTupleIndex<LIST>(boundValue(static_cast<size_t>(LIST))));
    }
    else if constexpr (queryType == 5) {
        m_continuationMask = ~static_cast<uint64_t>(0);
        m_stopAtLimit = stopIf(risesInOrder<RC_SUBJECT, true>());
        m_compareValue = boundValue(2);
        return walkFrom<queryType>(getHeadTupleIndex<RC_SUBJECT>(boundValue(0)));
    }
    else if constexpr (queryType == 3 || queryType == 6) {
        constexpr ResourceComponent LIST = queryType == 3 ? RC_SUBJECT : RC_OBJECT;
        m_compareValue = boundValue(1);
        if constexpr (isGrouped<LIST>()) {
            m_continuationMask = 0;
            m_stopAtLimit = stopIf(risesInOrder<LIST, false>());
            return walkFrom<queryType>(getGroupHeadTupleIndex<LIST>(threadContext, boundValue(static_cast<size_t>(LIST)), m_compareValue));
        }
        else {
            // No group index: the whole list, filtered on the predicate.
            m_continuationMask = ~static_cast<uint64_t>(0);
            m_stopAtLimit = stopIf(risesInOrder<LIST, true>());
            return walkFrom<queryType>(getHeadTupleIndex<LIST>(boundValue(static_cast<size_t>(LIST))));
        }
    }
    else {
        static_assert(queryType == 7, "A query type is 0 to 7.");
        m_stopAtLimit = stopIf(true);
        return walkFrom<queryType>(getTripleTupleIndex(threadContext, boundValue(0), boundValue(1), boundValue(2)));
    }
}

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit>
template<uint8_t queryType>
bool TripleTableIteratorWalker<TripleTableT, equalityPattern, tupleIndexLimit>::advanceWalk() {
    if constexpr (queryType == 0) {
        // Without this test a scan would start again after its end.
        if (m_currentTupleIndex == 0)
            return false;
        return walkFrom<queryType>(m_currentTupleIndex + 1);
    }
    else if constexpr (queryType == 7) {
        m_currentTupleIndex = 0;
        return false;
    }
    else {
        // Record 0 links nowhere, so a walk that has ended stays ended; the
        // step from the current tuple is never masked, as it matched.
        constexpr ResourceComponent LIST = (queryType == 2) ? RC_PREDICATE : ((queryType == 4 || queryType == 6) ? RC_OBJECT : RC_SUBJECT);
        return walkFrom<queryType>(getNextTupleIndex<LIST>(m_currentTupleIndex));
    }
}

// ------------------------------------------------------------------------
// The base of both families: the interface operations that do not depend
// on the query type, and the monitor calls.

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit, bool callMonitor>
class BaseTripleTableIterator : public TripleTableIteratorWalker<TripleTableT, equalityPattern, tupleIndexLimit> {

    using Walker = TripleTableIteratorWalker<TripleTableT, equalityPattern, tupleIndexLimit>;

public:

    using TripleTableType = TripleTableT;

    const char* getName() const override { return "TripleTableIterator"; }

    size_t getNumberOfChildIterators() const override { return 0; }

    // Throws for every index: a table iterator has no children.
    const TupleIterator& getChildIterator(size_t /* childIndex */) const override { reportInvalidChildIteratorIndex(); }

    using TupleIterator::open;

    size_t open() override { return this->open(ThreadContext::getCurrentThreadContext()); }

    bool supportsCurrentTupleIndex() const override { return true; }

    uint64_t getCurrentTupleIndex() const override { return this->m_currentTupleIndex; }

protected:

    // Arguments in the factory's order; nothing is checked and nothing of
    // the table or the buffer is read.
    BaseTripleTableIterator(TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus tupleStatusMask, TupleStatus tupleStatusExpectedValue, const TripleTableType& tripleTable) :
        Walker(tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, tupleStatusMask, tupleStatusExpectedValue, tripleTable)
    {
    }

    BaseTripleTableIterator(const BaseTripleTableIterator& source, const CloneReplacements& cloneReplacements) : Walker(source, cloneReplacements) {
    }

    // The multiplicity of a step, told to the monitor when there is one.
    size_t finishOpen(bool found) {
        const size_t multiplicity = found ? 1 : 0;
        if constexpr (callMonitor)
            this->m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
        return multiplicity;
    }

    size_t finishAdvance(bool found) {
        const size_t multiplicity = found ? 1 : 0;
        if constexpr (callMonitor)
            this->m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
        return multiplicity;
    }

};

// ------------------------------------------------------------------------
// The scan iterators: the bound positions are known when the plan is built.

template<class TripleTableT, uint8_t queryType, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit, bool callMonitor>
class FixedQueryTypeTripleTableIterator : public BaseTripleTableIterator<TripleTableT, equalityPattern, tupleIndexLimit, callMonitor> {

    using Base = BaseTripleTableIterator<TripleTableT, equalityPattern, tupleIndexLimit, callMonitor>;

    static_assert(isFixedQueryTypePair(queryType, equalityPattern), "An equality is possible only between unbound positions.");

public:

    using TripleTableType = TripleTableT;

    FixedQueryTypeTripleTableIterator(TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus tupleStatusMask, TupleStatus tupleStatusExpectedValue, const TripleTableType& tripleTable) :
        Base(tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, tupleStatusMask, tupleStatusExpectedValue, tripleTable)
    {
    }

    ~FixedQueryTypeTripleTableIterator() override = default;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override {
        return std::unique_ptr<TupleIterator>(new FixedQueryTypeTripleTableIterator(*this, cloneReplacements));
    }

    using Base::open;

    size_t open(ThreadContext& threadContext) override {
        return this->finishOpen(this->template openWalk<queryType>(threadContext));
    }

    size_t advance() override {
        return this->finishAdvance(this->template advanceWalk<queryType>());
    }

private:

    FixedQueryTypeTripleTableIterator(const FixedQueryTypeTripleTableIterator& source, const CloneReplacements& cloneReplacements) : Base(source, cloneReplacements) {
    }

};

// ------------------------------------------------------------------------
// The run-time-pattern iterators: some position may, but need not, be bound
// at open; each open reads the buffer at those positions (0 meaning
// unbound) and runs the walk of the query type it finds.

template<class TripleTableT, EqualityPattern equalityPattern, TupleIndexLimit tupleIndexLimit, bool callMonitor>
class VariableQueryTypeTripleTableIterator : public BaseTripleTableIterator<TripleTableT, equalityPattern, tupleIndexLimit, callMonitor> {

    using Base = BaseTripleTableIterator<TripleTableT, equalityPattern, tupleIndexLimit, callMonitor>;

public:

    using TripleTableType = TripleTableT;

    VariableQueryTypeTripleTableIterator(TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus tupleStatusMask, TupleStatus tupleStatusExpectedValue, const TripleTableType& tripleTable) :
        Base(tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, tupleStatusMask, tupleStatusExpectedValue, tripleTable),
        m_surelyBoundQueryType(0),
        m_possiblyBoundFlags{ 0, 0, 0 },
        m_currentQueryType(0)
    {
        // The sets are searched here once, so that an open only tests flags.
        for (size_t position = 0; position < 3; ++position) {
            const uint32_t argumentIndex = this->m_argumentIndexes[position];
            if (surelyBoundInputArguments.contains(argumentIndex))
                m_surelyBoundQueryType = static_cast<uint8_t>(m_surelyBoundQueryType | (1u << position));
            else if (allInputArguments.contains(argumentIndex))
                m_possiblyBoundFlags[position] = 1;
        }
    }

    ~VariableQueryTypeTripleTableIterator() override = default;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override {
        return std::unique_ptr<TupleIterator>(new VariableQueryTypeTripleTableIterator(*this, cloneReplacements));
    }

    using Base::open;

    // A surely bound position counts as bound whatever its value; a
    // possibly bound one when its value is not 0. A caller that wants such
    // a position unbound again sets it to 0 before the next open.
    size_t open(ThreadContext& threadContext) override {
        uint8_t queryType = m_surelyBoundQueryType;
        for (size_t position = 0; position < 3; ++position)
            if (m_possiblyBoundFlags[position] != 0 && this->m_argumentsBuffer[this->m_argumentIndexes[position]] != INVALID_RESOURCE_ID)
                queryType = static_cast<uint8_t>(queryType | (1u << position));
        m_currentQueryType = queryType;
        bool found;
        switch (queryType) {
        case 0:  found = this->template openWalk<0>(threadContext); break;
        case 1:  found = this->template openWalk<1>(threadContext); break;
        case 2:  found = this->template openWalk<2>(threadContext); break;
        case 3:  found = this->template openWalk<3>(threadContext); break;
        case 4:  found = this->template openWalk<4>(threadContext); break;
        case 5:  found = this->template openWalk<5>(threadContext); break;
        case 6:  found = this->template openWalk<6>(threadContext); break;
        default: found = this->template openWalk<7>(threadContext); break;
        }
        return this->finishOpen(found);
    }

    size_t advance() override {
        bool found;
        switch (m_currentQueryType) {
        case 0:  found = this->template advanceWalk<0>(); break;
        case 1:  found = this->template advanceWalk<1>(); break;
        case 2:  found = this->template advanceWalk<2>(); break;
        case 3:  found = this->template advanceWalk<3>(); break;
        case 4:  found = this->template advanceWalk<4>(); break;
        case 5:  found = this->template advanceWalk<5>(); break;
        case 6:  found = this->template advanceWalk<6>(); break;
        default: found = this->template advanceWalk<7>(); break;
        }
        return this->finishAdvance(found);
    }

private:

    VariableQueryTypeTripleTableIterator(const VariableQueryTypeTripleTableIterator& source, const CloneReplacements& cloneReplacements) :
        Base(source, cloneReplacements),
        m_surelyBoundQueryType(source.m_surelyBoundQueryType),
        m_possiblyBoundFlags{ source.m_possiblyBoundFlags[0], source.m_possiblyBoundFlags[1], source.m_possiblyBoundFlags[2] },
        m_currentQueryType(source.m_currentQueryType)
    {
    }

    uint8_t m_surelyBoundQueryType;     // immutable after construction
    uint8_t m_possiblyBoundFlags[3];    // S, P, O; immutable after construction
    uint8_t m_currentQueryType;         // set by every open

};

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORIMPL_H
