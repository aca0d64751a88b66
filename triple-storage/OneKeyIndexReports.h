/*
 * Two function templates walk the resource IDs from 0 up to the entry count: one returns aggregate
 * figures, the other writes a line per ID. Each reads the entry count once, before its loop, so
 * entries added during the walk are left out. They treat unused entries differently: the
 * statistics skip them, the printout lists them too.
 */
#ifndef ZARVO_TRIPLESTORAGE_ONEKEYINDEXREPORTS_H
#define ZARVO_TRIPLESTORAGE_ONEKEYINDEXREPORTS_H

// The statistics and the printed contents of a one-key index, the same for
// every entry layout: what the index reads through getNumberOfEntries,
// getHeadTupleIndex and getTripleCount, headed by its TAG and sized by its
// ENTRY_SIZE. The printed form is part of the store's dump: do not change.

#include <cstdint>
#include <memory>
#include <ostream>

#include "util/ComponentStatistics.h"
#include "util/NumberPrinting.h"
#include "util/ResourceID.h"

template<class OneKeyIndex>
std::unique_ptr<ComponentStatistics> getOneKeyIndexStatistics(const OneKeyIndex& index) {
    const uint64_t numberOfEntries = index.getNumberOfEntries();
    uint64_t numberOfUsedEntries = 0;
    uint64_t sumOfTripleCounts = 0;
    uint64_t maximumTripleCount = 0;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        // A head tuple index of 0 marks an unused entry; counting it would pull the average down.
        if (index.getHeadTupleIndex(resourceID) != 0) {
            const uint64_t tripleCount = index.getTripleCount(resourceID);
            ++numberOfUsedEntries;
            sumOfTripleCounts += tripleCount;
            if (tripleCount > maximumTripleCount)
                maximumTripleCount = tripleCount;
        }
    }
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(OneKeyIndex::TAG));
    statistics->addIntegerItem("Size", OneKeyIndex::ENTRY_SIZE * numberOfEntries);
    statistics->addIntegerItem("Total number of entries", numberOfEntries);
    statistics->addIntegerItem("Number of used entries", numberOfUsedEntries);
    statistics->addIntegerItem("The sum of all triple counts", sumOfTripleCounts);
    statistics->addIntegerItem("Maximum triple count", maximumTripleCount);
    // With no used entry the division would be 0.0 / 0.0, so the item is left out. Adding 0.5
    // before truncation rounds to nearest: 7 triples over 2 entries give 4.
    if (numberOfUsedEntries != 0)
        statistics->addIntegerItem("Average triple count", static_cast<uint64_t>(static_cast<double>(sumOfTripleCounts) / static_cast<double>(numberOfUsedEntries) + 0.5));
    return statistics;
}

template<class OneKeyIndex>
void printOneKeyIndexContents(const OneKeyIndex& index, std::ostream& output) {
    const uint64_t numberOfEntries = index.getNumberOfEntries();
    // The largest ID printed is one less than the count, so every ID fits: 100 entries give width
    // 3 for IDs up to 99.
    const std::streamsize width = static_cast<std::streamsize>(getNumberOfDigits(numberOfEntries));
    output << OneKeyIndex::TAG << std::endl;
    output << "First free resource ID: " << numberOfEntries << std::endl;
    output << "-- START OF RESOURCE ID COUNTS -------------------------------------------------" << std::endl;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        const std::streamsize oldWidth = output.width();
        // Inserting the ID resets the width to 0, but the adjustment would persist in the caller's
        // stream, so the flags are saved and restored.
        const std::ios_base::fmtflags oldFlags = output.flags();
        output.setf(std::ios_base::right, std::ios_base::adjustfield);
        output.width(width);
        output << resourceID;
        output.width(oldWidth);
        output.flags(oldFlags);
        output << ": " << index.getTripleCount(resourceID) << std::endl;
    }
    output << "-- END OF RESOURCE ID COUNTS ---------------------------------------------------" << std::endl;
}

#endif // ZARVO_TRIPLESTORAGE_ONEKEYINDEXREPORTS_H
