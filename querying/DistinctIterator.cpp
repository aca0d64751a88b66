/*
 * Answers each open from a cache of grouped child tuples, running the child only when the current
 * input values have not been seen. The constructor splits the child's positions into key values
 * and output values; open looks up the key, fills its group if it is new, and places
 * m_currentOutputValuation on the group's first record. From there open and advance share
 * moveToCompatibleOutputValuation, which copies a record into the arguments buffer. Advance
 * therefore never touches the child, which has already run to its end.
 */
#include "querying/DistinctIterator.h"

#include <limits>

#include "querying/QueryIteratorSupport.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

// The positions of the child's tuple as this iterator reports them.
std::vector<uint32_t> getDistinctArgumentIndexes(const TupleIterator& childIterator) {
    return getDistinctOutputArgumentIndexes(childIterator);
}

// Entry i of m_possiblyBoundOutputIndexes belongs to entry i of m_possiblyBoundInputs and tells
// its slot in m_outputs.
struct PositionClasses {
    // The second group may hold inputs that are only possibly bound; as they are not reported,
    // they need a place in the key but no output slot.
    std::vector<uint32_t> m_surelyBoundInputs;      // the inputs the child reports, then those it only reads
    std::vector<uint32_t> m_possiblyBoundInputs;
    std::vector<uint64_t> m_possiblyBoundOutputIndexes;
    std::vector<uint32_t> m_outputs;
};

// For example, let the child report 4, 7 and 9 and also read 2, with 4 surely bound, 7 possibly
// bound and 9 no input. The surely bound list becomes 4, 2, the possibly bound list 7, its output
// index 0, and the outputs 7, 9.
PositionClasses classifyPositions(const TupleIterator& childIterator) {
    PositionClasses classes;
    ArgumentIndexSet classified;
    for (uint32_t argumentIndex : getDistinctOutputArgumentIndexes(childIterator)) {
        classified.add(argumentIndex);
        if (childIterator.getSurelyBoundInputArguments().contains(argumentIndex))
            classes.m_surelyBoundInputs.push_back(argumentIndex);
        else if (childIterator.getAllInputArguments().contains(argumentIndex)) {
            classes.m_possiblyBoundInputs.push_back(argumentIndex);
            // Taken before the push below, so the size is the slot this position is about to get.
            classes.m_possiblyBoundOutputIndexes.push_back(classes.m_outputs.size());
            classes.m_outputs.push_back(argumentIndex);
        }
        else
            classes.m_outputs.push_back(argumentIndex);
    }
    // An input the child reads but does not report (one a FILTER or an
    // EXISTS test reads) changes its answers as much: it is a key value too.
    for (uint32_t argumentIndex : childIterator.getAllInputArguments())
        if (!classified.contains(argumentIndex))
            classes.m_surelyBoundInputs.push_back(argumentIndex);
    return classes;
}

// Without the check the cast would wrap: 65536 values would be passed on as 0.
uint16_t checkValueCount(size_t numberOfValues) {
    if (numberOfValues > std::numeric_limits<uint16_t>::max())
        THROW_RDF_STORE_EXCEPTION("A distinct iterator holds more than 65535 input or output values.");
    return static_cast<uint16_t>(numberOfValues);
}

uint16_t getNumberOfInputValues(const TupleIterator& childIterator) {
    const PositionClasses classes = classifyPositions(childIterator);
    return checkValueCount(classes.m_surelyBoundInputs.size() + classes.m_possiblyBoundInputs.size());
}

uint16_t getNumberOfOutputValues(const TupleIterator& childIterator) {
    return checkValueCount(classifyPositions(childIterator).m_outputs.size());
}

}

