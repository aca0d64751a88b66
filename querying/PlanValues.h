#ifndef ZARVO_QUERYING_PLANVALUES_H
#define ZARVO_QUERYING_PLANVALUES_H

// PlanValues: what the expressions of one plan make while it runs, and
// where it goes.
//
// - Every value that the plan's BIND and FILTER steps compute lives in
//   ResourceValues (their evaluators' scratch values, the step's result)
//   whose buffers are charged to the plan's ValueMemory before they are
//   allocated (util/ValueMemory.h), so that a value the store's budget
//   cannot hold fails the query or `mat` with "Memory exhausted." instead of
//   the kernel ending the process.
// - A BIND gives its variable a resource ID. A query's plan gives a value
//   that the dictionary lacks an ID of its own (MadeValues.h), kept and
//   charged for as long as the plan lives: nothing of it stays in the store.
//   A rule's plan has no made values: it interns what it makes in the
//   dictionary, as the facts it derives hold those values.
//
// A query's root owns its PlanValues (querying/QueryIterator.h) and gives
// them back after the plan's iterators; then, when they held much, the
// heap's free pages go back to the system, as after a large compilation
// (querying/CompilationMemory.h). A rule index owns the values of its plans
// and gives their buffers back after each materialisation.
//
// Compilation finds the values of the plan it builds through
// PlanValuesCompilation, one per thread like CompilationMemory: the query
// compiler's outermost entry starts a query's values, the compilers it
// makes for EXISTS patterns join them, and a rule index compiles under its
// own. Where none runs (an expression compiled on its own), values are
// charged to no account and interned.
//
// PlanResources: how a front end reads the resources that a plan's answers
// name, made ones included.
//
// Threading: a plan's values are used by the one thread that runs the plan
// at a time; a compilation lives on the stack of its thread.

#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/DatatypeID.h"
#include "querying/MadeValues.h"
#include "util/ResourceID.h"
#include "util/ResourceType.h"
#include "util/Unmovable.h"
#include "util/ValueMemory.h"

class Dictionary;
class MemoryManager;
class ResourceValue;
class TupleIterator;

class PlanValues : private Unmovable {

public:

    // With keepsMadeValues, a query's (values the dictionary lacks get IDs
    // of the plan's own); without, a rule's (such values are interned).
    PlanValues(MemoryManager& memoryManager, const Dictionary& dictionary, bool keepsMadeValues);

    // Gives the heap's free pages back when the values held much.
    // Requires: every value charged to the account has gone.
    ~PlanValues();

    // The values of a clone of the plan: the same made values under the
    // same IDs, charged anew.
    std::unique_ptr<PlanValues> clone() const;

    ValueMemory& getValueMemory() noexcept { return m_valueMemory; }

    // Null for a rule's plan.
    MadeValues* getMadeValues() noexcept { return m_madeValues.get(); }

    const MadeValues* getMadeValues() const noexcept { return m_madeValues.get(); }

    // What the account holds now, and the most it has held.
    uint64_t getChargedBytes() const noexcept { return m_valueMemory.getChargedBytes(); }

    uint64_t getPeakBytes() const noexcept { return m_valueMemory.getPeakBytes(); }

    // After a run whose values held much (more than
    // COMPILATION_TRIM_THRESHOLD since the last call): the heap's free pages
    // go back to the system, once the buffers have been given back.
    void releaseFreeHeapPagesAfterLargeValues() noexcept;

private:

    PlanValues(MemoryManager& memoryManager, const PlanValues& source);

    ValueMemory m_valueMemory;                      // first, so that it goes last
    std::unique_ptr<MadeValues> m_madeValues;       // null for a rule's plan

};

class PlanValuesCompilation : private Unmovable {

public:

    // Starts the values of the query plan that the calling thread compiles,
    // charging the manager, or joins those of the compilation that runs.
    PlanValuesCompilation(MemoryManager& memoryManager, const Dictionary& dictionary);

    // The calling thread compiles with the given values (a rule index's)
    // until this goes; a compilation started meanwhile joins them.
    explicit PlanValuesCompilation(PlanValues& planValues) noexcept;

    // A compilation that started values it still owns destroys them; the
    // iterators compiled with them must have gone first.
    ~PlanValuesCompilation();

    // The values of the plan that the calling thread compiles; null outside
    // a compilation.
    static PlanValues* getCurrent() noexcept;

    // Hands the values over to the plan's root; null when the compilation
    // compiles with values that another owns (a rule index's), or when
    // they were handed over already.
    std::unique_ptr<PlanValues> takePlanValues() noexcept;

private:

    PlanValuesCompilation* const m_previous;        // the compilation that ran before, restored at the end
    PlanValuesCompilation* m_owner;                 // this one, or the one joined
    PlanValues* m_planValues;                       // the owner's
    std::unique_ptr<PlanValues> m_ownedPlanValues;  // the owner's, until handed over

};

class PlanResources {

public:

    // The resources of the answers of plan, which the query compiler
    // returned (for any other iterator, of the dictionary alone). Both
    // outlive the reader.
    PlanResources(const Dictionary& dictionary, const TupleIterator& plan) noexcept;

    // As Dictionary::getResource, made IDs included.
    bool getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const;

    bool getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const;

private:

    const Dictionary& m_dictionary;
    const MadeValues* const m_madeValues;           // null when the plan made none

};

#endif // ZARVO_QUERYING_PLANVALUES_H
