/*
 * Builds, hashes, prints and rewrites the two connectives through one set of static helpers, so
 * that they behave alike apart from the printed opening word and the factory getter used. A
 * connective can be looked up from a member list or straight from two formulas. Both routes must
 * lead to the same interned object, which ties the two hash helpers to each other and to isEqual
 * in the header.
 */
#include "logic/Connectives.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

// The parts the two connectives share.

static size_t hashCodeForMembers(const std::vector<SmartPointer<const _Formula>>& members) noexcept {
    // The empty list is a legal key with the fixed code 0. Conjunctions and disjunctions are
    // interned in separate tables, so the empty one of each kind can share this code.
    if (members.empty())
        return 0;
    return finishHash(mixHashCodes(0, members));
}

// Hashes two members without building a vector. The result has to equal that of the list overload
// for the same two members in the same order, because isEqual treats both as one key. With
// different codes a lookup could miss the stored object and make a second one, so a change to the
// mixing here must be matched there.
static size_t hashCodeForMembers(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) noexcept {
    return finishHash(mixHash(mixHash(0, first->getHashCode()), second->getHashCode()));
}

static std::string membersToString(const char* opening, const std::vector<SmartPointer<const _Formula>>& members, const Prefixes& prefixes) {
    std::string text(opening);
    // The blank after the opening word is added only when a member follows: members printed as A
    // and B give "(and A B)", no members give "(and)".
    if (!members.empty()) {
        text.push_back(' ');
        appendPrintedForms(text, " ", members, prefixes);
    }
    text.push_back(')');
    return text;
}

static void addFreeVariablesOfMembers(const std::vector<SmartPointer<const _Formula>>& members, std::unordered_set<SmartPointer<const _Variable>>& freeVariables) {
    for (const SmartPointer<const _Formula>& member : members)
        member->getFreeVariablesEx(freeVariables);
}

// The member vectors are const and must be complete in the constructor's initialiser list, so the
// pair is assembled here and returned by value. Reserving two places keeps the second push_back
// from reallocating.
static std::vector<SmartPointer<const _Formula>> makePair(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) {
    std::vector<SmartPointer<const _Formula>> members;
    members.reserve(2);
    members.push_back(first);
    members.push_back(second);
    return members;
}

// ------------------------------------------------------------------------
// _Conjunction

_Conjunction::_Conjunction(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Formula>>& conjuncts) :
    _Formula(factory, hashCode),
    m_conjuncts(conjuncts)
{
}

_Conjunction::_Conjunction(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) :
    _Formula(factory, hashCode),
    m_conjuncts(makePair(first, second))
{
}

_Conjunction::~_Conjunction() {
    getFactory()->dispose(this);
}

size_t _Conjunction::hashCodeFor(const std::vector<SmartPointer<const _Formula>>& conjuncts) noexcept {
    return hashCodeForMembers(conjuncts);
}

size_t _Conjunction::hashCodeFor(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) noexcept {
    return hashCodeForMembers(first, second);
}

SmartPointer<const _LogicObject> _Conjunction::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getConjunction(cloneAll(m_conjuncts, logicFactory));
}

void _Conjunction::accept(LogicObjectVisitor& visitor) const {
    // The static type of this pointer picks the visit overload, so each concrete class needs its
    // own accept although the bodies look the same.
    visitor.visit(SmartPointer<const _Conjunction>(this));
}

std::string _Conjunction::toString(const Prefixes& prefixes) const {
    return membersToString("(and", m_conjuncts, prefixes);
}

SmartPointer<const _Formula> _Conjunction::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    return getFactory()->getConjunction(applyToAll(m_conjuncts, substitution, renameLocal, renamingCounter));
}

void _Conjunction::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    addFreeVariablesOfMembers(m_conjuncts, freeVariables);
}

// ------------------------------------------------------------------------
// _Disjunction

_Disjunction::_Disjunction(_LogicFactory* factory, size_t hashCode, const std::vector<SmartPointer<const _Formula>>& disjuncts) :
    _Formula(factory, hashCode),
    m_disjuncts(disjuncts)
{
}

_Disjunction::_Disjunction(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) :
    _Formula(factory, hashCode),
    m_disjuncts(makePair(first, second))
{
}

_Disjunction::~_Disjunction() {
    getFactory()->dispose(this);
}

size_t _Disjunction::hashCodeFor(const std::vector<SmartPointer<const _Formula>>& disjuncts) noexcept {
    return hashCodeForMembers(disjuncts);
}

size_t _Disjunction::hashCodeFor(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) noexcept {
    return hashCodeForMembers(first, second);
}

SmartPointer<const _LogicObject> _Disjunction::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getDisjunction(cloneAll(m_disjuncts, logicFactory));
}

void _Disjunction::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Disjunction>(this));
}

std::string _Disjunction::toString(const Prefixes& prefixes) const {
    return membersToString("(or", m_disjuncts, prefixes);
}

SmartPointer<const _Formula> _Disjunction::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    return getFactory()->getDisjunction(applyToAll(m_disjuncts, substitution, renameLocal, renamingCounter));
}

void _Disjunction::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    addFreeVariablesOfMembers(m_disjuncts, freeVariables);
}