// The cache is declared before m_childIterator and so is initialised first, while childIterator
// still owns the child that the counts are read from. Swapping the two members would dereference a
// null pointer.
template<bool callMonitor>
DistinctIterator<callMonitor>::DistinctIterator(TupleIteratorMonitor* tupleIteratorMonitor, MemoryManager& memoryManager, std::unique_ptr<TupleIterator> childIterator) :
    TupleIterator(tupleIteratorMonitor, childIterator->getArgumentsBuffer(), getDistinctArgumentIndexes(*childIterator), childIterator->getAllInputArguments(), childIterator->getSurelyBoundInputArguments(),
        childIterator->getAllArguments(), childIterator->getSurelyBoundArguments()),
    m_valuationCache(memoryManager, getNumberOfInputValues(*childIterator), getNumberOfOutputValues(*childIterator)),
    m_childIterator(std::move(childIterator)),
    m_currentOutputValuation(0),
    m_countsEachAnswerOnce(false)
{
    // This repeats the classification behind the cache's value counts; both must see the same
    // positions, or the index vectors would not fit the cache's records.
    PositionClasses classes = classifyPositions(*m_childIterator);
    m_inputArgumentIndexes = std::move(classes.m_surelyBoundInputs);
    // The possibly bound positions are copied here and counted on the next line, both before their
    // vector is moved away.
    m_inputArgumentIndexes.insert(m_inputArgumentIndexes.end(), classes.m_possiblyBoundInputs.begin(), classes.m_possiblyBoundInputs.end());
    m_possiblyBoundInputValues.assign(classes.m_possiblyBoundInputs.size(), INVALID_RESOURCE_ID);
    m_possiblyBoundInputArgumentIndexes = std::move(classes.m_possiblyBoundInputs);
    m_possiblyBoundOutputIndexes = std::move(classes.m_possiblyBoundOutputIndexes);
    m_outputArgumentIndexes = std::move(classes.m_outputs);
}

// Memoised answers are not copied, so the clone runs its own child for every key it meets.
template<bool callMonitor>
DistinctIterator<callMonitor>::DistinctIterator(const DistinctIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_valuationCache(source.m_valuationCache.getMemoryManager(), source.m_valuationCache.getNumberOfInputValues(), source.m_valuationCache.getNumberOfOutputValues()),
    m_childIterator(source.m_childIterator->clone(cloneReplacements)),
    m_inputArgumentIndexes(source.m_inputArgumentIndexes),
    m_possiblyBoundInputValues(source.m_possiblyBoundInputValues.size(), INVALID_RESOURCE_ID),
    m_possiblyBoundInputArgumentIndexes(source.m_possiblyBoundInputArgumentIndexes),
    m_possiblyBoundOutputIndexes(source.m_possiblyBoundOutputIndexes),
    m_outputArgumentIndexes(source.m_outputArgumentIndexes),
    m_currentOutputValuation(0),
    m_countsEachAnswerOnce(source.m_countsEachAnswerOnce)
{
    // The new cache starts without the size estimates, so they are carried over separately.
    m_valuationCache.setExpectedNumbersOfValuations(source.m_valuationCache.getExpectedInputValuations(), source.m_valuationCache.getExpectedOutputValuations());
}

template<bool callMonitor>
void DistinctIterator<callMonitor>::setExpectedNumberOfAnswers(uint64_t numberOfAnswers) noexcept {
    // Without inputs a run opens the child once, so the answers of one open
    // are all the cache holds. With inputs the number of opens is not
    // known: only more answers than an unsized table holds are worth
    // sizing for.
    if (m_inputArgumentIndexes.empty())
        m_valuationCache.setExpectedNumbersOfValuations(1, numberOfAnswers == 0 ? 1 : numberOfAnswers);
    else if (numberOfAnswers > ValuationHashTable<OutputValuationManager>::INITIAL_NUMBER_OF_BUCKETS)
        m_valuationCache.setExpectedNumbersOfValuations(0, numberOfAnswers);
    else
        m_valuationCache.setExpectedNumbersOfValuations(0, 0);
}

template<bool callMonitor>
DistinctIterator<callMonitor>::~DistinctIterator() {
    // The child goes before the cache's regions.
    m_childIterator.reset();
}

template<bool callMonitor>
const char* DistinctIterator<callMonitor>::getName() const {
    return "DistinctIterator";
}

template<bool callMonitor>
size_t DistinctIterator<callMonitor>::getNumberOfChildIterators() const {
    return 1;
}

template<bool callMonitor>
const TupleIterator& DistinctIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    if (childIndex != 0)
        reportInvalidChildIteratorIndex();
    return *m_childIterator;
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> DistinctIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new DistinctIterator(*this, cloneReplacements));
}

