#ifndef ZARVO_STORAGE_TUPLETABLEPROXY_H
#define ZARVO_STORAGE_TUPLETABLEPROXY_H

// TupleTableProxy: the per-thread window of reserved tuple indexes through
// which one importer thread adds facts to a table. A proxy belongs to one
// thread at a time; it is created by the table's createTupleTableProxy,
// owned by the caller, and must be initialised before it is used. The table
// outlives its proxies.

#include <memory>

#include "storage/TupleReceiver.h"
#include "util/ComponentStatistics.h"

class TupleTableProxy : public TupleReceiver {

public:

    // Prepares the proxy and places its (empty) window at the table's end.
    virtual void initialize() = 0;

    virtual TupleIndex getFirstReservedTupleIndex() const = 0;

    // Gives up the unused rest of the window; afterwards the window is empty
    // at the table's then first free tuple index.
    virtual void invalidateRemainingBuffer(ThreadContext& threadContext) = 0;

    // Schedules the fact for addition as the table's scheduleForAddition
    // does (sets its explicit bit; true iff that changed it), a new tuple
    // taking the next slot of the window. The indexes whose status changed
    // join the table's addition queue in batches, the rest of them at
    // flushScheduledForAddition, which the owner calls when it is done (the
    // destructor does it at the latest).
    virtual bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    // Queues the indexes that scheduleForAddition holds back. When the queue
    // cannot take them, their facts lose the explicit bit again (as after a
    // failed scheduleForAddition of the table) and the error is thrown; the
    // proxy then holds none.
    virtual void flushScheduledForAddition() = 0;

    // The argument when the next write index is at or above it or the
    // window is used up; otherwise the next write index.
    virtual TupleIndex getLowerWriteTupleIndex(TupleIndex tupleIndex) const = 0;

    virtual std::unique_ptr<ComponentStatistics> getComponentStatistics() const = 0;

};

#endif // ZARVO_STORAGE_TUPLETABLEPROXY_H
