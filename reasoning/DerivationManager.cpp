#include "reasoning/DerivationManager.h"

#include <cstring>
#include <string>

#include "util/RDFStoreException.h"

[[gnu::noinline]] void reportReasoningMemoryExhausted() {
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
}

namespace {

    [[gnu::noinline]] [[noreturn]] void reportNoDerivation() {
        THROW_RDF_STORE_EXCEPTION("Error while removing a derivation: no derivations found for the given tuple index and stage.");
    }

    [[gnu::noinline]] [[noreturn]] void reportInvalidDerivationIndex() {
        THROW_RDF_STORE_EXCEPTION("Invalid derivation index.");
    }

    template<typename T>
    void ensureCovers(MemoryRegion<T>& region, uint64_t index) {
        if (!region.ensureEndAtLeast(static_cast<size_t>(index + 1)))
            reportReasoningMemoryExhausted();
    }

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
    m_link(nullptr),
    m_currentIndex(0)
{
    MemoryRegion<uint64_t>& heads = iterationType == DERIVATIONS_PER_STAGE ? derivationManager.m_stageHeads : derivationManager.m_factHeads;
    if (listKey < heads.getEnd())
        m_link = &heads[static_cast<size_t>(listKey)];
}

template<DerivationIterationType iterationType>
bool DerivationIterator<iterationType>::next() {
    if (m_link == nullptr) {
        m_currentIndex = 0;
        return false;
    }
    // The link is read again now: the record it named may have died since.
    m_currentIndex = iterationType == DERIVATIONS_PER_STAGE ? m_derivationManager.dropDeadFromStageList(m_link) : m_derivationManager.dropDeadFromFactList(m_link);
    if (m_currentIndex == 0) {
        m_link = nullptr;
        return false;
    }
    if (m_currentIndex >= m_derivationManager.m_nextDerivationIndex)
        reportInvalidDerivationIndex();
    Derivation& derivation = m_derivationManager.m_derivations[static_cast<size_t>(m_currentIndex)];
    m_link = iterationType == DERIVATIONS_PER_STAGE ? &derivation.m_nextInStage : &derivation.m_nextForFact;
    return true;
}

template<DerivationIterationType iterationType>
const Derivation& DerivationIterator<iterationType>::getCurrentDerivation() const noexcept {
    return m_derivationManager.getDerivation(m_currentIndex);
}

template<DerivationIterationType iterationType>
std::ostream& operator<<(std::ostream& output, const DerivationIterator<iterationType>& iterator) {
    output << (iterationType == DERIVATIONS_PER_STAGE ? "DerivationIterator<DERIVATIONS_PER_STAGE>(" : "DerivationIterator<DERIVATIONS_PER_FACT>(") << iterator.getCurrentDerivationIndex() << ")";
    return output;
}

template class DerivationIterator<DERIVATIONS_PER_STAGE>;
template class DerivationIterator<DERIVATIONS_PER_FACT>;
template std::ostream& operator<<(std::ostream&, const DerivationIterator<DERIVATIONS_PER_STAGE>&);
template std::ostream& operator<<(std::ostream&, const DerivationIterator<DERIVATIONS_PER_FACT>&);

// ---- DerivationManager

DerivationManager::DerivationManager(MemoryManager& memoryManager) noexcept :
    m_nextDerivationIndex(1),
    m_derivations(memoryManager),
    m_stageHeads(memoryManager),
    m_factHeads(memoryManager),
    m_liveDerivationCount(0),
    m_freeDerivationHead(0),
    m_lastRecords(memoryManager)
{
}

bool DerivationManager::initialize() {
    m_nextDerivationIndex = 1;
    m_liveDerivationCount = 0;
    m_freeDerivationHead = 0;
    return reserveWhole(m_derivations) && reserveWhole(m_stageHeads) && reserveWhole(m_factHeads) && reserveWhole(m_lastRecords);
}

void DerivationManager::freeIfUnlinked(uint64_t derivationIndex) noexcept {
    Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
    if (derivation.m_count == 0 && derivation.m_stage == UNLINKED_STAGE && derivation.m_tupleIndex == 0) {
        derivation.m_nextForFact = m_freeDerivationHead;
        m_freeDerivationHead = derivationIndex;
        --m_liveDerivationCount;
    }
}

template<uint64_t Derivation::*nextLink, uint64_t Derivation::*listMark, uint64_t unlinkedMark>
uint64_t DerivationManager::dropDeadFromList(uint64_t* link) noexcept {
    for (;;) {
        const uint64_t derivationIndex = *link;
        if (derivationIndex == 0)
            return 0;
        Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
        if (derivation.m_count != 0)
            return derivationIndex;
        *link = derivation.*nextLink;
        derivation.*listMark = unlinkedMark;
        freeIfUnlinked(derivationIndex);
    }
}

uint64_t DerivationManager::dropDeadFromFactList(uint64_t* link) noexcept {
    return dropDeadFromList<&Derivation::m_nextForFact, &Derivation::m_tupleIndex, 0>(link);
}

uint64_t DerivationManager::dropDeadFromStageList(uint64_t* link) noexcept {
    return dropDeadFromList<&Derivation::m_nextInStage, &Derivation::m_stage, UNLINKED_STAGE>(link);
}

uint64_t DerivationManager::findLastAtMost(TupleIndex tupleIndex, uint64_t stage, uint64_t*& link) noexcept {
    link = &m_factHeads[static_cast<size_t>(tupleIndex)];
    uint64_t last = 0;
    for (;;) {
        const uint64_t next = dropDeadFromFactList(link);
        if (next == 0 || m_derivations[static_cast<size_t>(next)].m_stage > stage)
            return last;
        last = next;
        link = &m_derivations[static_cast<size_t>(next)].m_nextForFact;
    }
}

uint64_t DerivationManager::allocateDerivation() {
    uint64_t derivationIndex = m_freeDerivationHead;
    if (derivationIndex != 0)
        m_freeDerivationHead = m_derivations[static_cast<size_t>(derivationIndex)].m_nextForFact;
    else {
        derivationIndex = m_nextDerivationIndex;
        ensureCovers(m_derivations, derivationIndex);
        ++m_nextDerivationIndex;
    }
    ++m_liveDerivationCount;
    return derivationIndex;
}

uint64_t DerivationManager::addDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    // Every growth comes before the first change, so a refused one leaves
    // the manager as it was.
    ensureCovers(m_factHeads, tupleIndex);
    ensureCovers(m_stageHeads, stage);
    uint64_t* link;
    uint64_t last = findRememberedLast(tupleIndex, stage);
    if (last != 0)
        link = &m_derivations[static_cast<size_t>(last)].m_nextForFact;
    else
        last = findLastAtMost(tupleIndex, stage, link);
    if (last != 0 && m_derivations[static_cast<size_t>(last)].m_stage == stage) {
        m_derivations[static_cast<size_t>(last)].m_count += count;
        rememberLast(tupleIndex, stage, last);
        return last;
    }
    if (m_freeDerivationHead == 0)
        ensureCovers(m_derivations, m_nextDerivationIndex);
    const uint64_t derivationIndex = allocateDerivation();
    Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
    derivation.m_tupleIndex = tupleIndex;
    derivation.m_stage = stage;
    derivation.m_count = count;
    derivation.m_nextForFact = *link;
    *link = derivationIndex;
    derivation.m_nextInStage = m_stageHeads[static_cast<size_t>(stage)];
    m_stageHeads[static_cast<size_t>(stage)] = derivationIndex;
    rememberLast(tupleIndex, stage, derivationIndex);
    return derivationIndex;
}

