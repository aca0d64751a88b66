#ifndef ZARVO_TRIPLESTORAGE_TRIPLEINSERTION_H
#define ZARVO_TRIPLESTORAGE_TRIPLEINSERTION_H

// The insertion protocols of the triple tables: how addTuple finds a triple
// or stores it as a new tuple, linked into its three lists. A table
// configuration names one of them as its InsertionType; the table then sets
// the status of the tuple the protocol returns, with one read-modify-write
// of the list (compare-and-swap in a concurrent list): for a new tuple the
// complete bit is set in that same write, last of all its writes, so that
// from then on every reader sees the tuple whole.
//
// Both take the parts of the table: its triple list, the three list
// managers (S, P, O) and the three-key manager, and return (true, index)
// for a new tuple and (false, index) for a stored one.
//
// SequentialTripleInsertion ("seq", "seq-tail"): one thread at a time. On a
// miss in the (S,P,O) index, every step that can fail comes first (room for
// the record, each manager's entry and group index); only then is the
// record written and linked into the three lists, and the index entry made
// last. A failed insertion leaves no record, link or count behind.
//
// ConcurrentTripleInsertion (the parallel types): any number of threads.
//   1. Every manager commits the per-resource entries of the triple
//      (prepareInsertion) before anything is published, so that nothing
//      after publication can fail for want of memory.
//   2. The (S,P,O) index claims the triple's bucket; while it is claimed,
//      other inserters of the same triple wait. The list commits the next
//      record, takes its index by compare-and-swap on the first free index
//      and writes the three IDs (reserveTuple). A record that cannot be
//      committed takes no index: the claim is released, the first free
//      index is not lowered (only the give-back of a failed
//      materialisation lowers it, with the table held exclusively), so no
//      index is handed out twice, and no reader or save meets a slot that
//      will never complete.
//   3. The index publishes the tuple (release store of the bucket).
//   4. The managers link it into the S-, P- and O-lists by compare-and-swap
//      (insertTuple), which retries and cannot fail on committed memory.
//   5. The table sets the complete bit (the status write above).
// A tuple is findable in the (S,P,O) index before it is linked, and linked
// before it is complete; every reader tests the complete bit, and
// getStatusAndTuple waits for it (the list's getCompleteTupleStatus).
//
// What the parts supply (checked by the concepts of
// TripleTableConfiguration.h):
//   list, sequential:  bool canAddTuple(); TupleIndex addTuple(s, p, o);
//   list, concurrent:  TupleIndex reserveTuple(ThreadContext&, s, p, o);
//   managers:          prepareInsertion(ThreadContext&, triple),
//                      insertTuple(ThreadContext&, tupleIndex, triple);
//   three-key manager: findOrInsertTuple(ThreadContext&, ThreeKeys, makeTuple).
//
// Threading: as each protocol says; neither holds state of its own.

#include <utility>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

struct SequentialTripleInsertion {

    // The table has checked the IDs (none 0, none above its maximum).
    template<class TripleListType, class TwoKeysManager1Type, class TwoKeysManager2Type, class TwoKeysManager3Type, class ThreeKeysManagerType>
    static std::pair<bool, TupleIndex> findOrCreateTuple(ThreadContext& threadContext, TripleListType& tripleList, TwoKeysManager1Type& twoKeysManager1, TwoKeysManager2Type& twoKeysManager2, TwoKeysManager3Type& twoKeysManager3, ThreeKeysManagerType& threeKeysManager, const ResourceID (&triple)[3]) {
        return threeKeysManager.findOrInsertTuple(threadContext, ThreeKeys(triple[0], triple[1], triple[2]), [&]() {
            // Everything that can fail comes first, so that a failure leaves
            // no record, link or count behind.
            if (!tripleList.canAddTuple())
                THROW_MEMORY_SHORTAGE("The triple list has no room for another triple.");
            twoKeysManager1.prepareInsertion(threadContext, triple);
            twoKeysManager2.prepareInsertion(threadContext, triple);
            twoKeysManager3.prepareInsertion(threadContext, triple);
            const TupleIndex tupleIndex = tripleList.addTuple(triple[0], triple[1], triple[2]);
            twoKeysManager1.insertTuple(threadContext, tupleIndex, triple);
            twoKeysManager2.insertTuple(threadContext, tupleIndex, triple);
            twoKeysManager3.insertTuple(threadContext, tupleIndex, triple);
            return tupleIndex;
        });
    }

};

struct ConcurrentTripleInsertion {

    template<class TripleListType, class TwoKeysManager1Type, class TwoKeysManager2Type, class TwoKeysManager3Type, class ThreeKeysManagerType>
    static std::pair<bool, TupleIndex> findOrCreateTuple(ThreadContext& threadContext, TripleListType& tripleList, TwoKeysManager1Type& twoKeysManager1, TwoKeysManager2Type& twoKeysManager2, TwoKeysManager3Type& twoKeysManager3, ThreeKeysManagerType& threeKeysManager, const ResourceID (&triple)[3]) {
        // A stored triple's entries are committed already, so this costs a
        // few loads when the triple is found below.
        twoKeysManager1.prepareInsertion(threadContext, triple);
        twoKeysManager2.prepareInsertion(threadContext, triple);
        twoKeysManager3.prepareInsertion(threadContext, triple);
        const std::pair<bool, TupleIndex> result = threeKeysManager.findOrInsertTuple(threadContext, ThreeKeys(triple[0], triple[1], triple[2]), [&]() {
            return tripleList.reserveTuple(threadContext, triple[0], triple[1], triple[2]);
        });
        if (result.first) {
            twoKeysManager1.insertTuple(threadContext, result.second, triple);
            twoKeysManager2.insertTuple(threadContext, result.second, triple);
            twoKeysManager3.insertTuple(threadContext, result.second, triple);
        }
        return result;
    }

};

#endif // ZARVO_TRIPLESTORAGE_TRIPLEINSERTION_H
