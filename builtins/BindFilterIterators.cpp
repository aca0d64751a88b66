/*
 * Evaluates one builtin expression each time an iterator is opened and turns the result into zero
 * or one tuple. The factory at the end compiles the expression and picks the iterator: one writes
 * the value into its variable, one compares it with what the variable already holds, and one tests
 * it as a condition. open() evaluates into m_value, and advance() always ends the iteration. Where
 * a value needs a resource ID, the plan's made values supply it if there are any, otherwise the
 * dictionary does. A static object registers the factory, so query compilation reaches this code
 * without naming its classes.
 */
#include "builtins/BindFilterIterators.h"

#include "dictionary/Dictionary.h"
#include "querying/ExpressionIteratorFactory.h"
#include "querying/MadeValues.h"
#include "querying/PlanValues.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

// Works on a copy, so the caller's input set stays as it was. With inputs {0, 2} and argument 3
// the result is {0, 2, 3}, which BindProduceTupleIterator passes to its base as the set of all
// arguments while the surely bound set stays that of the inputs.
ArgumentIndexSet withArgument(const ArgumentIndexSet& arguments, uint32_t argumentIndex) {
    ArgumentIndexSet result(arguments);
    result.add(argumentIndex);
    return result;
}

// The null check sits in a helper because the constructor needs the result in its member
// initialisers, where planValues may be null.
ValueMemory* getValueMemoryOf(PlanValues* planValues) noexcept {
    return planValues == nullptr ? nullptr : &planValues->getValueMemory();
}

// A null result, here or from the plan values themselves, makes resolveValue() and
// tryResolveValue() fall back to the dictionary.
MadeValues* getMadeValuesOf(PlanValues* planValues) noexcept {
    return planValues == nullptr ? nullptr : planValues->getMadeValues();
}

}

// ------------------------------------------------------------------------
// ExpressionTupleIterator

ExpressionTupleIterator::ExpressionTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes,
    const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, PlanValues* planValues) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
    m_expressionEvaluator(std::move(expressionEvaluator)),
    m_madeValues(getMadeValuesOf(planValues)),
    m_value(getValueMemoryOf(planValues))
{
}

// The evaluator is cloned, so the two iterators do not share one. The made values and the value
// memory are looked up in the replacements, which lets a clone work with those of another plan.
// The current content of m_value is not carried over; the clone gets a value of its own when it is
// opened.
ExpressionTupleIterator::ExpressionTupleIterator(const ExpressionTupleIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_expressionEvaluator(source.m_expressionEvaluator->clone(cloneReplacements)),
    m_madeValues(cloneReplacements.getReplacement(source.m_madeValues)),
    m_value(getReplacementValueMemory(cloneReplacements, source.m_value.getValueMemory()))
{
}

// Call this between uses of the plan, not between open() and the reading of its result. The
// iterators below evaluate into m_value at the start of each open(), so they do not depend on a
// value kept from before.
void ExpressionTupleIterator::releaseValueBuffers() noexcept {
    m_value.releaseBuffer();
    m_expressionEvaluator->releaseValueBuffers();
}

// Serves the cases where the value goes into the arguments buffer. A comparison uses
// tryResolveValue() instead, which may answer that the value has no ID.
ResourceID ExpressionTupleIterator::resolveValue(ThreadContext& threadContext, const DataStore& dataStore) {
    // This choice must match the one in tryResolveValue(). If one asked the made values and the
    // other the dictionary, a bind that writes an ID and a bind that compares it could disagree
    // about the same value.
    if (m_madeValues != nullptr)
        return m_madeValues->resolveResource(threadContext, m_value);
    return dataStore.getDictionary().resolveResource(threadContext, nullptr, m_value);
}

// The caller must handle INVALID_RESOURCE_ID, the answer for a value without an ID.
ResourceID ExpressionTupleIterator::tryResolveValue(ThreadContext& threadContext, const DataStore& dataStore) const {
    if (m_madeValues != nullptr)
        return m_madeValues->tryResolveResource(threadContext, m_value);
    return dataStore.getDictionary().tryResolveResource(threadContext, m_value);
}

ExpressionTupleIterator::~ExpressionTupleIterator() = default;

// Plans nested inside the expression do not count as children; the factory's getNestedPlans()
// gives access to those.
size_t ExpressionTupleIterator::getNumberOfChildIterators() const {
    return 0;
}

// With no children every index is out of range, so there is no reference to return.
const TupleIterator& ExpressionTupleIterator::getChildIterator(size_t) const {
    reportInvalidChildIteratorIndex();
}

// Fetches the context of the calling thread and forwards to the overload that the derived
// iterators implement.
size_t ExpressionTupleIterator::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

// open() has already delivered the only possible tuple, so there is never a second one.
size_t ExpressionTupleIterator::advance() {
    return 0;
}

bool ExpressionTupleIterator::supportsCurrentTupleIndex() const {
    return false;
}

// The result is computed and not read from a stored tuple, so 0 carries no meaning here;
// supportsCurrentTupleIndex() tells callers so.
uint64_t ExpressionTupleIterator::getCurrentTupleIndex() const {
    return 0;
}

// ------------------------------------------------------------------------
// BindProduceTupleIterator

BindProduceTupleIterator::BindProduceTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, withArgument(allInputArguments, argumentIndexes.front()), surelyBoundInputArguments, planValues),
    m_dataStore(dataStore),
    m_boundArgumentIndex(argumentIndexes.front())
{
}

