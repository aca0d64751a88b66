/*
 * Hashes, copies, rewrites and prints function calls and existence tests, and collects their free
 * variables. The objects are immutable, so cloning and substitution rebuild the children first and
 * then ask a factory for the result: the target factory when cloning, the object's own when
 * substituting. Destructors report back to the factory that interned the object.
 */
#include "logic/BuiltinExpressions.h"

#include <sstream>

#include "logic/BuiltinExpressionPrinter.h"
#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

// ------------------------------------------------------------------------
// _BuiltinFunctionCall

_BuiltinFunctionCall::_BuiltinFunctionCall(_LogicFactory* factory, size_t hashCode, std::string_view functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) :
    _BuiltinExpression(factory, hashCode),
    m_functionName(functionName),
    m_arguments(arguments)
{
}

_BuiltinFunctionCall::~_BuiltinFunctionCall() {
    // This has to run in the destructor body, while m_functionName and m_arguments still exist.
    // The members are released afterwards, and an argument that loses its last reference there is
    // destroyed in turn.
    getFactory()->dispose(this);
}

size_t _BuiltinFunctionCall::hashCodeFor(std::string_view functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) noexcept {
    // The hash of the name seeds the mix over the arguments. isEqual compares the same two parts,
    // so equal keys hash alike.
    return finishHash(mixHashCodes(hashString(functionName), arguments));
}

SmartPointer<const _LogicObject> _BuiltinFunctionCall::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getBuiltinFunctionCall(m_functionName, cloneAll(m_arguments, logicFactory));
}

void _BuiltinFunctionCall::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _BuiltinFunctionCall>(this));
}

std::string _BuiltinFunctionCall::toString(const Prefixes& prefixes) const {
    std::ostringstream output;
    printBuiltinExpression(*this, prefixes, output);
    return output.str();
}

SmartPointer<const _BuiltinExpression> _BuiltinFunctionCall::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    return getFactory()->getBuiltinFunctionCall(m_functionName, applyToAll(m_arguments, substitution, renameLocal, renamingCounter));
}

void _BuiltinFunctionCall::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    for (const SmartPointer<const _BuiltinExpression>& argument : m_arguments)
        argument->getFreeVariablesEx(freeVariables);
}

// ------------------------------------------------------------------------
// _ExistenceExpression

_ExistenceExpression::_ExistenceExpression(_LogicFactory* factory, size_t hashCode, bool positive, const SmartPointer<const _Formula>& formula) :
    _BuiltinExpression(factory, hashCode),
    m_positive(positive),
    m_formula(formula)
{
}

_ExistenceExpression::~_ExistenceExpression() {
    getFactory()->dispose(this);
}

size_t _ExistenceExpression::hashCodeFor(bool positive, const SmartPointer<const _Formula>& formula) noexcept {
    // EXISTS mixes in FNV_OFFSET_BASIS + 1 and NOT EXISTS plain FNV_OFFSET_BASIS, so the two tests
    // over one formula start from different inputs.
    size_t hashCode = mixHash(0, FNV_OFFSET_BASIS + (positive ? 1 : 0));
    hashCode = mixHash(hashCode, formula->getHashCode());
    return finishHash(hashCode);
}

SmartPointer<const _LogicObject> _ExistenceExpression::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // The formula's doClone is declared to return a _LogicObject. The unchecked cast back relies
    // on the clone of a formula being a formula again.
    return logicFactory->getExistenceExpression(m_positive, static_pointer_cast<const _Formula>(m_formula->doClone(logicFactory)));
}

void _ExistenceExpression::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _ExistenceExpression>(this));
}

std::string _ExistenceExpression::toString(const Prefixes& prefixes) const {
    std::ostringstream output;
    printBuiltinExpression(*this, prefixes, output);
    return output.str();
}

SmartPointer<const _BuiltinExpression> _ExistenceExpression::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    // The counter is the caller's own, passed on by reference, so renamings made inside the
    // formula are counted for whatever the caller rewrites next.
    return getFactory()->getExistenceExpression(m_positive, m_formula->doApply(substitution, renameLocal, renamingCounter));
}

void _ExistenceExpression::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    m_formula->getFreeVariablesEx(freeVariables);
}
