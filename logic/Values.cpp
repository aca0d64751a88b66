/*
 * Implements an inline block of rows as an immutable formula: hashing for interning, cloning,
 * printing and substitution. Substitution does the real work, since it can rename columns, drop
 * them and filter rows in one pass; it never changes this object but asks the factory for the
 * block that results. Columns and row elements are matched by index throughout, so the order of
 * the variables fixes the meaning of each row.
 */
#include "logic/Values.h"

#include <algorithm>

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

_Values::_Values(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data) :
    _Formula(factory, hashCode),
    m_variables(variables),
    m_data(data)
{
}

_Values::~_Values() {
    getFactory()->dispose(this);
}

// Covers the variables and the rows in their order, as isEqual does, so two blocks with the same
// rows in a different order are different objects.
size_t _Values::hashCodeFor(const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data) noexcept {
    // Row boundaries do not enter the hash; equality tells row shapes apart.
    size_t hashCode = mixHashCodes(0, variables);
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : data)
        hashCode = mixHashCodes(hashCode, row);
    return finishHash(hashCode);
}

SmartPointer<const _LogicObject> _Values::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // Variables and constants are cloned first, so the new block refers to objects of the target
    // factory and not to those of this one.
    const std::vector<SmartPointer<const _Variable>> variables = cloneAll(m_variables, logicFactory);
    std::vector<std::vector<SmartPointer<const _GroundTerm>>> data;
    data.reserve(m_data.size());
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : m_data)
        data.push_back(cloneAll(row, logicFactory));
    return logicFactory->getValues(variables, data);
}

void _Values::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Values>(this));
}

// For variables x and y with the rows (1 2) and (3 4) of bare integers, the result is "(values (?x
// ?y) (1 2) (3 4))".
std::string _Values::toString(const Prefixes& prefixes) const {
    std::string text("(values (");
    appendPrintedForms(text, " ", m_variables, prefixes);
    text.push_back(')');
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : m_data) {
        text.append(" (");
        appendPrintedForms(text, " ", row, prefixes);
        text.push_back(')');
    }
    text.push_back(')');
    return text;
}

static bool isUndefined(const _GroundTerm& term) noexcept {
    // The type test comes first because it is what makes the cast valid.
    return term.getType() == EXPRESSION_RESOURCE_BY_ID && static_cast<const _ResourceByID&>(term).getResourceID() == INVALID_RESOURCE_ID;
}

// Works in two steps: sort the columns into kept and filtering ones, then rebuild the rows. With
// variables x and y, rows (1 2), (3 4) and (UNDEF 5), and x mapped to 1, the result has the
// variable y and the rows (2) and (5).
SmartPointer<const _Formula> _Values::doApply(const Substitution& substitution, bool, size_t&) const {
    std::vector<SmartPointer<const _Variable>> variables;
    variables.reserve(m_variables.size());
    // For each column, the constant that its variable is mapped to, or null
    // when the column is kept.
    std::vector<SmartPointer<const _Term>> filterConstants(m_variables.size());
    bool hasFilterColumns = false;
    for (size_t columnIndex = 0; columnIndex < m_variables.size(); ++columnIndex) {
        const Substitution::const_iterator iterator = substitution.find(m_variables[columnIndex]);
        if (iterator == substitution.end())
            variables.push_back(m_variables[columnIndex]);
        else if (iterator->second->getType() == EXPRESSION_VARIABLE)
            variables.push_back(static_pointer_cast<const _Variable>(iterator->second));
        else {
            filterConstants[columnIndex] = iterator->second;
            hasFilterColumns = true;
        }
    }
    // Renaming alone leaves each column in its place, so the rows can be reused as they stand.
    if (!hasFilterColumns)
        return getFactory()->getValues(variables, m_data);
    std::vector<std::vector<SmartPointer<const _GroundTerm>>> data;
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : m_data) {
        // Rows are not checked for length, so this bound keeps both row and filterConstants within
        // range.
        const size_t numberOfColumns = std::min(row.size(), m_variables.size());
        std::vector<SmartPointer<const _GroundTerm>> newRow;
        newRow.reserve(variables.size());
        bool matches = true;
        for (size_t columnIndex = 0; matches && columnIndex < numberOfColumns; ++columnIndex) {
            // Constants are compared as pointers, which relies on interning: equal constants of
            // one factory are the same object.
            if (filterConstants[columnIndex] == nullptr)
                newRow.push_back(row[columnIndex]);
            // UNDEF is compatible with every value, so its row stays.
            else if (row[columnIndex] != filterConstants[columnIndex] && !isUndefined(*row[columnIndex]))
                matches = false;
        }
        // Rows that become equal once a column is gone are all kept, so the number of solutions is
        // preserved. If every variable was mapped to a constant, each matching row remains as an
        // empty row.
        if (matches)
            data.push_back(std::move(newRow));
    }
    return getFactory()->getValues(variables, data);
}

// The substitution's dropped columns are already absent from m_variables, so the list alone gives
// the answer.
void _Values::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    for (const SmartPointer<const _Variable>& variable : m_variables)
        freeVariables.insert(variable);
}
