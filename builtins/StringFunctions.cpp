// The string functions STRLEN, SUBSTR, UCASE, LCASE, STRSTARTS, STRENDS,
// CONTAINS, STRBEFORE, STRAFTER, ENCODE_FOR_URI, CONCAT and langMatches, and
// the XPath names of ten of them. They work on the UTF-8 bytes of xsd:string
// and plain-literal texts (the part before the last '@'): lengths and
// positions count bytes, and case mapping changes ASCII letters only, as
// toupper and tolower do in the POSIX locale. Other datatypes are never read
// as text: STRLEN of a number is an error. A function that returns a string
// gives the first argument's datatype and tag.

#include <cstring>
#include <string_view>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"

namespace {

// Evaluates a string-like argument and splits it; false on an error, an
// unbound value or another datatype.
bool evaluateStringLike(BuiltinExpressionEvaluator& argument, ResourceValue& value, StringLikeParts& parts) {
    return evaluateToDefinedValue(argument, value) && splitStringLike(value, parts);
}

inline char toASCIIUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline char toASCIILower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class StrlenEvaluator final : public UnaryFunctionEvaluator<StrlenEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        StringLikeParts parts;
        if (!evaluateStringLike(*m_argument, m_argumentValue, parts))
            return true;
        setIntegerResult(result, static_cast<int64_t>(parts.text.size()));
        return false;
    }

};

// SUBSTR(string, start [, length]), with 1-based byte positions and integer
// start and length only. With a length, start >= 1, length >= 0 and the
// range must lie inside the text; without, 1 <= start <= len + 1. A range
// may cut a multi-byte character.
class SubstrEvaluator final : public NAryFunctionEvaluator<SubstrEvaluator> {

public:

    using NAryFunctionEvaluator::NAryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        StringLikeParts parts;
        if (!evaluateStringLike(*m_arguments[0], m_argumentValues[0], parts))
            return true;
        if (!evaluateToDefinedValue(*m_arguments[1], m_argumentValues[1]) || m_argumentValues[1].getDatatypeID() != D_XSD_INTEGER)
            return true;
        const int64_t start = getIntegerValue(m_argumentValues[1]);
        if (start < 1)
            return true;
        // start >= 1, so the offset below is exact in 64 bits.
        const uint64_t offset = static_cast<uint64_t>(start) - 1;
        const uint64_t length = parts.text.size();
        if (offset > length)
            return true;
        uint64_t count = length - offset;
        if (m_arguments.size() == 3) {
            if (!evaluateToDefinedValue(*m_arguments[2], m_argumentValues[2]) || m_argumentValues[2].getDatatypeID() != D_XSD_INTEGER)
                return true;
            const int64_t requested = getIntegerValue(m_argumentValues[2]);
            if (requested < 0 || static_cast<uint64_t>(requested) > count)
                return true;
            count = static_cast<uint64_t>(requested);
        }
        setStringLikeResult(result, parts.text.substr(static_cast<size_t>(offset), static_cast<size_t>(count)), parts.hasTag, parts.tag);
        return false;
    }

};

template<char (*map)(char)>
class CaseEvaluator final : public UnaryFunctionEvaluator<CaseEvaluator<map>> {

public:

    using UnaryFunctionEvaluator<CaseEvaluator<map>>::UnaryFunctionEvaluator;

    // The tag is copied as it is.
    bool evaluate(ResourceValue& result) override {
        StringLikeParts parts;
        if (!evaluateStringLike(*this->m_argument, this->m_argumentValue, parts))
            return true;
        setStringLikeResult(result, parts.text, parts.hasTag, parts.tag);
        char* const text = reinterpret_cast<char*>(result.getDataRaw());
        for (size_t position = 0; position < parts.text.size(); ++position)
            text[position] = map(text[position]);
        return false;
    }

};

using UcaseEvaluator = CaseEvaluator<&toASCIIUpper>;
using LcaseEvaluator = CaseEvaluator<&toASCIILower>;

// The frame of STRSTARTS, STRENDS, CONTAINS, STRBEFORE and STRAFTER: both
// arguments string-like, and a tagged second argument only with a first one
// of exactly the same tag (case-sensitive).
template<class Derived>
class StringPairEvaluator : public BinaryFunctionEvaluator<Derived> {

public:

    using BinaryFunctionEvaluator<Derived>::BinaryFunctionEvaluator;

protected:

    bool evaluateCompatibleArguments(StringLikeParts& first, StringLikeParts& second) {
        if (!evaluateStringLike(*this->m_firstArgument, this->m_firstArgumentValue, first) || !evaluateStringLike(*this->m_secondArgument, this->m_secondArgumentValue, second))
            return false;
        return !second.hasTag || (first.hasTag && first.tag == second.tag);
    }

};

