/*
 * Caches a record for each requested atom and estimates the size of a conjunction by summing over
 * the bucket combinations of its variables. getQueryAtom ties an atom to its table's summary and
 * to variable records that other atoms may share; computeQueryEstimate then works in place on
 * these records. It gathers bucket ranges and strides first, sets the starting cells next, and
 * finally steps through the combinations. Because variable records are shared, one step of a
 * variable moves the cell of each atom it occurs in.
 */
#include "estimator/AtomManager.h"

#include <unordered_set>

#include "dictionary/Dictionary.h"
#include "estimator/DataStoreSummary.h"
#include "estimator/ResourceBuckets.h"
#include "estimator/TupleTableSummary.h"
#include "logic/Atom.h"
#include "logic/Terms.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

AtomManager::AtomManager(const DataStoreSummary& dataStoreSummary, const Dictionary& dictionary) noexcept :
    m_dataStoreSummary(dataStoreSummary),
    m_dictionary(dictionary),
    m_queryVariables(),
    m_queryAtoms()
{
}

AtomManager::~AtomManager() = default;

QueryVariable& AtomManager::getQueryVariable(const SmartPointer<const _Variable>& variable) {
    // operator[] enters a null pointer for a new variable, and the check below fills it. The same
    // check repairs an entry left null when an earlier allocation threw. The record lives on the
    // heap, so pointers kept in atom arguments survive growth of the map.
    std::unique_ptr<QueryVariable>& queryVariable = m_queryVariables[variable];
    if (queryVariable == nullptr)
        queryVariable = std::make_unique<QueryVariable>();
    return *queryVariable;
}

