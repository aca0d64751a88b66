/*
 * Counts how often each fact was derived at each stage, in records that sit on two linked lists at
 * once: one per fact, in ascending order of stage, and one per stage. Removing derivations just
 * lowers a count; a record at zero stays linked until a later walk of each list drops it, and once
 * off both it goes to a free list. Records and list heads are held in 32-bit words while all
 * values fit and are moved to 64-bit words when one does not, and sections are saved in the 64-bit
 * layout. The constructors reserve no memory, so initialize() or a load has to come first. Two
 * smaller structures follow: a set of tuple indexes with a lazily pruned list, and an append-only
 * log read in windows, one per stage.
 */
#include "reasoning/DerivationManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

// Kept out of line, so that the growth checks calling it carry no message-building code on their
// usual path.
[[gnu::noinline]] void reportReasoningMemoryExhausted(const char* componentName) {
    THROW_MEMORY_SHORTAGE("The ", componentName, " of the reasoner cannot grow.");
}

namespace {

    [[gnu::noinline]] [[noreturn]] void reportNoDerivation() {
        THROW_RDF_STORE_EXCEPTION("Error while removing a derivation: no derivations found for the given tuple index and stage.");
    }

    [[gnu::noinline]] [[noreturn]] void reportInvalidDerivationIndex() {
        THROW_RDF_STORE_EXCEPTION("Invalid derivation index.");
    }

    // Makes item `index` usable, so the end asked for is one more: index 7 needs an end of at
    // least 8. A refusal turns into an exception, so the code after a call can write the item
    // without a check of its own.
    template<typename T>
    void ensureCovers(MemoryRegion<T>& region, uint64_t index) {
        if (!region.ensureEndAtLeast(static_cast<size_t>(index + 1)))
            reportReasoningMemoryExhausted("DerivationManager");
    }

    // Drops whatever the region held and reserves address space for as many items as one
    // reservation takes, so a region of 4-byte items gets twice the items of one with 8-byte
    // items. It returns false rather than throwing, which lets initialize() pass the failure on.
    template<typename T>
    bool reserveWhole(MemoryRegion<T>& region) {
        region.deinitialize();
        return region.initialize(static_cast<size_t>(region.getMemoryManager().getRegionReservationSize() / sizeof(T)));
    }

}

// ---- DerivationIterator

template<DerivationIterationType iterationType>
DerivationIterator<iterationType>::DerivationIterator(DerivationManager& derivationManager, uint64_t listKey) noexcept :
    m_derivationManager(derivationManager),
    m_listKey(listKey),
    m_linkRecord(0),
    m_currentIndex(0),
    m_atEnd(listKey >= (iterationType == DERIVATIONS_PER_STAGE ? derivationManager.getStageHeadsEnd() : derivationManager.getFactHeadsEnd()))
{
}

// Moves to the next live record. The place in the list is kept as the index of the record whose
// link is followed, with 0 standing for the list head, and not as an address. An index stays good
// when widen() moves the records to other regions between two calls.
template<DerivationIterationType iterationType>
bool DerivationIterator<iterationType>::next() {
    if (m_atEnd) {
        m_currentIndex = 0;
        return false;
    }
    // The link is read again now: the record it named may have died since.
    m_currentIndex = m_derivationManager.dropDeadAfter<iterationType>(m_listKey, m_linkRecord);
    // Record indexes start at 1, so 0 means that the list has ended. The end is remembered, and
    // later calls return false without touching the list again.
    if (m_currentIndex == 0) {
        m_atEnd = true;
        return false;
    }
    if (m_currentIndex >= m_derivationManager.m_nextDerivationIndex)
        reportInvalidDerivationIndex();
    m_linkRecord = m_currentIndex;
    return true;
}

// Meaningful after next() has returned true. Before the first call and after the end the current
// index is 0, which belongs to no fact.
template<DerivationIterationType iterationType>
Derivation DerivationIterator<iterationType>::getCurrentDerivation() const noexcept {
    return m_derivationManager.getDerivation(m_currentIndex);
}

template<DerivationIterationType iterationType>
std::ostream& operator<<(std::ostream& output, const DerivationIterator<iterationType>& iterator) {
    output << (iterationType == DERIVATIONS_PER_STAGE ? "DerivationIterator<DERIVATIONS_PER_STAGE>(" : "DerivationIterator<DERIVATIONS_PER_FACT>(") << iterator.getCurrentDerivationIndex() << ")";
    return output;
}

// The member templates are defined in this source file, so other sources link against these
// instantiations. A further iteration type would need its own lines here.
template class DerivationIterator<DERIVATIONS_PER_STAGE>;
template class DerivationIterator<DERIVATIONS_PER_FACT>;
template std::ostream& operator<<(std::ostream&, const DerivationIterator<DERIVATIONS_PER_STAGE>&);
template std::ostream& operator<<(std::ostream&, const DerivationIterator<DERIVATIONS_PER_FACT>&);

// ---- DerivationManager

DerivationManager::DerivationManager(MemoryManager& memoryManager) noexcept :
    m_nextDerivationIndex(1),
    m_narrow(memoryManager),
    m_wide(memoryManager),
    m_isWide(false),
    m_recordsShape{ 0, 0 },
    m_stageHeadsShape{ 0, 0 },
    m_factHeadsShape{ 0, 0 },
    m_liveDerivationCount(0),
    m_freeDerivationHead(0),
    m_lastRecords(memoryManager)
{
}

namespace {

    // A region of n items of the saved form's itemSize bytes, in memory in
    // items of T: reserved for that many items, its shape noted.
    template<typename T>
    bool reserveForItems(MemoryRegion<T>& region, uint64_t numberOfItems, uint64_t& capacity) {
        // Set before the reservation is tried, so a failure leaves a capacity of 0 and
        // growToCover() then refuses any index.
        capacity = 0;
        region.deinitialize();
        if (!region.initialize(static_cast<size_t>(numberOfItems)))
            return false;
        capacity = region.getMaximumNumberOfItems();
        return true;
    }

}

// Brings the manager to the empty narrow state from any earlier one, which is why load() can also
// use it to clean up. It returns false as soon as one reservation is refused, and the regions
// after that one are then left unreserved.
bool DerivationManager::initialize() {
    // Index 0 is never handed out, so a zero in a head or link can stand for the end of a list,
    // and a zero result for "no record".
    m_nextDerivationIndex = 1;
    m_liveDerivationCount = 0;
    m_freeDerivationHead = 0;
    m_wide.m_records.deinitialize();
    m_wide.m_stageHeads.deinitialize();
    m_wide.m_factHeads.deinitialize();
    m_isWide = false;
    // As many items as the regions of the saved form reserve, in half the
    // bytes.
    const uint64_t reservationSize = m_lastRecords.getMemoryManager().getRegionReservationSize();
    m_recordsShape.m_end = m_stageHeadsShape.m_end = m_factHeadsShape.m_end = 0;
    return reserveForItems(m_narrow.m_records, reservationSize / sizeof(Derivation), m_recordsShape.m_capacity) &&
        reserveForItems(m_narrow.m_stageHeads, reservationSize / sizeof(uint64_t), m_stageHeadsShape.m_capacity) &&
        reserveForItems(m_narrow.m_factHeads, reservationSize / sizeof(uint64_t), m_factHeadsShape.m_capacity) &&
        reserveWhole(m_lastRecords);
}

