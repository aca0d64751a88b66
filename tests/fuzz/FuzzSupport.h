#ifndef ZARVO_TESTS_FUZZ_FUZZSUPPORT_H
#define ZARVO_TESTS_FUZZ_FUZZSUPPORT_H

// What the fuzz targets do with what a parser produced: every walk that the
// rest of the system makes over logic objects (printing, a visitor that
// descends into everything, free variables, substitution with renaming,
// cloning into another factory, destruction), so that an input the parser
// accepts but a walk cannot bear shows up as a crash here.

#include <unordered_set>

#include "logic/Logic.h"
#include "util/Prefixes.h"

// Visits every component of what it is accepted on.
class EverythingWalker : public LogicObjectWalker {

public:

    using LogicObjectWalker::visit;

    void visit(const SmartPointer<const _Variable>&) override {
        ++m_numberOfVariables;
    }

    size_t m_numberOfVariables = 0;

};

template<class T>
void exerciseLogicObject(const SmartPointer<const T>& object) {
    const Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    (void)object->toString(prefixes);
    EverythingWalker walker;
    object->accept(walker);
    const std::unordered_set<SmartPointer<const _Variable>> freeVariables = object->getFreeVariables();
    Substitution substitution;
    for (const SmartPointer<const _Variable>& variable : freeVariables)
        substitution.emplace(variable, object->getFactory()->getVariable(variable->getName() + "_renamed"));
    size_t renamingCounter = 0;
    (void)object->doApply(substitution, true, renamingCounter);
    const SmartPointer<_LogicFactory> otherFactory(new _LogicFactory());
    const SmartPointer<const _LogicObject> clone = object->doClone(otherFactory);
    (void)clone->toString(prefixes);
}

#endif // ZARVO_TESTS_FUZZ_FUZZSUPPORT_H
