/*
 * Implements the two block formulas made of one main formula and a list of further ones: hashing
 * for the interning table, printing, copying into another factory, substitution and free
 * variables. Hashing and printing are shared, while scoping differs: _Optional hands the whole
 * substitution to all its parts, whereas _Minus narrows it for its subtrahends. Neither doApply
 * nor doClone changes the object; both first obtain the new parts and then ask a factory for the
 * block. The renaming counter is passed by reference through the whole recursion, so the order in
 * which parts are processed decides the numbers in fresh names.
 */
#include "logic/OptionalMinus.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

// The parts the two blocks share.

static size_t hashCodeForBlock(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& others) noexcept {
    return finishHash(mixHashCodes(mixHash(0, main->getHashCode()), others));
}

// Has to give the same value as the list form gives for a one-element list: isEqual lets a single
// formula match such a list, and with differing hash codes the same block could be interned twice.
static size_t hashCodeForBlock(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& other) noexcept {
    return finishHash(mixHash(mixHash(0, main->getHashCode()), other->getHashCode()));
}

static std::string blockToString(const char* opening, const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& others, const Prefixes& prefixes) {
    std::string text(opening);
    text.append(main->toString(prefixes));
    for (const SmartPointer<const _Formula>& other : others) {
        text.push_back(' ');
        text.append(other->toString(prefixes));
    }
    text.push_back(')');
    return text;
}

// ------------------------------------------------------------------------
// _Optional

_Optional::_Optional(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals) :
    _Formula(factory, hashCode),
    m_main(main),
    m_optionals(optionals)
{
}

_Optional::_Optional(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional) :
    _Formula(factory, hashCode),
    m_main(main),
    m_optionals(1, optional)
{
}

_Optional::~_Optional() {
    // Members are destroyed only after the destructor body, so the main formula and the list still
    // exist during this call.
    getFactory()->dispose(this);
}

size_t _Optional::hashCodeFor(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals) noexcept {
    return hashCodeForBlock(main, optionals);
}

size_t _Optional::hashCodeFor(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional) noexcept {
    return hashCodeForBlock(main, optional);
}

SmartPointer<const _LogicObject> _Optional::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // The parts are cloned before the block is requested because isEqual compares them by pointer:
    // an equal block in the target factory can match only through that factory's own parts.
    const std::vector<SmartPointer<const _Formula>> optionals = cloneAll(m_optionals, logicFactory);
    return logicFactory->getOptional(static_pointer_cast<const _Formula>(m_main->doClone(logicFactory)), optionals);
}

void _Optional::accept(LogicObjectVisitor& visitor) const {
    // The temporary pointer takes a count and releases it afterwards, so the object must already
    // be held by a counted pointer; starting from a count of 0, the release would delete it.
    visitor.visit(SmartPointer<const _Optional>(this));
}

std::string _Optional::toString(const Prefixes& prefixes) const {
    return blockToString("(optional ", m_main, m_optionals, prefixes);
}

SmartPointer<const _Formula> _Optional::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    // Kept in its own statement because C++ leaves the evaluation order of function arguments
    // open; inside the call below, the optionals could take numbers from the counter before the
    // main formula does.
    const SmartPointer<const _Formula> main = m_main->doApply(substitution, renameLocal, renamingCounter);
    return getFactory()->getOptional(main, applyToAll(m_optionals, substitution, renameLocal, renamingCounter));
}

void _Optional::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    m_main->getFreeVariablesEx(freeVariables);
    for (const SmartPointer<const _Formula>& optional : m_optionals)
        optional->getFreeVariablesEx(freeVariables);
}

// ------------------------------------------------------------------------
// _Minus

_Minus::_Minus(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends) :
    _Formula(factory, hashCode),
    m_main(main),
    m_subtrahends(subtrahends)
{
}

_Minus::_Minus(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend) :
    _Formula(factory, hashCode),
    m_main(main),
    m_subtrahends(1, subtrahend)
{
}

_Minus::~_Minus() {
    getFactory()->dispose(this);
}

size_t _Minus::hashCodeFor(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends) noexcept {
    return hashCodeForBlock(main, subtrahends);
}

size_t _Minus::hashCodeFor(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend) noexcept {
    return hashCodeForBlock(main, subtrahend);
}

SmartPointer<const _LogicObject> _Minus::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    const std::vector<SmartPointer<const _Formula>> subtrahends = cloneAll(m_subtrahends, logicFactory);
    return logicFactory->getMinus(static_pointer_cast<const _Formula>(m_main->doClone(logicFactory)), subtrahends);
}

void _Minus::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Minus>(this));
}

std::string _Minus::toString(const Prefixes& prefixes) const {
    return blockToString("(minus ", m_main, m_subtrahends, prefixes);
}

SmartPointer<const _Formula> _Minus::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    // The main formula first, so blocks nested in it take their numbers
    // before this block's subtrahends.
    const SmartPointer<const _Formula> main = m_main->doApply(substitution, renameLocal, renamingCounter);
    // Taken from the original main formula, not the substituted one, since the keys of the
    // substitution are the variables as they stood before it.
    const std::unordered_set<SmartPointer<const _Variable>> sharedVariables = m_main->getFreeVariables();
    // With x in the main formula, x and y in a subtrahend and the substitution x to a, y to b,
    // only x to a is kept: the subtrahend's y is local and unrelated to an outer y.
    Substitution outerSubstitution;
    for (const Substitution::value_type& mapping : substitution)
        if (sharedVariables.count(mapping.first) != 0)
            outerSubstitution.insert(mapping);
    std::vector<SmartPointer<const _Formula>> subtrahends;
    subtrahends.reserve(m_subtrahends.size());
    for (const SmartPointer<const _Formula>& subtrahend : m_subtrahends) {
        if (renameLocal) {
            // Copied for each subtrahend, so that a local y occurring in two of them gets two
            // different names.
            Substitution subtrahendSubstitution(outerSubstitution);
            bool numbered = false;
            size_t number = 0;
            for (const SmartPointer<const _Variable>& variable : subtrahend->getFreeVariables()) {
                if (sharedVariables.count(variable) == 0) {
                    // One number for all local variables of the subtrahend.
                    if (!numbered) {
                        number = ++renamingCounter;
                        numbered = true;
                    }
                    // The key cannot be present yet, as the copied entries are keyed by shared
                    // variables and this one is local. With the counter at 4 and locals y and z,
                    // both get number 5, as __SM5__y and __SM5__z, so the iteration order of the
                    // set does not affect the names.
                    subtrahendSubstitution.emplace(variable, getFactory()->getFreshVariable("__SM", number, variable->getName()));
                }
            }
            subtrahends.push_back(subtrahend->doApply(subtrahendSubstitution, true, renamingCounter));
        }
        else
            subtrahends.push_back(subtrahend->doApply(outerSubstitution, false, renamingCounter));
    }
    return getFactory()->getMinus(main, subtrahends);
}

// Has to agree with doApply: an enclosing block does not learn of the subtrahends' local variables
// from here and so cannot rename them itself.
void _Minus::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    m_main->getFreeVariablesEx(freeVariables);
}
