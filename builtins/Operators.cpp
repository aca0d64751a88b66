// The fifteen operators: logical not, and, or; unary plus and minus; the six
// comparisons; the four arithmetic operators. The readers turn each symbol
// into a call of an "internal$" name; the descriptors here print such calls
// back in infix or prefix form.
//
// Operands are evaluated left first, both of them always (no operator skips
// its right operand), and an unbound operand is an error for every operator
// but "=" and "!=". So "||" and "&&" are errors when either side is, even
// where the other side alone would decide.

#include <cstring>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "dictionary/Dictionary.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

// ------------------------------------------------------------------------
// Descriptors.

// What the unary and binary operators share: the symbol, the evaluator made
// from exactly numberOfOperands arguments, and the printing of an operand.
// A call of an operator name with another number of arguments cannot be
// compiled; it prints as a function, which reads back as the same call.
template<class Evaluator, size_t numberOfOperands>
class OperatorDescriptor : public BuiltinFunctionDescriptor {

public:

    std::unique_ptr<BuiltinExpressionEvaluator> createBuiltinExpressionEvaluator(const BuiltinCompilationContext&, BuiltinExpressionEvaluatorArguments arguments) const override {
        if (arguments.size() != numberOfOperands)
            THROW_RDF_STORE_EXCEPTION("Invalid number of arguments (", arguments.size(), ") for ", numberOfOperands == 1 ? "unary" : "binary", " operator '", m_symbol, "'.");
        return std::make_unique<Evaluator>(std::move(arguments));
    }

protected:

    OperatorDescriptor(const char* name, const char* symbol, size_t precedence) : BuiltinFunctionDescriptor(name, precedence), m_symbol(symbol) {
    }

    static void printOperand(const SmartPointer<const _BuiltinExpression>& operand, bool parenthesize, const Prefixes& prefixes, std::ostream& output) {
        if (parenthesize)
            output << '(';
        BuiltinExpressionEvaluator::toString(operand, prefixes, output);
        if (parenthesize)
            output << ')';
    }

    const std::string m_symbol;     // immutable after construction

};

template<class Evaluator>
class UnaryOperatorDescriptor : public OperatorDescriptor<Evaluator, 1> {

public:

    UnaryOperatorDescriptor(const char* name, const char* symbol, size_t precedence) : OperatorDescriptor<Evaluator, 1>(name, symbol, precedence) {
    }

    // The symbol, then the operand, in parentheses when it is itself an
    // operator: the readers take only a primary expression after a prefix
    // operator, so '!(!?a)', '-(-?a)' and '!(?a = ?b)'.
    void toString(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const override {
        if (builtinFunctionCall->getNumberOfArguments() != 1) {
            this->printFunctionForm(builtinFunctionCall, prefixes, output);
            return;
        }
        const SmartPointer<const _BuiltinExpression>& operand = builtinFunctionCall->getArgument(0);
        output << this->m_symbol;
        this->printOperand(operand, BuiltinExpressionEvaluator::getPrecedence(operand) < BUILTIN_FUNCTION_PRECEDENCE, prefixes, output);
    }

};

template<class Evaluator>
class BinaryOperatorDescriptor : public OperatorDescriptor<Evaluator, 2> {

public:

    BinaryOperatorDescriptor(const char* name, const char* symbol, size_t precedence) : OperatorDescriptor<Evaluator, 2>(name, symbol, precedence) {
    }

