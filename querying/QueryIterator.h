#ifndef ZARVO_QUERYING_QUERYITERATOR_H
#define ZARVO_QUERYING_QUERYITERATOR_H

// QueryIterator: the root of every plan the query compiler builds. A caller
// opens it and advances it until it returns 0; each other result is the
// multiplicity of an answer, whose values stand in the argument buffer at
// the root's argument indexes, in the order of the query's answer terms (a
// position repeats when an answer variable does).
//
// At every open the root (1) initialises the valuation cache of every
// DistinctIterator below it, those inside the EXISTS patterns of FILTER
// and BIND steps included, so memoised answers never outlive a run; (2)
// replaces the values of the leading normaliseCount buffer slots (the
// query's terms) by their owl:sameAs representatives, so the query's
// constants match the normalised facts; (3) opens its child.
//
// The root may own the argument buffer; the buffer is never resized once
// the plan is built. clone: when the replacements map the owned buffer to
// another vector, the clone takes ownership of that vector (allocated with
// new by the caller); when they do not, the clone makes its own copy of
// the buffer, so that two roots never own one buffer.
//
// The root holds the plan's charge to the store's memory budget
// (querying/CompilationMemory.h), given back when the root goes, after the
// plan. A clone holds none. The root also owns the values that the plan's
// expressions make (querying/PlanValues.h), given back after the plan; a
// clone gets a copy of them, charged anew, which its iterators use.
//
// Instances: callMonitor false and true, instantiated once in
// QueryIterator.cpp.
//
// Threading: one thread at a time; other threads use clones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "querying/CompilationMemory.h"
#include "querying/PlanValues.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class EqualityManager;
class ValuationCache;

template<bool callMonitor>
class QueryIterator : public TupleIterator {

public:

    // Takes over the child and, when given, the buffer (which must then be
    // argumentsBuffer itself).
    QueryIterator(TupleIteratorMonitor* tupleIteratorMonitor, const DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer,
        size_t normaliseCount, const std::vector<uint32_t>& answerArgumentIndexes, std::unique_ptr<TupleIterator> childIterator);

    ~QueryIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Index 0 only; other indexes throw "Invalid child iterator index.".
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

    size_t getNormaliseCount() const noexcept { return m_normaliseCount; }

    // The caches reset at each open, in pre-order of the plan.
    const std::vector<ValuationCache*>& getValuationCaches() const noexcept { return m_valuationCaches; }

    // Takes over the plan's charge, made by a compilation that held at most
    // compilationPeakBytes.
    void setPlanCharge(std::unique_ptr<MemoryCharge> planCharge, uint64_t compilationPeakBytes) noexcept { m_planMemory.setCharge(std::move(planCharge), compilationPeakBytes); }

    uint64_t getPlanChargedBytes() const noexcept { return m_planMemory.getChargedBytes(); }

    // Takes over the values that the plan's expressions make.
    void setPlanValues(std::unique_ptr<PlanValues> planValues) noexcept { m_planValues = std::move(planValues); }

    // Null when the plan was compiled with values that others own.
    PlanValues* getPlanValues() const noexcept { return m_planValues.get(); }

private:

    struct CloneState;

    QueryIterator(const QueryIterator& source, CloneState cloneState);

    void loadValuationCaches(const TupleIterator& tupleIterator);

    PlanMemory m_planMemory;                                    // first, so that it goes last
    std::unique_ptr<PlanValues> m_planValues;                   // after the plan, which charges them; may be null
    const EqualityManager& m_equalityManager;                   // the store's
    std::unique_ptr<std::vector<ResourceID>> m_ownedArgumentsBuffer;   // may be null
    const size_t m_normaliseCount;
    std::unique_ptr<TupleIterator> m_childIterator;             // owned
    std::vector<ValuationCache*> m_valuationCaches;             // owned by the plan's DistinctIterators

};

extern template class QueryIterator<false>;
extern template class QueryIterator<true>;

// The values that the plan's expressions make, when tupleIterator is the
// root of a plan that owns them; null otherwise.
PlanValues* getPlanValues(const TupleIterator& tupleIterator) noexcept;

// The made values of the plan, when tupleIterator is the root of a query's
// plan; null otherwise.
MadeValues* getPlanMadeValues(const TupleIterator& tupleIterator) noexcept;

#endif // ZARVO_QUERYING_QUERYITERATOR_H
