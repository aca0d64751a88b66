#ifndef ZARVO_LOGIC_VALUES_H
#define ZARVO_LOGIC_VALUES_H

// _Values: an inline data block (SPARQL VALUES), a list of variables and rows
// of constants, one per variable in variable order. UNDEF is the constant
// with resource ID 0; there is no null element. That every row is as long as
// the variable list is kept by the readers and not checked here.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule.

#include <string>
#include <vector>

#include "logic/LogicObject.h"

class _Values final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Values() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "(values (", the variables, ")", then " (" each row ")", then ")".
    std::string toString(const Prefixes& prefixes) const override;

    // A variable mapped to a variable is renamed; a variable mapped to a
    // constant leaves the list and its column filters the rows: a row stays
    // when its element there is that constant or UNDEF.
    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_VALUES; }

    // The variables, whatever the rows hold.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const std::vector<SmartPointer<const _Variable>>& getVariables() const noexcept { return m_variables; }

    virtual size_t getNumberOfVariables() const noexcept { return m_variables.size(); }

    virtual const SmartPointer<const _Variable>& getVariable(size_t variableIndex) const noexcept { return m_variables[variableIndex]; }

    virtual const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& getData() const noexcept { return m_data; }

    virtual size_t getNumberOfDataTuples() const noexcept { return m_data.size(); }

    virtual const std::vector<SmartPointer<const _GroundTerm>>& getDataTuple(size_t tupleIndex) const noexcept { return m_data[tupleIndex]; }

    virtual const SmartPointer<const _GroundTerm>& getDataTupleElement(size_t tupleIndex, size_t elementIndex) const noexcept { return m_data[tupleIndex][elementIndex]; }

private:

    friend class InterningManager<_Values>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_variables) + ::getHeldBytes(m_data); }

    // Made, hashed and compared only by the factory's interning table.
    _Values(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data);

    static size_t hashCodeFor(const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data) noexcept;

    bool isEqual(const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data) const noexcept {
        return m_variables == variables && m_data == data;
    }

    const std::vector<SmartPointer<const _Variable>> m_variables;                // immutable after construction
    const std::vector<std::vector<SmartPointer<const _GroundTerm>>> m_data;      // immutable after construction

};

#endif // ZARVO_LOGIC_VALUES_H