    // Left operand, blank, symbol, blank, right operand. The readers are
    // left-associative and take one comparison per relational expression,
    // so the left operand is enclosed when its precedence is lower, or when
    // both are comparisons, and the right one when its precedence is lower
    // or equal: '?a - ?b - ?c', '?a - (?b - ?c)', '(?a < ?b) = ?c'.
    void toString(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const override {
        if (builtinFunctionCall->getNumberOfArguments() != 2) {
            this->printFunctionForm(builtinFunctionCall, prefixes, output);
            return;
        }
        const SmartPointer<const _BuiltinExpression>& left = builtinFunctionCall->getArgument(0);
        const SmartPointer<const _BuiltinExpression>& right = builtinFunctionCall->getArgument(1);
        const size_t leftPrecedence = BuiltinExpressionEvaluator::getPrecedence(left);
        const size_t rightPrecedence = BuiltinExpressionEvaluator::getPrecedence(right);
        this->printOperand(left, leftPrecedence < this->m_precedence || (this->m_precedence == COMPARISON_PRECEDENCE && leftPrecedence == COMPARISON_PRECEDENCE), prefixes, output);
        output << ' ' << this->m_symbol << ' ';
        this->printOperand(right, rightPrecedence <= this->m_precedence, prefixes, output);
    }

};

// ------------------------------------------------------------------------
// Logical operators.

class NotEvaluator final : public UnaryFunctionEvaluator<NotEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        const uint8_t value = Dictionary::getEffectiveBooleanValue(m_argumentValue);
        if (value == EBV_ERROR)
            return true;
        setBooleanResult(result, value == EBV_FALSE);
        return false;
    }

};

// Both operands' effective boolean values, or false when either is missing.
template<class Derived>
class LogicalConnectiveEvaluator : public BinaryFunctionEvaluator<Derived> {

public:

    using BinaryFunctionEvaluator<Derived>::BinaryFunctionEvaluator;

protected:

    bool evaluateOperands(bool& first, bool& second) {
        if (!evaluateToDefinedValue(*this->m_firstArgument, this->m_firstArgumentValue) || !evaluateToDefinedValue(*this->m_secondArgument, this->m_secondArgumentValue))
            return false;
        const uint8_t firstValue = Dictionary::getEffectiveBooleanValue(this->m_firstArgumentValue);
        const uint8_t secondValue = Dictionary::getEffectiveBooleanValue(this->m_secondArgumentValue);
        if (firstValue == EBV_ERROR || secondValue == EBV_ERROR)
            return false;
        first = firstValue == EBV_TRUE;
        second = secondValue == EBV_TRUE;
        return true;
    }

};

class LogicalOrEvaluator final : public LogicalConnectiveEvaluator<LogicalOrEvaluator> {

public:

    using LogicalConnectiveEvaluator::LogicalConnectiveEvaluator;

    bool evaluate(ResourceValue& result) override {
        bool first;
        bool second;
        if (!evaluateOperands(first, second))
            return true;
        setBooleanResult(result, first || second);
        return false;
    }

};

class LogicalAndEvaluator final : public LogicalConnectiveEvaluator<LogicalAndEvaluator> {

public:

    using LogicalConnectiveEvaluator::LogicalConnectiveEvaluator;

    bool evaluate(ResourceValue& result) override {
        bool first;
        bool second;
        if (!evaluateOperands(first, second))
            return true;
        setBooleanResult(result, first && second);
        return false;
    }

};

// ------------------------------------------------------------------------
// Equality: identity of datatype, size and bytes, so 1 = 1.0e0 is false
// and 0.0e0 = -0.0e0 is false; but a NaN equals nothing, itself included,
// as in XPath (sameTerm still finds two NaNs the same term). Unbound
// operands take part as values of datatype ID 0.

template<bool equal>
class IdentityEvaluator final : public BinaryFunctionEvaluator<IdentityEvaluator<equal>> {

public:

    using BinaryFunctionEvaluator<IdentityEvaluator<equal>>::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (this->m_firstArgument->evaluate(this->m_firstArgumentValue) || this->m_secondArgument->evaluate(this->m_secondArgumentValue))
            return true;
        const bool identical = areIdenticalValues(this->m_firstArgumentValue, this->m_secondArgumentValue) && !isNaNValue(this->m_firstArgumentValue);
        setBooleanResult(result, identical == equal);
        return false;
    }

};

using EqualEvaluator = IdentityEvaluator<true>;
using NotEqualEvaluator = IdentityEvaluator<false>;

// ------------------------------------------------------------------------
// Ordering: an incomparable pair (NaN, date/times too close across time
// zones, durations of the partial order) is false for all four; a pair
// without any order is an error.

template<bool whenLess, bool whenEqual, bool whenGreater>
class OrderEvaluator final : public BinaryFunctionEvaluator<OrderEvaluator<whenLess, whenEqual, whenGreater>> {

public:

