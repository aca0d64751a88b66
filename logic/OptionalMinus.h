#ifndef ZARVO_LOGIC_OPTIONALMINUS_H
#define ZARVO_LOGIC_OPTIONALMINUS_H

// _Optional (a main formula with the optional formulas left-joined onto it)
// and _Minus (a main formula with the subtrahends whose matches remove its
// answers). A MINUS block exposes only its main formula's variables; in its
// doApply the outer substitution reaches the subtrahends only through those
// variables, and with renameLocal each subtrahend's own variables get fresh
// names that no other variable of the factory has.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Parts are never null.

#include <string>
#include <vector>

#include "logic/LogicObject.h"

class _Optional final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Optional() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "(optional ", the main formula, then a blank and each optional formula, then ")".
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_OPTIONAL; }

    // The union of the free variables of all parts.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const SmartPointer<const _Formula>& getMain() const noexcept { return m_main; }

    virtual const std::vector<SmartPointer<const _Formula>>& getOptionals() const noexcept { return m_optionals; }

    virtual size_t getNumberOfOptionals() const noexcept { return m_optionals.size(); }

    // Requires: optionalIndex < getNumberOfOptionals().
    virtual const SmartPointer<const _Formula>& getOptional(size_t optionalIndex) const noexcept { return m_optionals[optionalIndex]; }

private:

    friend class InterningManager<_Optional>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_optionals); }

    // Made, hashed and compared only by the factory's interning table.
    _Optional(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals);

    _Optional(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional);

    static size_t hashCodeFor(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals) noexcept;

    static size_t hashCodeFor(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional) noexcept;

    bool isEqual(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals) const noexcept {
        return m_main == main && m_optionals == optionals;
    }

    bool isEqual(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional) const noexcept {
        return m_main == main && m_optionals.size() == 1 && m_optionals[0] == optional;
    }

    const SmartPointer<const _Formula> m_main;                     // immutable after construction
    const std::vector<SmartPointer<const _Formula>> m_optionals;   // immutable after construction

};

class _Minus final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Minus() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "(minus ", the main formula, then a blank and each subtrahend, then ")".
    std::string toString(const Prefixes& prefixes) const override;

    // The main formula first, with the whole substitution; then each
    // subtrahend with the entries of the main formula's free variables only
    // and, with renameLocal, fresh names "__SM<n>__<name>" for its local
    // variables, n taken from the counter once per subtrahend that has any.
    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_MINUS; }

    // The main formula's free variables only.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const SmartPointer<const _Formula>& getMain() const noexcept { return m_main; }

    virtual const std::vector<SmartPointer<const _Formula>>& getSubtrahends() const noexcept { return m_subtrahends; }

    virtual size_t getNumberOfSubtrahends() const noexcept { return m_subtrahends.size(); }

    // Requires: subtrahendIndex < getNumberOfSubtrahends().
    virtual const SmartPointer<const _Formula>& getSubtrahend(size_t subtrahendIndex) const noexcept { return m_subtrahends[subtrahendIndex]; }

private:

    friend class InterningManager<_Minus>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_subtrahends); }

    // Made, hashed and compared only by the factory's interning table.
    _Minus(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends);

    _Minus(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend);

    static size_t hashCodeFor(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends) noexcept;

    static size_t hashCodeFor(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend) noexcept;

    bool isEqual(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends) const noexcept {
        return m_main == main && m_subtrahends == subtrahends;
    }

    bool isEqual(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend) const noexcept {
        return m_main == main && m_subtrahends.size() == 1 && m_subtrahends[0] == subtrahend;
    }

    const SmartPointer<const _Formula> m_main;                       // immutable after construction
    const std::vector<SmartPointer<const _Formula>> m_subtrahends;   // immutable after construction

};

#endif // ZARVO_LOGIC_OPTIONALMINUS_H
