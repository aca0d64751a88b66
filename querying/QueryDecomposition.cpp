/*
 * Splits a conjunction into conjuncts and spreads them over the nodes of a join tree, which guides
 * the order in which they are joined. A loader visits the formula and appends a conjunct object
 * for each part it keeps whole; the two initialising functions then read the conjuncts' variable
 * positions and build either a single node or a tree for each connected group of variables.
 * Loading has to come first, then any exclusion of local EXISTS variables, then the nodes, because
 * nodes are filled from the variable sets as they stand at that moment. Conjuncts also estimate
 * their cost and create their iterators, and a table atom keeps its tuple sample and group sizes
 * between estimates.
 */
#include "querying/QueryDecomposition.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <dlib/graph.h>
#include <dlib/graph_utils.h>
#include <dlib/set.h>

#include "querying/ExpressionIteratorFactory.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/VariableScopes.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"

// ------------------------------------------------------------------------
// Free variables

namespace {

// Constants are passed over, although they have term array positions too: the result sets describe
// what can be bound, and a constant's slot is filled from the start.
void addVariablePosition(const SmartPointer<const _Term>& term, const TermArray& termArray, ArgumentIndexSet& result) {
    if (term->getType() == EXPRESSION_VARIABLE)
        result.add(termArray.getPosition(term));
}

// The variables an expression reads outside its EXISTS patterns.
void getDirectExpressionVariables(const SmartPointer<const _BuiltinExpression>& builtinExpression, const TermArray& termArray, ArgumentIndexSet& result) {
    switch (builtinExpression->getType()) {
    case EXPRESSION_VARIABLE:
        result.add(termArray.getPosition(static_pointer_cast<const _Term>(builtinExpression)));
        break;
    // Arguments are walked recursively, so f(?a, g(?b)) adds the positions of both variables. An
    // expression of any other kind ends the walk in the default case and adds nothing.
    case EXPRESSION_BUILTIN_FUNCTION_CALL:
        for (const SmartPointer<const _BuiltinExpression>& argument : static_cast<const _BuiltinFunctionCall&>(*builtinExpression).getArguments())
            getDirectExpressionVariables(argument, termArray, result);
        break;
    default:
        break;
    }
}

// Adds to result without clearing it, so that the recursion can gather over several parts;
// getFreeVariableArguments does the clearing. Constants and formula kinds without a case add
// nothing.
void addFreeVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    switch (formula->getType()) {
    case FORMULA_ATOM:
        for (const SmartPointer<const _Term>& argument : static_cast<const _Atom&>(*formula).getArguments())
            addVariablePosition(argument, termArray, result);
        break;
    case FORMULA_BIND: {
            const _Bind& bind = static_cast<const _Bind&>(*formula);
            // The assigned variable counts along with those the expression reads, so the BIND is
            // connected in the primal graph both to the conjuncts that feed it and to those that
            // use its value.
            result.add(termArray.getPosition(bind.getBoundVariable()));
            getDirectExpressionVariables(bind.getBuiltinExpression(), termArray, result);
        }
        break;
    case FORMULA_FILTER:
        getDirectExpressionVariables(static_cast<const _Filter&>(*formula).getBuiltinExpression(), termArray, result);
        break;
    case FORMULA_CONJUNCTION:
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
            addFreeVariableArguments(conjunct, termArray, result);
        break;
    case FORMULA_DISJUNCTION:
        for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
            addFreeVariableArguments(disjunct, termArray, result);
        break;
    // Variables of the optional parts count even though an answer may leave them unbound, so
    // membership in this set means that a variable may be bound, not that it surely is.
    case FORMULA_OPTIONAL: {
            const _Optional& optional = static_cast<const _Optional&>(*formula);
            addFreeVariableArguments(optional.getMain(), termArray, result);
            for (const SmartPointer<const _Formula>& part : optional.getOptionals())
                addFreeVariableArguments(part, termArray, result);
        }
        break;
    // The subtracted parts are left out since they remove answers and bind nothing. For { ?x :p ?y
    // } MINUS { ?x :q ?z } the result holds the positions of ?x and ?y, but not of ?z.
    case FORMULA_MINUS:
        addFreeVariableArguments(static_cast<const _Minus&>(*formula).getMain(), termArray, result);
        break;
    case FORMULA_VALUES:
        for (const SmartPointer<const _Variable>& variable : static_cast<const _Values&>(*formula).getVariables())
            result.add(termArray.getPosition(variable));
        break;
    // A subquery shows its answer variables and nothing else: a variable used inside its body but
    // not selected is no connection to the conjuncts around it, even if the name is the same.
    case FORMULA_QUERY:
        for (const SmartPointer<const _Term>& answerTerm : static_cast<const _Query&>(*formula).getAnswerTerms())
            addVariablePosition(answerTerm, termArray, result);
        break;
    default:
        break;
    }
}

}

void getFreeVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    addFreeVariableArguments(formula, termArray, result);
}

// Relies on the formula's own list of free variables instead of the walk above, so variables met
// inside EXISTS patterns are included. A non-atomic conjunct uses both functions, one for what it
// binds and one for what it may read.
void getReferencedVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    for (const SmartPointer<const _Variable>& variable : formula->getFreeVariables())
        result.add(termArray.getPosition(variable));
}

// ------------------------------------------------------------------------
// Conjuncts

QueryDecompositionFormula::QueryDecompositionFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula) : m_decomposition(decomposition), m_formula(formula) {
}

QueryDecompositionFormula::~QueryDecompositionFormula() = default;

// The defaults here and in the next two methods suit a conjunct that can bind every variable it
// mentions and reads no others. Kinds that differ override them: a BIND binds one variable, a
// FILTER none, and a non-atomic formula may read more than it binds.
bool QueryDecompositionFormula::isAtomic() const noexcept {
    return false;
}

const ArgumentIndexSet& QueryDecompositionFormula::getInputVariableArguments() const noexcept {
    return m_variableArguments;
}