// Makes `index` usable in a region while keeping the end that the same region would have in the
// saved form. The shape, not the region, is what the rest of the manager consults for ends and
// capacities, so the figures are the same in both forms.
template<typename T>
void DerivationManager::growToCover(MemoryRegion<T>& region, RegionShape& shape, size_t savedItemSize, uint64_t index) {
    if (index < shape.m_end)
        return;
    // The end moves as that of a region of the saved form would: to whole
    // pages of its items, within its capacity.
    const uint64_t pageMask = static_cast<uint64_t>(getVMPageSize()) - 1;
    if (index >= shape.m_capacity) {
        region.noteFull(static_cast<size_t>(index + 1));
        reportReasoningMemoryExhausted("DerivationManager");
    }
    // With pages of 4096 bytes and saved items of 8, index 0 gives an end of 512 and index 512
    // gives 1024. For an item size that does not divide a page, such as 40, index 101 gives 4096 /
    // 40 = 102 and index 102 gives 8192 / 40 = 204. Rounding up the bytes first guarantees that
    // the end is above the index.
    uint64_t end = (((index + 1) * savedItemSize + pageMask) & ~pageMask) / savedItemSize;
    // Page rounding can pass the capacity. The index was checked against the capacity above, so
    // the lowered end still covers it.
    if (end > shape.m_capacity)
        end = shape.m_capacity;
    if (!region.ensureEndAtLeast(static_cast<size_t>(end)))
        reportReasoningMemoryExhausted("DerivationManager");
    // When items in memory are as large as saved ones, the region's own end is the right figure.
    // Otherwise the region rounds in smaller items and may end elsewhere, so the computed end is
    // noted instead.
    shape.m_end = sizeof(T) == savedItemSize ? region.getEnd() : end;
}

// Called after each unlinking, so it is the second of the two that frees the record. Reusing a
// record that is still on one list would join that list to another, hence the test of both marks.
// The free list is threaded through m_nextForFact, which no fact list needs by then.
template<typename Word>
void DerivationManager::freeIfUnlinked(Lists<Word>& lists, uint64_t derivationIndex) noexcept {
    DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(derivationIndex)];
    if (derivation.m_count == 0 && derivation.m_stage == unlinkedStage<Word>() && derivation.m_tupleIndex == 0) {
        derivation.m_nextForFact = static_cast<Word>(m_freeDerivationHead);
        m_freeDerivationHead = derivationIndex;
        --m_liveDerivationCount;
    }
}

// Removes the dead records that directly follow `link`, which is the address of a list head or of
// a link inside a record, and returns the first live record or 0. For a head leading to 5 and then
// 8, with 5 dead, the head is rewritten to 8, record 5 gets its mark, and 8 is returned.
template<typename Word, Word DerivationRecord<Word>::*nextLink, Word DerivationRecord<Word>::*listMark>
uint64_t DerivationManager::dropDeadFromList(Lists<Word>& lists, Word* link) noexcept {
    // The stage list marks its unlinked records with all ones, the fact
    // list with 0.
    constexpr Word unlinkedMark = listMark == &DerivationRecord<Word>::m_stage ? unlinkedStage<Word>() : 0;
    for (;;) {
        const uint64_t derivationIndex = *link;
        if (derivationIndex == 0)
            return 0;
        DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(derivationIndex)];
        if (derivation.m_count != 0)
            return derivationIndex;
        *link = derivation.*nextLink;
        // The mark tells freeIfUnlinked() that the record is off this list. Without it the record
        // could never reach the free list.
        derivation.*listMark = unlinkedMark;
        // This has to come after *link was redirected: freeing overwrites m_nextForFact, which on
        // a fact list is the very link that was just followed.
        freeIfUnlinked(lists, derivationIndex);
    }
}

// Turns an iterator's position into the address of the link to follow: the head of the list for 0,
// otherwise the link of that record. The address is worked out anew in whichever form is current
// and is not kept after the call.
template<DerivationIterationType iterationType>
uint64_t DerivationManager::dropDeadAfter(uint64_t listKey, uint64_t linkRecord) noexcept {
    const auto drop = [&](auto& lists) -> uint64_t {
        using Word = std::remove_reference_t<decltype(*lists.m_stageHeads.getData())>;
        if constexpr (iterationType == DERIVATIONS_PER_STAGE)
            return dropDeadFromStageList(lists, linkRecord == 0 ? &lists.m_stageHeads[static_cast<size_t>(listKey)] : &lists.m_records[static_cast<size_t>(linkRecord)].m_nextInStage);
        else
            return dropDeadFromFactList<Word>(lists, linkRecord == 0 ? &lists.m_factHeads[static_cast<size_t>(listKey)] : &lists.m_records[static_cast<size_t>(linkRecord)].m_nextForFact);
    };
    return m_isWide ? drop(m_wide) : drop(m_narrow);
}

// Relies on the fact's list being in ascending order of stage and returns its last live record
// with a stage of at most `stage`, or 0. `link` is left where a new record of that stage belongs.
// With live stages 2, 5 and 9, asking for 7 returns the record of 5 and its link to 9; asking for
// 1 returns 0 and the head. The tuple index must lie below the end of the fact heads.
template<typename Word>
uint64_t DerivationManager::findLastAtMost(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, Word*& link) noexcept {
    link = &lists.m_factHeads[static_cast<size_t>(tupleIndex)];
    uint64_t last = 0;
    for (;;) {
        const uint64_t next = dropDeadFromFactList(lists, link);
        if (next == 0 || lists.m_records[static_cast<size_t>(next)].m_stage > stage)
            return last;
        last = next;
        link = &lists.m_records[static_cast<size_t>(next)].m_nextForFact;
    }
}

// Takes a record from the free list before using a new index. The fields are left as they were, so
// the caller has to fill in all of them.
template<typename Word>
uint64_t DerivationManager::allocateDerivation(Lists<Word>& lists) {
    uint64_t derivationIndex = m_freeDerivationHead;
    if (derivationIndex != 0)
        m_freeDerivationHead = lists.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact;
    else {
        derivationIndex = m_nextDerivationIndex;
        // The counter moves after the growth, so an exception here does not use up an index.
        growToCover(lists.m_records, m_recordsShape, sizeof(Derivation), derivationIndex);
        ++m_nextDerivationIndex;
    }
    ++m_liveDerivationCount;
    return derivationIndex;
}

