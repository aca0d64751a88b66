/*
 * Holds the state that logic objects share and gathers their free variables. getFreeVariables
 * passes one empty set to the virtual getFreeVariablesEx, and an atomic formula hands that same
 * set on to its arguments.
 */
#include "logic/LogicObject.h"

#include "logic/LogicFactory.h"

_LogicObject::_LogicObject(_LogicFactory* factory, size_t hashCode) :
    m_factory(factory),
    m_hashCode(hashCode)
{
}

// Runs after the derived kind's destructor, so m_factory still holds the factory while that
// destructor removes the object from its table.
_LogicObject::~_LogicObject() {
}

std::unordered_set<SmartPointer<const _Variable>> _BuiltinExpression::getFreeVariables() const {
    std::unordered_set<SmartPointer<const _Variable>> freeVariables;
    getFreeVariablesEx(freeVariables);
    return freeVariables;
}

std::unordered_set<SmartPointer<const _Variable>> _Formula::getFreeVariables() const {
    std::unordered_set<SmartPointer<const _Variable>> freeVariables;
    getFreeVariablesEx(freeVariables);
    return freeVariables;
}

_AtomicFormula::_AtomicFormula(_LogicFactory* factory, size_t hashCode) :
    _Formula(factory, hashCode)
{
}

_AtomicFormula::_AtomicFormula(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Term>>& arguments) :
    _Formula(factory, hashCode),
    m_arguments(arguments)
{
}

_AtomicFormula::~_AtomicFormula() {
}

// The set drops repeats: an atom with ?x in two positions adds it once.
void _AtomicFormula::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    for (const SmartPointer<const _Term>& argument : m_arguments)
        argument->getFreeVariablesEx(freeVariables);
}
