#ifndef ZARVO_QUERYING_QUERYOPTIONS_H
#define ZARVO_QUERYING_QUERYOPTIONS_H

// QueryOptions: everything the query compiler reads besides the store and
// the query. A plain value, given to the compiler when it is made and never
// changed by compilation; the defaults are the compiler's. Each front end
// makes one value (the shell from its variables, the endpoint, the C
// interface and the Java bridge from their requests and arguments, the
// reasoner and EXISTS from their fixed settings).
//
// Threading: a value. The monitor and the limits it points to belong to the
// caller and outlive every plan compiled with them.

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "logic/Logic.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"

// Per-atom tuple-index limits: the kind and the limit value (read when the
// iterator runs), keyed by the atom object.
using TupleIndexLimits = std::unordered_map<SmartPointer<const _Atom>, std::pair<TupleIndexLimit, const TupleIndex*>>;

// How compilation resolves the constants of a query through the store's
// dictionary.
enum class ConstantResolution : uint8_t {
    // Every constant the dictionary lacks is added to it, as the compiler
    // does by default (the shell, the C interface, the Java bridge).
    INTERN_CONSTANTS = 0,
    // Nothing is added to the dictionary (queries of remote clients). A
    // constant that stands only in triple patterns is looked up: when the
    // dictionary lacks it, it gets an ID that no resource has yet, so it
    // matches nothing. A constant whose value is used (VALUES rows, BIND and
    // FILTER expressions, constant answers) and that the dictionary lacks
    // is a value that the plan made (querying/MadeValues.h). Requires: no
    // triple is added to the store while the plan runs, which the store
    // holds of the front ends ensure.
    LOOK_UP_MATCHED_CONSTANTS = 1
};

struct QueryOptions {
    TupleIteratorMonitor* m_monitor = nullptr;      // called by every iterator of the plan; not owned; null: the monitor-free instances
    bool m_bushy = true;                            // join trees from the primal graph; else one node
    bool m_rootHasAnswers = true;                   // answer clique; root among nodes holding the answers
    bool m_distinctThroughout = true;               // a DistinctIterator on every node
    bool m_exactCardinality = true;                 // exact multiplicities; no LimitOneIterator
    bool m_disableLimitOne = false;                 // no LimitOneIterator either way
    bool m_expandEquality = true;                   // an EqualityExpansionIterator below the root
    bool m_normaliseConstants = true;               // the root normalises the term slots
    bool m_answerConstantsInPlace = false;          // constant answers keep their own slots
    TupleStatus m_tupleStatusMask = 0x8C00;         // a stored tuple is visible when its status
    TupleStatus m_tupleStatusValue = 0x8400;        // masked with the mask equals the value
    const TupleIndexLimits* m_tupleIndexLimits = nullptr;      // not owned; null: no limits
    ConstantResolution m_constantResolution = ConstantResolution::INTERN_CONSTANTS;
};

#endif // ZARVO_QUERYING_QUERYOPTIONS_H