// Adds `count` to the record of this fact and stage, or inserts a new record, and returns the
// record's index. In the narrow form 0 means that some value does not fit and that the caller must
// widen; in the wide form those tests are compiled out.
template<typename Word>
uint64_t DerivationManager::addDerivationTo(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    constexpr bool NARROW = sizeof(Word) < sizeof(uint64_t);
    if constexpr (NARROW) {
        // The stage has a tighter bound than the other two because the largest narrow stage is
        // reserved as the mark of a record that is off its stage list.
        if (tupleIndex > NARROW_LIMIT || stage >= NARROW_LIMIT || count > NARROW_LIMIT)
            return 0;
    }
    // Every growth comes before the first change, so a refused one leaves
    // the manager as it was.
    growToCover(lists.m_factHeads, m_factHeadsShape, sizeof(uint64_t), tupleIndex);
    growToCover(lists.m_stageHeads, m_stageHeadsShape, sizeof(uint64_t), stage);
    Word* link;
    // A remembered record saves the walk along the fact's list, and its own link then serves as
    // the place to insert. On a miss the walk supplies both the record and the link.
    uint64_t last = findRememberedLast(lists, tupleIndex, stage);
    if (last != 0)
        link = &lists.m_records[static_cast<size_t>(last)].m_nextForFact;
    else
        last = findLastAtMost(lists, tupleIndex, stage, link);
    if (last != 0 && lists.m_records[static_cast<size_t>(last)].m_stage == stage) {
        DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(last)];
        if constexpr (NARROW) {
            // Compared by subtraction, so the sum is never formed in 32 bits. If the record is 2
            // below the limit, a count of 2 is added and a count of 3 is refused before anything
            // changes.
            if (count > NARROW_LIMIT - derivation.m_count)
                return 0;
        }
        derivation.m_count = static_cast<Word>(derivation.m_count + count);
        rememberLast(lists, tupleIndex, stage, last);
        return last;
    }
    // With no free record a new index is needed, so its limit and its memory are settled here,
    // before either list is touched. The growth inside allocateDerivation() then finds the index
    // already covered.
    if (m_freeDerivationHead == 0) {
        if constexpr (NARROW) {
            if (m_nextDerivationIndex > NARROW_LIMIT)
                return 0;
        }
        growToCover(lists.m_records, m_recordsShape, sizeof(Derivation), m_nextDerivationIndex);
    }
    const uint64_t derivationIndex = allocateDerivation(lists);
    DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(derivationIndex)];
    derivation.m_tupleIndex = static_cast<Word>(tupleIndex);
    derivation.m_stage = static_cast<Word>(stage);
    derivation.m_count = static_cast<Word>(count);
    // The new record takes over the rest of the list before the list is pointed at it; the other
    // way round, the records of later stages would be lost. As `link` follows the last record with
    // a smaller stage, the list stays sorted.
    derivation.m_nextForFact = *link;
    *link = static_cast<Word>(derivationIndex);
    // The stage list keeps no order, so the record simply goes to the front, without a walk.
    derivation.m_nextInStage = lists.m_stageHeads[static_cast<size_t>(stage)];
    lists.m_stageHeads[static_cast<size_t>(stage)] = static_cast<Word>(derivationIndex);
    rememberLast(lists, tupleIndex, stage, derivationIndex);
    return derivationIndex;
}

// A return of 0 from the narrow form is the signal to widen and try again. Widening copies records
// to the same indexes, so indexes returned earlier still name the same records.
uint64_t DerivationManager::addDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    if (!m_isWide) {
        const uint64_t derivationIndex = addDerivationTo(m_narrow, tupleIndex, stage, count);
        if (derivationIndex != 0)
            return derivationIndex;
        // Only dead records were unlinked and regions grown, as the wide
        // form does again.
        widen();
    }
    return addDerivationTo(m_wide, tupleIndex, stage, count);
}

// Lowers the count of the record for exactly this fact and stage and returns its index. A record
// that reaches zero stays on its lists for now. If there is no such record, or it holds fewer than
// `count`, an exception is thrown and no count changes.
template<typename Word>
uint64_t DerivationManager::removeDerivationFrom(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    // findLastAtMost() reads the fact's head without a range check, so indexes that were never
    // covered have to be turned away first.
    if (tupleIndex >= getFactHeadsEnd() || stage >= getStageHeadsEnd())
        reportNoDerivation();
    uint64_t last = findRememberedLast(lists, tupleIndex, stage);
    if (last == 0) {
        Word* link;
        last = findLastAtMost(lists, tupleIndex, stage, link);
        // The record is remembered before the count is lowered, because removeFromRecordOf() must
        // be able to clear that entry again if the record dies.
        if (last != 0 && lists.m_records[static_cast<size_t>(last)].m_stage == stage)
            rememberLast(lists, tupleIndex, stage, last);
    }
    if (last == 0 || lists.m_records[static_cast<size_t>(last)].m_stage != stage)
        reportNoDerivation();
    removeFromRecordOf(lists, last, count);
    return last;
}

uint64_t DerivationManager::removeDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    return m_isWide ? removeDerivationFrom(m_wide, tupleIndex, stage, count) : removeDerivationFrom(m_narrow, tupleIndex, stage, count);
}

template<typename Word>
void DerivationManager::removeFromRecordOf(Lists<Word>& lists, uint64_t derivationIndex, uint64_t count) {
    DerivationRecord<Word>& derivation = lists.m_records[static_cast<size_t>(derivationIndex)];
    // Tested before the subtraction, which would otherwise wrap round to a huge count and keep the
    // record alive.
    if (derivation.m_count < count)
        reportNoDerivation();
    derivation.m_count = static_cast<Word>(derivation.m_count - count);
    // A dead record waits on its fact's list for a walk to unlink it: what
    // was remembered of the fact no longer spares that walk.
    if (derivation.m_count == 0 && derivation.m_tupleIndex < m_lastRecords.getEnd())
        m_lastRecords[static_cast<size_t>(derivation.m_tupleIndex)] = 0;
}

// For a caller that already holds a record index, as returned by addDerivation() or
// removeDerivation(): it skips the search in the fact's list. The index is taken as it is, without
// a range check.
void DerivationManager::removeFromRecord(uint64_t derivationIndex, uint64_t count) {
    if (m_isWide)
        removeFromRecordOf(m_wide, derivationIndex, count);
    else
        removeFromRecordOf(m_narrow, derivationIndex, count);
}

// Changes the count alone and touches no list, so the record must still be linked on both. One
// already dropped from a list would not be put back by this.
void DerivationManager::addToRecord(uint64_t derivationIndex, uint64_t count) {
    if (!m_isWide) {
        DerivationRecord<uint32_t>& derivation = m_narrow.m_records[static_cast<size_t>(derivationIndex)];
        if (count <= NARROW_LIMIT - derivation.m_count) {
            derivation.m_count += static_cast<uint32_t>(count);
            return;
        }
        // The count would pass the narrow limit. The record has the same index in the wide form,
        // so the addition can be finished there.
        widen();
    }
    m_wide.m_records[static_cast<size_t>(derivationIndex)].m_count += count;
}

// Although this is a query, its walk unlinks the dead records it meets, so it can alter the lists
// and the free list.
template<typename Word>
uint64_t DerivationManager::getDerivationCountOf(Lists<Word>& lists, TupleIndex tupleIndex, uint64_t stage) noexcept {
    Word* link;
    const uint64_t last = findLastAtMost(lists, tupleIndex, stage, link);
    return last != 0 && lists.m_records[static_cast<size_t>(last)].m_stage == stage ? lists.m_records[static_cast<size_t>(last)].m_count : 0;
}

// A fact beyond the heads has no records, so the answer is 0 and not an error. The stage needs no
// such test, as it is compared with records and never used as an index here.
uint64_t DerivationManager::getDerivationCount(TupleIndex tupleIndex, uint64_t stage) {
    if (tupleIndex >= getFactHeadsEnd())
        return 0;
    return m_isWide ? getDerivationCountOf(m_wide, tupleIndex, stage) : getDerivationCountOf(m_narrow, tupleIndex, stage);
}