const ArgumentIndexSet& QueryDecompositionFormula::getBindableArguments() const noexcept {
    return m_variableArguments;
}

// Keeps the arguments twice: m_argumentIndexes in written order with repeats, as iterators need
// them by column, and as sets without repeats. An atom whose arguments sit at positions 4, 7 and
// 4, with 7 a constant, gives the list 4, 7, 4, the variable set {4} and the constant set {7}.
QueryDecompositionAtomicFormula::QueryDecompositionAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula) : QueryDecompositionFormula(decomposition, atomicFormula) {
    const TermArray& termArray = decomposition.getTermArray();
    for (const SmartPointer<const _Term>& argument : atomicFormula->getArguments()) {
        const uint32_t argumentIndex = termArray.getPosition(argument);
        m_argumentIndexes.push_back(argumentIndex);
        if (argument->getType() == EXPRESSION_VARIABLE)
            m_variableArguments.add(argumentIndex);
        else
            m_constantArguments.add(argumentIndex);
    }
}

bool QueryDecompositionAtomicFormula::isAtomic() const noexcept {
    return true;
}

QueryDecompositionTupleTableAtom::QueryDecompositionTupleTableAtom(QueryDecomposition& decomposition, const SmartPointer<const _Atom>& atom) :
    QueryDecompositionAtomicFormula(decomposition, atom),
    m_predicateName(atom->getPredicate()->getName())
{
}

// Rounds the fan-out to a whole number, so a very selective step can be estimated as 0. A table
// atom can run whatever is bound, so a huge estimate is held one below CANNOT_RUN_ESTIMATE;
// otherwise it would read as a conjunct that has to wait.
size_t QueryDecompositionTupleTableAtom::getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet&, const std::vector<ResourceID>& argumentsBuffer) const {
    const double fanOut = getFanOutEstimate(dataStore, allBound, argumentsBuffer);
    return fanOut >= static_cast<double>(CANNOT_RUN_ESTIMATE) ? CANNOT_RUN_ESTIMATE - 1 : static_cast<size_t>(std::llround(fanOut));
}

// Starts from the number of tuples matching the constants and scales it by mean group size over
// that number for each bound variable. With 1000 matching tuples and mean groups of 10 and 20 at
// two bound positions, the result is 1000 * 10/1000 * 20/1000 = 0.2. No match returns early, which
// also keeps the division away from zero.
double QueryDecompositionTupleTableAtom::getFanOutEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const std::vector<ResourceID>& argumentsBuffer) const {
    const uint64_t constantsEstimate = dataStore.getTupleTable(m_predicateName).getCountEstimate(argumentsBuffer, m_argumentIndexes, m_constantArguments);
    double fanOut = static_cast<double>(constantsEstimate);
    if (constantsEstimate == 0)
        return fanOut;
    // Each bound variable keeps the share of the tuples that one of its
    // values meets, the positions taken as independent: a step looking up
    // one value meets the mean group of its position, a test of values
    // bound at two positions holds with the product of their shares.
    for (uint32_t argumentIndex : m_variableArguments)
        if (allBound.contains(argumentIndex))
            fanOut *= getMeanGroupSize(dataStore, argumentIndex, argumentsBuffer) / static_cast<double>(constantsEstimate);
    // Group sizes come from a sample and from estimates of their own, so one can exceed the
    // estimate for the constants alone. The cap keeps a bound variable from making the atom look
    // costlier than with nothing bound.
    return std::min(fanOut, static_cast<double>(constantsEstimate));
}

// Builds a small copy of the atom's pattern in mutable members, which sampling and group counting
// use in place of the query's buffer. For arguments 40, 7, 40 with 7 a constant, the local
// positions are [40, 7], the local arguments [0, 1, 0] and the local constants {1}. The constant
// slots of argumentsBuffer have to be filled beforehand, as their values are copied here. It
// appends, so it is called while the lists are still empty.
void QueryDecompositionTupleTableAtom::makeLocalPattern(const std::vector<ResourceID>& argumentsBuffer) const {
    // Slot i of the local buffer stands for the atom's i-th distinct term:
    // a buffer of the whole query per sample, or per group count, would
    // grow with the square of the query.
    for (uint32_t argumentIndex : m_argumentIndexes) {
        const auto known = std::find(m_localPositions.begin(), m_localPositions.end(), argumentIndex);
        const uint32_t local = static_cast<uint32_t>(known - m_localPositions.begin());
        if (known == m_localPositions.end()) {
            m_localPositions.push_back(argumentIndex);
            // Variables start out as INVALID_RESOURCE_ID; a sample or a group lookup fills them in
            // its own copy, and m_localBuffer itself keeps this initial state for later copies.
            m_localBuffer.push_back(m_constantArguments.contains(argumentIndex) ? argumentsBuffer[argumentIndex] : INVALID_RESOURCE_ID);
            if (m_constantArguments.contains(argumentIndex))
                m_localConstantArguments.add(local);
        }
        m_localArgumentIndexes.push_back(local);
    }
}

uint32_t QueryDecompositionTupleTableAtom::getLocalPosition(uint32_t argumentIndex) const {
    // Requires that the local pattern has been made and that the argument belongs to the atom: for
    // a position not found it returns the number of local positions, which is past the last slot.
    return static_cast<uint32_t>(std::find(m_localPositions.begin(), m_localPositions.end(), argumentIndex) - m_localPositions.begin());
}

