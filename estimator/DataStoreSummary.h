#ifndef ZARVO_ESTIMATOR_DATASTORESUMMARY_H
#define ZARVO_ESTIMATOR_DATASTORESUMMARY_H

// DataStoreSummary: the summaries of a store's tuple tables by predicate
// name, over one set of resource buckets. The summary built from a store
// owns the buckets and its table summaries; a copy shares them without
// owning them, so a copy must not outlive the summary it copies. Summaries
// added to a copy are owned by the copy.
//
// Threading: built on one thread; afterwards read-only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "estimator/ResourceBuckets.h"
#include "estimator/TupleTableSummary.h"

class DataStore;

class DataStoreSummary {

public:

    // Takes ownership of the buckets and summarises every tuple table of the
    // store, in the order of its tables by name, charging the histograms to
    // the store's memory manager. Requires: resourceBuckets is not null.
    DataStoreSummary(std::unique_ptr<ResourceBuckets> resourceBuckets, const DataStore& dataStore);

    // Shares the buckets and the summaries of other; owns nothing.
    DataStoreSummary(const DataStoreSummary& other);

    DataStoreSummary& operator=(const DataStoreSummary&) = delete;

    // Takes ownership of the summary and maps the name to it; a summary that
    // had the name stays owned but is no longer found by name.
    void addTupleTableSummary(const std::string& predicateName, std::unique_ptr<TupleTableSummary> tupleTableSummary);

    // Throws "Summary for a triple table with predicate name '<name>' cannot
    // be found." when no summary has the name.
    const TupleTableSummary& getTupleTableSummary(const std::string& predicateName) const;

    const ResourceBuckets& getResourceBuckets() const noexcept { return *m_resourceBuckets; }

    const std::map<std::string, const TupleTableSummary*>& getTupleTableSummariesByName() const noexcept { return m_tupleTableSummariesByName; }

private:

    std::unique_ptr<ResourceBuckets> m_ownedResourceBuckets;                // empty in a copy
    const ResourceBuckets* m_resourceBuckets;                               // never null
    std::map<std::string, const TupleTableSummary*> m_tupleTableSummariesByName;
    std::vector<std::unique_ptr<TupleTableSummary>> m_ownedTupleTableSummaries;

};

#endif // ZARVO_ESTIMATOR_DATASTORESUMMARY_H
