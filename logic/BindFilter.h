#ifndef ZARVO_LOGIC_BINDFILTER_H
#define ZARVO_LOGIC_BINDFILTER_H

// _Bind and _Filter: the atomic formulas that carry a builtin expression.
// Their argument lists are derived when they are made, by the term collector:
// for BIND the bound variable first, then the distinct terms of the
// expression in order of first occurrence (inside EXISTS tests only the
// variables), so that every atomic formula can be read by its arguments.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Components are never null.

#include <string>

#include "logic/BuiltinExpressions.h"
#include "logic/LogicObject.h"
#include "logic/Terms.h"

class _Bind final : public _AtomicFormula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Bind() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "BIND (", the expression, " AS ", the variable, ")".
    std::string toString(const Prefixes& prefixes) const override;

    // Throws RDFStoreException when the substitution maps the bound variable
    // to anything but a variable: a BIND can only bind a variable.
    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_BIND; }

    virtual const SmartPointer<const _BuiltinExpression>& getBuiltinExpression() const noexcept { return m_builtinExpression; }

    virtual const SmartPointer<const _Variable>& getBoundVariable() const noexcept { return m_boundVariable; }

private:

    friend class InterningManager<_Bind>;

    // Made, hashed and compared only by the factory's interning table.
    _Bind(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable);

    static size_t hashCodeFor(const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable) noexcept;

    bool isEqual(const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable) const noexcept {
        return m_builtinExpression == builtinExpression && m_boundVariable == boundVariable;
    }

    const SmartPointer<const _BuiltinExpression> m_builtinExpression;   // immutable after construction
    const SmartPointer<const _Variable> m_boundVariable;                // immutable after construction

};

class _Filter final : public _AtomicFormula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Filter() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "FILTER (", the expression, ")".
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_FILTER; }

    virtual const SmartPointer<const _BuiltinExpression>& getBuiltinExpression() const noexcept { return m_builtinExpression; }

private:

    friend class InterningManager<_Filter>;

    // Made, hashed and compared only by the factory's interning table.
    _Filter(_LogicFactory* factory, size_t hashCode, const SmartPointer<const _BuiltinExpression>& builtinExpression);

    static size_t hashCodeFor(const SmartPointer<const _BuiltinExpression>& builtinExpression) noexcept;

    bool isEqual(const SmartPointer<const _BuiltinExpression>& builtinExpression) const noexcept {
        return m_builtinExpression == builtinExpression;
    }

    const SmartPointer<const _BuiltinExpression> m_builtinExpression;   // immutable after construction

};

#endif // ZARVO_LOGIC_BINDFILTER_H
