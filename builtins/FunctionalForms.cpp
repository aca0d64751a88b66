// The functional forms, whose treatment of errors and unbound values differs
// from plain functions: BOUND, IF, COALESCE, sameTerm, and IN and NOT IN,
// which the readers turn into calls of "internal$in" and "internal$not-in"
// over the tested expression followed by the list. All arguments are
// compiled; IF, COALESCE, IN and NOT IN evaluate only as many as they need,
// in argument order. sameTerm, IN and NOT IN compare values by identity
// (datatype ID, size and bytes): 1 is not 1.0e0.

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "dictionary/Dictionary.h"

namespace {

class BoundEvaluator final : public UnaryFunctionEvaluator<BoundEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    // Any expression, not only a variable: BOUND over a constant is true.
    bool evaluate(ResourceValue& result) override {
        if (m_argument->evaluate(m_argumentValue))
            return true;
        setBooleanResult(result, !m_argumentValue.isUndefined());
        return false;
    }

};

class IfEvaluator final : public NAryFunctionEvaluator<IfEvaluator> {

public:

    using NAryFunctionEvaluator::NAryFunctionEvaluator;

    // Exactly one branch is evaluated, into the result; arguments after the
    // third are never evaluated.
    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_arguments[0], m_argumentValues[0]))
            return true;
        switch (Dictionary::getEffectiveBooleanValue(m_argumentValues[0])) {
        case EBV_TRUE:
            return m_arguments[1]->evaluate(result);
        case EBV_FALSE:
            return m_arguments[2]->evaluate(result);
        default:
            return true;
        }
    }

};

class CoalesceEvaluator final : public NAryFunctionEvaluator<CoalesceEvaluator> {

public:

    using NAryFunctionEvaluator::NAryFunctionEvaluator;

    // The first argument without an error wins, also when it is unbound.
    bool evaluate(ResourceValue& result) override {
        for (const std::unique_ptr<BuiltinExpressionEvaluator>& argument : m_arguments)
            if (!argument->evaluate(result))
                return false;
        return true;
    }

};

class SameTermEvaluator final : public BinaryFunctionEvaluator<SameTermEvaluator> {

public:

    using BinaryFunctionEvaluator::BinaryFunctionEvaluator;

    // Two unbound values are the same term.
    bool evaluate(ResourceValue& result) override {
        if (m_firstArgument->evaluate(m_firstArgumentValue) || m_secondArgument->evaluate(m_secondArgumentValue))
            return true;
        setBooleanResult(result, areIdenticalValues(m_firstArgumentValue, m_secondArgumentValue));
        return false;
    }

};

// An unbound tested value is an error; an unbound list element never
// matches; an element with an error before the first match is an error.
template<bool positive>
class MembershipEvaluator final : public NAryFunctionEvaluator<MembershipEvaluator<positive>> {

public:

    using NAryFunctionEvaluator<MembershipEvaluator<positive>>::NAryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        ResourceValue& tested = this->m_argumentValues[0];
        if (!evaluateToDefinedValue(*this->m_arguments[0], tested))
            return true;
        // One scratch value serves every element in turn.
        ResourceValue* element = this->m_arguments.size() > 1 ? &this->m_argumentValues[1] : nullptr;
        for (size_t argumentIndex = 1; argumentIndex < this->m_arguments.size(); ++argumentIndex) {
            if (this->m_arguments[argumentIndex]->evaluate(*element))
                return true;
            if (areIdenticalValues(tested, *element)) {
                setBooleanResult(result, positive);
                return false;
            }
        }
        setBooleanResult(result, !positive);
        return false;
    }

};

using InEvaluator = MembershipEvaluator<true>;
using NotInEvaluator = MembershipEvaluator<false>;

}

static GenericFunctionDescriptor<BoundEvaluator, 1, 1> s_registration_BoundEvaluator("BOUND", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IfEvaluator, 3, 3> s_registration_IfEvaluator("IF", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<CoalesceEvaluator, 1, ANY_NUMBER_OF_ARGUMENTS> s_registration_CoalesceEvaluator("COALESCE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SameTermEvaluator, 2, 2> s_registration_SameTermEvaluator("sameTerm", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<InEvaluator, 1, ANY_NUMBER_OF_ARGUMENTS> s_registration_InEvaluator("internal$in", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<NotInEvaluator, 1, ANY_NUMBER_OF_ARGUMENTS> s_registration_NotInEvaluator("internal$not-in", BUILTIN_FUNCTION_PRECEDENCE);
