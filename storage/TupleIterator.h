#ifndef ZARVO_STORAGE_TUPLEITERATOR_H
#define ZARVO_STORAGE_TUPLEITERATOR_H

// The iterator types that the tuple-table interface names. What stands here
// is the interface only, as the tables and the query operators call it; the
// iterator classes over the triple tables, the base-class members and
// cloning come with the scan iterators and are added to this header there.
//
// An iterator and the argument buffer of its plan are used by one thread at
// a time. open and advance return the multiplicity of the current tuple, 0
// when there is none; the tuple's values are written into the shared
// argument buffer at the iterator's argument indexes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/Unmovable.h"

class ThreadContext;
class CloneReplacements;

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

private:

    std::vector<uint32_t> m_elements;   // ascending

};

class TupleIterator;

// The observer that iterators built with a monitor call after each open and
// advance, with the multiplicity they return.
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

    // Requires: childIndex < getNumberOfChildIterators().
    virtual const TupleIterator& getChildIterator(size_t childIndex) const = 0;

    virtual std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const = 0;

    // Starts (or restarts) the enumeration under the buffer's current values.
    virtual size_t open(ThreadContext& threadContext) = 0;

    // The same on the calling thread's context.
    virtual size_t open() = 0;

    virtual size_t advance() = 0;

    virtual bool supportsCurrentTupleIndex() const = 0;

    // The index of the current tuple in the table read; 0 when none.
    virtual uint64_t getCurrentTupleIndex() const = 0;

protected:

    TupleIterator() = default;

};

#endif // ZARVO_STORAGE_TUPLEITERATOR_H