QueryAtom& AtomManager::getQueryAtom(const SmartPointer<const _Atom>& atom) {
    const auto iterator = m_queryAtoms.find(atom);
    if (iterator != m_queryAtoms.end())
        return *iterator->second;
    // Built completely before it is entered, so a failure leaves no record.
    std::unique_ptr<QueryAtom> queryAtom = std::make_unique<QueryAtom>();
    queryAtom->m_tupleTableSummary = &m_dataStoreSummary.getTupleTableSummary(atom->getPredicate()->getName());
    for (const SmartPointer<const _Term>& argument : atom->getArguments())
        switch (argument->getType()) {
        case EXPRESSION_VARIABLE:
            // Atoms that name the same variable get the same record, which is how the estimate
            // sees a join. If a later argument throws, the variable's record stays in the map, but
            // the atom is not entered.
            queryAtom->m_arguments.push_back(QueryAtomArgument{ true, INVALID_RESOURCE_ID, &getQueryVariable(static_pointer_cast<const _Variable>(argument)) });
            break;
        case EXPRESSION_RESOURCE_BY_ID:
            queryAtom->m_arguments.push_back(QueryAtomArgument{ false, static_cast<const _ResourceByID&>(*argument).getResourceID(), nullptr });
            break;
        case EXPRESSION_RESOURCE_BY_NAME: {
            const ResourceText& resourceText = static_cast<const _ResourceByName&>(*argument).getResourceText();
            // The ID is resolved once, when the record is built. A name the dictionary lacks is
            // stored as INVALID_RESOURCE_ID rather than reported, and the estimate turns it into
            // 0.
            const ResourceID resourceID = m_dictionary.tryResolveResource(ThreadContext::getCurrentThreadContext(), resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
            queryAtom->m_arguments.push_back(QueryAtomArgument{ false, resourceID, nullptr });
            break;
        }
        default:
            THROW_RDF_STORE_EXCEPTION("Atom arguments of the estimator must be variables or constants.");
        }
    // The estimate uses argument positions as axis positions, so both counts must agree before the
    // record can be used.
    if (queryAtom->m_arguments.size() != queryAtom->m_tupleTableSummary->getArity())
        THROW_RDF_STORE_EXCEPTION("The atom has ", queryAtom->m_arguments.size(), " arguments, but the table '", atom->getPredicate()->getName(), "' has arity ", queryAtom->m_tupleTableSummary->getArity(), ".");
    // The reference is taken before the move, because queryAtom is null afterwards.
    QueryAtom& result = *queryAtom;
    m_queryAtoms.emplace(atom, std::move(queryAtom));
    return result;
}

// For atoms R(x,y) and S(y,z), a combination whose cells hold 100 and 50, with weight 10 for y's
// bucket, adds 100 * 50 / 10 = 500. An empty list of atoms yields 1, the empty product.
float AtomManager::computeQueryEstimate(const std::vector<QueryAtom*>& queryAtoms) {
    const ResourceBuckets& resourceBuckets = m_dataStoreSummary.getResourceBuckets();
    // The variables in order of first occurrence, reset on it.
    std::vector<QueryVariable*> queryVariables;
    std::unordered_set<QueryVariable*> seenVariables;
    for (QueryAtom* queryAtom : queryAtoms)
        for (size_t position = 0; position < queryAtom->m_arguments.size(); ++position) {
            const QueryAtomArgument& argument = queryAtom->m_arguments[position];
            if (!argument.m_isVariable)
                continue;
            QueryVariable& queryVariable = *argument.m_queryVariable;
            // The record may still hold the ranges and strides of an earlier estimate, so the
            // first sight in this call clears it. Later sights must not, or they would drop
            // occurrences already gathered.
            if (seenVariables.insert(&queryVariable).second) {
                queryVariable = QueryVariable();
                queryVariables.push_back(&queryVariable);
            }
            const TupleTableSummary::Axis& axis = queryAtom->m_tupleTableSummary->getAxis(position);
            // The range becomes the union of the axes. With axes 0 to 3 and 2 to 6 the variable
            // runs from 0 to 6, and buckets outside either axis yield a zero term later.
            if (axis.m_smallestBucket < queryVariable.m_smallestBucket)
                queryVariable.m_smallestBucket = axis.m_smallestBucket;
            if (axis.m_largestBucket > queryVariable.m_largestBucket)
                queryVariable.m_largestBucket = axis.m_largestBucket;
            // A variable repeated inside one atom gets one entry per position. For R(x,x) with
            // strides 4 and 1, a step of x moves the cell by 5, along the diagonal. The rewind
            // distance has to wait until the whole range is known.
            queryVariable.m_positionChanges.push_back(PositionChange{ queryAtom, axis.m_stride, 0 });
            ++queryVariable.m_numberOfOccurrences;
        }
    for (QueryVariable* queryVariable : queryVariables) {
        // A variable whose axes all belong to empty tables has no bucket.
        if (queryVariable->m_smallestBucket > queryVariable->m_largestBucket)
            return 0.0f;
        // Widened to 64 bits because a range over all 32-bit buckets has 2^32 members. Buckets 2
        // to 4 with stride 5 give a size of 3 and a rewind distance of 15.
        const uint64_t rangeSize = static_cast<uint64_t>(queryVariable->m_largestBucket) - queryVariable->m_smallestBucket + 1;
        for (PositionChange& positionChange : queryVariable->m_positionChanges)
            positionChange.m_rewindDistance = rangeSize * positionChange.m_stride;
        queryVariable->m_currentBucket = queryVariable->m_smallestBucket;
    }
    // The constants' buckets fix the atoms' starting cells and the divisor.
    // Cells are modular: a variable below an axis's smallest bucket wraps,
    // and comes back exact once it is inside.
    double constantWeights = 1.0;
    for (QueryAtom* queryAtom : queryAtoms) {
        uint64_t cell = 0;
        for (size_t position = 0; position < queryAtom->m_arguments.size(); ++position) {
            const QueryAtomArgument& argument = queryAtom->m_arguments[position];
            const TupleTableSummary::Axis& axis = queryAtom->m_tupleTableSummary->getAxis(position);
            // This must be 64 bits wide so that the subtraction below wraps in the same arithmetic
            // as the cell. Starting at bucket 2 on an axis from 5 with stride 4 gives 2^64 - 12,
            // and three steps of 4 bring it to 0.
            uint64_t bucketIndex;
            // For a constant, INVALID_RESOURCE_ID is tested separately because containsResource
            // accepts ID 0 once buckets exist.
            if (argument.m_isVariable)
                bucketIndex = argument.m_queryVariable->m_smallestBucket;
            else {
                // A constant without a bucket cannot occur in the summarised tables.
                if (argument.m_resourceID == INVALID_RESOURCE_ID || !resourceBuckets.containsResource(argument.m_resourceID))
                    return 0.0f;
                const uint32_t constantBucket = resourceBuckets.getBucketIndex(argument.m_resourceID);
                if (!axis.contains(constantBucket))
                    return 0.0f;
                // The weight is multiplied in once per constant occurrence. A cell of 60 with a
                // constant's bucket weight of 20 contributes 3 after the final division.
                constantWeights *= static_cast<double>(resourceBuckets.getBucketWeight(constantBucket));
                bucketIndex = constantBucket;
            }
            cell += (bucketIndex - axis.m_smallestBucket) * axis.m_stride;
        }
        queryAtom->m_currentCell = cell;
    }
    double sum = 0.0;
    // The body runs before any test for the end, so a query without variables still gets its
    // single term. Ranges of 3 and 4 buckets give 12 rounds.
    for (;;) {
        double term = 1.0;
        for (const QueryAtom* queryAtom : queryAtoms) {
            bool inside = true;
            // Membership is settled for all variable positions before the count is read, since the
            // cell may be a wrapped number while one of them is outside.
            for (size_t position = 0; inside && position < queryAtom->m_arguments.size(); ++position) {
                const QueryAtomArgument& argument = queryAtom->m_arguments[position];
                if (argument.m_isVariable)
                    inside = queryAtom->m_tupleTableSummary->getAxis(position).contains(argument.m_queryVariable->m_currentBucket);
            }
            if (!inside) {
                term = 0.0;
                break;
            }
            term *= queryAtom->m_tupleTableSummary->getCount(queryAtom->m_currentCell);
        }
        // A zero term adds nothing, whatever the weights are.
        if (term != 0.0)
            for (const QueryVariable* queryVariable : queryVariables)
                for (uint64_t occurrence = 1; occurrence < queryVariable->m_numberOfOccurrences; ++occurrence)
                    term /= static_cast<double>(resourceBuckets.getBucketWeight(queryVariable->m_currentBucket));
        sum += term;
        // The odometer: the last variable turns fastest.
        bool finished = true;
        // Testing before decrementing visits the last index down to 0 without unsigned underflow.
        // With no variables the loop is skipped and finished stays true.
        for (size_t variableIndex = queryVariables.size(); variableIndex-- > 0;) {
            QueryVariable& queryVariable = *queryVariables[variableIndex];
            // The step is taken before the wrap is tested, so a wrapping variable stands one
            // stride past its range. That is why the rewind covers the full range: offsets 0, 5,
            // 10 go on to 15, and subtracting 15 returns to 0.
            for (PositionChange& positionChange : queryVariable.m_positionChanges)
                positionChange.m_queryAtom->m_currentCell += positionChange.m_stride;
            if (queryVariable.m_currentBucket < queryVariable.m_largestBucket) {
                ++queryVariable.m_currentBucket;
                finished = false;
                break;
            }
            queryVariable.m_currentBucket = queryVariable.m_smallestBucket;
            for (PositionChange& positionChange : queryVariable.m_positionChanges)
                positionChange.m_queryAtom->m_currentCell -= positionChange.m_rewindDistance;
        }
        // Still true only when every variable wrapped, which means the last combination has been
        // counted.
        if (finished)
            break;
    }
    return static_cast<float>(sum / constantWeights);
}
