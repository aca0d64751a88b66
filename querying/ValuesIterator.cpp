/*
 * Enumerates the rows of an in-memory table as query answers, passing values through the shared
 * arguments buffer. A table cell is not a value but an index into that buffer, where the value
 * itself is found. Opening saves the input values and rewinds to the first row; the scan then
 * stops at the first row compatible with them, writes its values into the buffer and returns 1, or
 * returns 0 when no row is left. Advancing steps past the current row and resumes the same scan,
 * so it relies on what opening saved. A second, stateless iterator yields one answer that binds
 * nothing.
 */
#include "querying/ValuesIterator.h"

#include <cassert>

#include "querying/QueryIteratorSupport.h"
#include "util/ThreadContext.h"

// ------------------------------------------------------------------------
// ValuesIterator

namespace {

// The surely bound outputs: every column except those that some row leaves
// undefined and that are not surely bound inputs.
ArgumentIndexSet getValuesSurelyBoundArguments(const std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& surelyBoundInputArguments, const std::vector<uint32_t>& variableArguments, uint64_t numberOfRows, const std::vector<uint32_t>& rowData) {
    // Cells are stored row by row: with two columns, row 1 of column 0 is rowData[2]. With no
    // rows, nothing contradicts a column, so every column counts as surely bound.
    ArgumentIndexSet result;
    const size_t rowWidth = variableArguments.size();
    for (size_t column = 0; column < rowWidth; ++column) {
        const uint32_t argumentIndex = variableArguments[column];
        bool defined = true;
        // A surely bound input needs no scan: where a row leaves it undefined, findNextMatchingRow
        // puts the saved input value back, so it is bound after each match.
        if (!surelyBoundInputArguments.contains(argumentIndex))
            for (uint64_t row = 0; row < numberOfRows && defined; ++row)
                defined = argumentsBuffer[rowData[row * rowWidth + column]] != INVALID_RESOURCE_ID;
        if (defined)
            result.add(argumentIndex);
    }
    return result;
}

}

// Requires variableArguments to have no duplicates and to contain every input argument, since the
// number of outputs is found by subtraction: three variables with one input leave two outputs.
template<bool callMonitor>
ValuesIterator<callMonitor>::ValuesIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const std::vector<uint32_t>& variableArguments, uint64_t numberOfRows, const std::vector<uint32_t>& rowData) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, variableArguments, allInputArguments, surelyBoundInputArguments, toArgumentIndexSet(variableArguments),
        getValuesSurelyBoundArguments(argumentsBuffer, surelyBoundInputArguments, variableArguments, numberOfRows, rowData)),
    m_rowWidth(variableArguments.size()),
    m_numberOfRows(numberOfRows),
    m_rowData(rowData),
    m_numberOfInputs(allInputArguments.size()),
    m_numberOfOutputs(variableArguments.size() - allInputArguments.size()),
    m_savedInputValues(allInputArguments.size(), INVALID_RESOURCE_ID),
    m_currentRowIndex(0),
    m_currentRow(m_rowData.data())
{
    // Position i, column i and saved value i all describe the same input, so these lists must be
    // filled in one order.
    for (uint32_t argumentIndex : allInputArguments) {
        uint64_t column = 0;
        while (column < m_rowWidth && variableArguments[column] != argumentIndex)
            ++column;
        assert(column < m_rowWidth);
        m_inputPositions.push_back(argumentIndex);
        m_inputColumns.push_back(column);
    }
    for (uint64_t column = 0; column < m_rowWidth; ++column)
        if (!allInputArguments.contains(variableArguments[column])) {
            m_outputPositions.push_back(variableArguments[column]);
            m_outputColumns.push_back(column);
        }
}

// A clone shares no progress with its source: it stands at the first row with undefined saved
// inputs, and must be opened before it is advanced. The cell indexes stay the same, so the buffer
// the clone works on must hold the table's values at the same indexes.
template<bool callMonitor>
ValuesIterator<callMonitor>::ValuesIterator(const ValuesIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_rowWidth(source.m_rowWidth),
    m_numberOfRows(source.m_numberOfRows),
    m_rowData(source.m_rowData),
    m_numberOfInputs(source.m_numberOfInputs),
    m_numberOfOutputs(source.m_numberOfOutputs),
    m_savedInputValues(source.m_savedInputValues.size(), INVALID_RESOURCE_ID),
    m_inputPositions(source.m_inputPositions),
    m_inputColumns(source.m_inputColumns),
    m_outputPositions(source.m_outputPositions),
    m_outputColumns(source.m_outputColumns),
    m_currentRowIndex(0),
    m_currentRow(m_rowData.data())
{
}

template<bool callMonitor>
ValuesIterator<callMonitor>::~ValuesIterator() = default;

template<bool callMonitor>
const char* ValuesIterator<callMonitor>::getName() const {
    return "ValuesIterator";
}

template<bool callMonitor>
size_t ValuesIterator<callMonitor>::getNumberOfChildIterators() const {
    return 0;
}

template<bool callMonitor>
const TupleIterator& ValuesIterator<callMonitor>::getChildIterator(size_t) const {
    reportInvalidChildIteratorIndex();
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> ValuesIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new ValuesIterator(*this, cloneReplacements));
}

