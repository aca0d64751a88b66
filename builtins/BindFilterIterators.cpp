#include "builtins/BindFilterIterators.h"

#include "dictionary/Dictionary.h"
#include "querying/ExpressionIteratorFactory.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

ArgumentIndexSet withArgument(const ArgumentIndexSet& arguments, uint32_t argumentIndex) {
    ArgumentIndexSet result(arguments);
    result.add(argumentIndex);
    return result;
}

}

// ------------------------------------------------------------------------
// ExpressionTupleIterator

ExpressionTupleIterator::ExpressionTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes,
    const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
    m_expressionEvaluator(std::move(expressionEvaluator))
{
}

ExpressionTupleIterator::ExpressionTupleIterator(const ExpressionTupleIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_expressionEvaluator(source.m_expressionEvaluator->clone(cloneReplacements))
{
}

ExpressionTupleIterator::~ExpressionTupleIterator() = default;

size_t ExpressionTupleIterator::getNumberOfChildIterators() const {
    return 0;
}

const TupleIterator& ExpressionTupleIterator::getChildIterator(size_t) const {
    reportInvalidChildIteratorIndex();
}

size_t ExpressionTupleIterator::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

size_t ExpressionTupleIterator::advance() {
    return 0;
}

bool ExpressionTupleIterator::supportsCurrentTupleIndex() const {
    return false;
}

uint64_t ExpressionTupleIterator::getCurrentTupleIndex() const {
    return 0;
}

// ------------------------------------------------------------------------
// BindProduceTupleIterator

BindProduceTupleIterator::BindProduceTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, withArgument(allInputArguments, argumentIndexes.front()), withArgument(surelyBoundInputArguments, argumentIndexes.front())),
    m_dataStore(dataStore),
    m_boundArgumentIndex(argumentIndexes.front())
{
}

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

size_t BindProduceTupleIterator::open(ThreadContext& threadContext) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    m_argumentsBuffer[m_boundArgumentIndex] = m_dataStore.getDictionary().resolveResource(threadContext, nullptr, m_value);
    return 1;
}

// ------------------------------------------------------------------------
// BindCompareTupleIterator

BindCompareTupleIterator::BindCompareTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allInputArguments, surelyBoundInputArguments),
    m_dataStore(dataStore),
    m_boundArgumentIndex(argumentIndexes.front())
{
}

BindCompareTupleIterator::BindCompareTupleIterator(const BindCompareTupleIterator& source, const CloneReplacements& cloneReplacements) :
    ExpressionTupleIterator(source, cloneReplacements),
    m_dataStore(source.m_dataStore),
    m_boundArgumentIndex(source.m_boundArgumentIndex)
{
}

BindCompareTupleIterator::~BindCompareTupleIterator() = default;

const char* BindCompareTupleIterator::getName() const {
    return "BindCompareTupleIterator";
}

std::unique_ptr<TupleIterator> BindCompareTupleIterator::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new BindCompareTupleIterator(*this, cloneReplacements));
}

size_t BindCompareTupleIterator::open(ThreadContext& threadContext) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    const ResourceID resourceID = m_dataStore.getDictionary().tryResolveResource(threadContext, m_value);
    return resourceID != INVALID_RESOURCE_ID && m_argumentsBuffer[m_boundArgumentIndex] == resourceID ? 1 : 0;
}

// ------------------------------------------------------------------------
// FilterTupleIterator

FilterTupleIterator::FilterTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    ExpressionTupleIterator(std::move(expressionEvaluator), tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allInputArguments, surelyBoundInputArguments)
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

size_t FilterTupleIterator::open(ThreadContext&) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    return Dictionary::getEffectiveBooleanValue(m_value) == 1 ? 1 : 0;
}

// ------------------------------------------------------------------------

const BuiltinExpressionEvaluator* getBuiltinExpressionEvaluatorOf(const TupleIterator& tupleIterator) noexcept {
    if (const ExpressionTupleIterator* expressionIterator = dynamic_cast<const ExpressionTupleIterator*>(&tupleIterator))
        return &expressionIterator->getExpressionEvaluator();
    return nullptr;
}

// ------------------------------------------------------------------------
// The factory through which query compilation makes the steps

namespace {

    class BindFilterIteratorFactory : public ExpressionIteratorFactory {

    public:

        std::unique_ptr<TupleIterator> createBindIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
            std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Bind>& bind) const override
        {
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(monitor, dataStore, termArray, allInputArguments, surelyBoundInputArguments, argumentsBuffer, argumentIndexes, bind->getBuiltinExpression());
            if (allInputArguments.contains(argumentIndexes.front()))
                return std::make_unique<BindCompareTupleIterator>(dataStore, std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments);
            else
                return std::make_unique<BindProduceTupleIterator>(dataStore, std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments);
        }

        std::unique_ptr<TupleIterator> createFilterIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
            std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Filter>& filter) const override
        {
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(monitor, dataStore, termArray, allInputArguments, surelyBoundInputArguments, argumentsBuffer, argumentIndexes, filter->getBuiltinExpression());
            return std::make_unique<FilterTupleIterator>(std::move(evaluator), monitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments);
        }

        void getNestedPlans(const TupleIterator& tupleIterator, std::vector<const TupleIterator*>& nestedPlans) const override {
            if (const BuiltinExpressionEvaluator* expressionEvaluator = getBuiltinExpressionEvaluatorOf(tupleIterator))
                expressionEvaluator->getExistencePatternIterators(nestedPlans);
        }

    };

    const BindFilterIteratorFactory s_bindFilterIteratorFactory;

    // Registered before main, like the builtin functions.
    struct BindFilterIteratorFactoryRegistration {
        BindFilterIteratorFactoryRegistration() noexcept {
            ExpressionIteratorFactory::registerFactory(s_bindFilterIteratorFactory);
        }
    };

    const BindFilterIteratorFactoryRegistration s_bindFilterIteratorFactoryRegistration;

}
