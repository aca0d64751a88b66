/*
 * Steps a compiled plan through its answers and links each cursor into its store's doubly linked
 * list, through which the store's end reaches the plans. A caller asks checkOpen or checkAdvance
 * first and steps only on NONE; open and advance do not repeat those checks. The checks compare
 * counts the cursor remembered, that of initialisations at construction and that of facts changes
 * at each open, with the store's current ones.
 */
#include "storage/AnswerCursor.h"

#include "util/ThreadContext.h"

// ------------------------------------------------------------------------
// CursorStore

CursorStore::CursorStore(DataStoreSlot& dataStoreSlot) noexcept :
    m_dataStoreSlot(dataStoreSlot),
    m_mutex(),
    m_firstCursor(nullptr),
    m_numberOfInitializations(0),
    m_numberOfFactsChanges(0)
{
}

CursorStore::~CursorStore() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The head moves on before detach, which clears the cursor's m_nextCursor. The list is
    // unlinked here directly, since remove would lock the mutex already held.
    while (m_firstCursor != nullptr) {
        AnswerCursor* const cursor = m_firstCursor;
        m_firstCursor = cursor->m_nextCursor;
        cursor->detach();
    }
}

void CursorStore::noteInitialization() noexcept {
    m_numberOfInitializations.fetch_add(1, std::memory_order_relaxed);
    // An initialisation raises both counts; checkAdvance compares the initialisations first, so an
    // older cursor reports STORE_INITIALIZED and not FACTS_CHANGED.
    noteFactsChange();
}

void CursorStore::noteFactsChange() noexcept {
    m_numberOfFactsChanges.fetch_add(1, std::memory_order_relaxed);
}

void CursorStore::add(AnswerCursor& cursor) noexcept {
    const std::lock_guard<std::mutex> lock(m_mutex);
    cursor.m_previousCursor = nullptr;
    cursor.m_nextCursor = m_firstCursor;
    if (m_firstCursor != nullptr)
        m_firstCursor->m_previousCursor = &cursor;
    m_firstCursor = &cursor;
}

void CursorStore::remove(AnswerCursor& cursor) noexcept {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A cursor without a predecessor is the head: removing C from C, B, A makes B the first.
    if (cursor.m_previousCursor != nullptr)
        cursor.m_previousCursor->m_nextCursor = cursor.m_nextCursor;
    else
        m_firstCursor = cursor.m_nextCursor;
    if (cursor.m_nextCursor != nullptr)
        cursor.m_nextCursor->m_previousCursor = cursor.m_previousCursor;
    cursor.m_previousCursor = nullptr;
    cursor.m_nextCursor = nullptr;
}

// ------------------------------------------------------------------------
// AnswerCursor

AnswerCursor::AnswerCursor(CursorStore& cursorStore, std::unique_ptr<TupleIterator> plan) noexcept :
    m_cursorStore(&cursorStore),
    m_plan(std::move(plan)),
    m_arity(m_plan->getArgumentIndexes().size()),
    m_state(State::NOT_OPEN),
    m_initializationsAtCompilation(cursorStore.m_numberOfInitializations.load(std::memory_order_relaxed)),
    m_factsChangesAtOpen(0),
    m_planThreadContext(nullptr),
    m_previousCursor(nullptr),
    m_nextCursor(nullptr)
{
    // Comes last, when every member is set: from here on, other cursors joining or leaving may
    // write this one's links.
    cursorStore.add(*this);
}

AnswerCursor::~AnswerCursor() {
    // After a detach the CursorStore may be destroyed, and the links are already cleared.
    if (m_cursorStore != nullptr)
        m_cursorStore->remove(*this);
}

CursorRefusal AnswerCursor::checkOpen() const noexcept {
    if (m_cursorStore == nullptr)
        return CursorRefusal::STORE_GONE;
    if (m_cursorStore->m_numberOfInitializations.load(std::memory_order_relaxed) != m_initializationsAtCompilation)
        return CursorRefusal::STORE_INITIALIZED;
    return CursorRefusal::NONE;
}

CursorRefusal AnswerCursor::checkAdvance() const noexcept {
    // Runs first because the comparison below dereferences m_cursorStore. For example, a cursor
    // opened at count 4 is refused once a materialisation makes it 5, until open records 5.
    const CursorRefusal refusal = checkOpen();
    if (refusal != CursorRefusal::NONE)
        return refusal;
    if (m_state == State::NOT_OPEN)
        return CursorRefusal::NOT_OPEN;
    if (m_cursorStore->m_numberOfFactsChanges.load(std::memory_order_relaxed) != m_factsChangesAtOpen)
        return CursorRefusal::FACTS_CHANGED;
    return CursorRefusal::NONE;
}

size_t AnswerCursor::open() {
    // Until open returns, the plan's position is that of no answer.
    m_state = State::NOT_OPEN;
    m_factsChangesAtOpen = m_cursorStore->m_numberOfFactsChanges.load(std::memory_order_relaxed);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    m_planThreadContext = &threadContext;
    const size_t multiplicity = m_plan->open(threadContext);
    m_state = multiplicity == 0 ? State::PAST_LAST_ANSWER : State::ON_ANSWER;
    return multiplicity;
}

size_t AnswerCursor::advance() {
    if (m_state == State::PAST_LAST_ANSWER)
        return 0;
    // Set before anything that can throw, so that after a failure checkAdvance answers NOT_OPEN.
    m_state = State::NOT_OPEN;
    // The plan's context may be of a thread that has ended; a calling
    // thread's context at the same address is the one the plan points to.
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    if (&threadContext != m_planThreadContext) {
        m_plan->continueOnThread(threadContext);
        m_planThreadContext = &threadContext;
    }
    const size_t multiplicity = m_plan->advance();
    m_state = multiplicity == 0 ? State::PAST_LAST_ANSWER : State::ON_ANSWER;
    return multiplicity;
}

void AnswerCursor::detach() noexcept {
    m_plan.reset();
    // The null makes checkOpen answer STORE_GONE and keeps the destructor from calling remove.
    m_cursorStore = nullptr;
    m_previousCursor = nullptr;
    m_nextCursor = nullptr;
    m_state = State::NOT_OPEN;
}
