#ifndef ZARVO_QUERYING_NESTEDLOOPITERATOR_H
#define ZARVO_QUERYING_NESTEDLOOPITERATOR_H

// NestedLoopIterator: what the join and the left join share. Both run their
// children as a left-deep nested loop of steps, one step per child, own the
// children, and count the owl:sameAs class sizes of the values they project
// away. Only the walk over the steps differs, so the derived iterator
// supplies it as two non-virtual functions, found through Derived at compile
// time, so nothing virtual is added per tuple:
//     size_t openSteps(ThreadContext& threadContext);  // from the first step
//     size_t advanceSteps();                          // from the last step
// Each returns the multiplicity the iterator reports (see getResult); the
// base records the thread context (which continueOnThread replaces) and
// calls the monitor.
//
// StepType is built from the child's TupleIterator* and has the fields of
// NestedLoopStep (it may add its own).
//
// Instances: only through the join and left join, which are instantiated
// once in their own .cpp files; nothing else names this template.
//
// Threading and ownership: one thread at a time; the iterator owns its
// children; the store and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "querying/QueryIteratorSupport.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

// The fields of one step of the loop.
//
// A child may bind a position that is only possibly bound when it is
// opened: where an earlier step left it unbound, the child binds it, and
// its last tuple's value would stay when it is exhausted. A later open of
// the child after an earlier step moved on (without binding that position
// anew) would then read the stale value as bound. So the step saves the
// values of those positions before each open and puts them back when the
// child is exhausted.
struct NestedLoopStep {
    explicit NestedLoopStep(TupleIterator* iterator) : m_iterator(iterator), m_prefixMultiplicity(1) {
        for (uint32_t argumentIndex : iterator->getAllInputArguments())
            if (!iterator->getSurelyBoundInputArguments().contains(argumentIndex))
                m_possiblyBoundInputs.emplace_back(argumentIndex, INVALID_RESOURCE_ID);
        m_possiblyBoundInputs.shrink_to_fit();
    }

    // Before each open of the child.
    void saveInputs(const std::vector<ResourceID>& argumentsBuffer) noexcept {
        for (std::pair<uint32_t, ResourceID>& input : m_possiblyBoundInputs)
            input.second = argumentsBuffer[input.first];
    }

    // When the child has no (further) tuple.
    void restoreInputs(std::vector<ResourceID>& argumentsBuffer) const noexcept {
        for (const std::pair<uint32_t, ResourceID>& input : m_possiblyBoundInputs)
            argumentsBuffer[input.first] = input.second;
    }

    TupleIterator* m_iterator;          // owned by m_childIterators
    size_t m_prefixMultiplicity;        // exact mode: product of the earlier steps' multiplicities
    std::vector<std::pair<uint32_t, ResourceID>> m_possiblyBoundInputs;     // positions fixed at construction; values of the last open
};

template<class Derived, class StepType, bool callMonitor, bool exactCardinality>
class NestedLoopIterator : public TupleIterator {

public:

    size_t getNumberOfChildIterators() const override {
        return m_childIterators.size();
    }

    // Requires: childIndex < getNumberOfChildIterators() (not checked).
    const TupleIterator& getChildIterator(size_t childIndex) const override {
        return *m_childIterators[childIndex];
    }

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override {
        return std::unique_ptr<TupleIterator>(new Derived(static_cast<const Derived&>(*this), cloneReplacements));
    }

    size_t open(ThreadContext& threadContext) override {
        m_threadContext = &threadContext;
        const size_t multiplicity = static_cast<Derived*>(this)->openSteps(threadContext);
        if constexpr (callMonitor)
            m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
        return multiplicity;
    }

    size_t open() override {
        return open(ThreadContext::getCurrentThreadContext());
    }

    size_t advance() override {
        const size_t multiplicity = static_cast<Derived*>(this)->advanceSteps();
        if constexpr (callMonitor)
            m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
        return multiplicity;
    }