// Moves everything to 64-bit words, index for index, so that links and heads keep their meaning.
// Both forms exist side by side during the copy. If the wide regions cannot be had they are
// released and an exception is thrown, with the narrow form still complete and in use.
void DerivationManager::widen() {
    if (m_isWide)
        return;
    const auto reserve = [](auto& region, const RegionShape& shape) {
        return region.initialize(static_cast<size_t>(shape.m_capacity)) && region.getMaximumNumberOfItems() >= shape.m_end && region.ensureEndAtLeast(static_cast<size_t>(shape.m_end));
    };
    if (!reserve(m_wide.m_records, m_recordsShape) || !reserve(m_wide.m_stageHeads, m_stageHeadsShape) || !reserve(m_wide.m_factHeads, m_factHeadsShape)) {
        m_wide.m_records.deinitialize();
        m_wide.m_stageHeads.deinitialize();
        m_wide.m_factHeads.deinitialize();
        reportReasoningMemoryExhausted("DerivationManager");
    }
    // Records go through toDerivation() because the unlinked mark differs between the forms: all
    // ones in 32 bits, merely extended with zeros, would be an ordinary stage in 64. The loop runs
    // to the committed end, so unused items are carried over too.
    for (uint64_t index = 0; index < m_recordsShape.m_end; ++index) {
        const Derivation derivation = toDerivation(m_narrow.m_records[static_cast<size_t>(index)]);
        m_wide.m_records[static_cast<size_t>(index)] = DerivationRecord<uint64_t>{ derivation.m_tupleIndex, derivation.m_stage, derivation.m_count, derivation.m_nextInStage, derivation.m_nextForFact };
    }
    for (uint64_t stage = 0; stage < m_stageHeadsShape.m_end; ++stage)
        m_wide.m_stageHeads[static_cast<size_t>(stage)] = m_narrow.m_stageHeads[static_cast<size_t>(stage)];
    for (uint64_t tupleIndex = 0; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex)
        m_wide.m_factHeads[static_cast<size_t>(tupleIndex)] = m_narrow.m_factHeads[static_cast<size_t>(tupleIndex)];
    // Read back from the regions, since the reservation above accepts a capacity or an end that is
    // larger than asked for.
    m_recordsShape = RegionShape{ m_wide.m_records.getMaximumNumberOfItems(), m_wide.m_records.getEnd() };
    m_stageHeadsShape = RegionShape{ m_wide.m_stageHeads.getMaximumNumberOfItems(), m_wide.m_stageHeads.getEnd() };
    m_factHeadsShape = RegionShape{ m_wide.m_factHeads.getMaximumNumberOfItems(), m_wide.m_factHeads.getEnd() };
    m_narrow.m_records.deinitialize();
    m_narrow.m_stageHeads.deinitialize();
    m_narrow.m_factHeads.deinitialize();
    m_isWide = true;
}

// The reverse of widen(), but optional: when a value does not fit or memory is short, the manager
// stays wide and nothing is reported. The next index may be one above the limit, because the
// highest record in use is one below it.
void DerivationManager::narrowIfPossible() noexcept {
    if (!m_isWide || m_nextDerivationIndex > NARROW_LIMIT + 1 || m_freeDerivationHead > NARROW_LIMIT)
        return;
    // Every item of the committed regions, used or not, must come back the
    // same when saved.
    for (uint64_t index = 0; index < m_recordsShape.m_end; ++index) {
        const DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(index)];
        // The wide unlinked mark is far above the limit, yet is let through, because it has a
        // narrow counterpart.
        if (derivation.m_tupleIndex > NARROW_LIMIT || (derivation.m_stage >= NARROW_LIMIT && derivation.m_stage != UNLINKED_STAGE) || derivation.m_count > NARROW_LIMIT || derivation.m_nextInStage > NARROW_LIMIT || derivation.m_nextForFact > NARROW_LIMIT)
            return;
    }
    for (uint64_t stage = 0; stage < m_stageHeadsShape.m_end; ++stage)
        if (m_wide.m_stageHeads[static_cast<size_t>(stage)] > NARROW_LIMIT)
            return;
    for (uint64_t tupleIndex = 0; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex)
        if (m_wide.m_factHeads[static_cast<size_t>(tupleIndex)] > NARROW_LIMIT)
            return;
    // The shapes are left as they are here, so the narrow regions must have exactly the capacity
    // the shapes state; widen() settles for at least enough.
    const auto reserve = [](auto& region, const RegionShape& shape) {
        return region.initialize(static_cast<size_t>(shape.m_capacity)) && region.getMaximumNumberOfItems() == shape.m_capacity && region.ensureEndAtLeast(static_cast<size_t>(shape.m_end));
    };
    if (!reserve(m_narrow.m_records, m_recordsShape) || !reserve(m_narrow.m_stageHeads, m_stageHeadsShape) || !reserve(m_narrow.m_factHeads, m_factHeadsShape)) {
        // Without room for both at once, the manager stays wide.
        m_narrow.m_records.deinitialize();
        m_narrow.m_stageHeads.deinitialize();
        m_narrow.m_factHeads.deinitialize();
        return;
    }
    for (uint64_t index = 0; index < m_recordsShape.m_end; ++index) {
        const DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(index)];
        // Plain casts are enough in this direction. Cutting the 64-bit all-ones stage to 32 bits
        // gives all ones again, which is the narrow unlinked mark.
        m_narrow.m_records[static_cast<size_t>(index)] = DerivationRecord<uint32_t>{ static_cast<uint32_t>(derivation.m_tupleIndex), static_cast<uint32_t>(derivation.m_stage), static_cast<uint32_t>(derivation.m_count), static_cast<uint32_t>(derivation.m_nextInStage), static_cast<uint32_t>(derivation.m_nextForFact) };
    }
    for (uint64_t stage = 0; stage < m_stageHeadsShape.m_end; ++stage)
        m_narrow.m_stageHeads[static_cast<size_t>(stage)] = static_cast<uint32_t>(m_wide.m_stageHeads[static_cast<size_t>(stage)]);
    for (uint64_t tupleIndex = 0; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex)
        m_narrow.m_factHeads[static_cast<size_t>(tupleIndex)] = static_cast<uint32_t>(m_wide.m_factHeads[static_cast<size_t>(tupleIndex)]);
    m_wide.m_records.deinitialize();
    m_wide.m_stageHeads.deinitialize();
    m_wide.m_factHeads.deinitialize();
    m_isWide = false;
}

