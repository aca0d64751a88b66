/*
 * Builds, hashes, copies and prints atoms, each a predicate with a list of argument terms. The
 * constructors and hash functions come in two forms, one for an argument list and one for the
 * three terms of a triple, and both lead to the same kind of object. Cloning and substitution
 * never change an atom: they work out new components and ask a factory for the atom made of them.
 * Printing picks a notation from the predicate and the kinds of the terms.
 */
#include "logic/Atom.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicSequences.h"

_Atom::_Atom(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments) :
    _AtomicFormula(factory, hashCode, arguments),
    m_predicate(predicate)
{
}

_Atom::_Atom(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _Predicate>& predicate, const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicateTerm, const SmartPointer<const _Term>& object) :
    _AtomicFormula(factory, hashCode),
    m_predicate(predicate)
{
    // The order subject, predicate, object is fixed: toString reads the terms by position, and
    // isEqual compares them by it.
    m_arguments.reserve(3);
    m_arguments.push_back(subject);
    m_arguments.push_back(predicateTerm);
    m_arguments.push_back(object);
}

_Atom::~_Atom() {
    // Runs while the predicate and arguments still exist, since members are destroyed only after
    // the destructor's body.
    getFactory()->dispose(this);
}

size_t _Atom::hashCodeFor(const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments) noexcept {
    return finishHash(mixHashCodes(mixHash(0, predicate->getHashCode()), arguments));
}

// Must give the same hash as the list form for the same three terms in the same order, because
// either form can look up the same interned atom. A change to the mixing in one has to be made in
// the other.
size_t _Atom::hashCodeFor(const SmartPointer<const _Predicate>& predicate, const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicateTerm, const SmartPointer<const _Term>& object) noexcept {
    size_t hashCode = mixHash(0, predicate->getHashCode());
    hashCode = mixHash(hashCode, subject->getHashCode());
    hashCode = mixHash(hashCode, predicateTerm->getHashCode());
    hashCode = mixHash(hashCode, object->getHashCode());
    return finishHash(hashCode);
}

SmartPointer<const _LogicObject> _Atom::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    // Predicate and arguments are cloned into the target factory before the atom is requested
    // there, because isEqual compares components by their pointers.
    const std::vector<SmartPointer<const _Term>> arguments = cloneAll(m_arguments, logicFactory);
    return logicFactory->getAtom(static_pointer_cast<const _Predicate>(m_predicate->doClone(logicFactory)), arguments);
}

void _Atom::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Atom>(this));
}

// The type is tested first, as the cast is valid only for a resource given by name. Variables and
// literals yield false.
static bool isIRIReference(const _Term& term) noexcept {
    return term.getType() == EXPRESSION_RESOURCE_BY_NAME && static_cast<const _ResourceByName&>(term).getResourceText().m_resourceType == IRI_REFERENCE;
}

std::string _Atom::toString(const Prefixes& prefixes) const {
    std::string text;
    // Both conditions are needed: a three-argument atom with another predicate takes the general
    // form at the end.
    if (m_arguments.size() == 3 && m_predicate->getName() == _LogicFactory::RDF_PREDICATE_NAME) {
        const _Term& subject = *m_arguments[0];
        const _Term& predicate = *m_arguments[1];
        const _Term& object = *m_arguments[2];
        // The Datalog reader takes only an IRI before the parentheses, so
        // every other constant there prints in the bracket form.
        if (isIRIReference(predicate) && static_cast<const _ResourceByName&>(predicate).isRDFType() && isIRIReference(object)) {
            text = object.toString(prefixes);
            text.push_back('(');
            text.append(subject.toString(prefixes));
            text.push_back(')');
        }
        else if (isIRIReference(predicate)) {
            // An rdf:type triple also comes here when its object is a variable or a literal, and
            // then prints with both subject and object in the parentheses.
            text = predicate.toString(prefixes);
            text.push_back('(');
            text.append(subject.toString(prefixes));
            text.push_back(',');
            text.append(object.toString(prefixes));
            text.push_back(')');
        }
        else {
            text.push_back('[');
            text.append(subject.toString(prefixes));
            text.push_back(',');
            text.append(predicate.toString(prefixes));
            text.push_back(',');
            text.append(object.toString(prefixes));
            text.push_back(']');
        }
    }
    else {
        text = m_predicate->toString(prefixes);
        // An atom without arguments prints as its bare predicate, with no empty parentheses.
        if (!m_arguments.empty()) {
            text.push_back('(');
            for (size_t argumentIndex = 0; argumentIndex < m_arguments.size(); ++argumentIndex) {
                if (argumentIndex != 0)
                    text.push_back(' ');
                text.append(m_arguments[argumentIndex]->toString(prefixes));
            }
            text.push_back(')');
        }
    }
    return text;
}

// Only the arguments are substituted; the predicate is carried over. The counter is passed by
// reference, so renamings made here are seen by the caller's next formula.
SmartPointer<const _Formula> _Atom::doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const {
    return getFactory()->getAtom(m_predicate, applyToAll(m_arguments, substitution, renameLocal, renamingCounter));
}
