#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_LISTDISCARDING_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_LISTDISCARDING_H

// How a list manager gives back the tuples from a tuple index on: the
// tuples that a failed operation (a materialisation) added after every
// tuple below that index, whatever their place in the lists. One walk of
// every resource's list unlinks them, fixes the head, the tail (where the
// per-resource index keeps one) and the count, and reports, for a grouping
// manager, the last tuple kept of each group, so that the group's bucket
// can take it as its tail. The managers then drop the group buckets whose
// head went, and give back the per-resource entries beyond the last
// resource whose list still holds a tuple.
//
// The walk reads the records of the discarded tuples, so it runs before
// the triple list gives them back; it writes links plainly, so it runs
// while nobody else uses the table (the store is held exclusively).

#include <cstdint>

#include "storage/TupleTypes.h"
#include "util/ResourceID.h"

// Unlinks every tuple at or beyond firstDiscardedTupleIndex from the
// component's lists. onGroupKept(resourceID, groupResourceID,
// lastKeptTupleIndex) is called for every run of kept tuples that share
// the group position, in list order; a plain list passes a callback that
// does nothing. Returns one past the largest resource ID whose list still
// holds a tuple (at least 1).
template<ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT, bool KEEPS_TAILS, class TripleList, class OneKeyIndex, class OnGroupKept>
uint64_t discardListTuplesFrom(TripleList& tripleList, OneKeyIndex& oneKeyIndex, TupleIndex firstDiscardedTupleIndex, OnGroupKept&& onGroupKept) noexcept {
    uint64_t usedEntries = 1;
    const uint64_t numberOfEntries = oneKeyIndex.getNumberOfEntries();
    for (ResourceID resourceID = 1; resourceID < numberOfEntries; ++resourceID) {
        TupleIndex tupleIndex = oneKeyIndex.getHeadTupleIndex(resourceID);
        if (tupleIndex == 0)
            continue;
        TupleIndex lastKeptTupleIndex = 0;
        ResourceID groupResourceID = 0;
        uint32_t discarded = 0;
        while (tupleIndex != 0) {
            const TupleIndex nextTupleIndex = tripleList.getNextTupleIndex(tupleIndex, COMPONENT);
            if (tupleIndex >= firstDiscardedTupleIndex) {
                if (lastKeptTupleIndex == 0)
                    oneKeyIndex.setHeadTupleIndex(resourceID, nextTupleIndex);
                else
                    tripleList.setNextTupleIndex(lastKeptTupleIndex, COMPONENT, nextTupleIndex);
                ++discarded;
            }
            else {
                const ResourceID tupleGroupResourceID = tripleList.getResourceID(tupleIndex, GROUP_COMPONENT);
                if (lastKeptTupleIndex != 0 && tupleGroupResourceID != groupResourceID)
                    onGroupKept(resourceID, groupResourceID, lastKeptTupleIndex);
                groupResourceID = tupleGroupResourceID;
                lastKeptTupleIndex = tupleIndex;
            }
            tupleIndex = nextTupleIndex;
        }
        if (lastKeptTupleIndex != 0) {
            onGroupKept(resourceID, groupResourceID, lastKeptTupleIndex);
            usedEntries = resourceID + 1;
        }
        if (discarded != 0) {
            const uint32_t tripleCount = oneKeyIndex.getTripleCount(resourceID);
            oneKeyIndex.setTripleCount(resourceID, tripleCount > discarded ? tripleCount - discarded : 0);
            if constexpr (KEEPS_TAILS)
                oneKeyIndex.setTailTupleIndex(resourceID, lastKeptTupleIndex);
        }
    }
    return usedEntries;
}

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_LISTDISCARDING_H