// Fills m_sample with up to FAN_OUT_SAMPLES matching tuples, each laid out as a local buffer. The
// flag is set before the work, so an atom that matches nothing, and so leaves the sample empty, is
// not sampled again for each of its variables.
void QueryDecompositionTupleTableAtom::sampleTuples(const DataStore& dataStore, const std::vector<ResourceID>& argumentsBuffer) const {
    m_sampled = true;
    if (m_localPositions.empty())
        makeLocalPattern(argumentsBuffer);
    // Tuples at random places of the table that match the atom: the first
    // tuples of an index list are those added first, often of one part of
    // the data. A table where too few match the atom gives the rest of the
    // sample from the start of the atom's own list.
    const TupleTable& tupleTable = dataStore.getTupleTable(m_predicateName);
    // TUPLE_STATUS_SKIPPED is in the mask but not in the value, so a tuple passes when it is
    // complete and holds and its skipped bit is clear.
    const TupleStatus statusMask = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;
    const TupleStatus statusValue = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS;
    const TupleIndex firstFreeTupleIndex = tupleTable.getFirstFreeTupleIndex();
    // Random places pay off only where some of the table matches, and are
    // not needed where the atom's list is no longer than the sample.
    const uint64_t matching = tupleTable.getCountEstimate(argumentsBuffer, m_argumentIndexes, m_constantArguments);
    // With P probes over N tuples, of which M match, about P * M / N probes hit, and the last test
    // asks for at least one expected hit. The product is taken in doubles because it could exceed
    // 64 bits. The first test keeps an empty table out, for which the remainder below would divide
    // by zero.
    const bool probe = firstFreeTupleIndex > 1 && matching > FAN_OUT_SAMPLES && static_cast<double>(matching) * static_cast<double>(MAXIMUM_SAMPLE_PROBES) >= static_cast<double>(firstFreeTupleIndex - 1);
    std::vector<ResourceID> tuple(std::max<size_t>(tupleTable.getArity(), 3));
    std::vector<ResourceID> sample(m_localBuffer);
    uint64_t state = 0;
    for (size_t probeNumber = 0; probe && probeNumber < MAXIMUM_SAMPLE_PROBES && m_sample.size() < FAN_OUT_SAMPLES; ++probeNumber) {
        // splitmix64: a fixed sequence, so that a store gives one plan.
        uint64_t random = (state += 0x9E3779B97F4A7C15ULL);
        random = (random ^ (random >> 30)) * 0xBF58476D1CE4E5B9ULL;
        random = (random ^ (random >> 27)) * 0x94D049BB133111EBULL;
        random ^= random >> 31;
        // Yields an index from 1 to the last one in use: with a first free index of 11, random %
        // 10 is 0 to 9 and the index 1 to 10. Index 0 is never drawn.
        const TupleIndex tupleIndex = 1 + random % (firstFreeTupleIndex - 1);
        // An unsuitable tuple still uses up a probe, so the loop ends after MAXIMUM_SAMPLE_PROBES
        // even where few places hold a usable tuple.
        if ((tupleTable.getStatusAndTupleIfComplete(tupleIndex, tuple) & statusMask) != statusValue)
            continue;
        // The tuple is first written to the local slots and then compared column by column. With
        // local arguments [0, 1, 0], the tuple (5, 9, 6) leaves 6 in slot 0, and the comparison at
        // the first column, 6 against 5, rejects it. Constants are compared with m_localBuffer
        // because their slots in sample have just been overwritten.
        bool matches = true;
        for (size_t position = 0; position < m_localArgumentIndexes.size() && matches; ++position)
            sample[m_localArgumentIndexes[position]] = tuple[position];
        // A constant, or a variable repeated in the atom, must read back the value it was given.
        for (size_t position = 0; position < m_localArgumentIndexes.size() && matches; ++position)
            matches = (m_localConstantArguments.contains(m_localArgumentIndexes[position]) ? m_localBuffer[m_localArgumentIndexes[position]] : sample[m_localArgumentIndexes[position]]) == tuple[position];
        // Places are drawn independently, so one tuple can enter the sample more than once.
        if (matches)
            m_sample.push_back(sample);
    }
    if (m_sample.size() >= FAN_OUT_SAMPLES)
        return;
    // A rejected probe may have left foreign values in the constant slots, so the buffer is
    // restored before an iterator is built that takes those slots as its inputs.
    sample = m_localBuffer;
    std::unique_ptr<TupleIterator> tupleIterator = tupleTable.createTupleIterator(sample, m_localArgumentIndexes, m_localConstantArguments, m_localConstantArguments, statusMask, statusValue, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    // Each answer is written into sample and copied from there. These tuples are added to those
    // the probes found, so the sample stops at FAN_OUT_SAMPLES whichever way it was filled.
    for (size_t multiplicity = tupleIterator->open(); multiplicity != 0 && m_sample.size() < FAN_OUT_SAMPLES; multiplicity = tupleIterator->advance())
        m_sample.push_back(sample);
}

// Estimates how many tuples an average value of this variable has, among those matching the
// constants. The figure is kept for each variable, since the greedy ordering asks again and again.
// Sample and figures rest on the constants in argumentsBuffer at the first call; later calls do
// not look at them again.
double QueryDecompositionTupleTableAtom::getMeanGroupSize(const DataStore& dataStore, uint32_t argumentIndex, const std::vector<ResourceID>& argumentsBuffer) const {
    for (const std::pair<uint32_t, double>& known : m_meanGroupSizes)
        if (known.first == argumentIndex)
            return known.second;
    // With every other position a constant, a value is one tuple at most:
    // a table holds each tuple once.
    if (m_variableArguments.size() == 1)
        return 1.0;
    if (!m_sampled)
        sampleTuples(dataStore, argumentsBuffer);
    // For each sampled tuple, the number of tuples that share its value at
    // the position. A tuple is met in proportion to the size of its group,
    // so the mean group size per value is the harmonic mean of these sizes
    // (the plain mean would weigh every large group by its size again). A
    // group the table estimates as large is taken at that estimate; a
    // smaller one is counted, as the table may estimate a group by fewer
    // positions than it has (an object's triples of any predicate).
    const TupleTable& tupleTable = dataStore.getTupleTable(m_predicateName);
    const uint32_t localPosition = getLocalPosition(argumentIndex);
    // One iterator serves all samples: it reads its inputs from groupBuffer, where the slot of the
    // examined variable is replaced before each open. The atom's other variables are not among its
    // inputs, so it runs through the whole group of that value.
    std::vector<ResourceID> groupBuffer(m_localBuffer);
    ArgumentIndexSet groupArguments(m_localConstantArguments);
    groupArguments.add(localPosition);
    std::unique_ptr<TupleIterator> groupIterator = tupleTable.createTupleIterator(groupBuffer, m_localArgumentIndexes, groupArguments, groupArguments, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED,
        TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    // Take one value with 9 tuples and another with 1, all ten sampled. The inverses add up to 9 *
    // 1/9 + 1 = 2, and 10 / 2 = 5 is indeed ten tuples over two values; the plain mean would be (9
    // * 9 + 1) / 10 = 8.2.
    double sumOfInverses = 0.0;
    for (const std::vector<ResourceID>& sample : m_sample) {
        groupBuffer[localPosition] = sample[localPosition];
        uint64_t groupSize = tupleTable.getCountEstimate(groupBuffer, m_localArgumentIndexes, groupArguments);
        // The estimate decides whether counting is affordable. The count then replaces it, adding
        // one for each tuple and ignoring the multiplicity.
        if (groupSize <= MAXIMUM_COUNTED_GROUP) {
            groupSize = 0;
            for (size_t multiplicity = groupIterator->open(); multiplicity != 0; multiplicity = groupIterator->advance())
                ++groupSize;
        }
        // A group counted as empty is taken as 1, which keeps the inverse finite.
        sumOfInverses += 1.0 / static_cast<double>(groupSize == 0 ? 1 : groupSize);
    }
    // An empty sample gives 0, and with it a fan-out of 0 once the variable is bound. For any
    // other sample the sum is above zero, since every sampled tuple adds a positive inverse.
    const double meanGroupSize = m_sample.empty() ? 0.0 : static_cast<double>(m_sample.size()) / sumOfInverses;
    m_meanGroupSizes.emplace_back(argumentIndex, meanGroupSize);
    return meanGroupSize;
}

// Unlike sampling, this works on the query's own buffer with the atom's original positions, so the
// values found land where the other conjuncts read them. The status mask and the index limit pass
// straight to the table; BIND and FILTER ignore those arguments.
std::unique_ptr<TupleIterator> QueryDecompositionTupleTableAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    return dataStore.getTupleTable(m_predicateName).createTupleIterator(argumentsBuffer, m_argumentIndexes, allInputArguments, surelyBoundInputArguments, tupleStatusMask, tupleStatusValue, tupleIndexLimit, limitTupleIndex, tupleIteratorMonitor);
}

// The required list starts as a copy of the argument list and may shrink later, while
// m_argumentIndexes stays complete because the expression iterators are given every argument. The
// direct variables, with a BIND's own variable added, are what excludeLocalExistenceVariables
// treats as visible in the group.
QueryDecompositionBuiltinAtom::QueryDecompositionBuiltinAtom(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula, const SmartPointer<const _BuiltinExpression>& builtinExpression, const _Variable* boundVariable) :
    QueryDecompositionAtomicFormula(decomposition, atomicFormula),
    m_requiredArgumentIndexes(m_argumentIndexes),
    m_hasBoundVariable(boundVariable != nullptr)
{
    getDirectExpressionVariables(builtinExpression, decomposition.getTermArray(), m_directVariableArguments);
    if (boundVariable != nullptr)
        m_directVariableArguments.add(decomposition.getTermArray().getPosition(SmartPointer<const _Term>(boundVariable)));
    computeReadArguments();
}

void QueryDecompositionBuiltinAtom::computeReadArguments() {
    m_readArguments = ArgumentIndexSet();
    // A BIND's first argument is its variable, which is never local.
    for (size_t index = m_hasBoundVariable ? 1 : 0; index < m_requiredArgumentIndexes.size(); ++index)
        if (!m_constantArguments.contains(m_requiredArgumentIndexes[index]))
            m_readArguments.add(m_requiredArgumentIndexes[index]);
}

// Takes out variables that exist just inside EXISTS patterns. For FILTER EXISTS { ?x :p ?y } where
// nothing else mentions ?y, the variable set shrinks from {?x, ?y} to {?x}. Without this the
// filter would wait for ?y, which no conjunct binds, and its estimate would stay at
// CANNOT_RUN_ESTIMATE. The read set is derived from the required list, so it is computed again.
void QueryDecompositionBuiltinAtom::excludeLocalVariables(const ArgumentIndexSet& localVariableArguments) {
    m_variableArguments = subtractArguments(m_variableArguments, localVariableArguments);
    m_requiredArgumentIndexes.erase(std::remove_if(m_requiredArgumentIndexes.begin(), m_requiredArgumentIndexes.end(), [&](uint32_t argumentIndex) { return localVariableArguments.contains(argumentIndex); }), m_requiredArgumentIndexes.end());
    computeReadArguments();
}

QueryDecompositionBindAtom::QueryDecompositionBindAtom(QueryDecomposition& decomposition, const SmartPointer<const _Bind>& bind) :
    QueryDecompositionBuiltinAtom(decomposition, bind, bind->getBuiltinExpression(), bind->getBoundVariable().get())
{
    // Relies on the bound variable being the first argument of the BIND, as do the estimate and
    // the read set, both of which start at index 1.
    m_bindableArguments.add(m_argumentIndexes.front());
}

const ArgumentIndexSet& QueryDecompositionBindAtom::getBindableArguments() const noexcept {
    return m_bindableArguments;
}

// Can run once everything it requires is bound, and then counts as one answer. Whether its own
// variable is already bound plays no part. A constant in the required list is tested like a
// variable, so allBound has to include constant positions.
size_t QueryDecompositionBindAtom::getCountEstimate(const DataStore&, const ArgumentIndexSet& allBound, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    // The first argument is the bound variable, which is never local.
    for (size_t index = 1; index < m_requiredArgumentIndexes.size(); ++index)
        if (!allBound.contains(m_requiredArgumentIndexes[index]))
            return CANNOT_RUN_ESTIMATE;
    return 1;
}

std::unique_ptr<TupleIterator> QueryDecompositionBindAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus, TupleStatus, TupleIndexLimit, const TupleIndex*, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    const SmartPointer<const _Bind> bind = static_pointer_cast<const _Bind>(m_formula);
    return ExpressionIteratorFactory::getFactory().createBindIterator(tupleIteratorMonitor, dataStore, m_decomposition.getTermArray(), allInputArguments, surelyBoundInputArguments, argumentsBuffer, m_argumentIndexes, bind);
}

