#ifndef ZARVO_STORAGE_TUPLEITERATOR_H
#define ZARVO_STORAGE_TUPLEITERATOR_H

// TupleIterator: the base of every iterator of a compiled plan, the
// triple-table iterators at the leaves and the operators stacked on them.
// All iterators of a plan share one argument buffer, a vector of resource
// IDs with one slot per variable or constant; 0 in a slot means unbound.
//
// Protocol (every iterator follows it, every owner relies on it):
//   1. Before open, every position of surelyBoundInputArguments holds a
//      value other than 0; a position of allInputArguments that is not
//      surely bound holds a value or 0.
//   2. open finds the first tuple that matches under the buffer's current
//      values, writes its values at the positions it binds and returns its
//      multiplicity (greater than 0), or returns 0 when there is none.
//   3. While the last open or advance returned more than 0, the owner may
//      call advance, which moves to the next tuple in the same way.
//   4. open may be called again at any time and starts afresh; an index
//      nested-loop join re-opens its inner iterator for every outer tuple.
//   5. Returning 0 leaves in the buffer what earlier tuples wrote there.
//   6. open takes the context of the thread that runs it. An iterator that
//      opens children inside advance (a join, a union, a difference) keeps
//      that context for them, so the plan's advances run on the thread of
//      its last open, unless the owner moves the plan to another thread
//      with continueOnThread first: a context dies with its thread.
//
// Threading: an iterator and the buffer of its plan are used by one thread
// at a time. A plan that runs on several threads is cloned once per thread
// with CloneReplacements that map the old buffer to each clone's own one;
// a plan that different threads step through one after another (a cursor
// of the C interface or the Java bridge) is moved with continueOnThread.
//
// Ownership: an iterator owns its argument indexes and argument sets; the
// monitor and the buffer belong to others and outlive it. Composite
// iterators own their children. Iterators are held through
// std::unique_ptr<TupleIterator> and destroyed through the virtual
// destructor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "util/ResourceID.h"
#include "util/Unmovable.h"

class ThreadContext;

// A sorted set of argument-buffer positions, without duplicates; small, and
// searched by binary search.
class ArgumentIndexSet {

public:

    ArgumentIndexSet() = default;

    // Inserts the position unless it is an element already.
    void add(uint32_t argumentIndex) {
        const auto position = std::lower_bound(m_elements.begin(), m_elements.end(), argumentIndex);
        if (position == m_elements.end() || *position != argumentIndex)
            m_elements.insert(position, argumentIndex);
    }

    // Returns true iff the position is an element.
    bool contains(uint32_t argumentIndex) const noexcept {
        return std::binary_search(m_elements.begin(), m_elements.end(), argumentIndex);
    }

    size_t size() const noexcept { return m_elements.size(); }

    bool empty() const noexcept { return m_elements.empty(); }

    std::vector<uint32_t>::const_iterator begin() const noexcept { return m_elements.begin(); }

    std::vector<uint32_t>::const_iterator end() const noexcept { return m_elements.end(); }

    bool operator==(const ArgumentIndexSet& other) const noexcept { return m_elements == other.m_elements; }

private:

    std::vector<uint32_t> m_elements;   // ascending

};

// The addresses that a cloned plan must use instead of those of its source:
// a key is the address of an object that the source refers to (the buffer
// vector itself, a table, a limit value, a monitor), its value the address
// that the clone refers to instead. Cloning only reads it.
class CloneReplacements {

public:

    // Records that the clone uses replacement where the source uses
    // original; a later entry for the same original replaces this one.
    void addReplacement(const void* original, const void* replacement) {
        m_replacements[original] = replacement;
    }

    // Null for null (whatever the map holds for it), the mapped address for
    // a key, and the pointer itself otherwise.
    template<typename T>
    T* getReplacement(T* pointer) const {
        if (pointer == nullptr)
            return nullptr;
        const auto iterator = m_replacements.find(pointer);
        return iterator == m_replacements.end() ? pointer : static_cast<T*>(const_cast<void*>(iterator->second));
    }

private:

    std::unordered_map<const void*, const void*> m_replacements;

};

class TupleIterator;

// The observer that iterators built with a monitor call as the last step of
// each open and advance, with the multiplicity they are about to return (0
// included). Calls come on the thread that uses the iterator.
class TupleIteratorMonitor {

public:

    virtual ~TupleIteratorMonitor() = default;

    virtual void iteratorOpened(const TupleIterator& tupleIterator, size_t multiplicity) = 0;

    virtual void iteratorAdvanced(const TupleIterator& tupleIterator, size_t multiplicity) = 0;

};

class TupleIterator : private Unmovable {

public:

    virtual ~TupleIterator() = default;

