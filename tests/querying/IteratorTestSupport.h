/*
 * Builds operator inputs with known contents and turns what an operator does with them into
 * strings that a test can compare. Rows go into a scripted iterator, whose open records the input
 * values and whose advance steps through the list; both finish in the same row search, which
 * writes the matching row into the shared arguments buffer and returns its multiplicity. A run is
 * drained by opening once and advancing until 0 comes back, reading the buffer between calls
 * because the next match overwrites it. Open has to come before advance, since the search compares
 * against the values recorded there.
 */
#ifndef ZARVO_TESTS_QUERYING_ITERATORTESTSUPPORT_H
#define ZARVO_TESTS_QUERYING_ITERATORTESTSUPPORT_H

// A scripted child for the operator tests: a fixed list of rows over its
// positions, each with a multiplicity. Opening it returns the rows that
// agree with the buffer's values at its input positions (0 matching
// anything), writing the row's value at every position that is not a
// surely bound input; it counts its opens and advances.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/TupleIterator.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"

namespace {

// Only an RDFStoreException is turned into text; any other exception passes through to the test
// framework. A call that throws nothing gives "no error", so one equality check covers both
// outcomes.
template<typename Function>
std::string getExceptionMessage(Function&& function) {
    try {
        function();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return "no error";
}

// Needs exactly one value for each position of its iterator, as the search indexes both lists
// together. The multiplicity must not be 0, because a returned 0 means the end of the run and
// would hide the rows after it.
struct ScriptedRow {
    std::vector<ResourceID> values;     // one per position; 0 leaves it unbound
    size_t multiplicity = 1;
};

inline ArgumentIndexSet argumentSet(std::initializer_list<uint32_t> argumentIndexes) {
    ArgumentIndexSet result;
    for (uint32_t argumentIndex : argumentIndexes)
        result.add(argumentIndex);
    return result;
}

class ScriptedIterator : public TupleIterator {

public:

    // The output sets are all positions; a position some row leaves at 0
    // is not surely bound.
    ScriptedIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& positions, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ScriptedRow> rows) :
        TupleIterator(nullptr, argumentsBuffer, positions, allInputArguments, surelyBoundInputArguments, allOf(positions, allInputArguments), surelyOf(positions, rows, surelyBoundInputArguments)),
        m_rows(std::move(rows)),
        m_currentRow(0),
        m_numberOfOpens(std::make_shared<size_t>(0)),
        m_numberOfAdvances(std::make_shared<size_t>(0))
    {
    }

    // A clone gets its own counters starting at zero, so its opens and advances do not show up in
    // the source's. The recorded inputs are not copied either, so it must be opened before it is
    // advanced.
    ScriptedIterator(const ScriptedIterator& source, const CloneReplacements& cloneReplacements) :
        TupleIterator(source, cloneReplacements),
        m_rows(source.m_rows),
        m_currentRow(0),
        m_numberOfOpens(std::make_shared<size_t>(0)),
        m_numberOfAdvances(std::make_shared<size_t>(0))
    {
    }

    const char* getName() const override { return "ScriptedIterator"; }

    size_t getNumberOfChildIterators() const override { return 0; }

    const TupleIterator& getChildIterator(size_t) const override { THROW_RDF_STORE_EXCEPTION("Invalid child iterator index."); }

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override { return std::make_unique<ScriptedIterator>(*this, cloneReplacements); }

    size_t open(ThreadContext&) override {
        ++*m_numberOfOpens;
        // The inputs are copied because the search writes to the same buffer positions. With an
        // unbound possibly bound input, a first row writing 21 would otherwise make a following
        // row with 22 look like a mismatch. Positions that are not inputs are recorded as 0, so
        // values left there by an earlier run restrict nothing.
        m_inputValues.clear();
        for (uint32_t argumentIndex : m_argumentIndexes)
            m_inputValues.push_back(m_allInputArguments.contains(argumentIndex) ? m_argumentsBuffer[argumentIndex] : 0);
        m_currentRow = 0;
        return findRow();
    }

    size_t open() override {
        ++*m_numberOfOpens;
        m_inputValues.clear();
        for (uint32_t argumentIndex : m_argumentIndexes)
            m_inputValues.push_back(m_allInputArguments.contains(argumentIndex) ? m_argumentsBuffer[argumentIndex] : 0);
        m_currentRow = 0;
        return findRow();
    }

    size_t advance() override {
        ++*m_numberOfAdvances;
        ++m_currentRow;
        return findRow();
    }

    bool supportsCurrentTupleIndex() const override { return true; }

    // Counts from 1 over the whole script, skipped rows included: if only the third row matches,
    // the index is 3.
    uint64_t getCurrentTupleIndex() const override { return m_currentRow + 1; }

    // Shared, so that a test keeps reading them after handing the iterator over.
    std::shared_ptr<size_t> getNumberOfOpens() const { return m_numberOfOpens; }

    std::shared_ptr<size_t> getNumberOfAdvances() const { return m_numberOfAdvances; }

private:

    static ArgumentIndexSet allOf(const std::vector<uint32_t>& positions, const ArgumentIndexSet& allInputArguments) {
        ArgumentIndexSet result(allInputArguments);
        for (uint32_t argumentIndex : positions)
            result.add(argumentIndex);
        return result;
    }

    // Runs while the base class is being constructed, before the rows are moved into their member,
    // so it works from its parameters alone. With no rows, every position counts as surely bound.
    static ArgumentIndexSet surelyOf(const std::vector<uint32_t>& positions, const std::vector<ScriptedRow>& rows, const ArgumentIndexSet& surelyBoundInputArguments) {
        ArgumentIndexSet result(surelyBoundInputArguments);
        for (size_t index = 0; index < positions.size(); ++index) {
            bool always = true;
            for (const ScriptedRow& row : rows)
                always = always && row.values[index] != 0;
            if (always)
                result.add(positions[index]);
        }
        return result;
    }

    size_t findRow() {
        // Starts at the current row itself, so open can return row 0 while advance has to step
        // past the last match first. When nothing is left the buffer keeps what the last match
        // wrote, so a test that reopens with a possibly bound input sets that position again.
        for (; m_currentRow < m_rows.size(); ++m_currentRow) {
            const ScriptedRow& row = m_rows[m_currentRow];
            bool matches = true;
            for (size_t index = 0; index < row.values.size() && matches; ++index)
                matches = m_inputValues[index] == 0 || row.values[index] == 0 || m_inputValues[index] == row.values[index];
            if (!matches)
                continue;
            // An input that had a value at open keeps it, even where the row holds 0. Elsewhere a
            // 0 is written too, which clears the previous row's value: after 81 91, a row 81 0
            // leaves the second position unbound.
            for (size_t index = 0; index < row.values.size(); ++index)
                if (!m_surelyBoundInputArguments.contains(m_argumentIndexes[index]) && m_inputValues[index] == 0)
                    m_argumentsBuffer[m_argumentIndexes[index]] = row.values[index];
            return row.multiplicity;
        }
        return 0;
    }

    std::vector<ScriptedRow> m_rows;
    size_t m_currentRow;
    std::vector<ResourceID> m_inputValues;
    std::shared_ptr<size_t> m_numberOfOpens;
    std::shared_ptr<size_t> m_numberOfAdvances;

};

// Rows over the given positions; each row's values in position order.
inline std::unique_ptr<ScriptedIterator> scripted(std::vector<ResourceID>& buffer, const std::vector<uint32_t>& positions, std::vector<ScriptedRow> rows, const ArgumentIndexSet& allInput = ArgumentIndexSet(), const ArgumentIndexSet& surelyInput = ArgumentIndexSet()) {
    return std::make_unique<ScriptedIterator>(buffer, positions, allInput, surelyInput, std::move(rows));
}

// Every tuple of an open-advance run: the values at the positions and the
// multiplicity, as "v1 v2 ... xm".
inline std::vector<std::string> tuplesOf(TupleIterator& iterator, const std::vector<uint32_t>& positions) {
    std::vector<std::string> tuples;
    for (size_t multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.advance()) {
        std::string tuple;
        for (uint32_t argumentIndex : positions)
            tuple += std::to_string(iterator.getArgumentsBuffer()[argumentIndex]) + " ";
        tuples.push_back(tuple + "x" + std::to_string(multiplicity));
    }
    return tuples;
}

template<class... T>
std::vector<std::unique_ptr<TupleIterator>> childrenOf(std::unique_ptr<T>... iterators) {
    // Filled by moving the pointers in one at a time, in argument order, because a vector's
    // initializer list would have to copy them.
    std::vector<std::unique_ptr<TupleIterator>> result;
    (result.push_back(std::move(iterators)), ...);
    return result;
}

}

#endif // ZARVO_TESTS_QUERYING_ITERATORTESTSUPPORT_H
