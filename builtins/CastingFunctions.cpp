// The casts xsd:boolean, xsd:float, xsd:double, xsd:integer and xsd:string,
// called by the IRI of the target datatype, and the constructor IRI. A
// string is parsed by the target datatype's lexical rules (a refused form is
// an error, its message dropped); numbers and booleans convert between each
// other without ever failing; date/time and duration values cast to nothing.

#include <cmath>
#include <string>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "dictionary/Dictionary.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

namespace {

// Parses the text of an xsd:string into the result with the datatype of the
// given ID; returns true iff the datatype refuses it.
bool parseIntoResult(const ResourceValue& argument, DatatypeID datatypeID, ResourceValue& result) {
    try {
        Dictionary::parseResourceValue(result, std::string(argument.getStringView()), datatypeID);
        return false;
    }
    catch (const RDFStoreException&) {
        return true;
    }
}

// Truncated towards zero; NaN, the infinities and values whose truncation
// lies outside 64 bits give the smallest integer.
int64_t truncateToInteger(double value) noexcept {
    // 2^63 is exact as a double; NaN fails both tests.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
        return static_cast<int64_t>(value);
    return INT64_MIN;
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
            return parseIntoResult(m_argumentValue, D_XSD_BOOLEAN, result);
        if (!isNumericDatatype(datatypeID) && datatypeID != D_XSD_BOOLEAN)
            return true;
        const uint8_t value = Dictionary::getEffectiveBooleanValue(m_argumentValue);
        if (value == EBV_ERROR)
            return true;
        setBooleanResult(result, value == EBV_TRUE);
        return false;
    }

};

class XSD_FloatEvaluator final : public UnaryFunctionEvaluator<XSD_FloatEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    // The nearest float; beyond the float range an infinity.
    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        switch (m_argumentValue.getDatatypeID()) {
        case D_XSD_STRING:
            return parseIntoResult(m_argumentValue, D_XSD_FLOAT, result);
        case D_XSD_INTEGER:
            setFloatResult(result, static_cast<float>(getIntegerValue(m_argumentValue)));
            return false;
        case D_XSD_FLOAT:
            setFloatResult(result, getFloatValue(m_argumentValue));
            return false;
        case D_XSD_DOUBLE:
            setFloatResult(result, static_cast<float>(getDoubleValue(m_argumentValue)));
            return false;
        case D_XSD_BOOLEAN:
            setFloatResult(result, getBooleanValue(m_argumentValue) ? 1.0f : 0.0f);
            return false;
        default:
            return true;
        }
    }

};

class XSD_DoubleEvaluator final : public UnaryFunctionEvaluator<XSD_DoubleEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        switch (m_argumentValue.getDatatypeID()) {
        case D_XSD_STRING:
            return parseIntoResult(m_argumentValue, D_XSD_DOUBLE, result);
        case D_XSD_INTEGER:
        case D_XSD_FLOAT:
        case D_XSD_DOUBLE:
            setDoubleResult(result, getPromotedDoubleValue(m_argumentValue));
            return false;
        case D_XSD_BOOLEAN:
            setDoubleResult(result, getBooleanValue(m_argumentValue) ? 1.0 : 0.0);
            return false;
        default:
            return true;
        }
    }

};

class XSD_IntegerEvaluator final : public UnaryFunctionEvaluator<XSD_IntegerEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        switch (m_argumentValue.getDatatypeID()) {
        case D_XSD_STRING:
            return parseIntoResult(m_argumentValue, D_XSD_INTEGER, result);
        case D_XSD_INTEGER:
            setIntegerResult(result, getIntegerValue(m_argumentValue));
            return false;
        case D_XSD_FLOAT:
        case D_XSD_DOUBLE:
            setIntegerResult(result, truncateToInteger(getPromotedDoubleValue(m_argumentValue)));
            return false;
        case D_XSD_BOOLEAN:
            setIntegerResult(result, getBooleanValue(m_argumentValue) ? 1 : 0);
            return false;
        default:
            return true;
        }
    }

};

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
        if (datatypeID <= D_RDF_PLAIN_LITERAL) {
            result.setString(D_XSD_STRING, m_argumentValue.getStringView());
            return false;
        }
        if (!isNumericDatatype(datatypeID) && datatypeID != D_XSD_BOOLEAN)
            return true;
        std::string& lexicalForm = getLexicalFormScratch();
        Dictionary::toLexicalForm(m_argumentValue, lexicalForm);
        result.setString(D_XSD_STRING, lexicalForm);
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
