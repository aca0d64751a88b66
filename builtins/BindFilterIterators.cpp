#include "builtins/BindFilterIterators.h"

#include "dictionary/Dictionary.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

[[noreturn]] void reportNoChild() {
    THROW_RDF_STORE_EXCEPTION("Invalid child iterator index.");
}

ArgumentIndexSet withArgument(const ArgumentIndexSet& arguments, uint32_t argumentIndex) {
    ArgumentIndexSet result(arguments);
    result.add(argumentIndex);
    return result;
}

}

// ------------------------------------------------------------------------
// BindProduceTupleIterator

BindProduceTupleIterator::BindProduceTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, withArgument(allInputArguments, argumentIndexes.front()), withArgument(surelyBoundInputArguments, argumentIndexes.front())),
    m_dataStore(dataStore),
    m_expressionEvaluator(std::move(expressionEvaluator)),
    m_boundArgumentIndex(argumentIndexes.front())
{
}

BindProduceTupleIterator::BindProduceTupleIterator(const BindProduceTupleIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_dataStore(source.m_dataStore),
    m_expressionEvaluator(source.m_expressionEvaluator->clone(cloneReplacements)),
    m_boundArgumentIndex(source.m_boundArgumentIndex)
{
}

BindProduceTupleIterator::~BindProduceTupleIterator() = default;

const char* BindProduceTupleIterator::getName() const {
    return "BindProduceTupleIterator";
}

size_t BindProduceTupleIterator::getNumberOfChildIterators() const {
    return 0;
}

const TupleIterator& BindProduceTupleIterator::getChildIterator(size_t) const {
    reportNoChild();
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

size_t BindProduceTupleIterator::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

size_t BindProduceTupleIterator::advance() {
    return 0;
}

bool BindProduceTupleIterator::supportsCurrentTupleIndex() const {
    return false;
}

uint64_t BindProduceTupleIterator::getCurrentTupleIndex() const {
    return 0;
}

// ------------------------------------------------------------------------
// BindCompareTupleIterator

BindCompareTupleIterator::BindCompareTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments),
    m_dataStore(dataStore),
    m_expressionEvaluator(std::move(expressionEvaluator)),
    m_boundArgumentIndex(argumentIndexes.front())
{
}

BindCompareTupleIterator::BindCompareTupleIterator(const BindCompareTupleIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_dataStore(source.m_dataStore),
    m_expressionEvaluator(source.m_expressionEvaluator->clone(cloneReplacements)),
    m_boundArgumentIndex(source.m_boundArgumentIndex)
{
}

BindCompareTupleIterator::~BindCompareTupleIterator() = default;

const char* BindCompareTupleIterator::getName() const {
    return "BindCompareTupleIterator";
}

size_t BindCompareTupleIterator::getNumberOfChildIterators() const {
    return 0;
}

const TupleIterator& BindCompareTupleIterator::getChildIterator(size_t) const {
    reportNoChild();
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

size_t BindCompareTupleIterator::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

size_t BindCompareTupleIterator::advance() {
    return 0;
}

bool BindCompareTupleIterator::supportsCurrentTupleIndex() const {
    return false;
}

uint64_t BindCompareTupleIterator::getCurrentTupleIndex() const {
    return 0;
}

// ------------------------------------------------------------------------
// FilterTupleIterator

FilterTupleIterator::FilterTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
    const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments),
    m_expressionEvaluator(std::move(expressionEvaluator))
{
}

FilterTupleIterator::FilterTupleIterator(const FilterTupleIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_expressionEvaluator(source.m_expressionEvaluator->clone(cloneReplacements))
{
}

FilterTupleIterator::~FilterTupleIterator() = default;

const char* FilterTupleIterator::getName() const {
    return "FilterTupleIterator";
}

size_t FilterTupleIterator::getNumberOfChildIterators() const {
    return 0;
}

const TupleIterator& FilterTupleIterator::getChildIterator(size_t) const {
    reportNoChild();
}

std::unique_ptr<TupleIterator> FilterTupleIterator::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new FilterTupleIterator(*this, cloneReplacements));
}

size_t FilterTupleIterator::open(ThreadContext&) {
    if (m_expressionEvaluator->evaluate(m_value))
        return 0;
    return Dictionary::getEffectiveBooleanValue(m_value) == 1 ? 1 : 0;
}

size_t FilterTupleIterator::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

size_t FilterTupleIterator::advance() {
    return 0;
}

bool FilterTupleIterator::supportsCurrentTupleIndex() const {
    return false;
}

uint64_t FilterTupleIterator::getCurrentTupleIndex() const {
    return 0;
}

// ------------------------------------------------------------------------

const BuiltinExpressionEvaluator* getBuiltinExpressionEvaluatorOf(const TupleIterator& tupleIterator) noexcept {
    if (const FilterTupleIterator* filterIterator = dynamic_cast<const FilterTupleIterator*>(&tupleIterator))
        return &filterIterator->getExpressionEvaluator();
    if (const BindProduceTupleIterator* bindIterator = dynamic_cast<const BindProduceTupleIterator*>(&tupleIterator))
        return &bindIterator->getExpressionEvaluator();
    if (const BindCompareTupleIterator* bindIterator = dynamic_cast<const BindCompareTupleIterator*>(&tupleIterator))
        return &bindIterator->getExpressionEvaluator();
    return nullptr;
}