    // The steps that advance opens again use the new context.
    void continueOnThread(ThreadContext& threadContext) override {
        m_threadContext = &threadContext;
        TupleIterator::continueOnThread(threadContext);
    }

    bool supportsCurrentTupleIndex() const override {
        return false;
    }

    uint64_t getCurrentTupleIndex() const override {
        return 0;
    }

    // The projected-away positions whose class sizes count.
    const std::vector<uint32_t>& getCountedArguments() const noexcept { return m_countedArguments; }

protected:

    using Step = StepType;

    // Takes over the children, evaluation order first to last. Requires:
    // at least one child; every child works over argumentsBuffer; the
    // equality manager is the store's.
    NestedLoopIterator(TupleIteratorMonitor* tupleIteratorMonitor, const EqualityManager& equalityManager, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
        TupleIterator(tupleIteratorMonitor, argumentsBuffer, getOutputArgumentIndexes(childIterators, allArguments, freeVariableArguments), allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
        m_equalityManager(equalityManager),
        m_childIterators(std::move(childIterators)),
        m_firstStep(nullptr),
        m_lastStep(nullptr),
        m_threadContext(nullptr)
    {
        std::vector<uint32_t> argumentIndexes;
        getCompositeArgumentIndexes(m_childIterators, m_allArguments, freeVariableArguments, argumentIndexes, m_countedArguments);
        initializeSteps();
    }

    // A fresh copy under the replacements; must be opened before advancing.
    NestedLoopIterator(const NestedLoopIterator& source, const CloneReplacements& cloneReplacements) :
        TupleIterator(source, cloneReplacements),
        m_equalityManager(source.m_equalityManager),
        m_firstStep(nullptr),
        m_lastStep(nullptr),
        m_threadContext(nullptr),
        m_countedArguments(source.m_countedArguments)
    {
        m_childIterators.reserve(source.m_childIterators.size());
        for (const std::unique_ptr<TupleIterator>& childIterator : source.m_childIterators)
            m_childIterators.push_back(childIterator->clone(cloneReplacements));
        initializeSteps();
    }

    ~NestedLoopIterator() override = default;

    // The reported multiplicity when the last step returned multiplicity:
    // in exact mode times the earlier steps' product and the counted class
    // sizes, otherwise as it is.
    size_t getResult(size_t multiplicity) const {
        if constexpr (exactCardinality)
            return multiplyMultiplicities(multiplyMultiplicities(multiplicity, m_lastStep->m_prefixMultiplicity), getEqualityClassSizeProduct(m_equalityManager, m_argumentsBuffer, m_countedArguments));
        else
            return multiplicity;
    }

    const EqualityManager& m_equalityManager;                       // the store's; read in exact mode only
    std::vector<std::unique_ptr<TupleIterator>> m_childIterators;   // owned; immutable after construction
    std::vector<Step> m_steps;                                      // one per child, never resized
    Step* m_firstStep;
    Step* m_lastStep;
    ThreadContext* m_threadContext;                                 // of the last open or continueOnThread; null before the first open
    std::vector<uint32_t> m_countedArguments;                       // immutable after construction

private:

    static std::vector<uint32_t> getOutputArgumentIndexes(const std::vector<std::unique_ptr<TupleIterator>>& childIterators, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariableArguments) {
        std::vector<uint32_t> argumentIndexes;
        std::vector<uint32_t> countedArguments;
        getCompositeArgumentIndexes(childIterators, allArguments, freeVariableArguments, argumentIndexes, countedArguments);
        return argumentIndexes;
    }

    void initializeSteps() {
        m_steps.reserve(m_childIterators.size());
        for (const std::unique_ptr<TupleIterator>& childIterator : m_childIterators)
            m_steps.emplace_back(childIterator.get());
        m_firstStep = m_steps.data();
        m_lastStep = m_steps.data() + m_steps.size() - 1;
    }

};

#endif // ZARVO_QUERYING_NESTEDLOOPITERATOR_H
