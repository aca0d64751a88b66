#ifndef ZARVO_LOGIC_RULE_H
#define ZARVO_LOGIC_RULE_H

// _Rule: a Datalog rule, a head atom and a body of atomic formulas (atoms,
// BIND and FILTER in any mix; possibly empty). A rule never stands inside
// another formula; it has no free variables and substitution leaves it as
// it is. Its printed form is how rules are saved in store files (with the
// empty prefix table) and exported as Datalog (with the user's prefixes), and
// the Datalog reader reads it back: written in store files, do not change.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Parts are never null.

#include <string>
#include <vector>

#include "logic/Atom.h"
#include "logic/LogicObject.h"

class _Rule final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Rule() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // The head, " :- ", the body members separated by ", ", then " .".
    std::string toString(const Prefixes& prefixes) const override;

    // The rule itself.
    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_RULE; }

    // Adds nothing.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const SmartPointer<const _Atom>& getHead() const noexcept { return m_head; }

    virtual const std::vector<SmartPointer<const _AtomicFormula>>& getBody() const noexcept { return m_body; }

    virtual size_t getNumberOfBodyAtoms() const noexcept { return m_body.size(); }

    // Requires: bodyIndex < getNumberOfBodyAtoms().
    virtual const SmartPointer<const _AtomicFormula>& getBody(size_t bodyIndex) const noexcept { return m_body[bodyIndex]; }

private:

    friend class InterningManager<_Rule>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_body); }

    // Made, hashed and compared only by the factory's interning table.
    _Rule(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body);

    static size_t hashCodeFor(const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body) noexcept;

    bool isEqual(const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body) const noexcept {
        return m_head == head && m_body == body;
    }

    const SmartPointer<const _Atom> m_head;                         // immutable after construction
    const std::vector<SmartPointer<const _AtomicFormula>> m_body;   // immutable after construction

};

#endif // ZARVO_LOGIC_RULE_H
