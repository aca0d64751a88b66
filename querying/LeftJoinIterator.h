#ifndef ZARVO_QUERYING_LEFTJOINITERATOR_H
#define ZARVO_QUERYING_LEFTJOINITERATOR_H

// LeftJoinIterator: an OPTIONAL, a mandatory part followed by optional
// parts, run as a left-deep nested loop like the join. An optional part
// that finds nothing when opened does not stop the loop: its output
// positions are set to 0 and it stands for one tuple of multiplicity 1.
// Later optional parts are evaluated for every tuple of the earlier ones,
// the unmatched tuple included.
//
// Multiplicities: with exactCardinality the product of the parts'
// multiplicities (1 for an unmatched part) times the owl:sameAs class
// sizes of the projected-away values; otherwise the last part's (1 when it
// is unmatched). A product that does not fit in 64 bits throws.
//
// Buffer writes: only zeros at the outputs of an unmatched optional part.
//
// Instances: the four combinations of callMonitor and exactCardinality,
// instantiated once in LeftJoinIterator.cpp. The loop machinery it shares
// with the join is in NestedLoopIterator.
//
// Threading and ownership: one thread at a time; the left join owns its
// children; the store and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "querying/NestedLoopIterator.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;

// One part of a left join: the child, and what it clears when it is unmatched.
struct LeftJoinStep : NestedLoopStep {
    explicit LeftJoinStep(TupleIterator* iterator);

    // The mandatory part: opens the child and records whether it matched.
    size_t openFirst(ThreadContext& threadContext, std::vector<ResourceID>& argumentsBuffer) {
        saveInputs(argumentsBuffer);
        const size_t multiplicity = m_iterator->open(threadContext);
        m_unmatched = (multiplicity == 0);
        if (m_unmatched)
            restoreInputs(argumentsBuffer);
        return multiplicity;
    }

    // An optional part: the child's multiplicity, or 1 with the outputs
    // cleared when the child has no tuple.
    size_t open(ThreadContext& threadContext, std::vector<ResourceID>& argumentsBuffer) {
        saveInputs(argumentsBuffer);
        const size_t multiplicity = m_iterator->open(threadContext);
        if (multiplicity != 0) {
            m_unmatched = false;
            return multiplicity;
        }
        m_unmatched = true;
        restoreInputs(argumentsBuffer);
        for (uint32_t argumentIndex : m_outputArguments)
            argumentsBuffer[argumentIndex] = INVALID_RESOURCE_ID;
        return 1;
    }

    size_t advance(std::vector<ResourceID>& argumentsBuffer) {
        if (m_unmatched)
            return 0;
        const size_t multiplicity = m_iterator->advance();
        if (multiplicity == 0)
            restoreInputs(argumentsBuffer);
        return multiplicity;
    }

    std::vector<uint32_t> m_outputArguments;    // positions the child binds and nobody before it could
    bool m_unmatched;                           // the last open of the child returned 0
};

template<bool callMonitor, bool exactCardinality>
class LeftJoinIterator : public NestedLoopIterator<LeftJoinIterator<callMonitor, exactCardinality>, LeftJoinStep, callMonitor, exactCardinality> {

    using Base = NestedLoopIterator<LeftJoinIterator<callMonitor, exactCardinality>, LeftJoinStep, callMonitor, exactCardinality>;
    friend Base;

public:

    // Takes over the children: the mandatory part, then the optional parts.
    // Requires: at least the mandatory part.
    LeftJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    LeftJoinIterator(const LeftJoinIterator& source, const CloneReplacements& cloneReplacements);

    ~LeftJoinIterator() override;

    const char* getName() const override;

private:

    using typename Base::Step;
    using Base::m_firstStep;
    using Base::m_lastStep;
    using Base::m_threadContext;
    using Base::m_argumentsBuffer;

    size_t openSteps(ThreadContext& threadContext);

    size_t advanceSteps();

    // Opens the steps after the given one in order, from the multiplicity
    // of the given step; returns the left join's result.
    size_t openFollowingSteps(Step* step, size_t multiplicity);

};

extern template class LeftJoinIterator<false, false>;
extern template class LeftJoinIterator<false, true>;
extern template class LeftJoinIterator<true, false>;
extern template class LeftJoinIterator<true, true>;

#endif // ZARVO_QUERYING_LEFTJOINITERATOR_H
