#ifndef ZARVO_LOGIC_CONNECTIVES_H
#define ZARVO_LOGIC_CONNECTIVES_H

// The n-ary connectives _Conjunction (a group whose members must all hold)
// and _Disjunction (a UNION of alternatives). Members are kept exactly as
// given: nothing is flattened or reordered, duplicates stay, and a sequence
// may be empty or hold one member. The two kinds differ only in their kind
// code, getter names, visit operation and printed opening word.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Members are never null.

#include <string>
#include <vector>

#include "logic/LogicObject.h"

class _Conjunction final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Conjunction() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "(and", then a blank and each member, then ")".
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_CONJUNCTION; }

    // The union of the members' free variables.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const std::vector<SmartPointer<const _Formula>>& getConjuncts() const noexcept { return m_conjuncts; }

    virtual size_t getNumberOfConjuncts() const noexcept { return m_conjuncts.size(); }

    // Requires: conjunctIndex < getNumberOfConjuncts().
    virtual const SmartPointer<const _Formula>& getConjunct(size_t conjunctIndex) const noexcept { return m_conjuncts[conjunctIndex]; }

private:

    friend class InterningManager<_Conjunction>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_conjuncts); }

    // Made, hashed and compared only by the factory's interning table.
    _Conjunction(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Formula>>& conjuncts);

    _Conjunction(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second);

    static size_t hashCodeFor(const std::vector<SmartPointer<const _Formula>>& conjuncts) noexcept;

    static size_t hashCodeFor(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) noexcept;

    bool isEqual(const std::vector<SmartPointer<const _Formula>>& conjuncts) const noexcept {
        return m_conjuncts == conjuncts;
    }

    bool isEqual(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) const noexcept {
        return m_conjuncts.size() == 2 && m_conjuncts[0] == first && m_conjuncts[1] == second;
    }

    const std::vector<SmartPointer<const _Formula>> m_conjuncts;   // immutable after construction

};

class _Disjunction final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Disjunction() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "(or", then a blank and each member, then ")".
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_DISJUNCTION; }

    // The union of all disjuncts' free variables.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const std::vector<SmartPointer<const _Formula>>& getDisjuncts() const noexcept { return m_disjuncts; }

    virtual size_t getNumberOfDisjuncts() const noexcept { return m_disjuncts.size(); }

    // Requires: disjunctIndex < getNumberOfDisjuncts().
    virtual const SmartPointer<const _Formula>& getDisjunct(size_t disjunctIndex) const noexcept { return m_disjuncts[disjunctIndex]; }

private:

    friend class InterningManager<_Disjunction>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_disjuncts); }

    // Made, hashed and compared only by the factory's interning table.
    _Disjunction(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Formula>>& disjuncts);

    _Disjunction(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second);

    static size_t hashCodeFor(const std::vector<SmartPointer<const _Formula>>& disjuncts) noexcept;

    static size_t hashCodeFor(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) noexcept;

    bool isEqual(const std::vector<SmartPointer<const _Formula>>& disjuncts) const noexcept {
        return m_disjuncts == disjuncts;
    }

    bool isEqual(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) const noexcept {
        return m_disjuncts.size() == 2 && m_disjuncts[0] == first && m_disjuncts[1] == second;
    }

    const std::vector<SmartPointer<const _Formula>> m_disjuncts;   // immutable after construction

};

#endif // ZARVO_LOGIC_CONNECTIVES_H