QueryDecompositionFilterAtom::QueryDecompositionFilterAtom(QueryDecomposition& decomposition, const SmartPointer<const _Filter>& filter) :
    QueryDecompositionBuiltinAtom(decomposition, filter, filter->getBuiltinExpression(), nullptr)
{
}

const ArgumentIndexSet& QueryDecompositionFilterAtom::getBindableArguments() const noexcept {
    // The caller gets a reference, so the empty set has to outlive the call; a static one is
    // shared by all filters.
    static const ArgumentIndexSet s_nothing;
    return s_nothing;
}

// Works as for a BIND, except that the first argument is tested too, since a FILTER has no
// variable of its own. A filter whose required list is empty can run at once.
size_t QueryDecompositionFilterAtom::getCountEstimate(const DataStore&, const ArgumentIndexSet& allBound, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    for (uint32_t argumentIndex : m_requiredArgumentIndexes)
        if (!allBound.contains(argumentIndex))
            return CANNOT_RUN_ESTIMATE;
    return 1;
}

std::unique_ptr<TupleIterator> QueryDecompositionFilterAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus, TupleStatus, TupleIndexLimit, const TupleIndex*, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    const SmartPointer<const _Filter> filter = static_pointer_cast<const _Filter>(m_formula);
    return ExpressionIteratorFactory::getFactory().createFilterIterator(tupleIteratorMonitor, dataStore, m_decomposition.getTermArray(), allInputArguments, surelyBoundInputArguments, argumentsBuffer, m_argumentIndexes, filter);
}

