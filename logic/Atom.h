#ifndef ZARVO_LOGIC_ATOM_H
#define ZARVO_LOGIC_ATOM_H

// _Atom: a predicate applied to terms. Every atom the system builds is a
// triple atom: the predicate "internal$rdf" with the subject, predicate and
// object as its three arguments; the model allows any predicate and arity.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Components are never null.

#include <string>
#include <vector>

#include "logic/LogicObject.h"
#include "logic/Terms.h"

class _Atom final : public _AtomicFormula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Atom() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // A triple atom prints as o(s) when p is rdf:type and o an IRI, as p(s,o)
    // when p is an IRI, and as [s,p,o] otherwise; any other atom as its
    // predicate followed by its arguments in parentheses, separated by blanks.
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_ATOM; }

    virtual const SmartPointer<const _Predicate>& getPredicate() const noexcept { return m_predicate; }

private:

    friend class InterningManager<_Atom>;

    // Made, hashed and compared only by the factory's interning table.
    _Atom(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments);

    _Atom(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Predicate>& predicate, const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicateTerm, const SmartPointer<const _Term>& object);

    static size_t hashCodeFor(const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments) noexcept;

    static size_t hashCodeFor(const SmartPointer<const _Predicate>& predicate, const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicateTerm, const SmartPointer<const _Term>& object) noexcept;

    bool isEqual(const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments) const noexcept {
        return m_predicate == predicate && m_arguments == arguments;
    }

    bool isEqual(const SmartPointer<const _Predicate>& predicate, const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicateTerm, const SmartPointer<const _Term>& object) const noexcept {
        return m_predicate == predicate && m_arguments.size() == 3 && m_arguments[0] == subject && m_arguments[1] == predicateTerm && m_arguments[2] == object;
    }

    const SmartPointer<const _Predicate> m_predicate;   // immutable after construction

};

#endif // ZARVO_LOGIC_ATOM_H
