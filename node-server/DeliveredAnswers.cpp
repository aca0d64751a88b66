/*
 * Remembers the answers already seen, so that a repeated one can be told from a new one. Each
 * value is first resolved to a 64-bit place in one table, and the row of places then serves as the
 * key in a second table, so a long value shared by many answers is stored once. Both tables draw
 * on one memory pool, which is set up by the first add and given back by release. Shortages are
 * reworded to say how much the kept answers take.
 */
#include "node-server/DeliveredAnswers.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"

DeliveredAnswers::DeliveredAnswers(MemoryManager& memoryManager) noexcept :
    m_dataPool(memoryManager),
    m_values(m_dataPool),
    m_answers(m_dataPool),
    m_valuePlaces(),
    m_numberOfAnswers(0),
    m_numberOfValues(0)
{
}

void DeliveredAnswers::initialize() {
    try {
        m_dataPool.initialize();
    }
    catch (const RDFStoreException& exception) {
        // A query fails alone for want of memory or address space; the
        // pool's own words speak of a store's operators.
        throw RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE, {
            RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, "The address space for the answers that the origin keeps to remove duplicates cannot be reserved.", exception.getCauses()) });
    }
    try {
        m_values.initialize(BytesValuationManager::INITIAL_NUMBER_OF_BUCKETS);
        m_answers.initialize(BytesValuationManager::INITIAL_NUMBER_OF_BUCKETS);
    }
    catch (const RDFStoreException& exception) {
        // The description must be made before release, which resets the counts and the pool that
        // it reads.
        const RDFStoreException shortage = describeShortage(exception);
        release();
        throw shortage;
    }
}

// The tables are reset before the pool that holds their data is taken down.
void DeliveredAnswers::release() noexcept {
    m_values.reset();
    m_answers.reset();
    m_dataPool.deinitialize();
    m_numberOfAnswers = 0;
    m_numberOfValues = 0;
}

RDFStoreException DeliveredAnswers::describeShortage(const RDFStoreException& poolShortage) const {
    // The pool commits whole pages.
    const uint64_t growth = (m_dataPool.getRefusedBytes() + 4095) & ~static_cast<uint64_t>(4095);
    const std::string kept = buildMessage("The ", m_numberOfAnswers, " answers that the origin keeps to remove duplicates, with their ", m_numberOfValues, " values, take ", m_dataPool.getUsedBytes(), " bytes and cannot take ", growth, " more, as ");
    if (!m_dataPool.didAddressSpaceRunOut())
        return MEMORY_SHORTAGE(kept, m_dataPool.getMemoryManager().describeShortage(growth), ".");
    // The pool's shortage holds what holds the address space, below its
    // own words.
    std::vector<RDFStoreException> causes{ RDF_STORE_EXCEPTION(FailureKind::RESOURCES, kept, "the address space that the limit of the process (", getAddressSpaceLimitName(), ") leaves has no room for them.") };
    const std::vector<RDFStoreException>& poolCauses = poolShortage.getCauses();
    // Skips the first cause, which is the pool's own wording, and keeps those after it; with one
    // cause or none there is nothing to copy.
    if (poolCauses.size() > 1)
        causes.insert(causes.end(), poolCauses.begin() + 1, poolCauses.end());
    return RDF_STORE_EXCEPTION_WITH_CAUSES(std::move(causes), FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE);
}

// Returns true when the answer is new. The answers (a b), (a c) and (a b) give true, true and
// false, and leave three values and two answers counted. Both vectors must be equally long, and
// each form must end with a zero byte.
bool DeliveredAnswers::add(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    // Stands outside the try block, so a shortage that initialize has already described is not
    // described again.
    if (!m_answers.isInitialized())
        initialize();
    try {
        const size_t numberOfTerms = lexicalForms.size();
        // The vector is a member so that its storage is reused from one answer to the next; calls
        // on one object must therefore not overlap.
        m_valuePlaces.resize(numberOfTerms);
        for (size_t index = 0; index < numberOfTerms; ++index) {
            bool added;
            m_valuePlaces[index] = m_values.resolve(datatypeIDs[index], reinterpret_cast<const uint8_t*>(lexicalForms[index]), std::strlen(lexicalForms[index]), added);
            if (added)
                ++m_numberOfValues;
        }
        // The key is the raw bytes of the places, 16 for two terms, so the order of the terms
        // counts.
        bool added;
        (void)m_answers.resolve(0, reinterpret_cast<const uint8_t*>(m_valuePlaces.data()), numberOfTerms * sizeof(uint64_t), added);
        if (added)
            ++m_numberOfAnswers;
        return added;
    }
    catch (const RDFStoreException& exception) {
        // Other failures pass through unchanged. Values resolved before a failure stay stored and
        // counted, though their answer is not counted.
        if (!isMemoryShortage(exception))
            throw;
        throw describeShortage(exception);
    }
}
