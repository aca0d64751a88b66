/*
 * Builds the lexical form of a value and gives a three-way order of two values. compareValues
 * picks the rule from both datatype IDs: texts go to compareTexts, promoted numbers and booleans
 * to compareNumbers, while date-times and durations use their own compare. Pairs without an order
 * yield ORDER_ERROR or ORDER_INCOMPARABLE rather than an exception, so callers must handle more
 * than less, equal and greater.
 */
#include "builtins/ValueSupport.h"

#include <cmath>
#include <type_traits>

#include "dictionary/Dictionary.h"

void setLexicalFormResult(ResourceValue& result, const ResourceValue& value) {
    // Relies on the numeric order of the IDs: those up to D_RDF_PLAIN_LITERAL must hold their
    // lexical form as stored text.
    if (value.getDatatypeID() <= D_RDF_PLAIN_LITERAL) {
        result.setString(D_XSD_STRING, value.getStringView());
        return;
    }
    // Per thread, so that the form is built without an allocation per call;
    // copied into the result at once.
    thread_local std::string s_lexicalForm;
    Dictionary::toLexicalForm(value, s_lexicalForm);
    result.setString(D_XSD_STRING, s_lexicalForm);
}

// Compares bytewise as if a flagged text ended in '@', without building a copy.
int compareTexts(std::string_view first, bool firstWithAtSign, std::string_view second, bool secondWithAtSign) noexcept {
    const size_t common = first.size() < second.size() ? first.size() : second.size();
    // An empty view may hold a null pointer, which memcmp must not get.
    if (common != 0) {
        const int result = std::memcmp(first.data(), second.data(), common);
        if (result != 0)
            return result < 0 ? ORDER_LESS : ORDER_GREATER;
    }
    // At most one byte of the longer text meets the other's '@'.
    const size_t firstLength = first.size() + (firstWithAtSign ? 1 : 0);
    const size_t secondLength = second.size() + (secondWithAtSign ? 1 : 0);
    const size_t shorter = firstLength < secondLength ? firstLength : secondLength;
    for (size_t position = common; position < shorter; ++position) {
        // Unsigned, to agree with memcmp: bytes from 0x80 up sort after '@'.
        const uint8_t firstByte = position < first.size() ? static_cast<uint8_t>(first[position]) : static_cast<uint8_t>('@');
        const uint8_t secondByte = position < second.size() ? static_cast<uint8_t>(second[position]) : static_cast<uint8_t>('@');
        if (firstByte != secondByte)
            return firstByte < secondByte ? ORDER_LESS : ORDER_GREATER;
    }
    // Flagged "a" against "a@en" ties on "a@", then lengths 2 and 4 give ORDER_LESS; against "a@"
    // it is equal.
    return firstLength < secondLength ? ORDER_LESS : (firstLength == secondLength ? ORDER_EQUAL : ORDER_GREATER);
}

template<typename T>
static int compareNumbers(T first, T second) noexcept {
    // Without this test NaN would fail both comparisons below and come out as ORDER_GREATER.
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(first) || std::isnan(second))
            return ORDER_INCOMPARABLE;
    return first < second ? ORDER_LESS : (first == second ? ORDER_EQUAL : ORDER_GREATER);
}

int compareValues(const ResourceValue& first, const ResourceValue& second) noexcept {
    const DatatypeID firstID = first.getDatatypeID();
    const DatatypeID secondID = second.getDatatypeID();
    if (isStringLikeDatatype(firstID) && isStringLikeDatatype(secondID))
        return compareTexts(first.getStringView(), firstID == D_XSD_STRING && secondID == D_RDF_PLAIN_LITERAL, second.getStringView(), firstID == D_RDF_PLAIN_LITERAL && secondID == D_XSD_STRING);
    if (isNumericDatatype(firstID) && isNumericDatatype(secondID)) {
        switch (getPromotedDatatype(firstID, secondID)) {
        case D_XSD_INTEGER:
            return compareNumbers(getIntegerValue(first), getIntegerValue(second));
        case D_XSD_FLOAT:
            return compareNumbers(getPromotedFloatValue(first), getPromotedFloatValue(second));
        default:
            return compareNumbers(getPromotedDoubleValue(first), getPromotedDoubleValue(second));
        }
    }
    // Must follow the text and numeric branches, which accept pairs of different datatypes.
    if (firstID != secondID)
        return ORDER_ERROR;
    switch (firstID) {
    case D_XSD_BOOLEAN:
        return compareNumbers(getBooleanValue(first) ? 1 : 0, getBooleanValue(second) ? 1 : 0);
    case D_XSD_DATE_TIME:
        return first.getValue<XSDDateTime>().compare(second.getValue<XSDDateTime>());
    case D_XSD_DURATION:
        return first.getValue<XSDDuration>().compare(second.getValue<XSDDuration>());
    default:
        return ORDER_ERROR;
    }
}