    using BinaryFunctionEvaluator<OrderEvaluator<whenLess, whenEqual, whenGreater>>::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*this->m_firstArgument, this->m_firstArgumentValue) || !evaluateToDefinedValue(*this->m_secondArgument, this->m_secondArgumentValue))
            return true;
        const int order = compareValues(this->m_firstArgumentValue, this->m_secondArgumentValue);
        if (order == ORDER_ERROR)
            return true;
        setBooleanResult(result, (order == ORDER_LESS && whenLess) || (order == ORDER_EQUAL && whenEqual) || (order == ORDER_GREATER && whenGreater));
        return false;
    }

};

using LessThanEvaluator = OrderEvaluator<true, false, false>;
using LessEqualThanEvaluator = OrderEvaluator<true, true, false>;
using GreaterThanEvaluator = OrderEvaluator<false, false, true>;
using GreaterEqualThanEvaluator = OrderEvaluator<false, true, true>;

// ------------------------------------------------------------------------
// Arithmetic.

// Operation: static bool onIntegers(int64_t, int64_t, int64_t&) (false
// when the result is an error: a zero divisor, or a result beyond 64 bits,
// which is never wrapped into another number), and onFloats and onDoubles,
// which never fail.
template<class Operation>
bool evaluateArithmetic(const ResourceValue& left, const ResourceValue& right, ResourceValue& result) {
    switch (getPromotedDatatype(left.getDatatypeID(), right.getDatatypeID())) {
    case D_XSD_INTEGER: {
            int64_t value;
            if (!Operation::onIntegers(getIntegerValue(left), getIntegerValue(right), value))
                return true;
            setIntegerResult(result, value);
            return false;
        }
    case D_XSD_FLOAT:
        setFloatResult(result, Operation::onFloats(getPromotedFloatValue(left), getPromotedFloatValue(right)));
        return false;
    default:
        setDoubleResult(result, Operation::onDoubles(getPromotedDoubleValue(left), getPromotedDoubleValue(right)));
        return false;
    }
}

template<class Operation, bool addsDurations>
class ArithmeticEvaluator final : public BinaryFunctionEvaluator<ArithmeticEvaluator<Operation, addsDurations>> {

public:

    using BinaryFunctionEvaluator<ArithmeticEvaluator<Operation, addsDurations>>::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*this->m_firstArgument, this->m_firstArgumentValue) || !evaluateToDefinedValue(*this->m_secondArgument, this->m_secondArgumentValue))
            return true;
        const ResourceValue& left = this->m_firstArgumentValue;
        const ResourceValue& right = this->m_secondArgumentValue;
        if (isNumericDatatype(left.getDatatypeID()) && isNumericDatatype(right.getDatatypeID()))
            return evaluateArithmetic<Operation>(left, right, result);
        if constexpr (addsDurations) {
            if (left.getDatatypeID() == D_XSD_DATE_TIME && right.getDatatypeID() == D_XSD_DURATION) {
                XSDDateTime sum;
                try {
                    sum = left.getValue<XSDDateTime>().addDuration(right.getValue<XSDDuration>());
                }
                catch (const RDFStoreException&) {
                    // A year beyond the range of the time line has no value.
                    return true;
                }
                result.setValue(D_XSD_DATE_TIME, sum);
                return false;
            }
        }
        return true;
    }

};

struct AddOperation {
    static bool onIntegers(int64_t a, int64_t b, int64_t& value) noexcept { return !__builtin_add_overflow(a, b, &value); }
    static float onFloats(float a, float b) noexcept { return a + b; }
    static double onDoubles(double a, double b) noexcept { return a + b; }
};

struct SubtractOperation {
    static bool onIntegers(int64_t a, int64_t b, int64_t& value) noexcept { return !__builtin_sub_overflow(a, b, &value); }
    static float onFloats(float a, float b) noexcept { return a - b; }
    static double onDoubles(double a, double b) noexcept { return a - b; }
};

struct MultiplyOperation {
    static bool onIntegers(int64_t a, int64_t b, int64_t& value) noexcept { return !__builtin_mul_overflow(a, b, &value); }
    static float onFloats(float a, float b) noexcept { return a * b; }
    static double onDoubles(double a, double b) noexcept { return a * b; }
};