// Operation: static bool test(std::string_view text, std::string_view pattern).
template<class Operation>
class StringTestEvaluator final : public StringPairEvaluator<StringTestEvaluator<Operation>> {

public:

    using StringPairEvaluator<StringTestEvaluator<Operation>>::StringPairEvaluator;

    bool evaluate(ResourceValue& result) override {
        StringLikeParts first;
        StringLikeParts second;
        if (!this->evaluateCompatibleArguments(first, second))
            return true;
        setBooleanResult(result, Operation::test(first.text, second.text));
        return false;
    }

};

struct StartsWithOperation {
    static bool test(std::string_view text, std::string_view pattern) noexcept { return text.substr(0, pattern.size()) == pattern; }
};

struct EndsWithOperation {
    static bool test(std::string_view text, std::string_view pattern) noexcept { return pattern.size() <= text.size() && text.substr(text.size() - pattern.size()) == pattern; }
};

// Only the text is searched, so a match never runs into the '@' and the tag.
struct ContainsOperation {
    static bool test(std::string_view text, std::string_view pattern) noexcept { return text.find(pattern) != std::string_view::npos; }
};

using StrstartsEvaluator = StringTestEvaluator<StartsWithOperation>;
using StrendsEvaluator = StringTestEvaluator<EndsWithOperation>;
using ContainsEvaluator = StringTestEvaluator<ContainsOperation>;

// The text before (or after) the first occurrence of the second text; the
// empty text when there is none. An empty second text occurs at 0.
template<bool before>
class StringSplitEvaluator final : public StringPairEvaluator<StringSplitEvaluator<before>> {

public:

    using StringPairEvaluator<StringSplitEvaluator<before>>::StringPairEvaluator;

    bool evaluate(ResourceValue& result) override {
        StringLikeParts first;
        StringLikeParts second;
        if (!this->evaluateCompatibleArguments(first, second))
            return true;
        const size_t position = first.text.find(second.text);
        std::string_view text;
        if (position != std::string_view::npos)
            text = before ? first.text.substr(0, position) : first.text.substr(position + second.text.size());
        setStringLikeResult(result, text, first.hasTag, first.tag);
        return false;
    }

};

using StrbeforeEvaluator = StringSplitEvaluator<true>;
using StrafterEvaluator = StringSplitEvaluator<false>;

// Unreserved bytes (ASCII letters, digits, '-', '.', '_', '~') are kept;
// every other byte, those of multi-byte characters included, becomes '%'
// and two upper-case hexadecimal digits.
class EncodeForUriEvaluator final : public UnaryFunctionEvaluator<EncodeForUriEvaluator> {

public:

    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        StringLikeParts parts;
        if (!evaluateStringLike(*m_argument, m_argumentValue, parts))
            return true;
        size_t encodedLength = 0;
        for (const char c : parts.text)
            encodedLength += isUnreserved(c) ? 1 : 3;
        // The result is written in place, over a buffer of the final size.
        const size_t tagPart = parts.hasTag ? parts.tag.size() + 1 : 0;
        uint8_t* const target = result.setDataSize(parts.hasTag ? D_RDF_PLAIN_LITERAL : D_XSD_STRING, static_cast<uint64_t>(encodedLength + tagPart) + 1);
        size_t position = 0;
        for (const char c : parts.text) {
            if (isUnreserved(c))
                target[position++] = static_cast<uint8_t>(c);
            else {
                static constexpr char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
                const uint8_t byte = static_cast<uint8_t>(c);
                target[position++] = '%';
                target[position++] = static_cast<uint8_t>(HEXADECIMAL_DIGITS[byte >> 4]);
                target[position++] = static_cast<uint8_t>(HEXADECIMAL_DIGITS[byte & 0x0F]);
            }
        }
        if (parts.hasTag) {
            target[position++] = '@';
            for (const char c : parts.tag)
                target[position++] = static_cast<uint8_t>(c);
        }
        target[position] = 0;
        return false;
    }

private:

    static bool isUnreserved(char c) noexcept {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    }

};

// The texts joined; the result keeps a tag only when every argument has
// that same tag.
class ConcatEvaluator final : public NAryFunctionEvaluator<ConcatEvaluator> {

public:

