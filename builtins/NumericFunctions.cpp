// The numeric functions: ABS, ROUND, CEIL and FLOOR (with their XPath
// names), the trigonometric functions, EXP, LOG, LOG10, POW and SQRT. They
// accept integers, floats and doubles only (a string holding a numeral is
// not a number here) and compute with the platform's math library: a float
// argument in single precision, anything else in double precision. Results
// outside a function's domain, at poles and on overflow (NaN, infinities)
// are values, not errors. Only ABS, ROUND, CEIL and FLOOR keep integers.

#include <cmath>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"

namespace {

// Operation: static bool onInteger(int64_t, ResourceValue&) for an integer
// argument (false when the result is an error), and onFloat and onDouble
// for the two floating types.
template<class Operation>
class UnaryNumericEvaluator final : public UnaryFunctionEvaluator<UnaryNumericEvaluator<Operation>> {

public:

    using UnaryFunctionEvaluator<UnaryNumericEvaluator<Operation>>::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        const ResourceValue& argument = this->m_argumentValue;
        if (!evaluateToDefinedValue(*this->m_argument, this->m_argumentValue))
            return true;
        switch (argument.getDatatypeID()) {
        case D_XSD_INTEGER:
            return !Operation::onInteger(getIntegerValue(argument), result);
        case D_XSD_FLOAT:
            setFloatResult(result, Operation::onFloat(getFloatValue(argument)));
            return false;
        case D_XSD_DOUBLE:
            setDoubleResult(result, Operation::onDouble(getDoubleValue(argument)));
            return false;
        default:
            return true;
        }
    }

};

// The magnitude: -0 gives +0; the smallest integer has none in 64 bits.
struct AbsOperation {
    static bool onInteger(int64_t value, ResourceValue& result) {
        int64_t magnitude = value;
        if (value < 0 && !negateInteger(value, magnitude))
            return false;
        setIntegerResult(result, magnitude);
        return true;
    }
    static float onFloat(float value) noexcept { return std::fabs(value); }
    static double onDouble(double value) noexcept { return std::fabs(value); }
};

// Halves away from zero.
struct RoundOperation {
    static bool onInteger(int64_t value, ResourceValue& result) { setIntegerResult(result, value); return true; }
    static float onFloat(float value) noexcept { return std::round(value); }
    static double onDouble(double value) noexcept { return std::round(value); }
};

struct CeilOperation {
    static bool onInteger(int64_t value, ResourceValue& result) { setIntegerResult(result, value); return true; }
    static float onFloat(float value) noexcept { return std::ceil(value); }
    static double onDouble(double value) noexcept { return std::ceil(value); }
};

struct FloorOperation {
    static bool onInteger(int64_t value, ResourceValue& result) { setIntegerResult(result, value); return true; }
    static float onFloat(float value) noexcept { return std::floor(value); }
    static double onDouble(double value) noexcept { return std::floor(value); }
};

// A library function of one argument; an integer is taken as the nearest
// double and gives a double.
#define ZARVO_MATH_OPERATION(OperationName, function) \
    struct OperationName { \
        static bool onInteger(int64_t value, ResourceValue& result) { setDoubleResult(result, std::function(static_cast<double>(value))); return true; } \
        static float onFloat(float value) noexcept { return std::function(value); } \
        static double onDouble(double value) noexcept { return std::function(value); } \
    };

ZARVO_MATH_OPERATION(SinOperation, sin)
ZARVO_MATH_OPERATION(CosOperation, cos)
ZARVO_MATH_OPERATION(TanOperation, tan)
ZARVO_MATH_OPERATION(AsinOperation, asin)
ZARVO_MATH_OPERATION(AcosOperation, acos)
ZARVO_MATH_OPERATION(AtanOperation, atan)
ZARVO_MATH_OPERATION(ExpOperation, exp)
ZARVO_MATH_OPERATION(LogOperation, log)
ZARVO_MATH_OPERATION(Log10Operation, log10)
ZARVO_MATH_OPERATION(SqrtOperation, sqrt)

#undef ZARVO_MATH_OPERATION

