// The functions that test and take apart RDF terms (isIRI and its alias
// isURI, isBlank, isLiteral, isNumeric, STR, LANG, DATATYPE) and the literal
// constructors STRDT and STRLANG. The kind of a term is its datatype ID.
// Every function reports an error for an argument with an error or an
// unbound argument: isIRI(?unbound) is an error, not false.

#include <string>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "dictionary/Dictionary.h"
#include "dictionary/StringDatatype.h"
#include "util/RDFStoreException.h"
#include "util/ResourceType.h"

namespace {

// Tests of the datatype ID of a defined argument.
template<bool (*test)(DatatypeID)>
class DatatypeTestEvaluator final : public UnaryFunctionEvaluator<DatatypeTestEvaluator<test>> {

public:

    using UnaryFunctionEvaluator<DatatypeTestEvaluator<test>>::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*this->m_argument, this->m_argumentValue))
            return true;
        setBooleanResult(result, test(this->m_argumentValue.getDatatypeID()));
        return false;
    }

};

bool isIRIDatatype(DatatypeID datatypeID) { return datatypeID == D_IRI_REFERENCE; }
bool isBlankDatatype(DatatypeID datatypeID) { return datatypeID == D_BLANK_NODE; }
bool isLiteralDatatype(DatatypeID datatypeID) { return datatypeID >= D_XSD_STRING; }
bool isNumericLiteralDatatype(DatatypeID datatypeID) { return isNumericDatatype(datatypeID); }

using IsIRIEvaluator = DatatypeTestEvaluator<&isIRIDatatype>;
using IsBlankEvaluator = DatatypeTestEvaluator<&isBlankDatatype>;
using IsLiteralEvaluator = DatatypeTestEvaluator<&isLiteralDatatype>;
using IsNumericEvaluator = DatatypeTestEvaluator<&isNumericLiteralDatatype>;

// The lexical form, as a string: an IRI without angle brackets, a label
// without "_:", a plain literal's text with its '@' and tag, the canonical
// form of the other literals.
class StrEvaluator final : public UnaryFunctionEvaluator<StrEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        setLexicalFormResult(result, m_argumentValue);
        return false;
    }

};

// The tag after the last '@' of a plain literal; the empty string for every
// other term.
class LangEvaluator final : public UnaryFunctionEvaluator<LangEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        if (m_argumentValue.getDatatypeID() != D_RDF_PLAIN_LITERAL) {
            result.setString(D_XSD_STRING, std::string_view());
            return false;
        }
        StringLikeParts parts;
        if (!splitStringLike(m_argumentValue, parts))
            return true;
        result.setString(D_XSD_STRING, parts.tag);
        return false;
    }

};

// The IRI of the value's datatype ID: all integer types give xsd:integer,
// a plain literal gives rdf:PlainLiteral; IRIs and blank nodes have none.
class DatatypeEvaluator final : public UnaryFunctionEvaluator<DatatypeEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_argument, m_argumentValue))
            return true;
        const DatatypeID datatypeID = m_argumentValue.getDatatypeID();
        if (datatypeID == D_IRI_REFERENCE || datatypeID == D_BLANK_NODE)
            return true;
        const std::string& datatypeIRI = Dictionary::getDatatypeIRIsByID()[datatypeID];
        if (datatypeIRI.empty())
            return true;
        result.setString(D_IRI_REFERENCE, datatypeIRI);
        return false;
    }

};

// STRDT(lexical form, datatype IRI): the literal that the datatype parses
// from the form; derived types such as xsd:byte are accepted.
class StrdtEvaluator final : public BinaryFunctionEvaluator<StrdtEvaluator> {

public:

    using BinaryFunctionEvaluator::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_firstArgument, m_firstArgumentValue) || m_secondArgument->evaluate(m_secondArgumentValue))
            return true;
        if (m_firstArgumentValue.getDatatypeID() != D_XSD_STRING || m_secondArgumentValue.getDatatypeID() != D_IRI_REFERENCE)
            return true;
        // The parse reads copies of both texts, which are charged as values.
        const TransientValueCharge copies(m_valueMemory, m_firstArgumentValue.getDataSize() + m_secondArgumentValue.getDataSize());
        try {
            Dictionary::parseResourceValue(result, LITERAL, std::string(m_firstArgumentValue.getStringView()), std::string(m_secondArgumentValue.getStringView()));
        }
        catch (const RDFStoreException& exception) {
            // An unknown datatype IRI or a form the datatype refuses has no
            // value; a value that does not fit fails the evaluation.
            if (exception.getKind() == FailureKind::RESOURCES)
                throw;
            return true;
        }
        // The datatypes of IRIs and blank nodes do not make literals.
        return result.getDatatypeID() < D_XSD_STRING;
    }

};

// STRLANG(lexical form, tag): a plain literal. The tag must be a language
// tag: anything else would change where the text ends and the tag begins
// ('a'@ and 'b@c' would read back as 'a@b'@c), or leave a stored form that
// does not print as a literal.
class StrlangEvaluator final : public BinaryFunctionEvaluator<StrlangEvaluator> {

public:

    using BinaryFunctionEvaluator::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_firstArgument, m_firstArgumentValue) || m_secondArgument->evaluate(m_secondArgumentValue))
            return true;
        if (m_firstArgumentValue.getDatatypeID() != D_XSD_STRING || m_secondArgumentValue.getDatatypeID() != D_XSD_STRING)
            return true;
        const std::string_view tag = m_secondArgumentValue.getStringView();
        if (!isValidLanguageTag(tag))
            return true;
        setStringLikeResult(result, m_firstArgumentValue.getStringView(), true, tag);
        return false;
    }

};

}

static GenericFunctionDescriptor<IsIRIEvaluator, 1, 1> s_registration_IsIRIEvaluator("isIRI", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IsIRIEvaluator, 1, 1> s_registration_IsIRIEvaluator_IsURI("isURI", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IsBlankEvaluator, 1, 1> s_registration_IsBlankEvaluator("isBlank", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IsLiteralEvaluator, 1, 1> s_registration_IsLiteralEvaluator("isLiteral", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<IsNumericEvaluator, 1, 1> s_registration_IsNumericEvaluator("isNumeric", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrEvaluator, 1, 1> s_registration_StrEvaluator("STR", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<LangEvaluator, 1, 1> s_registration_LangEvaluator("LANG", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<DatatypeEvaluator, 1, 1> s_registration_DatatypeEvaluator("DATATYPE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrdtEvaluator, 2, 2> s_registration_StrdtEvaluator("STRDT", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrlangEvaluator, 2, 2> s_registration_StrlangEvaluator("STRLANG", BUILTIN_FUNCTION_PRECEDENCE);