// Writes the three regions in the 64-bit layout from either form. With `positions`, facts are
// renumbered on the way out while records keep their places, so the links between records need no
// change.
template<typename Word>
void DerivationManager::saveRegions(OutputStream& output, const Lists<Word>& lists, const TupleIndexRenumbering* positions) const {
    // Each region in the saved form of a MemoryRegion of 64-bit words:
    // capacity, begin (0), end, then the items, converted in batches.
    constexpr size_t BATCH = 1024;
    // Batching bounds the stack space used for conversion. An end of 2500 is written as items 0 to
    // 1023, 1024 to 2047 and 2048 to 2499.
    const auto saveRegion = [&](uint64_t capacity, uint64_t end, auto&& writeItems) {
        output.writeValue<uint64_t>(capacity);
        output.writeValue<uint64_t>(0);
        output.writeValue<uint64_t>(end);
        for (uint64_t begin = 0; begin < end; begin += BATCH)
            writeItems(begin, std::min<uint64_t>(end, begin + BATCH));
    };
    saveRegion(m_recordsShape.m_capacity, m_recordsShape.m_end, [&](uint64_t begin, uint64_t end) {
        Derivation batch[BATCH];
        for (uint64_t index = begin; index < end; ++index) {
            Derivation& derivation = batch[index - begin];
            derivation = toDerivation(lists.m_records[static_cast<size_t>(index)]);
            // Tuple index 0 marks a record that is off its fact list, so it is kept as 0 and not
            // looked up.
            if (positions != nullptr && derivation.m_tupleIndex != 0)
                derivation.m_tupleIndex = positions->get(derivation.m_tupleIndex);
        }
        output.writeChunked(batch, static_cast<size_t>(end - begin) * sizeof(Derivation));
    });
    const auto saveHeads = [&](const RegionShape& shape, const MemoryRegion<Word>& heads) {
        saveRegion(shape.m_capacity, shape.m_end, [&](uint64_t begin, uint64_t end) {
            uint64_t batch[BATCH];
            for (uint64_t index = begin; index < end; ++index)
                batch[index - begin] = heads[static_cast<size_t>(index)];
            output.writeChunked(batch, static_cast<size_t>(end - begin) * sizeof(uint64_t));
        });
    };
    saveHeads(m_stageHeadsShape, lists.m_stageHeads);
    if (positions == nullptr) {
        saveHeads(m_factHeadsShape, lists.m_factHeads);
        return;
    }
    // The fact heads of the kept indexes, which come in the order of their
    // positions; entry 0 stays first.
    const TupleIndex factHeadsEnd = m_factHeadsShape.m_end;
    // The end is written ahead of the items, so the kept heads have to be counted in a pass of
    // their own. With fact heads 0 to 4 and no position for index 2, the end is 4 and the heads of
    // 0, 1, 3 and 4 are written, which puts index 3 at place 2 and index 4 at place 3. The
    // positions have to agree with that.
    uint64_t keptEnd = factHeadsEnd == 0 ? 0 : 1;
    for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex)
        if (positions->get(tupleIndex) != 0)
            ++keptEnd;
    output.writeValue<uint64_t>(m_factHeadsShape.m_capacity);
    output.writeValue<uint64_t>(0);
    output.writeValue<uint64_t>(keptEnd);
    uint64_t heads[BATCH];
    size_t headsInBatch = 0;
    for (TupleIndex tupleIndex = 0; tupleIndex < factHeadsEnd; ++tupleIndex)
        if (tupleIndex == 0 || positions->get(tupleIndex) != 0) {
            heads[headsInBatch++] = lists.m_factHeads[static_cast<size_t>(tupleIndex)];
            if (headsInBatch == BATCH) {
                output.writeChunked(heads, sizeof(heads));
                headsInBatch = 0;
            }
        }
    // Writes the heads left over after the last full batch.
    output.writeChunked(heads, headsInBatch * sizeof(uint64_t));
}

// The wide regions already have the saved layout and are written directly, while the narrow ones
// are converted. The order of the values must match the order in which loadSection() reads them.
void DerivationManager::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_nextDerivationIndex);
    if (m_isWide) {
        output.saveMemoryRegion(m_wide.m_records);
        output.saveMemoryRegion(m_wide.m_stageHeads);
        output.saveMemoryRegion(m_wide.m_factHeads);
    }
    else
        saveRegions(output, m_narrow, nullptr);
    output.writeValue<uint64_t>(m_liveDerivationCount);
    output.writeValue<uint64_t>(m_freeDerivationHead);
}

// Every fact that still has a list needs a position. Without one its head would be left out and
// its records would be written with tuple index 0, although still linked. findUnpositionedFact()
// finds such a fact beforehand.
void DerivationManager::save(OutputStream& output, const TupleIndexRenumbering& positions) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_nextDerivationIndex);
    if (m_isWide)
        saveRegions(output, m_wide, &positions);
    else
        saveRegions(output, m_narrow, &positions);
    output.writeValue<uint64_t>(m_liveDerivationCount);
    output.writeValue<uint64_t>(m_freeDerivationHead);
}

// Returns the first fact that has a list but no position, or 0 if there is none, which is
// unambiguous as the search starts at 1. A list made up of dead records counts as well, since
// those records are saved too.
TupleIndex DerivationManager::findUnpositionedFact(const TupleIndexRenumbering& positions) const noexcept {
    for (TupleIndex tupleIndex = 1; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex) {
        const uint64_t head = m_isWide ? m_wide.m_factHeads[static_cast<size_t>(tupleIndex)] : m_narrow.m_factHeads[static_cast<size_t>(tupleIndex)];
        if (head != 0 && positions.get(tupleIndex) == 0)
            return tupleIndex;
    }
    return 0;
}

// Gives the facts of a loaded manager their new tuple indexes. It returns false when a fact has no
// new index or when two facts would share one. In both cases the heads and records have not been
// renamed yet, though the manager may have been left in its wide form.
bool DerivationManager::renumberFacts(const TupleIndexRenumbering& loadedTupleIndexes) {
    if (loadedTupleIndexes.isIdentity())
        return true;
    // Renamed in the wide form, whose heads take any tuple index, then
    // narrowed again when everything fits.
    widen();
    const TupleIndex factHeadsEnd = m_wide.m_factHeads.getEnd();
    // One past the highest new index in use, or 0 without facts. Facts 1 and 2 renamed to 7 and 3
    // give 8.
    TupleIndex renamedEnd = 0;
    for (TupleIndex position = 1; position < factHeadsEnd; ++position)
        if (m_wide.m_factHeads[static_cast<size_t>(position)] != 0) {
            const TupleIndex tupleIndex = loadedTupleIndexes.get(position);
            if (tupleIndex == 0)
                return false;
            if (tupleIndex >= renamedEnd)
                renamedEnd = tupleIndex + 1;
        }
    // A separate array is needed because new indexes can overlap old ones. If 1 becomes 2 and 2
    // becomes 1, renaming in place would overwrite a head that had not been moved yet.
    MemoryRegion<uint64_t> renamedHeads(m_wide.m_factHeads.getMemoryManager());
    if (!reserveWhole(renamedHeads))
        reportReasoningMemoryExhausted("DerivationManager");
    if (renamedEnd != 0)
        ensureCovers(renamedHeads, renamedEnd - 1);
    for (TupleIndex position = 1; position < factHeadsEnd; ++position) {
        const uint64_t head = m_wide.m_factHeads[static_cast<size_t>(position)];
        if (head != 0) {
            uint64_t& renamedHead = renamedHeads[static_cast<size_t>(loadedTupleIndexes.get(position))];
            // Two records of the file that became one triple.
            if (renamedHead != 0)
                return false;
            renamedHead = head;
        }
    }
    // Every record that names a fact is on that fact's list (the load
    // checked it), so each has a tuple index now.
    for (uint64_t derivationIndex = 1; derivationIndex < m_nextDerivationIndex; ++derivationIndex) {
        DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(derivationIndex)];
        if (derivation.m_tupleIndex != 0)
            derivation.m_tupleIndex = loadedTupleIndexes.get(derivation.m_tupleIndex);
    }
    if (!reserveWhole(m_wide.m_factHeads))
        reportReasoningMemoryExhausted("DerivationManager");
    if (renamedEnd != 0) {
        ensureCovers(m_wide.m_factHeads, renamedEnd - 1);
        std::memcpy(m_wide.m_factHeads.getData(), renamedHeads.getData(), static_cast<size_t>(renamedEnd) * sizeof(uint64_t));
    }
    m_factHeadsShape = RegionShape{ m_wide.m_factHeads.getMaximumNumberOfItems(), m_wide.m_factHeads.getEnd() };
    // The remembered records are filed under the old tuple indexes, so they are all dropped.
    if (!reserveWhole(m_lastRecords))
        reportReasoningMemoryExhausted("DerivationManager");
    narrowIfPossible();
    return true;
}