// The data store is not looked up in the replacements, so a clone resolves its values against the
// same store as its source.
BindProduceTupleIterator::BindProduceTupleIterator(const BindProduceTupleIterator& source, const CloneReplacements& cloneReplacements) :
    ExpressionTupleIterator(source, cloneReplacements),
    m_dataStore(source.m_dataStore),
    m_boundArgumentIndex(source.m_boundArgumentIndex)
{
}

BindProduceTupleIterator::~BindProduceTupleIterator() = default;

const char* BindProduceTupleIterator::getName() const {
    return "BindProduceTupleIterator";
}

std::unique_ptr<TupleIterator> BindProduceTupleIterator::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new BindProduceTupleIterator(*this, cloneReplacements));
}

// A true result from evaluate() means there is no value to bind; the tuple is then dropped and the
// arguments buffer is left untouched.
size_t BindProduceTupleIterator::open(ThreadContext& threadContext) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    // Overwrites the slot without looking at it. That is correct only because the factory chooses
    // this iterator when the variable is not among the input arguments.
    m_argumentsBuffer[m_boundArgumentIndex] = resolveValue(threadContext, m_dataStore);
    return 1;
}

// ------------------------------------------------------------------------
// BindCompareTupleIterator

BindCompareTupleIterator::BindCompareTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allInputArguments, surelyBoundInputArguments, planValues),
    m_dataStore(dataStore),
    m_boundArgumentIndex(argumentIndexes.front()),
    m_possiblyBound(!surelyBoundInputArguments.contains(argumentIndexes.front()))
{
}

BindCompareTupleIterator::BindCompareTupleIterator(const BindCompareTupleIterator& source, const CloneReplacements& cloneReplacements) :
    ExpressionTupleIterator(source, cloneReplacements),
    m_dataStore(source.m_dataStore),
    m_boundArgumentIndex(source.m_boundArgumentIndex),
    m_possiblyBound(source.m_possiblyBound)
{
}

BindCompareTupleIterator::~BindCompareTupleIterator() = default;

const char* BindCompareTupleIterator::getName() const {
    return "BindCompareTupleIterator";
}

std::unique_ptr<TupleIterator> BindCompareTupleIterator::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new BindCompareTupleIterator(*this, cloneReplacements));
}

// Suppose the variable's slot holds ID 17. A value that resolves to 17 gives 1, while one that
// resolves to 18 or has no ID gives 0. An undefined value also gives 1, so that test must come
// before the lookup, and a failed evaluation gives 0 whatever the slot holds.
size_t BindCompareTupleIterator::open(ThreadContext& threadContext) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    // A variable that is only possibly bound and unbound now takes the value.
    if (m_possiblyBound && m_argumentsBuffer[m_boundArgumentIndex] == INVALID_RESOURCE_ID) {
        // advance() does not clear what is written here, so the slot must hold INVALID_RESOURCE_ID
        // again before a later open() can take this branch.
        m_argumentsBuffer[m_boundArgumentIndex] = resolveValue(threadContext, m_dataStore);
        return 1;
    }
    // The undefined value leaves the variable unbound, which agrees with
    // the value another part gave it.
    if (m_value.isUndefined())
        return 1;
    // The explicit test for INVALID_RESOURCE_ID keeps a value without an ID from matching a slot
    // that holds the same marker.
    const ResourceID resourceID = tryResolveValue(threadContext, m_dataStore);
    return resourceID != INVALID_RESOURCE_ID && m_argumentsBuffer[m_boundArgumentIndex] == resourceID ? 1 : 0;
}

// ------------------------------------------------------------------------
// FilterTupleIterator

FilterTupleIterator::FilterTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allInputArguments, surelyBoundInputArguments, planValues)
{
}

FilterTupleIterator::FilterTupleIterator(const FilterTupleIterator& source, const CloneReplacements& cloneReplacements) :
    ExpressionTupleIterator(source, cloneReplacements)
{
}

FilterTupleIterator::~FilterTupleIterator() = default;

