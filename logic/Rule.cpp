/*
 * Implements the Datalog rule, which is hashed, cloned and printed from its head and ordered body
 * but is closed to the outside: it reports no free variables, and substitution returns the same
 * object.
 */
#include "logic/Rule.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

_Rule::_Rule(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body) :
    _Formula(factory, hashCode),
    m_head(head),
    m_body(body)
{
}

_Rule::~_Rule() {
    getFactory()->dispose(this);
}

size_t _Rule::hashCodeFor(const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body) noexcept {
    // Covers the parts that isEqual compares, in body order; the same members in another order
    // make a different rule.
    return finishHash(mixHashCodes(mixHash(0, head->getHashCode()), body));
}

SmartPointer<const _LogicObject> _Rule::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    const std::vector<SmartPointer<const _AtomicFormula>> body = cloneAll(m_body, logicFactory);
    return logicFactory->getRule(static_pointer_cast<const _Atom>(m_head->doClone(logicFactory)), body);
}

void _Rule::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Rule>(this));
}

std::string _Rule::toString(const Prefixes& prefixes) const {
    std::string text(m_head->toString(prefixes));
    text.append(" :- ");
    // An empty body adds nothing here, so a head h prints as "h :-  ." with two blanks before the
    // full stop.
    appendPrintedForms(text, ", ", m_body, prefixes);
    text.append(" .");
    return text;
}

SmartPointer<const _Formula> _Rule::doApply(const Substitution&, bool, size_t&) const {
    // Takes one more count on this object and leaves the renaming counter alone, even when
    // renaming is requested.
    return SmartPointer<const _Formula>(this);
}

void _Rule::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>&) const {
}