// m_variableArguments decides which nodes can hold the conjunct, while the input set says which
// bound values could matter to it. A variable read just inside an EXISTS pattern is in the second
// set but not in the first. The two are joined so that the input set covers everything the formula
// can bind.
QueryDecompositionNonAtomicFormula::QueryDecompositionNonAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula) : QueryDecompositionFormula(decomposition, formula) {
    getFreeVariableArguments(formula, decomposition.getTermArray(), m_variableArguments);
    getReferencedVariableArguments(formula, decomposition.getTermArray(), m_inputVariableArguments);
    addAllArguments(m_inputVariableArguments, m_variableArguments);
    ::getUnsafeInputArguments(formula, decomposition.getTermArray(), m_unsafeInputArguments);
}

size_t QueryDecompositionNonAtomicFormula::getCountEstimate(const DataStore&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    // A VALUES block yields its rows at most, and its order among the other
    // conjuncts does not change the answers: a few rows go before the
    // atoms they bind.
    if (m_formula->getType() == FORMULA_VALUES) {
        // A block of 3 rows is estimated as 3, an empty one as 1, and one with more rows than
        // NON_ATOMIC_ESTIMATE as that constant. What is already bound makes no difference, here or
        // for the other kinds.
        const size_t numberOfRows = static_pointer_cast<const _Values>(m_formula)->getData().size();
        return std::max<size_t>(1, std::min<size_t>(numberOfRows, NON_ATOMIC_ESTIMATE));
    }
    return NON_ATOMIC_ESTIMATE;
}

const ArgumentIndexSet& QueryDecompositionNonAtomicFormula::getInputVariableArguments() const noexcept {
    return m_inputVariableArguments;
}

// ------------------------------------------------------------------------
// Nodes and the decomposition

QueryDecompositionNode::QueryDecompositionNode(QueryDecomposition& decomposition, size_t index) noexcept : m_decomposition(decomposition), m_index(index) {
}

QueryDecomposition::QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments) : m_termArray(termArray), m_answerArguments(answerArguments) {
}

QueryDecomposition::QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments, const SmartPointer<const _Formula>& formula) : QueryDecomposition(termArray, answerArguments) {
    addFormula(formula);
}

// Nodes hold references to conjuncts that m_formulas owns, so the nodes are destroyed first.
QueryDecomposition::~QueryDecomposition() {
    m_nodes.clear();
    m_formulas.clear();
}

void QueryDecomposition::addFormula(const SmartPointer<const _Formula>& formula) {
    FormulaLoader formulaLoader(*this);
    formula->accept(formulaLoader);
}

// Needs two passes, because a variable found in an EXISTS pattern may be bound by a conjunct later
// in the list. The first pass gathers the inputs and whatever is visible outside EXISTS patterns;
// the second removes the remaining variables from each BIND and FILTER. It has to run before the
// nodes are built, or they would keep the removed variables as vertices.
void QueryDecomposition::excludeLocalExistenceVariables(const ArgumentIndexSet& inputArguments) {
    ArgumentIndexSet boundArguments(inputArguments);
    for (const std::unique_ptr<QueryDecompositionFormula>& formula : m_formulas) {
        const QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<const QueryDecompositionBuiltinAtom*>(formula.get());
        addAllArguments(boundArguments, builtinAtom != nullptr ? builtinAtom->getDirectVariableArguments() : formula->getVariableArguments());
    }
    for (const std::unique_ptr<QueryDecompositionFormula>& formula : m_formulas)
        if (QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<QueryDecompositionBuiltinAtom*>(formula.get())) {
            const ArgumentIndexSet localVariableArguments = subtractArguments(builtinAtom->getVariableArguments(), boundArguments);
            if (!localVariableArguments.empty())
                builtinAtom->excludeLocalVariables(localVariableArguments);
        }
}

