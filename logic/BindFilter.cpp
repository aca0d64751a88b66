/*
 * Builds, hashes, copies and prints the BIND and FILTER formulas, which wrap a builtin expression.
 * Each constructor walks its components with a collector that fills the inherited argument list,
 * so the list follows from the components and takes no part in hashing or equality. Cloning and
 * substitution first transform the components and then ask a factory for the formula. Expressions
 * are printed by the shared expression printer.
 */
#include "logic/BindFilter.h"

#include <sstream>

#include "logic/BuiltinExpressionPrinter.h"
#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicObjectWalker.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// _Bind

_Bind::_Bind(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable) :
    _AtomicFormula(factory, hashCode),
    m_builtinExpression(builtinExpression),
    m_boundVariable(boundVariable)
{
    // The collector writes straight into m_arguments, so the order of the two accept calls is the
    // order of the arguments. BIND (?x + ?x AS ?z) gives z, x; with the calls swapped the bound
    // variable would no longer come first.
    BuiltinExpressionTermCollector collector(m_arguments);
    m_boundVariable->accept(collector);
    m_builtinExpression->accept(collector);
}

_Bind::~_Bind() {
    // The components are still alive here, as members are destroyed after this body.
    getFactory()->dispose(this);
}

size_t _Bind::hashCodeFor(const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable) noexcept {
    // The expression is mixed in before the variable; the argument list is left out because these
    // two determine it.
    return finishHash(mixHash(mixHash(0, builtinExpression->getHashCode()), boundVariable->getHashCode()));
}

SmartPointer<const _LogicObject> _Bind::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // The cast relies on the clone of a variable being a variable again.
    const SmartPointer<const _Variable> boundVariable = static_pointer_cast<const _Variable>(m_boundVariable->doClone(logicFactory));
    const SmartPointer<const _BuiltinExpression> builtinExpression = static_pointer_cast<const _BuiltinExpression>(m_builtinExpression->doClone(logicFactory));
    return logicFactory->getBind(builtinExpression, boundVariable);
}

void _Bind::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Bind>(this));
}

std::string _Bind::toString(const Prefixes& prefixes) const {
    std::ostringstream text;
    text << "BIND (";
    printBuiltinExpression(*m_builtinExpression, prefixes, text);
    text << " AS " << m_boundVariable->toString(prefixes) << ')';
    return text.str();
}

SmartPointer<const _Formula> _Bind::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    const SmartPointer<const _BuiltinExpression> builtinExpression = m_builtinExpression->doApply(substitution, renameLocal, renamingCounter);
    // Received as a general expression because a substitution may map a variable to some other
    // term. The type test must come before the cast below: mapping ?z to ?w gives a BIND of ?w,
    // while mapping it to the constant 5 throws.
    const SmartPointer<const _BuiltinExpression> boundTerm = m_boundVariable->doApply(substitution, renameLocal, renamingCounter);
    if (boundTerm->getType() != EXPRESSION_VARIABLE)
        THROW_RDF_STORE_EXCEPTION("A BIND cannot bind '", quotedInput(boundTerm->toString(Prefixes::s_emptyPrefixes)), "': the substitution maps its variable '", quotedInput(m_boundVariable->toString(Prefixes::s_emptyPrefixes)), "' to a term that is not a variable.");
    return getFactory()->getBind(builtinExpression, static_pointer_cast<const _Variable>(boundTerm));
}

// ------------------------------------------------------------------------
// _Filter

_Filter::_Filter(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _BuiltinExpression>& builtinExpression) :
    _AtomicFormula(factory, hashCode),
    m_builtinExpression(builtinExpression)
{
    // There is no bound variable to put first, so FILTER (?x < ?y) has the arguments x, y.
    BuiltinExpressionTermCollector collector(m_arguments);
    m_builtinExpression->accept(collector);
}

_Filter::~_Filter() {
    getFactory()->dispose(this);
}

size_t _Filter::hashCodeFor(const SmartPointer<const _BuiltinExpression>& builtinExpression) noexcept {
    return finishHash(mixHash(0, builtinExpression->getHashCode()));
}

SmartPointer<const _LogicObject> _Filter::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // The expression has to belong to the target factory before the filter is requested, since
    // filters are matched by the expression's pointer.
    return logicFactory->getFilter(static_pointer_cast<const _BuiltinExpression>(m_builtinExpression->doClone(logicFactory)));
}

void _Filter::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Filter>(this));
}

std::string _Filter::toString(const Prefixes& prefixes) const {
    std::ostringstream text;
    text << "FILTER (";
    printBuiltinExpression(*m_builtinExpression, prefixes, text);
    text << ')';
    return text.str();
}

SmartPointer<const _Formula> _Filter::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    // Unlike BIND this needs no type test, because a filter accepts whatever expression the
    // substitution yields.
    return getFactory()->getFilter(m_builtinExpression->doApply(substitution, renameLocal, renamingCounter));
}