uint64_t DerivationManager::removeDerivation(TupleIndex tupleIndex, uint64_t stage, uint64_t count) {
    if (tupleIndex >= m_factHeads.getEnd() || stage >= m_stageHeads.getEnd())
        reportNoDerivation();
    uint64_t last = findRememberedLast(tupleIndex, stage);
    if (last == 0) {
        uint64_t* link;
        last = findLastAtMost(tupleIndex, stage, link);
        if (last != 0 && m_derivations[static_cast<size_t>(last)].m_stage == stage)
            rememberLast(tupleIndex, stage, last);
    }
    if (last == 0 || m_derivations[static_cast<size_t>(last)].m_stage != stage)
        reportNoDerivation();
    removeFromRecord(last, count);
    return last;
}

void DerivationManager::removeFromRecord(uint64_t derivationIndex, uint64_t count) {
    Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
    if (derivation.m_count < count)
        reportNoDerivation();
    derivation.m_count -= count;
    // A dead record waits on its fact's list for a walk to unlink it: what
    // was remembered of the fact no longer spares that walk.
    if (derivation.m_count == 0 && derivation.m_tupleIndex < m_lastRecords.getEnd())
        m_lastRecords[static_cast<size_t>(derivation.m_tupleIndex)] = 0;
}

uint64_t DerivationManager::getDerivationCount(TupleIndex tupleIndex, uint64_t stage) {
    if (tupleIndex >= m_factHeads.getEnd())
        return 0;
    uint64_t* link;
    const uint64_t last = findLastAtMost(tupleIndex, stage, link);
    return last != 0 && m_derivations[static_cast<size_t>(last)].m_stage == stage ? m_derivations[static_cast<size_t>(last)].m_count : 0;
}