void DerivationManager::reportInvalidSection() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RDFStore. Error during load of DerivationManager");
}

void DerivationManager::load(InputStream& input, TupleIndex tupleIndexLimit) {
    try {
        loadSection(input, tupleIndexLimit);
    }
    catch (...) {
        // A damaged section leaves nothing half-loaded behind; the caller
        // sees the error.
        (void)initialize();
        throw;
    }
}

// Replaces the contents with the saved section, reading the values in the order in which save()
// wrote them. It may throw halfway through, and load() then resets the manager.
void DerivationManager::loadSection(InputStream& input, TupleIndex tupleIndexLimit) {
    if (!input.checkNextString(TAG))
        reportInvalidSection();
    m_nextDerivationIndex = input.readValue<uint64_t>();
    // Read in the saved form, then narrowed when everything fits.
    m_narrow.m_records.deinitialize();
    m_narrow.m_stageHeads.deinitialize();
    m_narrow.m_factHeads.deinitialize();
    m_isWide = true;
    input.loadMemoryRegion(m_wide.m_records);
    input.loadMemoryRegion(m_wide.m_stageHeads);
    input.loadMemoryRegion(m_wide.m_factHeads);
    m_recordsShape = RegionShape{ m_wide.m_records.getMaximumNumberOfItems(), m_wide.m_records.getEnd() };
    m_stageHeadsShape = RegionShape{ m_wide.m_stageHeads.getMaximumNumberOfItems(), m_wide.m_stageHeads.getEnd() };
    m_factHeadsShape = RegionShape{ m_wide.m_factHeads.getMaximumNumberOfItems(), m_wide.m_factHeads.getEnd() };
    m_liveDerivationCount = input.readValue<uint64_t>();
    m_freeDerivationHead = input.readValue<uint64_t>();
    // Must come before any ordinary use of the lists: dropDeadFromList() uses links as indexes
    // without a range check, so a bad link has to be caught here.
    checkLoadedRecords(tupleIndexLimit);
    // What was remembered belongs to the replaced manager.
    if (!reserveWhole(m_lastRecords))
        reportReasoningMemoryExhausted("DerivationManager");
    narrowIfPossible();
}

// Follows the fact lists, the stage lists and the free list, noting for each record where it was
// met, and then tests each record's fields against those notes. Any contradiction ends in
// reportInvalidSection().
void DerivationManager::checkLoadedRecords(TupleIndex tupleIndexLimit) const {
    // The section is read into the wide regions.
    const uint64_t numberOfRecords = m_nextDerivationIndex;
    // Records 1 to numberOfRecords - 1 must be committed; a manager that
    // never allocated has none.
    if (numberOfRecords == 0 || m_wide.m_records.getBegin() != 0 || m_wide.m_stageHeads.getBegin() != 0 || m_wide.m_factHeads.getBegin() != 0 || (numberOfRecords > 1 && numberOfRecords > m_wide.m_records.getEnd()))
        reportInvalidSection();
    if (m_freeDerivationHead >= numberOfRecords)
        reportInvalidSection();
    // Per record: on a fact list, on a stage list, on the free list.
    constexpr uint8_t IN_FACT_LIST = 1;
    constexpr uint8_t IN_STAGE_LIST = 2;
    constexpr uint8_t IN_FREE_LIST = 4;
    // The notes also stop circular lists: the second visit to a record finds its bit already set,
    // so no walk goes on for ever.
    std::vector<uint8_t> membership(static_cast<size_t>(numberOfRecords), 0);
    const uint64_t factHeadsEnd = m_wide.m_factHeads.getEnd();
    for (TupleIndex tupleIndex = 0; tupleIndex < factHeadsEnd; ++tupleIndex) {
        // Only live records are held to the rising order of stages. A dead one may already be off
        // its stage list and then carries the unlinked mark in place of a stage.
        uint64_t previousLiveStage = 0;
        bool seenLive = false;
        // Every fact with records, live or dead, is a tuple of the table.
        for (uint64_t derivationIndex = m_wide.m_factHeads[static_cast<size_t>(tupleIndex)]; derivationIndex != 0; derivationIndex = m_wide.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact) {
            // The range test stands before the lookup in `membership`, which it protects. Entry 0
            // must have no list at all, since tuple index 0 means "on no fact list".
            if (tupleIndex == 0 || tupleIndex >= tupleIndexLimit || derivationIndex >= numberOfRecords || (membership[static_cast<size_t>(derivationIndex)] & IN_FACT_LIST) != 0)
                reportInvalidSection();
            membership[static_cast<size_t>(derivationIndex)] |= IN_FACT_LIST;
            const DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(derivationIndex)];
            if (derivation.m_tupleIndex != tupleIndex)
                reportInvalidSection();
            if (derivation.m_count != 0) {
                // Without `seenLive`, a first live record at stage 0 would be refused, because 0
                // <= 0. Equal stages are refused too, as a fact has one live record per stage.
                if (seenLive && derivation.m_stage <= previousLiveStage)
                    reportInvalidSection();
                previousLiveStage = derivation.m_stage;
                seenLive = true;
            }
        }
    }
    const uint64_t stageHeadsEnd = m_wide.m_stageHeads.getEnd();
    for (uint64_t stage = 0; stage < stageHeadsEnd; ++stage)
        for (uint64_t derivationIndex = m_wide.m_stageHeads[static_cast<size_t>(stage)]; derivationIndex != 0; derivationIndex = m_wide.m_records[static_cast<size_t>(derivationIndex)].m_nextInStage) {
            if (derivationIndex >= numberOfRecords || (membership[static_cast<size_t>(derivationIndex)] & IN_STAGE_LIST) != 0 || m_wide.m_records[static_cast<size_t>(derivationIndex)].m_stage != stage)
                reportInvalidSection();
            membership[static_cast<size_t>(derivationIndex)] |= IN_STAGE_LIST;
        }
    uint64_t freeRecords = 0;
    for (uint64_t derivationIndex = m_freeDerivationHead; derivationIndex != 0; derivationIndex = m_wide.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact) {
        // Any earlier note rules the record out here: it is either still on a fact or stage list,
        // or was already met on the free list.
        if (derivationIndex >= numberOfRecords || membership[static_cast<size_t>(derivationIndex)] != 0)
            reportInvalidSection();
        membership[static_cast<size_t>(derivationIndex)] = IN_FREE_LIST;
        const DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(derivationIndex)];
        if (derivation.m_count != 0 || derivation.m_tupleIndex != 0 || derivation.m_stage != UNLINKED_STAGE)
            reportInvalidSection();
        ++freeRecords;
    }
    for (uint64_t derivationIndex = 1; derivationIndex < numberOfRecords; ++derivationIndex) {
        const DerivationRecord<uint64_t>& derivation = m_wide.m_records[static_cast<size_t>(derivationIndex)];
        const uint8_t lists = membership[static_cast<size_t>(derivationIndex)];
        // A live record has to be on both lists. A dead one must be on at least one, or it would
        // have been freed: with tuple index 12 and the unlinked stage mark, for example, it must
        // be on the fact list and not on a stage list.
        bool valid;
        if (lists == IN_FREE_LIST)
            valid = true;
        else if (derivation.m_count != 0)
            valid = lists == (IN_FACT_LIST | IN_STAGE_LIST);
        else
            // A dead record is off the lists whose field says so, on the others.
            valid = lists != 0 && ((lists & IN_FACT_LIST) != 0) == (derivation.m_tupleIndex != 0) && ((lists & IN_STAGE_LIST) != 0) == (derivation.m_stage != UNLINKED_STAGE);
        if (!valid)
            reportInvalidSection();
    }
    // The count takes in dead records that are still linked, not just those with derivations. With
    // a next index of 11 there are 10 records, and if 3 of them are free the count must be 7.
    if (m_liveDerivationCount != numberOfRecords - 1 - freeRecords)
        reportInvalidSection();
}

