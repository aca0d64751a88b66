#ifndef ZARVO_LOGIC_LOGICOBJECTVISITOR_H
#define ZARVO_LOGIC_LOGICOBJECTVISITOR_H

// LogicObjectVisitor: one visit operation per concrete kind of logic object,
// each doing nothing by default, so a visitor overrides only the kinds it
// cares about. A logic object's accept calls the visit of its own kind and
// never descends; LogicObjectWalker does.
//
// Threading: a visitor runs on the thread that uses the objects' factory.

#include "logic/LogicObject.h"

class LogicObjectVisitor {

public:

    virtual ~LogicObjectVisitor();

    virtual void visit(const SmartPointer<const _Predicate>& object);

    virtual void visit(const SmartPointer<const _BuiltinFunctionCall>& object);

    virtual void visit(const SmartPointer<const _ExistenceExpression>& object);

    virtual void visit(const SmartPointer<const _Variable>& object);

    virtual void visit(const SmartPointer<const _ResourceByID>& object);

    virtual void visit(const SmartPointer<const _ResourceByName>& object);

    virtual void visit(const SmartPointer<const _Atom>& object);

    virtual void visit(const SmartPointer<const _Bind>& object);

    virtual void visit(const SmartPointer<const _Filter>& object);

    virtual void visit(const SmartPointer<const _Conjunction>& object);

    virtual void visit(const SmartPointer<const _Disjunction>& object);

    virtual void visit(const SmartPointer<const _Optional>& object);

    virtual void visit(const SmartPointer<const _Minus>& object);

    virtual void visit(const SmartPointer<const _Values>& object);

    virtual void visit(const SmartPointer<const _Query>& object);

    virtual void visit(const SmartPointer<const _Rule>& object);

};

#endif // ZARVO_LOGIC_LOGICOBJECTVISITOR_H
