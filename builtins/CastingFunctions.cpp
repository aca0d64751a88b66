// The casts xsd:boolean, xsd:float, xsd:double, xsd:integer and xsd:string,
// called by the IRI of the target datatype, and the constructor IRI. A
// string is parsed by the target datatype's lexical rules (a refused form is
// an error, its message dropped); numbers and booleans convert between each
// other, failing only for a float or double that no 64-bit integer holds
// (NaN, the infinities, values beyond the range) cast to xsd:integer;
// date/time and duration values cast to nothing.

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "dictionary/Dictionary.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

namespace {

// Parses the text of an xsd:string into the result with the datatype of the
// given ID; returns true iff the datatype refuses it. The copy of the text
// that the parse reads is charged to the account (none when null), and a
// value that does not fit fails the evaluation.
bool parseIntoResult(const ResourceValue& argument, DatatypeID datatypeID, ResourceValue& result, ValueMemory* valueMemory) {
    const TransientValueCharge copy(valueMemory, argument.getDataSize());
    try {
        Dictionary::parseResourceValue(result, std::string(argument.getStringView()), datatypeID);
        return false;
    }
    catch (const RDFStoreException& exception) {
        if (exception.getKind() == FailureKind::RESOURCES)
            throw;
        return true;
    }
}

// Truncated towards zero; returns false for NaN, the infinities and values
// whose truncation lies outside 64 bits.
bool truncateToInteger(double value, int64_t& integer) noexcept {
    // 2^63 is exact as a double; NaN fails both tests.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        integer = static_cast<int64_t>(value);
        return true;
    }
    return false;
}

class XSD_BooleanEvaluator final : public UnaryFunctionEvaluator<XSD_BooleanEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    // Numbers and booleans by their effective boolean value: true unless 0
    // or NaN.
    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        const DatatypeID datatypeID = m_argumentValue.getDatatypeID();
        if (datatypeID == D_XSD_STRING)
            return parseIntoResult(m_argumentValue, D_XSD_BOOLEAN, result, m_valueMemory);
        if (!isNumericDatatype(datatypeID) && datatypeID != D_XSD_BOOLEAN)
            return true;
        const uint8_t value = Dictionary::getEffectiveBooleanValue(m_argumentValue);
        if (value == EBV_ERROR)
            return true;
        setBooleanResult(result, value == EBV_TRUE);
        return false;
    }

};

// NumberType converted from a number as C++ converts it, except that a
// float or double becomes an integer by truncateToInteger. Returns false
// when the number has no value of NumberType.
template<class NumberType, class SourceType>
bool convertNumber(SourceType value, NumberType& number) noexcept {
    if constexpr (std::is_same_v<NumberType, int64_t> && std::is_floating_point_v<SourceType>)
        return truncateToInteger(static_cast<double>(value), number);
    else {
        number = static_cast<NumberType>(value);
        return true;
    }
}

// The casts to xsd:float, xsd:double and xsd:integer: the nearest value of
// NumberType (beyond the float range an infinity, towards zero for an
// integer, an error where no integer holds it), a boolean as 1 or 0.
template<class NumberType, DatatypeID targetDatatypeID>
class NumericCastEvaluator final : public UnaryFunctionEvaluator<NumericCastEvaluator<NumberType, targetDatatypeID>> {

    using Base = UnaryFunctionEvaluator<NumericCastEvaluator<NumberType, targetDatatypeID>>;

public:

    using Base::Base;

    bool evaluate(ResourceValue& result) override {
        const ResourceValue& argumentValue = this->m_argumentValue;
        if (!evaluateToDefinedValue(*this->m_argument, this->m_argumentValue))
            return true;
        NumberType number;
        switch (argumentValue.getDatatypeID()) {
        case D_XSD_STRING:
            return parseIntoResult(argumentValue, targetDatatypeID, result, this->m_valueMemory);
        case D_XSD_INTEGER:
            if (!convertNumber(getIntegerValue(argumentValue), number))
                return true;
            break;
        case D_XSD_FLOAT:
            if (!convertNumber(getFloatValue(argumentValue), number))
                return true;
            break;
        case D_XSD_DOUBLE:
            if (!convertNumber(getDoubleValue(argumentValue), number))
                return true;
            break;
        case D_XSD_BOOLEAN:
            number = static_cast<NumberType>(getBooleanValue(argumentValue) ? 1 : 0);
            break;
        default:
            return true;
        }
        result.setValue(targetDatatypeID, number);
        return false;
    }

};

using XSD_FloatEvaluator = NumericCastEvaluator<float, D_XSD_FLOAT>;
using XSD_DoubleEvaluator = NumericCastEvaluator<double, D_XSD_DOUBLE>;
using XSD_IntegerEvaluator = NumericCastEvaluator<int64_t, D_XSD_INTEGER>;

// The texts of IRIs, blank nodes, strings and plain literals as stored; the
// lexical forms of numbers (six significant digits for floats and doubles)
// and booleans, as STR gives them.
class XSD_StringEvaluator final : public UnaryFunctionEvaluator<XSD_StringEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        const DatatypeID datatypeID = m_argumentValue.getDatatypeID();
        if (datatypeID > D_RDF_PLAIN_LITERAL && !isNumericDatatype(datatypeID) && datatypeID != D_XSD_BOOLEAN)
            return true;
        setLexicalFormResult(result, m_argumentValue);
        return false;
    }

};

// An xsd:string becomes the IRI with the same text, neither checked nor
// resolved against a base.
class IRIEvaluator final : public UnaryFunctionEvaluator<IRIEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue) || m_argumentValue.getDatatypeID() != D_XSD_STRING)
            return true;
        result.setString(D_IRI_REFERENCE, m_argumentValue.getStringView());
        return false;
    }

};

}

static GenericFunctionDescriptor<XSD_BooleanEvaluator, 1, 1> s_registration_XSD_BooleanEvaluator(XSD_BOOLEAN, BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<XSD_FloatEvaluator, 1, 1> s_registration_XSD_FloatEvaluator(XSD_FLOAT, BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<XSD_DoubleEvaluator, 1, 1> s_registration_XSD_DoubleEvaluator(XSD_DOUBLE, BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<XSD_IntegerEvaluator, 1, 1> s_registration_XSD_IntegerEvaluator(XSD_INTEGER, BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<XSD_StringEvaluator, 1, 1> s_registration_XSD_StringEvaluator(XSD_STRING, BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IRIEvaluator, 1, 1> s_registration_IRIEvaluator("IRI", BUILTIN_FUNCTION_PRECEDENCE);