// Compares with the saved inputs rather than the buffer's input positions, as those are
// overwritten by each match. An undefined value on either side is compatible with anything: saved
// inputs (7, undefined) accept a row (7, 9) but reject (8, 9).
template<bool callMonitor>
bool ValuesIterator<callMonitor>::currentRowMatches() const noexcept {
    for (uint64_t input = 0; input < m_numberOfInputs; ++input) {
        const ResourceID cellValue = m_argumentsBuffer[m_currentRow[m_inputColumns[input]]];
        const ResourceID savedValue = m_savedInputValues[input];
        if (cellValue != INVALID_RESOURCE_ID && savedValue != INVALID_RESOURCE_ID && cellValue != savedValue)
            return false;
    }
    return true;
}

// Starts at the current row, not after it, and leaves the position on the row it returns; callers
// must therefore step first to get a further match.
template<bool callMonitor>
size_t ValuesIterator<callMonitor>::findNextMatchingRow() noexcept {
    for (; m_currentRowIndex < m_numberOfRows; ++m_currentRowIndex, m_currentRow += m_rowWidth) {
        if (!currentRowMatches())
            continue;
        for (uint64_t input = 0; input < m_numberOfInputs; ++input) {
            const ResourceID cellValue = m_argumentsBuffer[m_currentRow[m_inputColumns[input]]];
            // The saved value is written back even when the cell is undefined, because an earlier
            // row may have replaced it. With an undefined input, a row holding 9 binds it to 9,
            // and a following undefined cell makes it undefined again.
            m_argumentsBuffer[m_inputPositions[input]] = (cellValue != INVALID_RESOURCE_ID ? cellValue : m_savedInputValues[input]);
        }
        // Undefined cells are copied too, which clears what the previous row left in an output.
        for (uint64_t output = 0; output < m_numberOfOutputs; ++output)
            m_argumentsBuffer[m_outputPositions[output]] = m_argumentsBuffer[m_currentRow[m_outputColumns[output]]];
        // Equal rows are not merged: each is returned on its own with multiplicity 1.
        return 1;
    }
    return 0;
}

template<bool callMonitor>
size_t ValuesIterator<callMonitor>::open(ThreadContext&) {
    // Must precede the search, which overwrites these buffer positions.
    for (uint64_t input = 0; input < m_numberOfInputs; ++input)
        m_savedInputValues[input] = m_argumentsBuffer[m_inputPositions[input]];
    m_currentRowIndex = 0;
    m_currentRow = m_rowData.data();
    const size_t multiplicity = findNextMatchingRow();
    // Decided at compile time, so the unmonitored instantiation never touches the monitor pointer.
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t ValuesIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor>
size_t ValuesIterator<callMonitor>::advance() {
    // Index and pointer move together; without this step the search would return the same row
    // again. Requires that the previous open or advance returned 1.
    ++m_currentRowIndex;
    m_currentRow += m_rowWidth;
    const size_t multiplicity = findNextMatchingRow();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
bool ValuesIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return false;
}

template<bool callMonitor>
uint64_t ValuesIterator<callMonitor>::getCurrentTupleIndex() const {
    // A fixed result, not the row index, in keeping with supportsCurrentTupleIndex returning
    // false.
    return 0;
}

// ------------------------------------------------------------------------
// EmptyTupleIterator

template<bool callMonitor>
EmptyTupleIterator<callMonitor>::EmptyTupleIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, std::vector<uint32_t>(allInputArguments.begin(), allInputArguments.end()), allInputArguments, surelyBoundInputArguments)
{
}

template<bool callMonitor>
EmptyTupleIterator<callMonitor>::EmptyTupleIterator(const EmptyTupleIterator& source, const CloneReplacements& cloneReplacements) : TupleIterator(source, cloneReplacements) {
}

template<bool callMonitor>
EmptyTupleIterator<callMonitor>::~EmptyTupleIterator() = default;

template<bool callMonitor>
const char* EmptyTupleIterator<callMonitor>::getName() const {
    return "EmptyTupleIterator";
}

template<bool callMonitor>
size_t EmptyTupleIterator<callMonitor>::getNumberOfChildIterators() const {
    return 0;
}

template<bool callMonitor>
const TupleIterator& EmptyTupleIterator<callMonitor>::getChildIterator(size_t) const {
    reportInvalidChildIteratorIndex();
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> EmptyTupleIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new EmptyTupleIterator(*this, cloneReplacements));
}

// One answer whatever the inputs hold, with the buffer left as it is. As no state is kept, each
// opening gives that answer again.
template<bool callMonitor>
size_t EmptyTupleIterator<callMonitor>::open(ThreadContext&) {
    return 1;
}

template<bool callMonitor>
size_t EmptyTupleIterator<callMonitor>::open() {
    return 1;
}

// The single answer was already delivered by open, so there is never another.
template<bool callMonitor>
size_t EmptyTupleIterator<callMonitor>::advance() {
    return 0;
}

template<bool callMonitor>
bool EmptyTupleIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return false;
}

template<bool callMonitor>
uint64_t EmptyTupleIterator<callMonitor>::getCurrentTupleIndex() const {
    return 0;
}

// The member templates are defined in this source file, so both values of callMonitor are
// instantiated here for other translation units to link against.
template class ValuesIterator<false>;
template class ValuesIterator<true>;
template class EmptyTupleIterator<false>;
template class EmptyTupleIterator<true>;
