#ifndef ZARVO_ESTIMATOR_ATOMMANAGER_H
#define ZARVO_ESTIMATOR_ATOMMANAGER_H

// AtomManager: estimates the number of answers of a conjunctive query from
// the summaries of a DataStoreSummary. Query atoms become histogram cursors
// (QueryAtom), variables become bucket ranges (QueryVariable). An estimate
// enumerates every combination of the buckets of the variables, adds up
// the products of the atoms' cells, divides each term by the weight of the
// bucket of every repeated variable once per occurrence beyond the first,
// and divides the sum by the weights of the buckets of the constants.
//
// Cells are moved by strides between combinations, never recomputed; the
// arithmetic is modular, so a cell read while every variable of its atom is
// inside that atom's axes is exact, and an atom with a variable outside one
// of its axes counts 0 for that combination. Sums are taken in double and
// only the result is a float, so large counts do not stop adding up.
//
// The manager owns its query atoms and variables; references to them stay
// valid while it lives. It reads the summary and the dictionary, which must
// outlive it.
//
// Threading: an estimate changes the manager's atoms and variables, so a
// manager serves one thread at a time.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "logic/Logic.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class DataStoreSummary;
class Dictionary;
class TupleTableSummary;
struct QueryAtom;
struct QueryVariable;

// One occurrence of a variable: the atom it is in, the stride of the axis
// at that position and the distance a cell moves back when the variable
// wraps from its largest bucket to its smallest.
struct PositionChange {
    QueryAtom* m_queryAtom;
    uint64_t m_stride;
    uint64_t m_rewindDistance;
};

// All of it is reset by every estimate.
struct QueryVariable {
    uint32_t m_smallestBucket = UINT32_MAX;
    uint32_t m_largestBucket = 0;
    uint32_t m_currentBucket = 0;
    uint64_t m_numberOfOccurrences = 0;
    std::vector<PositionChange> m_positionChanges;
};

struct QueryAtomArgument {
    bool m_isVariable;
    ResourceID m_resourceID;            // 0 when the constant is not in the dictionary
    QueryVariable* m_queryVariable;     // null for a constant
};

struct QueryAtom {
    const TupleTableSummary* m_tupleTableSummary = nullptr;
    std::vector<QueryAtomArgument> m_arguments;
    uint64_t m_currentCell = 0;         // set by each estimate
};

class AtomManager : private Unmovable {

public:

    AtomManager(const DataStoreSummary& dataStoreSummary, const Dictionary& dictionary) noexcept;

    ~AtomManager();

    // The variable's record, created empty on first request.
    QueryVariable& getQueryVariable(const SmartPointer<const _Variable>& variable);

    // The atom's record, built on first request and returned unchanged
    // afterwards. Constants given by name are looked up without interning.
    // Throws "Summary for a triple table with predicate name '<name>' cannot
    // be found." when the atom's predicate has no summary.
    QueryAtom& getQueryAtom(const SmartPointer<const _Atom>& atom);

    // The estimate of the conjunction of the atoms, which must come from
    // this manager. It is 0 when a constant is not in the dictionary, has no
    // bucket or lies outside its axis; a query without variables is the one
    // combination of its constants' cells.
    float computeQueryEstimate(const std::vector<QueryAtom*>& queryAtoms);

private:

    const DataStoreSummary& m_dataStoreSummary;     // not owned
    const Dictionary& m_dictionary;                 // not owned
    std::unordered_map<SmartPointer<const _Variable>, std::unique_ptr<QueryVariable>> m_queryVariables;
    std::unordered_map<SmartPointer<const _Atom>, std::unique_ptr<QueryAtom>> m_queryAtoms;

};

#endif // ZARVO_ESTIMATOR_ATOMMANAGER_H