// Notes the state that discardRecordsSince() returns to. The ends of the regions are taken as well
// as the shapes, since in the narrow form the two can differ.
DerivationManager::Mark DerivationManager::getMark() const noexcept {
    const auto regionEnds = [&](const auto& lists) {
        return std::make_tuple(static_cast<uint64_t>(lists.m_records.getEnd()), static_cast<uint64_t>(lists.m_stageHeads.getEnd()), static_cast<uint64_t>(lists.m_factHeads.getEnd()));
    };
    const auto [recordsEnd, stageHeadsEnd, factHeadsEnd] = m_isWide ? regionEnds(m_wide) : regionEnds(m_narrow);
    return Mark{ m_nextDerivationIndex, m_isWide, m_recordsShape, m_stageHeadsShape, m_factHeadsShape, recordsEnd, stageHeadsEnd, factHeadsEnd, static_cast<uint64_t>(m_lastRecords.getEnd()) };
}

// Takes the manager back to the sizes noted in the mark, provided that everything allocated since
// has died. The dead records are unlinked in any case; if a newer record is still in use, the rest
// of the rollback is skipped.
void DerivationManager::discardRecordsSince(const Mark& mark) noexcept {
    // The ends in the mark count items of one form, so they mean nothing after a change of form. A
    // lower next index shows that the manager was reset after the mark was taken.
    if (m_isWide != mark.m_isWide || m_nextDerivationIndex < mark.m_nextDerivationIndex)
        return;
    const auto discard = [&](auto& lists) {
        // Every walk drops the dead records it passes, and a record off
        // both lists goes to the free list.
        for (uint64_t stage = 0; stage < m_stageHeadsShape.m_end; ++stage)
            for (auto* link = &lists.m_stageHeads[static_cast<size_t>(stage)]; dropDeadFromStageList(lists, link) != 0; link = &lists.m_records[static_cast<size_t>(*link)].m_nextInStage) {
            }
        // The loop bodies are empty because dropping happens in the conditions. It takes the walks
        // of both kinds of list to bring a dead record to the free list, so the count below has to
        // come after them.
        for (TupleIndex tupleIndex = 1; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex)
            for (auto* link = &lists.m_factHeads[static_cast<size_t>(tupleIndex)]; dropDeadFromFactList(lists, link) != 0; link = &lists.m_records[static_cast<size_t>(*link)].m_nextForFact) {
            }
        // The records beyond the mark are all free, unless the run kept
        // one: then nothing more changes.
        uint64_t freeBeyondMark = 0;
        // With a mark at 10 and a next index of 14, records 10 to 13 must all be found here, which
        // makes 4.
        for (uint64_t derivationIndex = m_freeDerivationHead; derivationIndex != 0; derivationIndex = lists.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact)
            if (derivationIndex >= mark.m_nextDerivationIndex)
                ++freeBeyondMark;
        if (freeBeyondMark != m_nextDerivationIndex - mark.m_nextDerivationIndex)
            return;
        // A record from below the mark may have been reused for a newer stage or fact, which the
        // count above does not show. Its head would be cut off by the shrinking, so the new heads
        // are checked as well.
        for (uint64_t stage = mark.m_stageHeadsShape.m_end; stage < m_stageHeadsShape.m_end; ++stage)
            if (lists.m_stageHeads[static_cast<size_t>(stage)] != 0)
                return;
        for (TupleIndex tupleIndex = mark.m_factHeadsShape.m_end; tupleIndex < m_factHeadsShape.m_end; ++tupleIndex)
            if (lists.m_factHeads[static_cast<size_t>(tupleIndex)] != 0)
                return;
        // The free list without them, in its order.
        using Word = std::remove_reference_t<decltype(*lists.m_stageHeads.getData())>;
        // Rebuilds the free list in place. With a mark at 10, the list 12, 4, 11, 7 becomes 4, 7.
        Word* link = nullptr;
        uint64_t derivationIndex = m_freeDerivationHead;
        m_freeDerivationHead = 0;
        while (derivationIndex != 0) {
            // Read first, because the link of a kept record is set to 0 further down.
            const uint64_t nextIndex = lists.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact;
            if (derivationIndex < mark.m_nextDerivationIndex) {
                if (link == nullptr)
                    m_freeDerivationHead = derivationIndex;
                else
                    *link = static_cast<Word>(derivationIndex);
                link = &lists.m_records[static_cast<size_t>(derivationIndex)].m_nextForFact;
                *link = 0;
            }
            derivationIndex = nextIndex;
        }
        // Entries that name a discarded record would point to whatever takes that index next.
        // Those from the mark's end onwards need no clearing, as the shrinking below removes them.
        for (uint64_t tupleIndex = 0; tupleIndex < mark.m_lastRecordsEnd && tupleIndex < m_lastRecords.getEnd(); ++tupleIndex)
            if (m_lastRecords[static_cast<size_t>(tupleIndex)] >= mark.m_nextDerivationIndex)
                m_lastRecords[static_cast<size_t>(tupleIndex)] = 0;
        // The records that the run took read as they did before it.
        const uint64_t recordsEnd = std::min<uint64_t>(mark.m_recordsEnd, lists.m_records.getEnd());
        // Just the part that stays committed is cleared; what lies beyond the mark's end goes with
        // the shrinking.
        if (mark.m_nextDerivationIndex < recordsEnd)
            std::memset(static_cast<void*>(&lists.m_records[static_cast<size_t>(mark.m_nextDerivationIndex)]), 0, static_cast<size_t>(recordsEnd - mark.m_nextDerivationIndex) * sizeof(lists.m_records[0]));
        m_nextDerivationIndex = mark.m_nextDerivationIndex;
        lists.m_records.shrinkEndTo(static_cast<size_t>(mark.m_recordsEnd));
        lists.m_stageHeads.shrinkEndTo(static_cast<size_t>(mark.m_stageHeadsEnd));
        lists.m_factHeads.shrinkEndTo(static_cast<size_t>(mark.m_factHeadsEnd));
        m_lastRecords.shrinkEndTo(static_cast<size_t>(mark.m_lastRecordsEnd));
        m_recordsShape = mark.m_recordsShape;
        m_stageHeadsShape = mark.m_stageHeadsShape;
        m_factHeadsShape = mark.m_factHeadsShape;
    };
    if (m_isWide)
        discard(m_wide);
    else
        discard(m_narrow);
}

