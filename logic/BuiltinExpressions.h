#ifndef ZARVO_LOGIC_BUILTINEXPRESSIONS_H
#define ZARVO_LOGIC_BUILTINEXPRESSIONS_H

// The compound builtin expressions: _BuiltinFunctionCall, the application of
// a builtin function or operator named by a string to argument expressions,
// and _ExistenceExpression, EXISTS or NOT EXISTS over a formula. The logic
// model does not know what the names mean; the builtin registry does, and
// printing goes through BuiltinExpressionPrinter.h.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Components are never null.

#include <string>
#include <string_view>
#include <vector>

#include "logic/LogicObject.h"

class _BuiltinFunctionCall final : public _BuiltinExpression {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_BuiltinFunctionCall() override;

    void accept(LogicObjectVisitor& visitor) const override;

    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    BuiltinExpressionType getType() const override { return EXPRESSION_BUILTIN_FUNCTION_CALL; }

    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    // As the reader produced it and the registry knows it, such as "STRLEN"
    // or "internal$add".
    virtual const std::string& getFunctionName() const noexcept { return m_functionName; }

    virtual const std::vector<SmartPointer<const _BuiltinExpression>>& getArguments() const noexcept { return m_arguments; }

    virtual size_t getNumberOfArguments() const noexcept { return m_arguments.size(); }

    // Requires: argumentIndex < getNumberOfArguments().
    virtual const SmartPointer<const _BuiltinExpression>& getArgument(size_t argumentIndex) const noexcept { return m_arguments[argumentIndex]; }

private:

    friend class InterningManager<_BuiltinFunctionCall>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_functionName) + ::getHeldBytes(m_arguments); }

    // Made, hashed and compared only by the factory's interning table.
    _BuiltinFunctionCall(_LogicFactory* factory, size_t hashCode, std::string_view functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments);

    static size_t hashCodeFor(std::string_view functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) noexcept;

    bool isEqual(std::string_view functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) const noexcept {
        return m_functionName == functionName && m_arguments == arguments;
    }

    const std::string m_functionName;                                   // immutable after construction
    const std::vector<SmartPointer<const _BuiltinExpression>> m_arguments; // immutable after construction

};

class _ExistenceExpression final : public _BuiltinExpression {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_ExistenceExpression() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "EXISTS { ", the formula, " }", with "NOT " in front when negative.
    std::string toString(const Prefixes& prefixes) const override;

    SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    BuiltinExpressionType getType() const override { return EXPRESSION_EXISTENCE; }

    // The free variables of the formula, as the formula defines them.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    // True for EXISTS, false for NOT EXISTS.
    virtual bool isPositive() const noexcept { return m_positive; }

    virtual const SmartPointer<const _Formula>& getFormula() const noexcept { return m_formula; }

private:

    friend class InterningManager<_ExistenceExpression>;

    // Made, hashed and compared only by the factory's interning table.
    _ExistenceExpression(_LogicFactory* factory, size_t hashCode, bool positive, const SmartPointer<const _Formula>& formula);

    static size_t hashCodeFor(bool positive, const SmartPointer<const _Formula>& formula) noexcept;

    bool isEqual(bool positive, const SmartPointer<const _Formula>& formula) const noexcept {
        return m_positive == positive && m_formula == formula;
    }

    const bool m_positive;                          // immutable after construction
    const SmartPointer<const _Formula> m_formula;   // immutable after construction

};

#endif // ZARVO_LOGIC_BUILTINEXPRESSIONS_H
