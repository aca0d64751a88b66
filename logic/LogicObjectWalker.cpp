/*
 * Walks a logic object depth first and, on top of that walk, collects the distinct terms of a
 * builtin expression. Each walker visit calls accept on the direct components, which leads back to
 * the visit of the component's kind, so an override that does not call the base visit cuts off
 * everything below it. The walker keeps no record of visited objects, so a shared object is walked
 * once per occurrence. The collector removes repeats itself and narrows the walk at EXISTS,
 * subqueries and rules.
 */
#include "logic/LogicObjectWalker.h"

#include "logic/LogicFactory.h"

template<class T>
static void acceptAll(const std::vector<SmartPointer<const T>>& objects, LogicObjectVisitor& visitor) {
    for (const SmartPointer<const T>& object : objects)
        object->accept(visitor);
}

// ------------------------------------------------------------------------
// LogicObjectWalker

void LogicObjectWalker::visit(const SmartPointer<const _BuiltinFunctionCall>& object) {
    acceptAll(object->getArguments(), *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _ExistenceExpression>& object) {
    object->getFormula()->accept(*this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Atom>& object) {
    object->getPredicate()->accept(*this);
    acceptAll(object->getArguments(), *this);
}

// The bound variable comes before the expression, so in BIND(?y + 1 AS ?x) the collector meets ?x
// first and ?y second.
void LogicObjectWalker::visit(const SmartPointer<const _Bind>& object) {
    object->getBoundVariable()->accept(*this);
    object->getBuiltinExpression()->accept(*this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Filter>& object) {
    object->getBuiltinExpression()->accept(*this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Conjunction>& object) {
    acceptAll(object->getConjuncts(), *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Disjunction>& object) {
    acceptAll(object->getDisjuncts(), *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Optional>& object) {
    object->getMain()->accept(*this);
    acceptAll(object->getOptionals(), *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Minus>& object) {
    object->getMain()->accept(*this);
    acceptAll(object->getSubtrahends(), *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Values>& object) {
    acceptAll(object->getVariables(), *this);
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : object->getData())
        acceptAll(row, *this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Query>& object) {
    acceptAll(object->getAnswerTerms(), *this);
    object->getQueryFormula()->accept(*this);
}

void LogicObjectWalker::visit(const SmartPointer<const _Rule>& object) {
    object->getHead()->accept(*this);
    acceptAll(object->getBody(), *this);
}

// ------------------------------------------------------------------------
// BuiltinExpressionTermCollector

BuiltinExpressionTermCollector::BuiltinExpressionTermCollector(std::vector<SmartPointer<const _Term>>& terms) :
    m_terms(terms),
    m_seen(),
    m_constantsWanted(true)
{
}

// Keeps first-occurrence order: arguments ?x, 1, ?x give ?x, 1. An unwanted constant returns
// before it enters m_seen, so a constant met first inside EXISTS is still collected if it occurs
// outside later.
void BuiltinExpressionTermCollector::collect(const SmartPointer<const _Term>& term) {
    if (!m_constantsWanted && term->getType() != EXPRESSION_VARIABLE)
        return;
    if (m_seen.insert(term).second)
        m_terms.push_back(term);
}

void BuiltinExpressionTermCollector::visit(const SmartPointer<const _Variable>& object) {
    collect(object);
}

void BuiltinExpressionTermCollector::visit(const SmartPointer<const _ResourceByID>& object) {
    collect(object);
}

void BuiltinExpressionTermCollector::visit(const SmartPointer<const _ResourceByName>& object) {
    collect(object);
}

void BuiltinExpressionTermCollector::visit(const SmartPointer<const _ExistenceExpression>& object) {
    // Saved rather than reset to true, because EXISTS can nest: after an inner one ends, constants
    // in the rest of the outer one must stay unwanted.
    const bool constantsWanted = m_constantsWanted;
    m_constantsWanted = false;
    // The qualified name calls the walker's version directly; an unqualified call would come back
    // here without end.
    LogicObjectWalker::visit(object);
    m_constantsWanted = constantsWanted;
}

// Does not enter the query formula: with answer variable ?x and a body that also uses ?y, only ?x
// is added. Constant answer terms are skipped whatever m_constantsWanted says.
void BuiltinExpressionTermCollector::visit(const SmartPointer<const _Query>& object) {
    // A subquery exposes only its answer variables.
    for (const SmartPointer<const _Term>& answerTerm : object->getAnswerTerms())
        if (answerTerm->getType() == EXPRESSION_VARIABLE && m_seen.insert(answerTerm).second)
            m_terms.push_back(answerTerm);
}

// Empty on purpose of the walk: the inherited visit would collect terms from the head and body.
void BuiltinExpressionTermCollector::visit(const SmartPointer<const _Rule>&) {
}
