#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_LISTMANAGERSECTIONS_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_LISTMANAGERSECTIONS_H

// The file sections and statistics that the list managers share, whether
// they link at the head or at the tail of a list: the manager's name as its
// tag, then its indexes in order. Written in store files: do not change.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"

template<class... Indexes>
void saveListManager(OutputStream& output, const std::string& name, const Indexes&... indexes) {
    output.writeString(name);
    (indexes.save(output), ...);
}

// Another tag fails with "Invalid input file: cannot load " + the name +
// "."; the indexes report their own errors.
template<class... Indexes>
void loadListManager(InputStream& input, const std::string& name, Indexes&... indexes) {
    if (!input.checkNextString(name))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", name, ".");
    (indexes.load(input), ...);
}

// The node of a manager with only a per-resource index, for a table of
// tripleCount complete triples.
template<class OneKeyIndex>
std::unique_ptr<ComponentStatistics> getListManagerStatistics(const std::string& name, uint64_t tripleCount, const OneKeyIndex& oneKeyIndex) {
    std::unique_ptr<ComponentStatistics> oneKeyIndexStatistics = oneKeyIndex.getComponentStatistics();
    const uint64_t aggregateSize = oneKeyIndexStatistics->getItemIntegerValue("Size");
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(name));
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    if (tripleCount != 0)
        statistics->addFloatingPointItem("Bytes per triple", static_cast<double>(aggregateSize) / static_cast<double>(tripleCount));
    statistics->m_subcomponents.push_back(std::move(oneKeyIndexStatistics));
    return statistics;
}

// The node of a grouping manager, with its two-key index of groups.
template<class OneKeyIndex, class TwoKeysIndex>
std::unique_ptr<ComponentStatistics> getListManagerStatistics(const std::string& name, uint64_t tripleCount, const OneKeyIndex& oneKeyIndex, const TwoKeysIndex& twoKeysIndex) {
    const uint64_t numberOfBuckets = twoKeysIndex.getBucketCount();
    const uint64_t usedBuckets = twoKeysIndex.getElementCount();
    const uint64_t indexSize = TwoKeysIndex::BUCKET_SIZE * numberOfBuckets;
    std::unique_ptr<ComponentStatistics> oneKeyIndexStatistics = oneKeyIndex.getComponentStatistics();
    const uint64_t aggregateSize = indexSize + oneKeyIndexStatistics->getItemIntegerValue("Size");
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(name));
    statistics->addIntegerItem("Two keys index -- size", indexSize);
    statistics->addIntegerItem("Two keys index -- total buckets", numberOfBuckets);
    statistics->addIntegerItem("Two keys index -- used buckets", usedBuckets);
    statistics->addFloatingPointItem("Two keys index -- load factor (%)", numberOfBuckets == 0 ? 0.0 : 100.0 * static_cast<double>(usedBuckets) / static_cast<double>(numberOfBuckets));
    if (tripleCount != 0)
        statistics->addFloatingPointItem("Two keys index -- used buckets / number of triples (%)", 100.0 * static_cast<double>(usedBuckets) / static_cast<double>(tripleCount));
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    if (tripleCount != 0)
        statistics->addFloatingPointItem("Bytes per triple", static_cast<double>(aggregateSize) / static_cast<double>(tripleCount));
    statistics->m_subcomponents.push_back(std::move(oneKeyIndexStatistics));
    return statistics;
}

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_LISTMANAGERSECTIONS_H
