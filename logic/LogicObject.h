#ifndef ZARVO_LOGIC_LOGICOBJECT_H
#define ZARVO_LOGIC_LOGICOBJECT_H

// The bases of the logic model: _LogicObject and the abstract kinds below it
// (_BuiltinExpression, _Term, _GroundTerm, _Formula, _AtomicFormula), the kind
// codes, Substitution and the builder operators.
//
// Logic objects are immutable and interned: a _LogicFactory makes every one
// of them, and within one factory two objects of one kind with the same
// components are the same object, so equality is identity at every level.
// They are shared through SmartPointer; an object keeps its factory alive,
// and leaves the factory's table when its last counted pointer goes.
//
// Threading: none. A factory and every object it made are used by one thread
// at a time (counts are plain integers); code on several threads gives each
// thread a factory of its own and moves objects between them with doClone.
//
// Contracts of every kind:
// - doClone (factory): the same object rebuilt in the given factory; into its
//   own factory, the object itself.
// - doApply (substitution, renameLocal, renamingCounter): the object with every
//   free variable the substitution maps replaced by its image, built in the
//   object's own factory (so the images must come from it too); unchanged
//   objects come back as themselves. With renameLocal, every subquery and
//   MINUS block gives its local variables fresh names numbered from the
//   counter, which it advances.
// - getFreeVariablesEx (set): adds the free variables to the set.
// - toString (prefixes): the printed form, IRIs abbreviated where a prefix fits.
// - accept (visitor): calls the visitor's visit for the object's own kind with
//   a counted pointer to it; it does not descend (see LogicObjectWalker).
//
// Virtual operations keep one order in every kind: doClone, the destructor,
// accept, toString; then doApply, getType and getFreeVariablesEx for
// expressions and formulas; then the argument getters of atomic formulas;
// then the kind's own getters in field order. Constructors, hash functions
// and component comparisons are private to the factory's interning tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "logic/SmartPointer.h"
#include "util/HeapBytes.h"

class Prefixes;
class LogicObjectVisitor;
class _LogicFactory;

template<class T>
class InterningManager;

class _LogicObject;
class _Predicate;
class _BuiltinExpression;
class _BuiltinFunctionCall;
class _ExistenceExpression;
class _Term;
class _Variable;
class _GroundTerm;
class _ResourceByID;
class _ResourceByName;
class _Formula;
class _AtomicFormula;
class _Atom;
class _Bind;
class _Filter;
class _Conjunction;
class _Disjunction;
class _Optional;
class _Minus;
class _Values;
class _Query;
class _Rule;

// Kind codes of builtin expressions (terms are builtin expressions).
enum BuiltinExpressionType {
    EXPRESSION_VARIABLE = 0,
    EXPRESSION_RESOURCE_BY_ID = 1,
    EXPRESSION_RESOURCE_BY_NAME = 2,
    EXPRESSION_BUILTIN_FUNCTION_CALL = 3,
    EXPRESSION_EXISTENCE = 4
};

// Kind codes of formulas.
enum FormulaType {
    FORMULA_ATOM = 0,
    FORMULA_BIND = 1,
    FORMULA_FILTER = 2,
    FORMULA_CONJUNCTION = 3,
    FORMULA_DISJUNCTION = 4,
    FORMULA_OPTIONAL = 5,
    FORMULA_MINUS = 6,
    FORMULA_VALUES = 7,
    FORMULA_QUERY = 8,
    FORMULA_RULE = 9
};


// Maps variables to their images; hashed by the variables' stored hash codes
// and compared by identity.
using Substitution = std::unordered_map<SmartPointer<const _Variable>, SmartPointer<const _Term>>;

class _LogicObject : public ReferenceCountedObject {

public:

    // Re-creates the object in the given factory; callers convert the result
    // to the kind they cloned.
    virtual SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const = 0;

    virtual ~_LogicObject();

    virtual void accept(LogicObjectVisitor& visitor) const = 0;

    virtual std::string toString(const Prefixes& prefixes) const = 0;

    const SmartPointer<_LogicFactory>& getFactory() const noexcept { return m_factory; }

    // Computed by the factory from the components; never recomputed.
    size_t getHashCode() const noexcept { return m_hashCode; }

protected:

    _LogicObject(_LogicFactory* factory, size_t hashCode);

private:

    const SmartPointer<_LogicFactory> m_factory;   // immutable after construction
    const size_t m_hashCode;                       // immutable after construction

};

class _BuiltinExpression : public _LogicObject {

public:

    // A term yields a term.
    virtual SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const = 0;

    virtual BuiltinExpressionType getType() const = 0;

    virtual void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const = 0;

    std::unordered_set<SmartPointer<const _Variable>> getFreeVariables() const;

protected:

    using _LogicObject::_LogicObject;

};

// The argument of an atom: a variable or a constant.
class _Term : public _BuiltinExpression {

protected:

    using _BuiltinExpression::_BuiltinExpression;

};

// A constant.
class _GroundTerm : public _Term {

protected:

    using _Term::_Term;

};

class _Formula : public _LogicObject {

public:

    virtual SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const = 0;

    virtual FormulaType getType() const = 0;

    virtual void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const = 0;

    std::unordered_set<SmartPointer<const _Variable>> getFreeVariables() const;

protected:

    using _LogicObject::_LogicObject;

};

// A formula with an argument list of terms: an atom, BIND or FILTER.
class _AtomicFormula : public _Formula {

public:

    // The free variables of each argument in turn.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    ~_AtomicFormula() override;

    virtual const std::vector<SmartPointer<const _Term>>& getArguments() const noexcept { return m_arguments; }

    virtual size_t getNumberOfArguments() const noexcept { return m_arguments.size(); }

    // Requires: argumentIndex < getNumberOfArguments().
    virtual const SmartPointer<const _Term>& getArgument(size_t argumentIndex) const noexcept { return m_arguments[argumentIndex]; }

protected:

    // With an empty argument list, which the derived kind fills itself.
    _AtomicFormula(_LogicFactory* factory, size_t hashCode);

    _AtomicFormula(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Term>>& arguments);

    // What the argument list holds on the heap (util/HeapBytes.h), for the
    // interning tables' charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_arguments); }

    // Filled only by the constructors of the derived kinds.
    std::vector<SmartPointer<const _Term>> m_arguments;

};

// Builder operators: append an element and return the vector, so that a
// vector, also a temporary one, can be filled by chaining.
template<class T, class U>
std::vector<SmartPointer<T>>& operator<<(std::vector<SmartPointer<T>>& vector, const SmartPointer<U>& element) {
    vector.push_back(element);
    return vector;
}

template<class T, class U>
std::vector<SmartPointer<T>>& operator<<(std::vector<SmartPointer<T>>&& vector, const SmartPointer<U>& element) {
    vector.push_back(element);
    return vector;
}

// Maps the variable unless it is already mapped; an existing mapping stays.
template<class V, class T>
Substitution& operator<<(Substitution& substitution, const std::pair<V, T>& mapping) {
    substitution.emplace(mapping.first, mapping.second);
    return substitution;
}

template<class V, class T>
Substitution& operator<<(Substitution&& substitution, const std::pair<V, T>& mapping) {
    substitution.emplace(mapping.first, mapping.second);
    return substitution;
}

#endif // ZARVO_LOGIC_LOGICOBJECT_H