const char* FilterTupleIterator::getName() const {
    return "FilterTupleIterator";
}

std::unique_ptr<TupleIterator> FilterTupleIterator::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new FilterTupleIterator(*this, cloneReplacements));
}

// Needs no resource ID, so the thread context goes unused and the arguments buffer is not written.
size_t FilterTupleIterator::open(ThreadContext&) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    // Only an effective boolean value of 1 lets the tuple through; any other answer rejects it,
    // just as a failed evaluation does.
    return Dictionary::getEffectiveBooleanValue(m_value) == 1 ? 1 : 0;
}

// ------------------------------------------------------------------------

const BuiltinExpressionEvaluator* getBuiltinExpressionEvaluatorOf(const TupleIterator& tupleIterator) noexcept {
    // The cast covers all three iterators above through their common base. The returned evaluator
    // still belongs to the iterator and must not be used after it is gone.
    if (const ExpressionTupleIterator* expressionIterator = dynamic_cast<const ExpressionTupleIterator*>(&tupleIterator))
        return &expressionIterator->getExpressionEvaluator();
    return nullptr;
}

// Visits the node first and then its children, recursively. Expression iterators report no
// children, so the walk stops at them, and anything inside their expressions depends on the
// evaluator's own releaseValueBuffers().
void releasePlanValueBuffers(TupleIterator& plan) noexcept {
    if (ExpressionTupleIterator* expressionIterator = dynamic_cast<ExpressionTupleIterator*>(&plan))
        expressionIterator->releaseValueBuffers();
    // The children are parts of the plan, which its owner may change.
    for (size_t childIndex = 0; childIndex < plan.getNumberOfChildIterators(); ++childIndex)
        releasePlanValueBuffers(const_cast<TupleIterator&>(plan.getChildIterator(childIndex)));
}

// ------------------------------------------------------------------------
// The factory through which query compilation makes the steps

namespace {

    // Holds no state and has only const methods, so one shared constant instance serves all
    // compilations.
    class BindFilterIteratorFactory : public ExpressionIteratorFactory {

    public:

        // The first entry of argumentIndexes is the variable being bound, so the vector must not
        // be empty. With argumentIndexes {3, 0, 1}, inputs {0, 1} lead to the producing iterator
        // and inputs {0, 1, 3} to the comparing one.
        std::unique_ptr<TupleIterator> createBindIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
            std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Bind>& bind) const override
        {
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(monitor, dataStore, termArray, allInputArguments, surelyBoundInputArguments, argumentsBuffer, argumentIndexes, bind->getBuiltinExpression());
            // Taken from the compilation in progress rather than from a parameter; the iterators
            // accept null.
            PlanValues* const planValues = PlanValuesCompilation::getCurrent();
            // Tests all inputs, not just the surely bound ones. A variable that an earlier part
            // may have bound has to go to the comparing iterator, since the producing one would
            // overwrite its value.
            if (allInputArguments.contains(argumentIndexes.front()))
                return std::make_unique<BindCompareTupleIterator>(dataStore, std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, planValues);
            else
                return std::make_unique<BindProduceTupleIterator>(dataStore, std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, planValues);
        }

        // A filter binds nothing, so there is no choice of iterator and the first argument index
        // has no special role.
        std::unique_ptr<TupleIterator> createFilterIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
            std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Filter>& filter) const override
        {
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(monitor, dataStore, termArray, allInputArguments, surelyBoundInputArguments, argumentsBuffer, argumentIndexes, filter->getBuiltinExpression());
            return std::make_unique<FilterTupleIterator>(std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, PlanValuesCompilation::getCurrent());
        }

        // For an iterator that is not one of the expression iterators, the vector stays as it was.
        void getNestedPlans(const TupleIterator& tupleIterator, std::vector<const TupleIterator*>& nestedPlans) const override {
            if (const BuiltinExpressionEvaluator* expressionEvaluator = getBuiltinExpressionEvaluatorOf(tupleIterator))
                expressionEvaluator->getExistencePatternIterators(nestedPlans);
        }

    };

    // Must stay defined before the registration object below: within one source file, static
    // objects are initialised in order of definition. It is registered by reference, and its
    // static lifetime keeps that reference valid while the program runs.
    const BindFilterIteratorFactory s_bindFilterIteratorFactory;

    // Registered before main, like the builtin functions.
    struct BindFilterIteratorFactoryRegistration {
        // Being noexcept, an exception thrown during registration would terminate the program.
        BindFilterIteratorFactoryRegistration() noexcept {
            ExpressionIteratorFactory::registerFactory(s_bindFilterIteratorFactory);
        }
    };

    // Exists only for the effect of its constructor; nothing reads it.
    const BindFilterIteratorFactoryRegistration s_bindFilterIteratorFactoryRegistration;

}
