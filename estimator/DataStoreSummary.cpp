/*
 * Builds one histogram summary per tuple table of a store and finds them by predicate name. Lookup
 * goes through plain pointers, while separate owning members decide lifetime, which lets a copy
 * share summaries and still add its own.
 */
#include "estimator/DataStoreSummary.h"

#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/RDFStoreException.h"

// m_resourceBuckets reads the owning pointer, so m_ownedResourceBuckets must stay declared before
// it in the class.
DataStoreSummary::DataStoreSummary(std::unique_ptr<ResourceBuckets> resourceBuckets, const DataStore& dataStore) :
    m_ownedResourceBuckets(std::move(resourceBuckets)),
    m_resourceBuckets(m_ownedResourceBuckets.get()),
    m_tupleTableSummariesByName(),
    m_ownedTupleTableSummaries()
{
    for (const auto& [name, tupleTable] : dataStore.getTupleTablesByName())
        addTupleTableSummary(tupleTable->getPredicateName(), std::make_unique<TupleTableSummary>(*m_resourceBuckets, dataStore.getMemoryManager(), *tupleTable));
}

// Only the pointers are copied. Names added to the copy later change its own map and leave the
// other's alone.
DataStoreSummary::DataStoreSummary(const DataStoreSummary& other) :
    m_ownedResourceBuckets(),
    m_resourceBuckets(other.m_resourceBuckets),
    m_tupleTableSummariesByName(other.m_tupleTableSummariesByName),
    m_ownedTupleTableSummaries()
{
}

void DataStoreSummary::addTupleTableSummary(const std::string& predicateName, std::unique_ptr<TupleTableSummary> tupleTableSummary) {
    // The raw pointer is taken before the move below empties tupleTableSummary.
    m_tupleTableSummariesByName[predicateName] = tupleTableSummary.get();
    m_ownedTupleTableSummaries.push_back(std::move(tupleTableSummary));
}

const TupleTableSummary& DataStoreSummary::getTupleTableSummary(const std::string& predicateName) const {
    const auto iterator = m_tupleTableSummariesByName.find(predicateName);
    if (iterator == m_tupleTableSummariesByName.end())
        THROW_RDF_STORE_EXCEPTION("Summary for a triple table with predicate name '", predicateName, "' cannot be found.");
    return *iterator->second;
}