void DerivationManager::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_nextDerivationIndex);
    output.saveMemoryRegion(m_derivations);
    output.saveMemoryRegion(m_stageHeads);
    output.saveMemoryRegion(m_factHeads);
    output.writeValue<uint64_t>(m_liveDerivationCount);
    output.writeValue<uint64_t>(m_freeDerivationHead);
}

void DerivationManager::save(OutputStream& output, const TupleIndexRenumbering& positions) const {
    constexpr size_t ITEMS_PER_WRITE = 512;
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_nextDerivationIndex);
    // The records as the memory-region form writes them, with their facts
    // renamed.
    const size_t recordsBegin = m_derivations.getBegin();
    const size_t recordsEnd = m_derivations.getEnd();
    output.writeValue<uint64_t>(m_derivations.getMaximumNumberOfItems());
    output.writeValue<uint64_t>(recordsBegin);
    output.writeValue<uint64_t>(recordsEnd);
    Derivation records[ITEMS_PER_WRITE];
    for (size_t first = recordsBegin; first < recordsEnd; first += ITEMS_PER_WRITE) {
        const size_t count = recordsEnd - first < ITEMS_PER_WRITE ? recordsEnd - first : ITEMS_PER_WRITE;
        for (size_t index = 0; index < count; ++index) {
            records[index] = m_derivations[first + index];
            if (records[index].m_tupleIndex != 0)
                records[index].m_tupleIndex = positions.get(records[index].m_tupleIndex);
        }
        output.writeChunked(records, count * sizeof(Derivation));
    }
    output.saveMemoryRegion(m_stageHeads);
    // The fact heads of the kept indexes, which come in the order of their
    // positions; entry 0 stays first.
    const TupleIndex factHeadsEnd = m_factHeads.getEnd();
    uint64_t keptEnd = factHeadsEnd == 0 ? 0 : 1;
    for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex)
        if (positions.get(tupleIndex) != 0)
            ++keptEnd;
    output.writeValue<uint64_t>(m_factHeads.getMaximumNumberOfItems());
    output.writeValue<uint64_t>(0);
    output.writeValue<uint64_t>(keptEnd);
    uint64_t heads[ITEMS_PER_WRITE];
    size_t headsInBuffer = 0;
    for (TupleIndex tupleIndex = 0; tupleIndex < factHeadsEnd; ++tupleIndex)
        if (tupleIndex == 0 || positions.get(tupleIndex) != 0) {
            heads[headsInBuffer++] = m_factHeads[static_cast<size_t>(tupleIndex)];
            if (headsInBuffer == ITEMS_PER_WRITE) {
                output.writeChunked(heads, sizeof(heads));
                headsInBuffer = 0;
            }
        }
    output.writeChunked(heads, headsInBuffer * sizeof(uint64_t));
    output.writeValue<uint64_t>(m_liveDerivationCount);
    output.writeValue<uint64_t>(m_freeDerivationHead);
}

TupleIndex DerivationManager::findUnpositionedFact(const TupleIndexRenumbering& positions) const noexcept {
    const TupleIndex factHeadsEnd = m_factHeads.getEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex)
        if (m_factHeads[static_cast<size_t>(tupleIndex)] != 0 && positions.get(tupleIndex) == 0)
            return tupleIndex;
    return 0;
}

