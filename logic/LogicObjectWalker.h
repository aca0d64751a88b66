#ifndef ZARVO_LOGIC_LOGICOBJECTWALKER_H
#define ZARVO_LOGIC_LOGICOBJECTWALKER_H

// LogicObjectWalker: a visitor that descends into the components of every
// compound kind, in a fixed order, by calling their accept with itself, so
// every component reaches the visit of the actual visitor class for its kind.
// Order: a call its arguments; EXISTS its formula; an atom its predicate,
// then its arguments; BIND its variable, then its expression; FILTER its
// expression; a conjunction or union its members; OPTIONAL and MINUS the main
// formula, then the others; VALUES its variables, then the rows element by
// element; a query its answer terms, then its formula; a rule its head, then
// its body. Leaves do nothing. Nothing is remembered: a component is visited
// every time it occurs.
//
// BuiltinExpressionTermCollector: a walker that appends to a caller's vector
// the distinct terms of what it is shown, in order of first occurrence;
// inside EXISTS tests only variables, and of a subquery met there only its
// answer variables. BIND and FILTER fill their argument lists with it.
//
// Threading: as for every visitor, the thread that uses the objects' factory.

#include <unordered_set>
#include <vector>

#include "logic/LogicObjectVisitor.h"

class LogicObjectWalker : public LogicObjectVisitor {

public:

    using LogicObjectVisitor::visit;

    void visit(const SmartPointer<const _BuiltinFunctionCall>& object) override;

    void visit(const SmartPointer<const _ExistenceExpression>& object) override;

    void visit(const SmartPointer<const _Atom>& object) override;

    void visit(const SmartPointer<const _Bind>& object) override;

    void visit(const SmartPointer<const _Filter>& object) override;

    void visit(const SmartPointer<const _Conjunction>& object) override;

    void visit(const SmartPointer<const _Disjunction>& object) override;

    void visit(const SmartPointer<const _Optional>& object) override;

    void visit(const SmartPointer<const _Minus>& object) override;

    void visit(const SmartPointer<const _Values>& object) override;

    void visit(const SmartPointer<const _Query>& object) override;

    void visit(const SmartPointer<const _Rule>& object) override;

protected:

    // Only as the base of other visitors.
    LogicObjectWalker() = default;

};

class BuiltinExpressionTermCollector : public LogicObjectWalker {

public:

    // Appends to terms, which is not cleared; the caller keeps it alive.
    explicit BuiltinExpressionTermCollector(std::vector<SmartPointer<const _Term>>& terms);

    using LogicObjectWalker::visit;

    void visit(const SmartPointer<const _Variable>& object) override;

    void visit(const SmartPointer<const _ResourceByID>& object) override;

    void visit(const SmartPointer<const _ResourceByName>& object) override;

    void visit(const SmartPointer<const _ExistenceExpression>& object) override;

    void visit(const SmartPointer<const _Query>& object) override;

    void visit(const SmartPointer<const _Rule>& object) override;

private:

    void collect(const SmartPointer<const _Term>& term);

    std::vector<SmartPointer<const _Term>>& m_terms;           // the caller's output
    std::unordered_set<SmartPointer<const _Term>> m_seen;      // every term appended so far
    bool m_constantsWanted;                                     // false while inside an EXISTS test

};

#endif // ZARVO_LOGIC_LOGICOBJECTWALKER_H
