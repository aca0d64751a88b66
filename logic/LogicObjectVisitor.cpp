/*
 * Gives each visit an empty body, so a kind that a visitor does not override is passed over
 * without effect.
 */
#include "logic/LogicObjectVisitor.h"

LogicObjectVisitor::~LogicObjectVisitor() {
}

// A derived class that declares one visit hides the other overloads from calls made by name on
// that class. An accept call still reaches them, because it takes a LogicObjectVisitor reference;
// a direct call needs the base class name or a using declaration.
void LogicObjectVisitor::visit(const SmartPointer<const _Predicate>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _BuiltinFunctionCall>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _ExistenceExpression>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Variable>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _ResourceByID>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _ResourceByName>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Atom>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Bind>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Filter>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Conjunction>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Disjunction>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Optional>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Minus>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Values>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Query>&) {
}

void LogicObjectVisitor::visit(const SmartPointer<const _Rule>&) {
}