    using NAryFunctionEvaluator::NAryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        size_t totalLength = 0;
        std::string_view commonTag;
        bool hasCommonTag = false;
        for (size_t argumentIndex = 0; argumentIndex < m_arguments.size(); ++argumentIndex) {
            StringLikeParts parts;
            if (!evaluateStringLike(*m_arguments[argumentIndex], m_argumentValues[argumentIndex], parts))
                return true;
            totalLength += parts.text.size();
            if (argumentIndex == 0) {
                hasCommonTag = parts.hasTag && !parts.tag.empty();
                commonTag = parts.tag;
            }
            else if (hasCommonTag && (!parts.hasTag || parts.tag != commonTag))
                hasCommonTag = false;
        }
        const size_t tagPart = hasCommonTag ? commonTag.size() + 1 : 0;
        uint8_t* const target = result.setDataSize(hasCommonTag ? D_RDF_PLAIN_LITERAL : D_XSD_STRING, static_cast<uint64_t>(totalLength + tagPart) + 1);
        size_t position = 0;
        for (size_t argumentIndex = 0; argumentIndex < m_arguments.size(); ++argumentIndex) {
            StringLikeParts parts;
            splitStringLike(m_argumentValues[argumentIndex], parts);
            if (!parts.text.empty())
                std::memcpy(target + position, parts.text.data(), parts.text.size());
            position += parts.text.size();
        }
        if (hasCommonTag) {
            target[position++] = '@';
            std::memcpy(target + position, commonTag.data(), commonTag.size());
            position += commonTag.size();
        }
        target[position] = 0;
        return false;
    }

};

// langMatches(tag, range), both xsd:strings: "*" matches every tag, the
// empty one included; otherwise the range must equal the tag, or the tag's
// start up to a '-', ignoring ASCII case. An empty range is an error.
class LangMatchesEvaluator final : public BinaryFunctionEvaluator<LangMatchesEvaluator> {

public:

    using BinaryFunctionEvaluator::BinaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*m_firstArgument, m_firstArgumentValue) || m_firstArgumentValue.getDatatypeID() != D_XSD_STRING)
            return true;
        if (!evaluateToDefinedValue(*m_secondArgument, m_secondArgumentValue) || m_secondArgumentValue.getDatatypeID() != D_XSD_STRING)
            return true;
        const std::string_view tag = m_firstArgumentValue.getStringView();
        const std::string_view range = m_secondArgumentValue.getStringView();
        if (range.empty())
            return true;
        setBooleanResult(result, range == "*" || matches(tag, range));
        return false;
    }

private:

    static bool matches(std::string_view tag, std::string_view range) noexcept {
        if (tag.size() < range.size())
            return false;
        for (size_t position = 0; position < range.size(); ++position)
            if (toASCIILower(tag[position]) != toASCIILower(range[position]))
                return false;
        return tag.size() == range.size() || tag[range.size()] == '-';
    }

};

}

static GenericFunctionDescriptor<StrlenEvaluator, 1, 1> s_registration_StrlenEvaluator("STRLEN", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrlenEvaluator, 1, 1> s_registration_StrlenEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "string-length", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SubstrEvaluator, 2, 3> s_registration_SubstrEvaluator("SUBSTR", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SubstrEvaluator, 2, 3> s_registration_SubstrEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "substring", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<UcaseEvaluator, 1, 1> s_registration_UcaseEvaluator("UCASE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<UcaseEvaluator, 1, 1> s_registration_UcaseEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "upper-case", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<LcaseEvaluator, 1, 1> s_registration_LcaseEvaluator("LCASE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<LcaseEvaluator, 1, 1> s_registration_LcaseEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "lower-case", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrstartsEvaluator, 2, 2> s_registration_StrstartsEvaluator("STRSTARTS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrstartsEvaluator, 2, 2> s_registration_StrstartsEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "starts-with", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrendsEvaluator, 2, 2> s_registration_StrendsEvaluator("STRENDS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrendsEvaluator, 2, 2> s_registration_StrendsEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "ends-with", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<ContainsEvaluator, 2, 2> s_registration_ContainsEvaluator("CONTAINS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<ContainsEvaluator, 2, 2> s_registration_ContainsEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "contains", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrbeforeEvaluator, 2, 2> s_registration_StrbeforeEvaluator("STRBEFORE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrbeforeEvaluator, 2, 2> s_registration_StrbeforeEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "substring-before", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrafterEvaluator, 2, 2> s_registration_StrafterEvaluator("STRAFTER", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<StrafterEvaluator, 2, 2> s_registration_StrafterEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "substring-after", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<EncodeForUriEvaluator, 1, 1> s_registration_EncodeForUriEvaluator("ENCODE_FOR_URI", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<EncodeForUriEvaluator, 1, 1> s_registration_EncodeForUriEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "encode-for-uri", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<ConcatEvaluator, 1, ANY_NUMBER_OF_ARGUMENTS> s_registration_ConcatEvaluator("CONCAT", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<LangMatchesEvaluator, 2, 2> s_registration_LangMatchesEvaluator("langMatches", BUILTIN_FUNCTION_PRECEDENCE);