struct DivideOperation {
    // Truncating; a zero divisor and the one quotient beyond 64 bits
    // (the smallest integer by -1) have no value.
    static bool onIntegers(int64_t a, int64_t b, int64_t& value) noexcept {
        if (b == 0 || (b == -1 && a == INT64_MIN))
            return false;
        value = a / b;
        return true;
    }
    static float onFloats(float a, float b) noexcept { return a / b; }
    static double onDoubles(double a, double b) noexcept { return a / b; }
};

using AddEvaluator = ArithmeticEvaluator<AddOperation, true>;
using SubtractEvaluator = ArithmeticEvaluator<SubtractOperation, false>;
using MultiplyEvaluator = ArithmeticEvaluator<MultiplyOperation, false>;
using DivideEvaluator = ArithmeticEvaluator<DivideOperation, false>;

class NumericUnaryPlusEvaluator final : public UnaryFunctionEvaluator<NumericUnaryPlusEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue) || !isNumericDatatype(m_argumentValue.getDatatypeID()))
            return true;
        result.setData(m_argumentValue.getDatatypeID(), m_argumentValue.getDataRaw(), m_argumentValue.getDataSize());
        return false;
    }

};

class NumericUnaryMinusEvaluator final : public UnaryFunctionEvaluator<NumericUnaryMinusEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        switch (m_argumentValue.getDatatypeID()) {
        case D_XSD_INTEGER: {
                int64_t negated;
                if (!negateInteger(getIntegerValue(m_argumentValue), negated))
                    return true;
                setIntegerResult(result, negated);
                return false;
            }
        case D_XSD_FLOAT:
            setFloatResult(result, flipSign(getFloatValue(m_argumentValue)));
            return false;
        case D_XSD_DOUBLE:
            setDoubleResult(result, flipSign(getDoubleValue(m_argumentValue)));
            return false;
        default:
            return true;
        }
    }

};

}

static UnaryOperatorDescriptor<NotEvaluator> s_registration_NotEvaluator("internal$logical-not", "!", LOGICAL_NOT_PRECEDENCE);
static UnaryOperatorDescriptor<NumericUnaryPlusEvaluator> s_registration_NumericUnaryPlusEvaluator("internal$numeric-unary-plus", "+", UNARY_NUMERIC_PRECEDENCE);
static UnaryOperatorDescriptor<NumericUnaryMinusEvaluator> s_registration_NumericUnaryMinusEvaluator("internal$numeric-unary-minus", "-", UNARY_NUMERIC_PRECEDENCE);
static BinaryOperatorDescriptor<LogicalOrEvaluator> s_registration_LogicalOrEvaluator("internal$logical-or", "||", LOGICAL_OR_PRECEDENCE);
static BinaryOperatorDescriptor<LogicalAndEvaluator> s_registration_LogicalAndEvaluator("internal$logical-and", "&&", LOGICAL_AND_PRECEDENCE);
static BinaryOperatorDescriptor<EqualEvaluator> s_registration_EqualEvaluator("internal$equal", "=", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<NotEqualEvaluator> s_registration_NotEqualEvaluator("internal$not-equal", "!=", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<LessThanEvaluator> s_registration_LessThanEvaluator("internal$less-than", "<", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<LessEqualThanEvaluator> s_registration_LessEqualThanEvaluator("internal$less-equal-than", "<=", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<GreaterThanEvaluator> s_registration_GreaterThanEvaluator("internal$greater-than", ">", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<GreaterEqualThanEvaluator> s_registration_GreaterEqualThanEvaluator("internal$greater-equal-than", ">=", COMPARISON_PRECEDENCE);
static BinaryOperatorDescriptor<AddEvaluator> s_registration_AddEvaluator("internal$add", "+", ADDITIVE_PRECEDENCE);
static BinaryOperatorDescriptor<SubtractEvaluator> s_registration_SubtractEvaluator("internal$subtract", "-", ADDITIVE_PRECEDENCE);
static BinaryOperatorDescriptor<MultiplyEvaluator> s_registration_MultiplyEvaluator("internal$multiply", "*", MULTIPLICATIVE_PRECEDENCE);
static BinaryOperatorDescriptor<DivideEvaluator> s_registration_DivideEvaluator("internal$divide", "/", MULTIPLICATIVE_PRECEDENCE);