// Charges by the current sizes of the node's lists, so it is called once for a node, after its
// variables, conjuncts and neighbours have been added. Anything added afterwards needs a charge of
// its own.
void QueryDecomposition::chargeNode(const QueryDecompositionNode& node) {
    chargeMemory(COMPILATION_NODE_BYTES + COMPILATION_POSITION_BYTES * (node.getVariableArguments().size() + node.getFormulas().size() + node.getNeighbours().size()));
}

// The new node's index is its place in the list. Nodes are allocated one by one, so references to
// earlier nodes stay valid while the list grows.
QueryDecompositionNode& QueryDecomposition::addNewNode() {
    m_nodes.push_back(std::make_unique<QueryDecompositionNode>(*this, m_nodes.size()));
    return *m_nodes.back();
}

// ------------------------------------------------------------------------
// FormulaLoader

FormulaLoader::FormulaLoader(QueryDecomposition& decomposition) noexcept : m_decomposition(&decomposition), m_formulas(&decomposition.m_formulas), m_depth(0) {
}

void FormulaLoader::add(std::unique_ptr<QueryDecompositionFormula> formula) {
    // A conjunct holds about three sets of its positions (a non-atomic one
    // a few more), and one entry in each of the compiler's maps.
    const uint64_t positions = formula->getVariableArguments().size() + formula->getConstantArguments().size() + formula->getInputVariableArguments().size();
    // The charge comes before the conjunct joins the list: if it throws, the conjunct is freed by
    // its unique_ptr and the decomposition is left without it.
    m_decomposition->chargeMemory(COMPILATION_CONJUNCT_BYTES + 3 * COMPILATION_POSITION_BYTES * positions);
    m_formulas->push_back(std::move(formula));
}

