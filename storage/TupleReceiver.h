#ifndef ZARVO_STORAGE_TUPLERECEIVER_H
#define ZARVO_STORAGE_TUPLERECEIVER_H

// TupleReceiver: everything that accepts tuples, the triple tables and the
// per-thread import proxies. Importers write to a receiver and need not know
// which of the two they hold.
//
// A tuple is read from an argument buffer at the positions given by
// argumentIndexes: subject, predicate and object, in that order.
//
// Contract of addTuple: when no tuple with these three values is stored, a
// new tuple is stored at the first free index with status addMask |
// TUPLE_STATUS_COMPLETE; otherwise its status becomes (old & ~(deleteMask |
// addMask)) | addMask. The result is (changed, tuple index), changed being
// true iff (old & (deleteMask | addMask)) != addMask, a new tuple counting as
// old status 0. A triple with an undefined (0) value is refused, as is one
// the table cannot hold, and exhausted memory is reported, all as
// RDFStoreException; a refused or failed addition changes nothing.
//
// Threading: as the implementation says (the sequential tables are used by
// one thread at a time; the parallel tables accept additions from any
// number of threads).

#include <cstdint>
#include <utility>
#include <vector>

#include "storage/TupleTypes.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class ThreadContext;

class TupleReceiver : private Unmovable {

public:

    virtual ~TupleReceiver() = default;

    virtual std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) = 0;

    // The same on the calling thread's context (created on first use).
    virtual std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) = 0;

protected:

    TupleReceiver() = default;

};

#endif // ZARVO_STORAGE_TUPLERECEIVER_H
