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
// instantiated once in LeftJoinIterator.cpp.
//
// Threading and ownership: one thread at a time; the left join owns its
// children; the store and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class EqualityManager;

template<bool callMonitor, bool exactCardinality>
class LeftJoinIterator : public TupleIterator {

public:

    // Takes over the children: the mandatory part, then the optional parts.
    // Requires: at least the mandatory part.
    LeftJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    LeftJoinIterator(const LeftJoinIterator& source, const CloneReplacements& cloneReplacements);

    ~LeftJoinIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Requires: childIndex < getNumberOfChildIterators() (not checked).
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

    const std::vector<uint32_t>& getCountedArguments() const noexcept { return m_countedArguments; }

private:

    struct Step {
        explicit Step(TupleIterator* iterator);

        // The mandatory part: opens the child and records whether it matched.
        size_t openFirst(ThreadContext& threadContext) {
            const size_t multiplicity = m_iterator->open(threadContext);
            m_unmatched = (multiplicity == 0);
            return multiplicity;
        }

        // An optional part: the child's multiplicity, or 1 with the outputs
        // cleared when the child has no tuple.
        size_t open(ThreadContext& threadContext, std::vector<ResourceID>& argumentsBuffer) {
            const size_t multiplicity = m_iterator->open(threadContext);
            if (multiplicity != 0) {
                m_unmatched = false;
                return multiplicity;
            }
            m_unmatched = true;
            for (uint32_t argumentIndex : m_outputArguments)
                argumentsBuffer[argumentIndex] = INVALID_RESOURCE_ID;
            return 1;
        }

        size_t advance() {
            return m_unmatched ? 0 : m_iterator->advance();
        }

        TupleIterator* m_iterator;                  // owned by m_childIterators
        size_t m_prefixMultiplicity;                // exact mode: product over the earlier steps
        std::vector<uint32_t> m_outputArguments;    // positions the child binds and nobody before it could
        bool m_unmatched;                           // the last open of the child returned 0
    };

    void initializeSteps();

    // Opens the steps after the given one in order, from the multiplicity
    // of the given step; returns the left join's result.
    size_t openFollowingSteps(Step* step, size_t multiplicity);

    size_t getResult(size_t multiplicity) const;

    const EqualityManager& m_equalityManager;                       // the store's; read in exact mode only
    std::vector<std::unique_ptr<TupleIterator>> m_childIterators;   // owned; immutable after construction
    std::vector<Step> m_steps;                                      // one per child, never resized
    Step* m_firstStep;
    Step* m_lastStep;
    ThreadContext* m_threadContext;                                 // of the last open; null before
    std::vector<uint32_t> m_countedArguments;                       // immutable after construction

};

extern template class LeftJoinIterator<false, false>;
extern template class LeftJoinIterator<false, true>;
extern template class LeftJoinIterator<true, false>;
extern template class LeftJoinIterator<true, true>;

#endif // ZARVO_QUERYING_LEFTJOINITERATOR_H