// Expects m_currentOutputValuation on the first candidate and leaves it on the record it returns,
// so advance can continue from there. At the end it is 0.
template<bool callMonitor>
size_t DistinctIterator<callMonitor>::moveToCompatibleOutputValuation() {
    const size_t numberOfPossiblyBound = m_possiblyBoundInputValues.size();
    for (; m_currentOutputValuation != 0; m_currentOutputValuation = m_valuationCache.getNextOutputValuation(m_currentOutputValuation)) {
        const uint64_t* const values = m_valuationCache.getOutputValues(m_currentOutputValuation);
        bool compatible = true;
        for (size_t index = 0; index < numberOfPossiblyBound && compatible; ++index) {
            const ResourceID savedValue = m_possiblyBoundInputValues[index];
            const ResourceID cachedValue = values[m_possiblyBoundOutputIndexes[index]];
            // An unbound value on either side matches anything: with 5 saved at open, cached 5 and
            // 0 pass and 8 is skipped; with 0 saved, all three pass.
            compatible = (cachedValue == INVALID_RESOURCE_ID || savedValue == INVALID_RESOURCE_ID || cachedValue == savedValue);
        }
        if (!compatible)
            continue;
        const size_t numberOfOutputs = m_outputArgumentIndexes.size();
        // This also writes the record's unbound values, so the loop that restores the values from
        // open has to come after it.
        for (size_t index = 0; index < numberOfOutputs; ++index)
            m_argumentsBuffer[m_outputArgumentIndexes[index]] = values[index];
        // A value the position held at open stays where the answer has none.
        for (size_t index = 0; index < numberOfPossiblyBound; ++index)
            if (values[m_possiblyBoundOutputIndexes[index]] == INVALID_RESOURCE_ID)
                m_argumentsBuffer[m_possiblyBoundInputArgumentIndexes[index]] = m_possiblyBoundInputValues[index];
        return m_countsEachAnswerOnce ? 1 : m_valuationCache.getMultiplicitySum(m_currentOutputValuation);
    }
    return 0;
}

template<bool callMonitor>
size_t DistinctIterator<callMonitor>::open(ThreadContext& threadContext) {
    if (!m_valuationCache.isInitialized()) [[unlikely]]
        m_valuationCache.initialize();
    // Saved before the child runs, since the child binds these same positions in the buffer.
    for (size_t index = 0; index < m_possiblyBoundInputArgumentIndexes.size(); ++index)
        m_possiblyBoundInputValues[index] = m_argumentsBuffer[m_possiblyBoundInputArgumentIndexes[index]];
    bool added;
    // Here added is true only for a key not met before. The key is entered even if the child then
    // finds nothing, so an empty result is remembered too.
    const uint64_t inputValuation = m_valuationCache.resolveInputValuation(m_argumentsBuffer, m_inputArgumentIndexes, added);
    if (added) {
        // The whole group is collected before the first answer is returned. If the child yields
        // the same outputs with multiplicities 2 and 3, the answer carries 5, or 1 when each
        // answer counts once.
        for (size_t multiplicity = m_childIterator->open(threadContext); multiplicity != 0; multiplicity = m_childIterator->advance())
            m_valuationCache.addOutputValuation(inputValuation, m_argumentsBuffer, m_outputArgumentIndexes, m_countsEachAnswerOnce ? 1 : multiplicity);
    }
    // Read only after the group is filled. The child's last values still in the buffer do not
    // matter, as a returned record overwrites every output position.
    m_currentOutputValuation = m_valuationCache.getFirstOutputValuation(inputValuation);
    const size_t multiplicity = moveToCompatibleOutputValuation();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t DistinctIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor>
size_t DistinctIterator<callMonitor>::advance() {
    // Steps past the record just returned; staying on it would return the same answer again.
    m_currentOutputValuation = m_valuationCache.getNextOutputValuation(m_currentOutputValuation);
    const size_t multiplicity = moveToCompatibleOutputValuation();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
bool DistinctIterator<callMonitor>::supportsCurrentTupleIndex() const {
    // An answer stands for a group of child tuples and is replayed from the cache, so no single
    // tuple index describes it.
    return false;
}

template<bool callMonitor>
uint64_t DistinctIterator<callMonitor>::getCurrentTupleIndex() const {
    return 0;
}

template class DistinctIterator<false>;
template class DistinctIterator<true>;