using AbsEvaluator = UnaryNumericEvaluator<AbsOperation>;
using RoundEvaluator = UnaryNumericEvaluator<RoundOperation>;
using CeilEvaluator = UnaryNumericEvaluator<CeilOperation>;
using FloorEvaluator = UnaryNumericEvaluator<FloorOperation>;
using SinEvaluator = UnaryNumericEvaluator<SinOperation>;
using CosEvaluator = UnaryNumericEvaluator<CosOperation>;
using TanEvaluator = UnaryNumericEvaluator<TanOperation>;
using AsinEvaluator = UnaryNumericEvaluator<AsinOperation>;
using AcosEvaluator = UnaryNumericEvaluator<AcosOperation>;
using AtanEvaluator = UnaryNumericEvaluator<AtanOperation>;
using ExpEvaluator = UnaryNumericEvaluator<ExpOperation>;
using LogEvaluator = UnaryNumericEvaluator<LogOperation>;
using Log10Evaluator = UnaryNumericEvaluator<Log10Operation>;
using SqrtEvaluator = UnaryNumericEvaluator<SqrtOperation>;

// ATAN2(y, x) and POW(base, exponent): both arguments taken as doubles (an
// integer rounded, a float widened), computed in double precision.
template<bool floatUnlessDouble, double (*function)(double, double)>
class BinaryNumericEvaluator final : public BinaryFunctionEvaluator<BinaryNumericEvaluator<floatUnlessDouble, function>> {

public:

    using BinaryFunctionEvaluator<BinaryNumericEvaluator<floatUnlessDouble, function>>::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        const ResourceValue& first = this->m_firstArgumentValue;
        const ResourceValue& second = this->m_secondArgumentValue;
        if (!evaluateToDefinedValue(*this->m_firstArgument, this->m_firstArgumentValue) || !isNumericDatatype(first.getDatatypeID()))
            return true;
        if (!evaluateToDefinedValue(*this->m_secondArgument, this->m_secondArgumentValue) || !isNumericDatatype(second.getDatatypeID()))
            return true;
        const double value = function(getPromotedDoubleValue(first), getPromotedDoubleValue(second));
        if (floatUnlessDouble && first.getDatatypeID() != D_XSD_DOUBLE && second.getDatatypeID() != D_XSD_DOUBLE)
            setFloatResult(result, static_cast<float>(value));
        else
            setDoubleResult(result, value);
        return false;
    }

};

double atan2Function(double y, double x) { return std::atan2(y, x); }
double powFunction(double base, double exponent) { return std::pow(base, exponent); }

// A double only when either argument is one, otherwise rounded to a float.
using Atan2Evaluator = BinaryNumericEvaluator<true, &atan2Function>;
// Always a double, also for two integers.
using PowEvaluator = BinaryNumericEvaluator<false, &powFunction>;

}

static GenericFunctionDescriptor<AbsEvaluator, 1, 1> s_registration_AbsEvaluator("ABS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<AbsEvaluator, 1, 1> s_registration_AbsEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "numeric-abs", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<RoundEvaluator, 1, 1> s_registration_RoundEvaluator("ROUND", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<RoundEvaluator, 1, 1> s_registration_RoundEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "numeric-round", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<CeilEvaluator, 1, 1> s_registration_CeilEvaluator("CEIL", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<CeilEvaluator, 1, 1> s_registration_CeilEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "numeric-ceil", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<FloorEvaluator, 1, 1> s_registration_FloorEvaluator("FLOOR", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<FloorEvaluator, 1, 1> s_registration_FloorEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "numeric-floor", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SinEvaluator, 1, 1> s_registration_SinEvaluator("SIN", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<CosEvaluator, 1, 1> s_registration_CosEvaluator("COS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<TanEvaluator, 1, 1> s_registration_TanEvaluator("TAN", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<AsinEvaluator, 1, 1> s_registration_AsinEvaluator("ASIN", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<AcosEvaluator, 1, 1> s_registration_AcosEvaluator("ACOS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<AtanEvaluator, 1, 1> s_registration_AtanEvaluator("ATAN", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<Atan2Evaluator, 2, 2> s_registration_Atan2Evaluator("ATAN2", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<ExpEvaluator, 1, 1> s_registration_ExpEvaluator("EXP", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<LogEvaluator, 1, 1> s_registration_LogEvaluator("LOG", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<Log10Evaluator, 1, 1> s_registration_Log10Evaluator("LOG10", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<PowEvaluator, 2, 2> s_registration_PowEvaluator("POW", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SqrtEvaluator, 1, 1> s_registration_SqrtEvaluator("SQRT", BUILTIN_FUNCTION_PRECEDENCE);