    // A static name of the iterator kind, for printed plans.
    virtual const char* getName() const = 0;

    virtual size_t getNumberOfChildIterators() const = 0;

    // Requires: childIndex < getNumberOfChildIterators(); iterators without
    // children throw an RDFStoreException for every index.
    virtual const TupleIterator& getChildIterator(size_t childIndex) const = 0;

    // An independent iterator of the same class standing where this one
    // stands, with its pointers mapped through the replacements; the caller
    // owns it. This iterator and the replacements are not changed.
    virtual std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const = 0;

    // Starts (or restarts) the enumeration under the buffer's current values.
    virtual size_t open(ThreadContext& threadContext) = 0;

    // The same on the calling thread's context, created on first use.
    virtual size_t open() = 0;

    virtual size_t advance() = 0;

    // From now on the iterator goes on from where it stands on the thread
    // of the context: an iterator that keeps the context of its last open
    // takes this one, and every iterator passes it on to its children.
    // Requires: the calling thread is the context's, and no other thread
    // uses the plan from now on.
    virtual void continueOnThread(ThreadContext& threadContext);

    // Returns true iff getCurrentTupleIndex names a tuple of a table.
    virtual bool supportsCurrentTupleIndex() const = 0;

    // The index of the current tuple in the table read; 0 when none.
    virtual uint64_t getCurrentTupleIndex() const = 0;

    TupleIteratorMonitor* getTupleIteratorMonitor() const noexcept { return m_tupleIteratorMonitor; }

    std::vector<ResourceID>& getArgumentsBuffer() const noexcept { return m_argumentsBuffer; }

    // The buffer positions of the iterator's tuple, in tuple order.
    const std::vector<uint32_t>& getArgumentIndexes() const noexcept { return m_argumentIndexes; }

    // Positions that may hold a value when the iterator is opened.
    const ArgumentIndexSet& getAllInputArguments() const noexcept { return m_allInputArguments; }

    // Positions that surely hold a value when the iterator is opened.
    const ArgumentIndexSet& getSurelyBoundInputArguments() const noexcept { return m_surelyBoundInputArguments; }

    // Positions that may hold a value while the iterator stands on a tuple.
    const ArgumentIndexSet& getAllArguments() const noexcept { return m_allArguments; }

    // Positions that surely hold a value while the iterator stands on a tuple.
    const ArgumentIndexSet& getSurelyBoundArguments() const noexcept { return m_surelyBoundArguments; }

protected:

    // The output sets start as copies of the two input sets; an operator
    // adds the positions it binds.
    TupleIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
        TupleIterator(tupleIteratorMonitor, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, allInputArguments, surelyBoundInputArguments)
    {
    }

    // The output sets as given, for iterators that report exactly their own
    // positions (the table iterators).
    TupleIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments) :
        m_tupleIteratorMonitor(tupleIteratorMonitor),
        m_argumentsBuffer(argumentsBuffer),
        m_argumentIndexes(argumentIndexes),
        m_allInputArguments(allInputArguments),
        m_surelyBoundInputArguments(surelyBoundInputArguments),
        m_allArguments(allArguments),
        m_surelyBoundArguments(surelyBoundArguments)
    {
    }

    // The copy of the base part under replacements, for clone: the monitor
    // and the buffer are mapped, the indexes and sets copied.
    TupleIterator(const TupleIterator& source, const CloneReplacements& cloneReplacements) :
        m_tupleIteratorMonitor(cloneReplacements.getReplacement(source.m_tupleIteratorMonitor)),
        m_argumentsBuffer(*cloneReplacements.getReplacement(&source.m_argumentsBuffer)),
        m_argumentIndexes(source.m_argumentIndexes),
        m_allInputArguments(source.m_allInputArguments),
        m_surelyBoundInputArguments(source.m_surelyBoundInputArguments),
        m_allArguments(source.m_allArguments),
        m_surelyBoundArguments(source.m_surelyBoundArguments)
    {
    }

    // All immutable after construction; the buffer's contents change.
    TupleIteratorMonitor* const m_tupleIteratorMonitor;    // not owned; may be null
    std::vector<ResourceID>& m_argumentsBuffer;             // not owned; never resized
    const std::vector<uint32_t> m_argumentIndexes;
    const ArgumentIndexSet m_allInputArguments;
    const ArgumentIndexSet m_surelyBoundInputArguments;
    ArgumentIndexSet m_allArguments;                        // set by the constructors
    ArgumentIndexSet m_surelyBoundArguments;                // set by the constructors

};

// Throws "Invalid child iterator index.", for an index that names no child.
[[noreturn]] void reportInvalidChildIteratorIndex();

#endif // ZARVO_STORAGE_TUPLEITERATOR_H
