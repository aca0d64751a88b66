#ifndef ZARVO_STORAGE_TUPLETABLE_H
#define ZARVO_STORAGE_TUPLETABLE_H

// TupleTable: the interface of a stored triple table, the one boundary
// through which the importers, the reasoner and the query compiler reach
// the table of a store. Its only implementation is the TripleTable template
// (triple-storage/TripleTableImpl.h), instantiated once per store type.
//
// Calling order: a table is constructed over its store's MemoryManager and
// initialised (a member of the implementation) before any other operation;
// initialising again empties it.
//
// Status bits and readers: a reader accepts a tuple when its status masked
// with the reader's mask equals the reader's value. Queries use 0x8C00 /
// 0x8400 (complete, holding, not skipped); rule bodies 0x8800 / 0x8000;
// explicit facts 0x8200 / 0x8200.
//
// Tuple indexes given to the status operations come from the table itself
// (addTuple, getTupleIndex, an iterator or a queue). The implementations
// refuse indexes the table has not handed out: reads give 0, writes change
// nothing and return false.
//
// Threading: as the implementation says; a table whose store is not
// concurrent is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "storage/TupleIterator.h"
#include "storage/TupleReceiver.h"
#include "storage/TupleTableProxy.h"
#include "storage/TupleTypes.h"
#include "util/ComponentStatistics.h"
#include "util/LockFreeQueue.h"
#include "util/ResourceID.h"

// The queue type of the tuples scheduled for addition and for deletion.
using TupleIndexQueue = LockFreeQueue<TupleIndex>;

class TupleTable : public TupleReceiver {

public:

    // The predicate under which the store registers the table: "internal$rdf".
    virtual std::string getPredicateName() const = 0;

    // 3.
    virtual size_t getArity() const = 0;

    // The number of complete tuples with a non-zero subject whose status
    // masked with mask equals value.
    virtual uint64_t getTupleCount(TupleStatus mask, TupleStatus value) const = 0;

    // A new iterator, owned by the caller, over the tuples that match the
    // bound positions, repeat values where the argument indexes repeat, and
    // pass the status test and the tuple-index limit. The limit value is read
    // when the iterator runs, not here; the table and the buffer outlive the
    // iterator.
    virtual std::unique_ptr<TupleIterator> createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const = 0;

    // An estimate of the number of tuples that match the values of the bound
    // positions; it steers join ordering and need not be exact.
    virtual uint64_t getCountEstimate(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const = 0;

    virtual uint64_t getCountEstimate(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const = 0;

    // Returns true iff createTupleTableProxy gives a proxy that accepts
    // additions.
    virtual bool supportsProxy() const = 0;

    virtual std::unique_ptr<TupleTableProxy> createTupleTableProxy(size_t windowSize) = 0;

    // Sets the bits; returns true iff the status changed.
    virtual bool addTupleStatus(TupleIndex tupleIndex, TupleStatus bits) = 0;

    // Clears the bits; returns true iff the status changed.
    virtual bool deleteTupleStatus(TupleIndex tupleIndex, TupleStatus bits) = 0;

    // One status write: s = old; if ((s & deleteCheckMask) == deleteCheckValue)
    // s &= ~deleteMask; then if ((s & addCheckMask) == addCheckValue) s |=
    // addMask. Returns true iff s differs from old.
    virtual bool deleteAddTupleStatus(TupleIndex tupleIndex, TupleStatus deleteCheckMask, TupleStatus deleteCheckValue, TupleStatus deleteMask, TupleStatus addCheckMask, TupleStatus addCheckValue, TupleStatus addMask) = 0;

    // The index of the complete tuple with these three values, else 0.
    virtual TupleIndex getTupleIndex(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const = 0;

    virtual TupleIndex getTupleIndex(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const = 0;

    // Returns true iff the tuple is stored and its status masked with mask
    // equals value.
    virtual bool containsTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const = 0;

    virtual bool containsTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const = 0;

    // The index the next new tuple will get; the tuples are 1 to one below.
    virtual TupleIndex getFirstFreeTupleIndex() const = 0;

    // The status word; 0 for an index the table has not handed out.
    virtual TupleStatus getTupleStatus(TupleIndex tupleIndex) const = 0;

    // The status, with the three values written to tuple[0..2]. Requires:
    // tuple holds at least three elements.
    virtual TupleStatus getStatusAndTuple(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const = 0;

    // The status (0 for an index not handed out); the values are written
    // only when the tuple is complete.
    virtual TupleStatus getStatusAndTupleIfComplete(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const = 0;

    // Adds the tuple as explicit and queues it for addition when it was not
    // explicit before; returns true iff queued. When the queue cannot take
    // it, the tuple's status is left as it was and the error passes on.
    virtual bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    virtual bool scheduleForAddition(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    // The queue itself, which the reasoner drains and empties.
    virtual TupleIndexQueue& getTupleIndexesScheduledForAddition() const = 0;

    // Clears the explicit bit of the stored complete tuple and queues it for
    // deletion when the bit was set; returns true iff queued. When the queue
    // cannot take it, the status is left as it was and the error passes on.
    virtual bool scheduleForDeletion(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    virtual bool scheduleForDeletion(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    virtual TupleIndexQueue& getTupleIndexesScheduledForDeletion() const = 0;

    // Returns true iff, since the table was initialised or the changes were
    // last cleared, some tuple's explicit, holds or skipped bit was set or
    // cleared other than by scheduleForAddition and scheduleForDeletion
    // (which queue every tuple whose explicit bit they change): by addTuple
    // with such bits, the status operations, makeFactsExplicit or a proxy.
    // While it is false, the queues name every tuple whose explicit bit
    // changed, and the holds bits are as the last materialisation left them.
    // A table that does not keep track answers true, so that the reasoner
    // compares every tuple.
    virtual bool hasUnqueuedStatusChanges() const { return true; }

    // Forgets those changes; the reasoner calls it when a run has brought
    // the holds bits and its counts up to date.
    virtual void clearUnqueuedStatusChanges() { }

    // Gives back every tuple from the index on: the tuples that an
    // operation which failed (a materialisation) added after every tuple
    // below that index. They leave the lists and the indexes, and their
    // slots, the index entries and the per-resource entries they alone
    // took go back to the budget; the index becomes the first free one.
    // Returns false, changing nothing, when the table cannot give tuples
    // back. Requires: nobody else uses the table (the store is held
    // exclusively), no queue names such a tuple, and the index is at least
    // 1 and at most getFirstFreeTupleIndex().
    virtual bool discardTuplesFrom(TupleIndex firstDiscardedTupleIndex) noexcept { (void)firstDiscardedTupleIndex; return false; }

    // A hint that the tuple will soon be looked up or added: with
    // contents false the table asks ahead for the first memory that the
    // lookup reads, with contents true (some time later) for the memory
    // that this first read names, and returns the tuple index that it
    // names: the tuple's own when the tuple is stored and nothing else is
    // in the way, otherwise perhaps another's, or 0. Changes nothing; a
    // table without such hints ignores it and returns 0.
    virtual TupleIndex prefetchTuple(const ResourceID* tuple, bool contents) const noexcept { (void)tuple; (void)contents; return 0; }

    // A human-readable dump: the first free tuple index, and as the flags
    // ask, every tuple and the per-resource counts of the three lists.
    virtual std::ostream& printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const = 0;

    virtual std::unique_ptr<ComponentStatistics> getComponentStatistics() const = 0;

};

#endif // ZARVO_STORAGE_TUPLETABLE_H
