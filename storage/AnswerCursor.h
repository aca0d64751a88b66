#ifndef ZARVO_STORAGE_ANSWERCURSOR_H
#define ZARVO_STORAGE_ANSWERCURSOR_H

// Compiled queries as the C interface and the Java bridge hand them to
// programs, which step through the answers one call at a time and may make
// the calls in any order: advance before open, advance past the end, open
// again, change or initialise the store between two calls, dispose of the
// store before the query. The plan itself may only be used as
// storage/TupleIterator.h says (advance only while the last open or advance
// stood on a tuple, over the store it was compiled for); an AnswerCursor
// keeps it so, and says why a call cannot run instead of running it.
//
// CursorStore: the side of one store handle that its cursors share, made
// and destroyed with the handle: the slot that holds the store, the list
// of the cursors that are still alive, and two counts of what the store
// went through:
//   - initialisations: a plan holds the resource IDs of its constants and
//     was planned for the store's dictionary and tables as they were; after
//     an initialisation it would answer for resources that no longer exist
//     or now name others, so a cursor compiled before one must be compiled
//     again;
//   - changes of the facts as a whole (a materialisation, facts made
//     explicit, an initialisation): an open cursor stands in lists and
//     classes that these rewrite, so it must be opened again. Adding or
//     scheduling triples is no such change: a cursor may see them or not,
//     as with additions made while any query runs.
// When the store handle goes (its CursorStore is destroyed before the
// store), every cursor still on the list loses its plan, which is destroyed
// while the store still lives, and is detached: from then on it refuses
// every step, and disposing of it frees only the cursor itself.
//
// A cursor's states: not open (just compiled, or its last open or advance
// failed, so the plan's position is unknown), on an answer, past the last
// answer (advance returns 0 again without touching the plan).
//
// Usage (a front end's call on a cursor):
//     DataStoreSlot* const slot = cursor.getStoreSlot();
//     if (slot == nullptr) ... throw: the store has gone
//     DataStoreQueryHold hold(slot);
//     switch (cursor.checkAdvance()) { ... throw the front end's message }
//     const size_t multiplicity = cursor.advance();
//     ... hand the answer out; if that fails: cursor.abandon()
//
// Threads: a program may step through a cursor on one thread after
// another (open on one, advance on the next, the first one ended
// meanwhile). The plan's joins keep the context of the thread that opened
// them for the opens that their advances make, and that context dies with
// its thread, so every step hands the plan the calling thread's context
// (TupleIterator::continueOnThread) when it is not the one the plan has.
// Nothing else of a plan is the thread's: its locks are held within one
// step of a table, and what it charges is charged to the store's budget.
//
// Threading: a cursor is used by one thread at a time, and the checks and
// steps run while its store is held (DataStoreQueryHold), so that the
// counts, which change only under the exclusive hold of the operations
// that count, do not change between a check and its step. The list is
// guarded by the CursorStore's mutex, so cursors of one store may be made
// and disposed of on several threads at once. No thread waits for the mutex
// for long: a holder only links or unlinks one cursor, or, when the store
// goes, destroys the plans of those still listed, and takes no other lock
// and waits for nothing meanwhile (a plan's destruction frees memory and
// gives its charge back). The store handle's dispose must not run at the
// same time as any call on its cursors.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "storage/TupleIterator.h"
#include "util/Unmovable.h"

class AnswerCursor;
class DataStoreSlot;
class ThreadContext;

// Why a cursor cannot take a step now; each front end words it.
enum class CursorRefusal : uint8_t {
    NONE = 0,
    STORE_GONE = 1,             // the store was disposed of before the cursor
    STORE_INITIALIZED = 2,      // the store was initialised after the cursor was compiled
    NOT_OPEN = 3,               // advance before an open that succeeded
    FACTS_CHANGED = 4           // advance after the store's facts changed as a whole since the open
};

class CursorStore : private Unmovable {

public:

    // The slot outlives this object.
    explicit CursorStore(DataStoreSlot& dataStoreSlot) noexcept;

    // Detaches every cursor still alive. Requires: the slot still holds
    // the store, and no call on a cursor runs.
    ~CursorStore();

    DataStoreSlot& getStoreSlot() const noexcept { return m_dataStoreSlot; }

    // Called, with the store held exclusively, before the store is
    // initialised: every cursor must be compiled again.
    void noteInitialization() noexcept;

    // Called, with the store held exclusively, before the store's facts are
    // changed as a whole: every open cursor must be opened again.
    void noteFactsChange() noexcept;

private:

    friend class AnswerCursor;

    void add(AnswerCursor& cursor) noexcept;

    void remove(AnswerCursor& cursor) noexcept;

    DataStoreSlot& m_dataStoreSlot;                 // immutable after construction
    std::mutex m_mutex;
    AnswerCursor* m_firstCursor;                    // guarded by m_mutex
    std::atomic<uint64_t> m_numberOfInitializations;    // changed under the store's exclusive hold
    std::atomic<uint64_t> m_numberOfFactsChanges;       // changed under the store's exclusive hold

};

class AnswerCursor : private Unmovable {

public:

    // Takes the plan, compiled over the store that the CursorStore's slot
    // holds, and joins the store's cursors. Requires: the store is held.
    AnswerCursor(CursorStore& cursorStore, std::unique_ptr<TupleIterator> plan) noexcept;

    // Leaves the store's cursors, if still attached, and destroys the plan.
    ~AnswerCursor();

    // The slot of the store, or null once the store has gone.
    DataStoreSlot* getStoreSlot() const noexcept { return m_cursorStore == nullptr ? nullptr : &m_cursorStore->getStoreSlot(); }

    // The number of values of each answer; also once the store has gone.
    size_t getArity() const noexcept { return m_arity; }

    // Requires: the store is held. NONE, STORE_GONE or STORE_INITIALIZED.
    CursorRefusal checkOpen() const noexcept;

    // Requires: the store is held. Any refusal, or NONE.
    CursorRefusal checkAdvance() const noexcept;

    // Requires: checkOpen() gave NONE. Starts the answers (again), on the
    // calling thread, and returns the first one's multiplicity, or 0 when there is none. When
    // it throws, the cursor is not open.
    size_t open();

    // Requires: checkAdvance() gave NONE. Moves to the next answer, on the
    // calling thread, and returns its multiplicity, or 0 when there is
    // none; past the last answer, returns 0 without touching the plan. When
    // it throws, the cursor is not open.
    size_t advance();

    // The current answer could not be handed out: the cursor is not open,
    // so that the caller does not go on past an answer it never received.
    void abandon() noexcept { m_state = State::NOT_OPEN; }

    // The plan, which holds the current answer. Requires: the store has
    // not gone.
    const TupleIterator& getPlan() const noexcept { return *m_plan; }

private:

    friend class CursorStore;

    enum class State : uint8_t {
        NOT_OPEN = 0,
        ON_ANSWER = 1,
        PAST_LAST_ANSWER = 2
    };

    // The store goes: the plan is destroyed now, while the store lives.
    void detach() noexcept;

    CursorStore* m_cursorStore;                     // null once detached
    std::unique_ptr<TupleIterator> m_plan;          // null once detached
    const size_t m_arity;
    State m_state;
    const uint64_t m_initializationsAtCompilation;
    uint64_t m_factsChangesAtOpen;
    ThreadContext* m_planThreadContext;             // the context the plan has; null before the first open
    AnswerCursor* m_previousCursor;                 // guarded by the CursorStore's mutex
    AnswerCursor* m_nextCursor;                     // guarded by the CursorStore's mutex

};

#endif // ZARVO_STORAGE_ANSWERCURSOR_H