void FormulaLoader::visit(const SmartPointer<const _Atom>& object) {
    add(std::make_unique<QueryDecompositionTupleTableAtom>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Bind>& object) {
    add(std::make_unique<QueryDecompositionBindAtom>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Filter>& object) {
    add(std::make_unique<QueryDecompositionFilterAtom>(*m_decomposition, object));
}

// Opens a group up so that its parts join the surrounding conjunction and can be ordered freely
// among the other conjuncts. At depth 0 it is always opened: the formula being decomposed would
// otherwise become its own single conjunct, and nothing would have been split.
void FormulaLoader::visit(const SmartPointer<const _Conjunction>& object) {
    if (m_depth != 0) {
        // A nested group whose FILTERs or BINDs could see a value its own
        // patterns do not bind is compiled on its own.
        ArgumentIndexSet unsafeInputArguments;
        getUnsafeInputArguments(object, m_decomposition->getTermArray(), unsafeInputArguments);
        if (!unsafeInputArguments.empty()) {
            add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
            return;
        }
    }
    // The depth tells nested groups from the outermost one. A nested group that passes the test
    // above is flattened, so { A { B C } } gives the three conjuncts A, B and C in written order.
    ++m_depth;
    for (const SmartPointer<const _Formula>& conjunct : object->getConjuncts())
        conjunct->accept(*this);
    --m_depth;
}

// Disjunctions, and likewise the kinds in the methods below, are not opened up: each becomes one
// conjunct whose inner structure the join tree does not see. They connect to the rest through the
// variables that addFreeVariableArguments reports.
void FormulaLoader::visit(const SmartPointer<const _Disjunction>& object) {
    add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Optional>& object) {
    add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Minus>& object) {
    add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Values>& object) {
    add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Query>& object) {
    add(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

// ------------------------------------------------------------------------
// Building the nodes

namespace {

// Assigns to the node, in the decomposition's order, those of the given
// conjuncts (ascending indexes) whose variables it holds.
void assignFormulas(QueryDecomposition& decomposition, QueryDecompositionNode& node, const std::vector<size_t>& formulaIndexes) {
    for (size_t formulaIndex : formulaIndexes) {
        QueryDecompositionFormula& formula = decomposition.getFormula(formulaIndex);
        // A conjunct can go to several nodes, and one without variables passes the test for every
        // node. Assigning it wherever it fits lets the compiler use it at whichever of those nodes
        // it reaches first.
        if (containsAllArguments(node.getVariableArguments(), formula.getVariableArguments()))
            node.addFormula(formula);
    }
}

// The connected components of the primal graph, found without its edges: a
// clique of k vertices joins them as k - 1 unions do. The answer clique of
// a SELECT * holds every variable, so its edges alone would grow with the
// square of the query.
class VertexComponents {

public:

    explicit VertexComponents(size_t numberOfVertices) : m_parents(numberOfVertices) {
        for (uint32_t vertex = 0; vertex < numberOfVertices; ++vertex)
            m_parents[vertex] = vertex;
    }

    uint32_t find(uint32_t vertex) {
        uint32_t root = vertex;
        while (m_parents[root] != root)
            root = m_parents[root];
        // The second pass points every vertex on the path straight at the root, so later lookups
        // are short. For the chain 7 -> 4 -> 1, find(7) leaves both 7 and 4 pointing at 1. The
        // path is followed through parent, as the entry is overwritten on the way.
        while (m_parents[vertex] != root) {
            const uint32_t parent = m_parents[vertex];
            m_parents[vertex] = root;
            vertex = parent;
        }
        return root;
    }

    // The smaller root becomes the root, so that a component's root is its
    // first vertex.
    void unite(uint32_t first, uint32_t second) {
        first = find(first);
        second = find(second);
        if (first < second)
            m_parents[second] = first;
        else if (second < first)
            m_parents[first] = second;
    }

private:

    // A parent is never larger than its vertex, and a root is its own parent. The walk in find
    // therefore goes strictly downwards and ends.
    std::vector<uint32_t> m_parents;

};

using PrimalGraph = dlib::graph<unsigned long>::kernel_1a_c;
using JoinTree = dlib::graph<dlib::set<unsigned long>::compare_1b_c, dlib::set<unsigned long>::compare_1b_c>::kernel_1a_c;

}

// Puts the whole conjunction into one node without neighbours, leaving the order to the greedy
// choice alone. Answer positions that occur in no conjunct are not added to the node.
void initializeWithoutDecomposition(QueryDecomposition& decomposition) {
    QueryDecompositionNode& node = decomposition.addNewNode();
    std::vector<uint32_t> variableArguments;
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        QueryDecompositionFormula& formula = decomposition.getFormula(formulaIndex);
        variableArguments.insert(variableArguments.end(), formula.getVariableArguments().begin(), formula.getVariableArguments().end());
        node.addFormula(formula);
    }
    // Added in ascending order, each position goes at the end of the set.
    std::sort(variableArguments.begin(), variableArguments.end());
    for (uint32_t argumentIndex : variableArguments)
        node.addVariableArgument(argumentIndex);
    decomposition.chargeNode(node);
}

// Variables are vertices and each conjunct joins its variables pairwise. Conjuncts over {x,y},
// {y,z} and {z,w} form a path and give three nodes in a row. With rootHasAnswers and the answers x
// and w, an edge between those two closes a cycle, which the join tree breaks into larger nodes
// such as {x,y,z} and {x,z,w}, so that one node holds both answers.
void initializeUsingPrimalGraph(QueryDecomposition& decomposition, bool rootHasAnswers) {
    // The vertices: the variables of this conjunction only (the term array
    // holds those of the whole query), in position order.
    std::vector<uint32_t> positionOfVertex;
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        const ArgumentIndexSet& variableArguments = decomposition.getFormula(formulaIndex).getVariableArguments();
        positionOfVertex.insert(positionOfVertex.end(), variableArguments.begin(), variableArguments.end());
    }
    // Answer positions become vertices even when no conjunct mentions them. The lookups on answer
    // arguments further down depend on finding each of them in this list.
    if (rootHasAnswers)
        positionOfVertex.insert(positionOfVertex.end(), decomposition.getAnswerArguments().begin(), decomposition.getAnswerArguments().end());
    std::sort(positionOfVertex.begin(), positionOfVertex.end());
    positionOfVertex.erase(std::unique(positionOfVertex.begin(), positionOfVertex.end()), positionOfVertex.end());
    if (positionOfVertex.empty()) {
        // A ground conjunction: one node holds it all.
        std::vector<size_t> allFormulas(decomposition.getNumberOfFormulas());
        for (size_t formulaIndex = 0; formulaIndex < allFormulas.size(); ++formulaIndex)
            allFormulas[formulaIndex] = formulaIndex;
        QueryDecompositionNode& node = decomposition.addNewNode();
        // The node holds no variables, and neither does any conjunct here, so the containment test
        // passes for each of them.
        assignFormulas(decomposition, node, allFormulas);
        decomposition.chargeNode(node);
        return;
    }
    // The lists below: a few words per vertex and per conjunct.
    TransientCompilationCharge listsCharge;
    listsCharge.add(COMPILATION_POSITION_BYTES * (6 * positionOfVertex.size() + 2 * decomposition.getNumberOfFormulas()));
    // Binary search in the sorted list of positions. It is valid for positions gathered above and
    // does not check for others.
    const auto vertexOf = [&](uint32_t argumentIndex) {
        return static_cast<uint32_t>(std::lower_bound(positionOfVertex.begin(), positionOfVertex.end(), argumentIndex) - positionOfVertex.begin());
    };
    const uint32_t numberOfVertices = static_cast<uint32_t>(positionOfVertex.size());
    VertexComponents components(numberOfVertices);
    const auto uniteClique = [&](const ArgumentIndexSet& arguments) {
        if (arguments.empty())
            return;
        const uint32_t first = vertexOf(*arguments.begin());
        for (uint32_t argumentIndex : arguments)
            components.unite(first, vertexOf(argumentIndex));
    };
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        uniteClique(decomposition.getFormula(formulaIndex).getVariableArguments());
    if (rootHasAnswers)
        uniteClique(decomposition.getAnswerArguments());
    // Each component's vertices, and the conjuncts whose variables lie in
    // it; a conjunct without variables goes to every node.
    std::vector<uint32_t> componentOfVertex(numberOfVertices);
    std::vector<uint32_t> componentRoots;
    std::vector<uint32_t> componentIndexOfRoot(numberOfVertices, UINT32_MAX);
    for (uint32_t vertex = 0; vertex < numberOfVertices; ++vertex) {
        const uint32_t root = components.find(vertex);
        if (componentIndexOfRoot[root] == UINT32_MAX) {
            componentIndexOfRoot[root] = static_cast<uint32_t>(componentRoots.size());
            componentRoots.push_back(root);
        }
        componentOfVertex[vertex] = componentIndexOfRoot[root];
    }
    std::vector<std::vector<uint32_t>> componentVertices(componentRoots.size());
    // Vertices are appended in ascending order, which the binary search within a component relies
    // on later.
    for (uint32_t vertex = 0; vertex < numberOfVertices; ++vertex)
        componentVertices[componentOfVertex[vertex]].push_back(vertex);
    std::vector<size_t> groundFormulas;
    std::vector<std::vector<size_t>> componentFormulas(componentRoots.size());
    // The first variable is enough to find the component, as the conjunct's clique has put all of
    // its variables into the same one.
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        const ArgumentIndexSet& variableArguments = decomposition.getFormula(formulaIndex).getVariableArguments();
        if (variableArguments.empty())
            groundFormulas.push_back(formulaIndex);
        else
            componentFormulas[componentOfVertex[vertexOf(*variableArguments.begin())]].push_back(formulaIndex);
    }
    // The join-tree construction needs a connected graph: each connected
    // component gets a tree of its own, and the first node of every later
    // tree is linked to the first node of the first one. Components come
    // in the order of their first vertices.
    QueryDecompositionNode* firstNode = nullptr;
    for (size_t componentIndex = 0; componentIndex < componentRoots.size(); ++componentIndex) {
        const std::vector<uint32_t>& vertices = componentVertices[componentIndex];
        std::vector<size_t> formulaIndexes;
        formulaIndexes.reserve(componentFormulas[componentIndex].size() + groundFormulas.size());
        // Both lists are ascending, so merging restores the decomposition's order: component
        // conjuncts 0 and 3 with the ground conjunct 1 give 0, 1, 3.
        std::merge(componentFormulas[componentIndex].begin(), componentFormulas[componentIndex].end(), groundFormulas.begin(), groundFormulas.end(), std::back_inserter(formulaIndexes));
        // Swapping with an empty vector gives the memory back at once, which clear() need not do;
        // the list is not used again.
        std::vector<size_t>().swap(componentFormulas[componentIndex]);
        // Earlier components may already have nodes, so this offset turns a node number of the
        // join tree into an index of the decomposition.
        const size_t firstNodeIndex = decomposition.getNumberOfNodes();
        if (vertices.size() > MAXIMUM_JOIN_TREE_VARIABLES) {
            // Building the join tree takes time growing with the cube of the
            // component: a large one is a single node.
            QueryDecompositionNode& node = decomposition.addNewNode();
            for (uint32_t vertex : vertices)
                node.addVariableArgument(positionOfVertex[vertex]);
            assignFormulas(decomposition, node, formulaIndexes);
        }
        else {
            // The edges of a small component, from the cliques of its
            // conjuncts and of its answers: at most MAXIMUM_JOIN_TREE_VARIABLES
            // squared bits.
            const size_t size = vertices.size();
            std::vector<bool> adjacent(size * size, false);
            // Maps a position to its row in the adjacency matrix in two searches, first to the
            // vertex and then to its place in this component. The position has to belong to the
            // component.
            const auto localOf = [&](uint32_t argumentIndex) {
                return static_cast<size_t>(std::lower_bound(vertices.begin(), vertices.end(), vertexOf(argumentIndex)) - vertices.begin());
            };
            const auto addClique = [&](const std::vector<size_t>& locals) {
                for (size_t first : locals)
                    for (size_t second : locals)
                        if (first != second)
                            adjacent[first * size + second] = true;
            };
            std::vector<size_t> locals;
            for (size_t formulaIndex : formulaIndexes) {
                locals.clear();
                for (uint32_t argumentIndex : decomposition.getFormula(formulaIndex).getVariableArguments())
                    locals.push_back(localOf(argumentIndex));
                addClique(locals);
            }
            if (rootHasAnswers) {
                locals.clear();
                // The answers were united above, so they all lie in one component. For any other
                // component the list stays empty and the clique adds no edges.
                for (uint32_t argumentIndex : decomposition.getAnswerArguments())
                    if (componentOfVertex[vertexOf(argumentIndex)] == componentIndex)
                        locals.push_back(localOf(argumentIndex));
                addClique(locals);
            }
            PrimalGraph primalGraph;
            primalGraph.set_number_of_nodes(size);
            for (unsigned long graphNode = 0; graphNode < size; ++graphNode)
                primalGraph.node(graphNode).data = positionOfVertex[vertices[graphNode]];
            // The matrix is symmetric, so reading the half above the diagonal adds each edge once.
            for (unsigned long first = 0; first < size; ++first)
                for (unsigned long second = first + 1; second < size; ++second)
                    if (adjacent[first * size + second])
                        primalGraph.add_edge(first, second);
            JoinTree joinTree;
            // Each tree node receives a clique of the triangulated graph, and any clique of the
            // primal graph lies within at least one of them. Every conjunct of the component
            // therefore finds a node that holds all its variables, and so do the answers when they
            // were added as a clique.
            dlib::create_join_tree(primalGraph, joinTree);
            for (unsigned long treeNode = 0; treeNode < joinTree.number_of_nodes(); ++treeNode) {
                QueryDecompositionNode& node = decomposition.addNewNode();
                auto& clique = joinTree.node(treeNode).data;
                // A dlib set is enumerated through a cursor of its own; reset puts it before the
                // first element, so that move_next visits them all.
                clique.reset();
                while (clique.move_next())
                    node.addVariableArgument(static_cast<uint32_t>(primalGraph.node(clique.element()).data));
                assignFormulas(decomposition, node, formulaIndexes);
            }
            // Links are made in a second loop because a neighbour may have a higher number and has
            // to exist already. Each tree edge is seen from both ends, so both nodes list each
            // other.
            for (unsigned long treeNode = 0; treeNode < joinTree.number_of_nodes(); ++treeNode) {
                QueryDecompositionNode& node = decomposition.getNode(firstNodeIndex + treeNode);
                for (unsigned long neighbourIndex = 0; neighbourIndex < joinTree.node(treeNode).number_of_neighbors(); ++neighbourIndex)
                    node.addNeighbour(decomposition.getNode(firstNodeIndex + joinTree.node(treeNode).neighbor(neighbourIndex).index()));
            }
        }
        QueryDecompositionNode& componentNode = decomposition.getNode(firstNodeIndex);
        // Later components hang off the very first node like a star: with nodes 0 and 1, then 2,
        // then 3 and 4 as components, node 0 gains 2 and 3 as neighbours. The components share no
        // variables; the links merely give the compiler one tree that can be walked from any root.
        if (firstNode == nullptr)
            firstNode = &componentNode;
        else {
            firstNode->addNeighbour(componentNode);
            componentNode.addNeighbour(*firstNode);
            // The first node was charged with its own component, before this neighbour was added,
            // so the extra entry is charged here. The other end of the link is covered by the loop
            // below.
            decomposition.chargeMemory(COMPILATION_POSITION_BYTES);
        }
        // Charging waits until the links of this component's nodes are in place, since neighbours
        // count towards a node's size.
        for (size_t nodeIndex = firstNodeIndex; nodeIndex < decomposition.getNumberOfNodes(); ++nodeIndex)
            decomposition.chargeNode(decomposition.getNode(nodeIndex));
    }
}
