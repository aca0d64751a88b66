/*
 * Implements the SELECT formula, whose answer terms form the border between its inner formula and
 * the outside. Free variables are collected from the answer terms alone, and doApply uses that
 * same set to decide which outer entries may enter the formula and which inner variables count as
 * local. Copying and substitution leave the object as it is and request the result from a factory.
 */
#include "logic/Query.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

_Query::_Query(_LogicFactory* factory, size_t hashCode, bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula) :
    _Formula(factory, hashCode),
    m_distinct(distinct),
    m_answerTerms(answerTerms),
    m_queryFormula(queryFormula)
{
}

_Query::~_Query() {
    getFactory()->dispose(this);
}

size_t _Query::hashCodeFor(bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula) noexcept {
    // The DISTINCT flag only changes the starting value, so two queries that differ in nothing
    // else start mixing from different values; isEqual still has to compare the flag.
    return finishHash(mixHash(mixHashCodes(distinct ? 31 : 0, answerTerms), queryFormula->getHashCode()));
}

SmartPointer<const _LogicObject> _Query::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    const std::vector<SmartPointer<const _Term>> answerTerms = cloneAll(m_answerTerms, logicFactory);
    return logicFactory->getQuery(m_distinct, answerTerms, static_pointer_cast<const _Formula>(m_queryFormula->doClone(logicFactory)));
}

void _Query::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Query>(this));
}

std::string _Query::toString(const Prefixes& prefixes) const {
    std::string text("SELECT");
    if (m_distinct)
        text.append(" DISTINCT");
    for (const SmartPointer<const _Term>& answerTerm : m_answerTerms) {
        text.push_back(' ');
        text.append(answerTerm->toString(prefixes));
    }
    text.append(" WHERE { ");
    text.append(m_queryFormula->toString(prefixes));
    text.append(" }");
    return text;
}

SmartPointer<const _Formula> _Query::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    const std::vector<SmartPointer<const _Term>> answerTerms = applyToAll(m_answerTerms, substitution, renameLocal, renamingCounter);
    // Only the answer variables connect the formula with the outside.
    const std::unordered_set<SmartPointer<const _Variable>> answerVariables = getFreeVariables();
    // For SELECT x over a formula with x and y, the substitution x to a, y to b gives the answer
    // term a but passes only x to a inward, leaving the inner y untouched by the outer one.
    Substitution innerSubstitution;
    for (const Substitution::value_type& mapping : substitution)
        if (answerVariables.count(mapping.first) != 0)
            innerSubstitution.insert(mapping);
    if (renameLocal) {
        bool numbered = false;
        size_t number = 0;
        for (const SmartPointer<const _Variable>& variable : m_queryFormula->getFreeVariables()) {
            if (answerVariables.count(variable) == 0) {
                // One number for all local variables of the query.
                if (!numbered) {
                    number = ++renamingCounter;
                    numbered = true;
                }
                // Cannot collide with a copied entry, since those are keyed by answer variables.
                // With the counter at 7, a local y becomes __SQ8__y.
                innerSubstitution.emplace(variable, getFactory()->getFreshVariable("__SQ", number, variable->getName()));
            }
        }
    }
    // Comes after the numbering above, so blocks nested in the formula take higher numbers than
    // this query.
    const SmartPointer<const _Formula> queryFormula = m_queryFormula->doApply(innerSubstitution, renameLocal, renamingCounter);
    return getFactory()->getQuery(m_distinct, answerTerms, queryFormula);
}

void _Query::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    for (const SmartPointer<const _Term>& answerTerm : m_answerTerms)
        answerTerm->getFreeVariablesEx(freeVariables);
}