// Adds its figures to what the arguments already hold, so the caller decides where they start.
// Entry n of the first vector counts the facts with n live records, and entry n of the second the
// facts whose counts sum to n.
void DerivationManager::getComponentStatistics(std::vector<uint64_t>& factsByStageCount, std::vector<uint64_t>& factsByDerivationCount, uint64_t& factCount, uint64_t& aggregateSize) {
    const uint64_t stageHeadsEnd = getStageHeadsEnd();
    // This pass yields no figures. Calling next() to the end takes dead records off the stage
    // lists, and the fact pass below takes them off the other lists, so that they become free.
    for (uint64_t stage = 0; stage < stageHeadsEnd; ++stage) {
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(*this, stage);
        while (iterator.next()) {
        }
    }
    const uint64_t factHeadsEnd = getFactHeadsEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex) {
        uint64_t numberOfRecords = 0;
        uint64_t numberOfDerivations = 0;
        DerivationIterator<DERIVATIONS_PER_FACT> iterator(*this, tupleIndex);
        while (iterator.next()) {
            ++numberOfRecords;
            numberOfDerivations += iterator.getCurrentDerivation().m_count;
        }
        // A fact without live records is not counted. One with counts 2 and 3 at two stages adds
        // one to entry 2 of the first vector and one to entry 5 of the second. The vectors grow to
        // the highest entry used, so a single fact with very many derivations makes the second one
        // long.
        if (numberOfRecords != 0) {
            ++factCount;
            if (factsByStageCount.size() <= numberOfRecords)
                factsByStageCount.resize(static_cast<size_t>(numberOfRecords + 1), 0);
            ++factsByStageCount[static_cast<size_t>(numberOfRecords)];
            if (factsByDerivationCount.size() <= numberOfDerivations)
                factsByDerivationCount.resize(static_cast<size_t>(numberOfDerivations + 1), 0);
            ++factsByDerivationCount[static_cast<size_t>(numberOfDerivations)];
        }
    }
    // The figures of the saved form, whatever the form in memory.
    aggregateSize += sizeof(Derivation) * m_recordsShape.m_end + sizeof(uint64_t) * (m_stageHeadsShape.m_end + m_factHeadsShape.m_end);
}

// ---- TupleIndexSet

TupleIndexSet::TupleIndexSet(MemoryManager& memoryManager) noexcept :
    m_memberBits(&memoryManager),
    m_linkedBits(&memoryManager),
    m_nextLinks(memoryManager),
    m_head(0),
    m_memberCount(0)
{
}

// Empties the set and reserves the links, which the constructor does not do, so it has to run
// before the first add().
bool TupleIndexSet::initialize() {
    m_memberBits.reset();
    m_linkedBits.reset();
    m_head = 0;
    m_memberCount = 0;
    return reserveWhole(m_nextLinks);
}

// Membership and presence on the linked list are tracked apart: an index can be on the list
// without being a member. Adding it again then just sets its member bit, since linking it a second
// time would turn the list into a cycle.
void TupleIndexSet::add(TupleIndex tupleIndex) {
    // Both bit sets are lengthened together, so the length of one stands for both.
    if (tupleIndex >= m_memberBits.getLength()) {
        m_memberBits.ensureLength(tupleIndex + 1);
        m_linkedBits.ensureLength(tupleIndex + 1);
    }
    if (m_memberBits.contains(tupleIndex))
        return;
    if (!m_linkedBits.contains(tupleIndex)) {
        // Comes before any link is changed, so a refused growth leaves the list as it was.
        ensureCovers(m_nextLinks, tupleIndex);
        // Prunes non-members from the front until it meets a member; those further back stay
        // linked. With the list 9, 4, 6 and 9 no longer a member, adding 12 gives 12, 4, 6 and
        // clears the linked bit of 9.
        while (m_head != 0 && !m_memberBits.contains(m_head)) {
            const TupleIndex former = m_head;
            m_head = m_nextLinks[static_cast<size_t>(former)];
            m_linkedBits.clear(former);
        }
        m_nextLinks[static_cast<size_t>(tupleIndex)] = m_head;
        m_head = tupleIndex;
        m_linkedBits.set(tupleIndex);
    }
    m_memberBits.set(tupleIndex);
    ++m_memberCount;
}

// ---- SemiNaiveEvaluationState

SemiNaiveEvaluationState::SemiNaiveEvaluationState(MemoryManager& memoryManager) noexcept :
    m_narrowLog(memoryManager),
    m_log(memoryManager),
    m_wideLog(false),
    m_logSize(0),
    m_windowStart(0),
    m_windowEnd(0),
    m_cBits(&memoryManager),
    m_dBits(&memoryManager),
    m_loggedBits(&memoryManager)
{
}

// Starts an empty log in the 32-bit form and gives up the wide region that an earlier run may have
// left behind.
bool SemiNaiveEvaluationState::initialize() {
    m_logSize = 0;
    m_windowStart = 0;
    m_windowEnd = 0;
    m_cBits.reset();
    m_dBits.reset();
    m_loggedBits.reset();
    m_wideLog = false;
    m_log.deinitialize();
    return reserveWhole(m_narrowLog);
}

// The wide region is reserved, grown and filled before the flag changes and the narrow one is
// released, so a shortage of memory leaves the narrow log in use.
void SemiNaiveEvaluationState::widenLog() {
    if (!reserveWhole(m_log))
        reportReasoningMemoryExhausted("DerivationManager");
    // An empty log has no last position, and 0 - 1 would wrap round to an enormous index.
    if (m_logSize != 0)
        ensureCovers(m_log, m_logSize - 1);
    for (uint64_t position = 0; position < m_logSize; ++position)
        m_log[static_cast<size_t>(position)] = m_narrowLog[static_cast<size_t>(position)];
    m_wideLog = true;
    m_narrowLog.deinitialize();
}

// Appends one tuple index. The first index that does not fit in 32 bits moves the whole log to
// 64-bit entries, and it stays so until initialize(). Memory is grown before the entry and the
// size are written, so a refused growth does not lengthen the log.
void SemiNaiveEvaluationState::doAppend(TupleIndex tupleIndex) {
    if (!m_wideLog && tupleIndex > UINT32_MAX)
        widenLog();
    if (m_wideLog)
        ensureCovers(m_log, m_logSize);
    else
        ensureCovers(m_narrowLog, m_logSize);
    // The three bit sets grow together, which is why advanceStage() can set bits for any logged
    // index without checking lengths.
    if (tupleIndex >= m_loggedBits.getLength()) {
        m_loggedBits.ensureLength(tupleIndex + 1);
        m_cBits.ensureLength(tupleIndex + 1);
        m_dBits.ensureLength(tupleIndex + 1);
    }
    if (m_wideLog)
        m_log[static_cast<size_t>(m_logSize)] = tupleIndex;
    else
        m_narrowLog[static_cast<size_t>(m_logSize)] = static_cast<uint32_t>(tupleIndex);
    ++m_logSize;
    m_loggedBits.set(tupleIndex);
}

// Moves the window on to the entries appended since the last call. With a window of 0 to 3 and a
// log of 5 entries, the bits of entries 0 to 2 are cleared from m_dBits, the window becomes 3 to
// 5, and entries 3 and 4 are set in both bit sets. m_cBits is never cleared here, so it gathers
// all windows so far.
void SemiNaiveEvaluationState::advanceStage() {
    // Clearing the old window's bits gives the same D as clearing all bits,
    // at the cost of the window only.
    for (uint64_t position = m_windowStart; position < m_windowEnd; ++position)
        m_dBits.clear(getLogEntry(position));
    // The old window is cleared before the new one is set, so a tuple logged in both ends up with
    // its bit set. If nothing was appended, the new window is empty and m_dBits has no bits from
    // it.
    m_windowStart = m_windowEnd;
    m_windowEnd = m_logSize;
    for (uint64_t position = m_windowStart; position < m_windowEnd; ++position) {
        const TupleIndex tupleIndex = getLogEntry(position);
        m_cBits.set(tupleIndex);
        m_dBits.set(tupleIndex);
    }
}
