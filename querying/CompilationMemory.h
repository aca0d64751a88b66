#ifndef ZARVO_QUERYING_COMPILATIONMEMORY_H
#define ZARVO_QUERYING_COMPILATIONMEMORY_H

// What compiling a query takes from the store's memory budget, and what its
// plan keeps of it.
//
// Compiling builds what grows with the query on the heap: the terms of the
// term array, the conjuncts and nodes of each conjunction's decomposition,
// the candidates of each node, the iterators of the plan, and the compiled
// nodes of its expressions. Each is
// charged to the store's MemoryManager as it is built, by an estimate of
// its bytes, so that a query too large for what the budget has left fails
// with "Memory exhausted." (a failure of RESOURCES) before it takes memory
// that the budget knows nothing of, and the store and the process go on.
// What a conjunction builds to be planned is given back once it is planned
// (TransientCompilationCharge); what the plan keeps (its iterators, its
// argument buffer, the term array that names its slots) stays charged
// until the plan goes: its root takes the charge over (takePlanCharge).
//
// One compilation per thread: the outermost entry of the compiler makes a
// CompilationMemory, and every compiler on that thread charges it until it
// ends, those that the expression compiler makes for EXISTS patterns
// included (their plans are parts of the plan). A CompilationMemory made
// while one runs joins it. Outside a compilation (the rule decomposer's
// decompositions) nothing is charged.
//
// Once a compilation that held much ends, and once a large plan goes, the
// heap's free pages are given back to the system (malloc_trim), before the
// charge: the allocator would otherwise keep them for the thread that freed
// them, and the memory the process holds would grow with every large query
// that an endpoint thread has compiled.
//
// Threading: a CompilationMemory lives on the stack of its thread and is
// used by that thread only; any number of threads compile at once, each
// charging the shared budget (MemoryManager's counters are atomic).

#include <cstdint>
#include <memory>

#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/Unmovable.h"

class MemoryManager;
class TupleIterator;

// A compilation whose charge passed this gives the heap's free pages back
// when it ends (releaseFreeHeapPages), and its plan when it goes.
inline constexpr uint64_t COMPILATION_TRIM_THRESHOLD = HEAP_TRIM_THRESHOLD;

// The estimates, from what the heap gives each structure (its object, the
// nodes of the hash tables and sets that refer to it, and the slack of its
// vectors).
inline constexpr uint64_t COMPILATION_POSITION_BYTES = 8;       // a position in a set or a list
inline constexpr uint64_t COMPILATION_TERM_BYTES = 96;          // a term of the term array and its buffer slot
inline constexpr uint64_t COMPILATION_CONJUNCT_BYTES = 320;     // a conjunct of a decomposition
inline constexpr uint64_t COMPILATION_NODE_BYTES = 160;         // a node of a decomposition
inline constexpr uint64_t COMPILATION_CANDIDATE_BYTES = 224;    // a conjunct or a neighbour among a node's candidates
inline constexpr uint64_t COMPILATION_ITERATOR_BYTES = 320;     // an iterator of the plan
inline constexpr uint64_t COMPILATION_EVALUATOR_BYTES = 96;     // a compiled node of an expression (an argument of IN, say) and its place among its call's arguments

// An iterator of the plan, without its children: its object and its
// argument lists and sets.
uint64_t estimatePlanIteratorBytes(const TupleIterator& tupleIterator) noexcept;

class CompilationMemory : private Unmovable {

public:

    // Starts the compilation of the calling thread, charging the manager,
    // or joins the one that runs.
    explicit CompilationMemory(MemoryManager& memoryManager);

    // The compilation that started here gives back what it still holds.
    ~CompilationMemory();

    // The compilation of the calling thread; null outside one.
    static CompilationMemory* getCurrent() noexcept;

    // Charges the bytes to the compilation. Throws "Memory exhausted."
    // (RESOURCES) when the budget cannot take them.
    void charge(uint64_t bytes);

    // Gives back bytes charged before.
    void release(uint64_t bytes) noexcept;

    // What the compilation holds charged now.
    uint64_t getChargedBytes() const noexcept;

    // The most the compilation has held charged.
    uint64_t getPeakBytes() const noexcept;

    // Hands what is charged now over to the plan, which gives it back when
    // it goes (PlanMemory), and goes on with nothing charged.
    std::unique_ptr<MemoryCharge> takePlanCharge();

private:

    CompilationMemory* m_owner;                     // the compilation that started first on this thread; this one, or one it joins
    MemoryManager* m_memoryManager;                 // borrowed; outlives the compilation
    std::unique_ptr<MemoryCharge> m_charge;         // the owner's only
    uint64_t m_peakBytes;                           // the most the owner has held

};

// Charges the compilation of the calling thread, if one runs; nothing
// otherwise.
void chargeCompilation(uint64_t bytes);

// Bytes charged to the thread's compilation for as long as a structure that
// only planning needs lives; given back when the charge goes. Outside a
// compilation it charges nothing.
class TransientCompilationCharge : private Unmovable {

public:

    TransientCompilationCharge() noexcept;

    ~TransientCompilationCharge();

    // Throws "Memory exhausted." as CompilationMemory::charge does.
    void add(uint64_t bytes);

private:

    CompilationMemory* m_compilationMemory;     // the thread's when made; it outlives the charge
    uint64_t m_bytes;

};

// What the thread's compilation has charged at one moment, so that a part
// of the plan that is built and thrown away (a child node tried too early,
// a join tree whose order fails) gives back what it charged. Requires:
// what was charged since for structures that outlive the part has gone.
class CompilationCheckpoint {

public:

    CompilationCheckpoint() noexcept;

    // Gives back what was charged since the checkpoint was made.
    void rollBack() noexcept;

private:

    CompilationMemory* m_compilationMemory;     // the thread's when made; null outside a compilation
    uint64_t m_chargedBytes;

};

// The charge of a plan, held by its root: given back when the root goes,
// after the plan's iterators (it is the root's first member), and after a
// large compilation once the heap's free pages have gone back.
class PlanMemory : private Unmovable {

public:

    PlanMemory() noexcept = default;

    ~PlanMemory();

    // The charge, and the most that the compilation held.
    void setCharge(std::unique_ptr<MemoryCharge> charge, uint64_t compilationPeakBytes) noexcept;

    uint64_t getChargedBytes() const noexcept { return m_charge == nullptr ? 0 : m_charge->getChargedBytes(); }

private:

    std::unique_ptr<MemoryCharge> m_charge;     // null when nothing was charged
    uint64_t m_compilationPeakBytes = 0;

};

#endif // ZARVO_QUERYING_COMPILATIONMEMORY_H
