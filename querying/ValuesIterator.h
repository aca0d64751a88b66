#ifndef ZARVO_QUERYING_VALUESITERATOR_H
#define ZARVO_QUERYING_VALUESITERATOR_H

// Two leaf iterators without children.
//
// ValuesIterator: a VALUES block. It returns its rows in order, each row
// that agrees with the values its input positions held at open, binding the
// row into the buffer; every row has multiplicity 1 and equal rows come
// back separately. A cell is not a resource ID but the buffer position of
// the row's constant, whose slot holds its ID (0 for UNDEF), so a cell is
// undefined when that slot holds 0. An undefined output cell writes 0; an
// input keeps the value it had at open where the row leaves it undefined.
//
// EmptyTupleIterator: a pattern without conjuncts: one tuple binding
// nothing, at every open.
//
// Instances: callMonitor false and true of each, instantiated once in
// ValuesIterator.cpp.
//
// Threading: one thread at a time; the buffer outlives the iterators.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

template<bool callMonitor>
class ValuesIterator : public TupleIterator {

public:

    // variableArguments are the stored columns, one position per column;
    // rowData holds numberOfRows rows of one cell position per column. The
    // constants' slots must hold their IDs when the iterator is built.
    // Requires: every input position is one of variableArguments.
    ValuesIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const std::vector<uint32_t>& variableArguments, uint64_t numberOfRows, const std::vector<uint32_t>& rowData);

    // A copy under the replacements, standing before its first row.
    ValuesIterator(const ValuesIterator& source, const CloneReplacements& cloneReplacements);

    ~ValuesIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Throws "Invalid child iterator index." for every index.
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

private:

    bool currentRowMatches() const noexcept;

    // From the current row on: binds the first matching row and returns 1,
    // or returns 0 past the last row.
    size_t findNextMatchingRow() noexcept;

    const uint64_t m_rowWidth;
    const uint64_t m_numberOfRows;
    const std::vector<uint32_t> m_rowData;              // row-major cell positions
    const uint64_t m_numberOfInputs;
    const uint64_t m_numberOfOutputs;
    std::vector<ResourceID> m_savedInputValues;         // the inputs' values at the last open
    std::vector<uint32_t> m_inputPositions;             // ascending
    std::vector<uint64_t> m_inputColumns;
    std::vector<uint32_t> m_outputPositions;            // in column order
    std::vector<uint64_t> m_outputColumns;
    uint64_t m_currentRowIndex;
    const uint32_t* m_currentRow;                       // into m_rowData

};

template<bool callMonitor>
class EmptyTupleIterator : public TupleIterator {

public:

    // Reports the input sets as its output sets and its argument indexes.
    EmptyTupleIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments);

    EmptyTupleIterator(const EmptyTupleIterator& source, const CloneReplacements& cloneReplacements);

    ~EmptyTupleIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Throws "Invalid child iterator index." for every index.
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    // 1, leaving the buffer unchanged.
    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    // 0.
    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

};

extern template class ValuesIterator<false>;
extern template class ValuesIterator<true>;
extern template class EmptyTupleIterator<false>;
extern template class EmptyTupleIterator<true>;

#endif // ZARVO_QUERYING_VALUESITERATOR_H