bool DerivationManager::renumberFacts(const TupleIndexRenumbering& loadedTupleIndexes) {
    if (loadedTupleIndexes.isIdentity())
        return true;
    const TupleIndex factHeadsEnd = m_factHeads.getEnd();
    TupleIndex renamedEnd = 0;
    for (TupleIndex position = 1; position < factHeadsEnd; ++position)
        if (m_factHeads[static_cast<size_t>(position)] != 0) {
            const TupleIndex tupleIndex = loadedTupleIndexes.get(position);
            if (tupleIndex == 0)
                return false;
            if (tupleIndex >= renamedEnd)
                renamedEnd = tupleIndex + 1;
        }
    MemoryRegion<uint64_t> renamedHeads(m_factHeads.getMemoryManager());
    if (!reserveWhole(renamedHeads))
        reportReasoningMemoryExhausted();
    if (renamedEnd != 0)
        ensureCovers(renamedHeads, renamedEnd - 1);
    for (TupleIndex position = 1; position < factHeadsEnd; ++position) {
        const uint64_t head = m_factHeads[static_cast<size_t>(position)];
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
        Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
        if (derivation.m_tupleIndex != 0)
            derivation.m_tupleIndex = loadedTupleIndexes.get(derivation.m_tupleIndex);
    }
    if (!reserveWhole(m_factHeads))
        reportReasoningMemoryExhausted();
    if (renamedEnd != 0) {
        ensureCovers(m_factHeads, renamedEnd - 1);
        std::memcpy(m_factHeads.getData(), renamedHeads.getData(), static_cast<size_t>(renamedEnd) * sizeof(uint64_t));
    }
    if (!reserveWhole(m_lastRecords))
        reportReasoningMemoryExhausted();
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

void DerivationManager::loadSection(InputStream& input, TupleIndex tupleIndexLimit) {
    if (!input.checkNextString(TAG))
        reportInvalidSection();
    m_nextDerivationIndex = input.readValue<uint64_t>();
    input.loadMemoryRegion(m_derivations);
    input.loadMemoryRegion(m_stageHeads);
    input.loadMemoryRegion(m_factHeads);
    m_liveDerivationCount = input.readValue<uint64_t>();
    m_freeDerivationHead = input.readValue<uint64_t>();
    checkLoadedRecords(tupleIndexLimit);
    // What was remembered belongs to the replaced manager.
    if (!reserveWhole(m_lastRecords))
        reportReasoningMemoryExhausted();
}

void DerivationManager::checkLoadedRecords(TupleIndex tupleIndexLimit) const {
    const uint64_t numberOfRecords = m_nextDerivationIndex;
    // Records 1 to numberOfRecords - 1 must be committed; a manager that
    // never allocated has none.
    if (numberOfRecords == 0 || m_derivations.getBegin() != 0 || m_stageHeads.getBegin() != 0 || m_factHeads.getBegin() != 0 || (numberOfRecords > 1 && numberOfRecords > m_derivations.getEnd()))
        reportInvalidSection();
    if (m_freeDerivationHead >= numberOfRecords)
        reportInvalidSection();
    // Per record: on a fact list, on a stage list, on the free list.
    constexpr uint8_t IN_FACT_LIST = 1;
    constexpr uint8_t IN_STAGE_LIST = 2;
    constexpr uint8_t IN_FREE_LIST = 4;
    std::vector<uint8_t> membership(static_cast<size_t>(numberOfRecords), 0);
    const uint64_t factHeadsEnd = m_factHeads.getEnd();
    for (TupleIndex tupleIndex = 0; tupleIndex < factHeadsEnd; ++tupleIndex) {
        uint64_t previousLiveStage = 0;
        bool seenLive = false;
        for (uint64_t derivationIndex = m_factHeads[static_cast<size_t>(tupleIndex)]; derivationIndex != 0; derivationIndex = m_derivations[static_cast<size_t>(derivationIndex)].m_nextForFact) {
            if (tupleIndex == 0 || derivationIndex >= numberOfRecords || (membership[static_cast<size_t>(derivationIndex)] & IN_FACT_LIST) != 0)
                reportInvalidSection();
            membership[static_cast<size_t>(derivationIndex)] |= IN_FACT_LIST;
            const Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
            if (derivation.m_tupleIndex != tupleIndex)
                reportInvalidSection();
            if (derivation.m_count != 0) {
                if (seenLive && derivation.m_stage <= previousLiveStage)
                    reportInvalidSection();
                previousLiveStage = derivation.m_stage;
                seenLive = true;
            }
        }
    }
    const uint64_t stageHeadsEnd = m_stageHeads.getEnd();
    for (uint64_t stage = 0; stage < stageHeadsEnd; ++stage)
        for (uint64_t derivationIndex = m_stageHeads[static_cast<size_t>(stage)]; derivationIndex != 0; derivationIndex = m_derivations[static_cast<size_t>(derivationIndex)].m_nextInStage) {
            if (derivationIndex >= numberOfRecords || (membership[static_cast<size_t>(derivationIndex)] & IN_STAGE_LIST) != 0 || m_derivations[static_cast<size_t>(derivationIndex)].m_stage != stage)
                reportInvalidSection();
            membership[static_cast<size_t>(derivationIndex)] |= IN_STAGE_LIST;
        }
    uint64_t freeRecords = 0;
    for (uint64_t derivationIndex = m_freeDerivationHead; derivationIndex != 0; derivationIndex = m_derivations[static_cast<size_t>(derivationIndex)].m_nextForFact) {
        if (derivationIndex >= numberOfRecords || membership[static_cast<size_t>(derivationIndex)] != 0)
            reportInvalidSection();
        membership[static_cast<size_t>(derivationIndex)] = IN_FREE_LIST;
        const Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
        if (derivation.m_count != 0 || derivation.m_tupleIndex != 0 || derivation.m_stage != UNLINKED_STAGE)
            reportInvalidSection();
        ++freeRecords;
    }
    for (uint64_t derivationIndex = 1; derivationIndex < numberOfRecords; ++derivationIndex) {
        const Derivation& derivation = m_derivations[static_cast<size_t>(derivationIndex)];
        const uint8_t lists = membership[static_cast<size_t>(derivationIndex)];
        bool valid;
        if (lists == IN_FREE_LIST)
            valid = true;
        else if (derivation.m_count != 0)
            valid = lists == (IN_FACT_LIST | IN_STAGE_LIST) && derivation.m_tupleIndex < tupleIndexLimit;
        else
            // A dead record is off the lists whose field says so, on the others.
            valid = lists != 0 && ((lists & IN_FACT_LIST) != 0) == (derivation.m_tupleIndex != 0) && ((lists & IN_STAGE_LIST) != 0) == (derivation.m_stage != UNLINKED_STAGE);
        if (!valid)
            reportInvalidSection();
    }
    if (m_liveDerivationCount != numberOfRecords - 1 - freeRecords)
        reportInvalidSection();
}

void DerivationManager::getComponentStatistics(std::vector<uint64_t>& factsByStageCount, std::vector<uint64_t>& factsByDerivationCount, uint64_t& factCount, uint64_t& aggregateSize) {
    const uint64_t stageHeadsEnd = m_stageHeads.getEnd();
    for (uint64_t stage = 0; stage < stageHeadsEnd; ++stage) {
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(*this, stage);
        while (iterator.next()) {
        }
    }
    const uint64_t factHeadsEnd = m_factHeads.getEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex) {
        uint64_t numberOfRecords = 0;
        uint64_t numberOfDerivations = 0;
        DerivationIterator<DERIVATIONS_PER_FACT> iterator(*this, tupleIndex);
        while (iterator.next()) {
            ++numberOfRecords;
            numberOfDerivations += iterator.getCurrentDerivation().m_count;
        }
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
    aggregateSize += 40 * m_derivations.getEnd() + 8 * (m_stageHeads.getEnd() + m_factHeads.getEnd());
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

bool TupleIndexSet::initialize() {
    m_memberBits.reset();
    m_linkedBits.reset();
    m_head = 0;
    m_memberCount = 0;
    return reserveWhole(m_nextLinks);
}

void TupleIndexSet::add(TupleIndex tupleIndex) {
    if (tupleIndex >= m_memberBits.getLength()) {
        m_memberBits.ensureLength(tupleIndex + 1);
        m_linkedBits.ensureLength(tupleIndex + 1);
    }
    if (m_memberBits.contains(tupleIndex))
        return;
    if (!m_linkedBits.contains(tupleIndex)) {
        ensureCovers(m_nextLinks, tupleIndex);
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

void SemiNaiveEvaluationState::widenLog() {
    if (!reserveWhole(m_log))
        reportReasoningMemoryExhausted();
    if (m_logSize != 0)
        ensureCovers(m_log, m_logSize - 1);
    for (uint64_t position = 0; position < m_logSize; ++position)
        m_log[static_cast<size_t>(position)] = m_narrowLog[static_cast<size_t>(position)];
    m_wideLog = true;
    m_narrowLog.deinitialize();
}

void SemiNaiveEvaluationState::doAppend(TupleIndex tupleIndex) {
    if (!m_wideLog && tupleIndex > UINT32_MAX)
        widenLog();
    if (m_wideLog)
        ensureCovers(m_log, m_logSize);
    else
        ensureCovers(m_narrowLog, m_logSize);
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

void SemiNaiveEvaluationState::advanceStage() {
    // Clearing the old window's bits gives the same D as clearing all bits,
    // at the cost of the window only.
    for (uint64_t position = m_windowStart; position < m_windowEnd; ++position)
        m_dBits.clear(getLogEntry(position));
    m_windowStart = m_windowEnd;
    m_windowEnd = m_logSize;
    for (uint64_t position = m_windowStart; position < m_windowEnd; ++position) {
        const TupleIndex tupleIndex = getLogEntry(position);
        m_cBits.set(tupleIndex);
        m_dBits.set(tupleIndex);
    }
}
