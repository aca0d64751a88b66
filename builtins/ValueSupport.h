#ifndef ZARVO_BUILTINS_VALUESUPPORT_H
#define ZARVO_BUILTINS_VALUESUPPORT_H

// What the function families share on the binary forms of ResourceValues
// (dictionary/ResourceValue.h gives the forms by datatype ID): reading and
// writing numbers, booleans and texts, splitting plain literals, identity,
// numeric promotion and the ordering of values.
//
// Numeric promotion (every arithmetic operation and comparison): integer
// (ID 5) ranks below float (6) below double (7); an operation runs in the
// higher type of its two operands, an integer meeting a float being rounded
// to the nearest float. An integer result beyond 64 bits is an error, never
// another number.
//
// Everything here is reentrant and allocation-free, except the lexical-form
// scratch, which is per thread.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/ResourceValue.h"
#include "util/XSDDateTime.h"
#include "util/XSDDuration.h"

// Order codes of compareValues, XSDDateTime::compare and XSDDuration::compare.
inline constexpr int ORDER_LESS = 0;
inline constexpr int ORDER_EQUAL = 1;
inline constexpr int ORDER_GREATER = 2;
inline constexpr int ORDER_INCOMPARABLE = 3;
// The pair of datatypes has no order at all.
inline constexpr int ORDER_ERROR = -1;

inline bool isStringLikeDatatype(DatatypeID datatypeID) noexcept {
    return datatypeID == D_XSD_STRING || datatypeID == D_RDF_PLAIN_LITERAL;
}

inline bool isNumericDatatype(DatatypeID datatypeID) noexcept {
    return datatypeID >= D_XSD_INTEGER && datatypeID <= D_XSD_DOUBLE;
}

inline bool isDateTimeDatatype(DatatypeID datatypeID) noexcept {
    return datatypeID >= D_XSD_DATE_TIME && datatypeID <= D_XSD_G_MONTH;
}

// Evaluates the argument into the value; returns true iff it succeeded with
// a value other than the undefined one (the frame of most functions).
inline bool evaluateToDefinedValue(BuiltinExpressionEvaluator& argument, ResourceValue& value) {
    return !argument.evaluate(value) && !value.isUndefined();
}

// ---- Numbers and booleans. Requires: a value of the datatype named.

inline int64_t getIntegerValue(const ResourceValue& value) noexcept { return value.getValue<int64_t>(); }

inline float getFloatValue(const ResourceValue& value) noexcept { return value.getValue<float>(); }

inline double getDoubleValue(const ResourceValue& value) noexcept { return value.getValue<double>(); }

// Any byte other than 0 counts as true.
inline bool getBooleanValue(const ResourceValue& value) noexcept { return value.getValue<uint8_t>() != 0; }

// An integer (rounded to the nearest float) or a float.
inline float getPromotedFloatValue(const ResourceValue& value) noexcept {
    return value.getDatatypeID() == D_XSD_INTEGER ? static_cast<float>(getIntegerValue(value)) : getFloatValue(value);
}

// An integer (rounded to the nearest double), a float (widened) or a double.
inline double getPromotedDoubleValue(const ResourceValue& value) noexcept {
    switch (value.getDatatypeID()) {
    case D_XSD_INTEGER:
        return static_cast<double>(getIntegerValue(value));
    case D_XSD_FLOAT:
        return static_cast<double>(getFloatValue(value));
    default:
        return getDoubleValue(value);
    }
}

// The type in which two numbers meet. Requires: both numeric.
inline DatatypeID getPromotedDatatype(DatatypeID first, DatatypeID second) noexcept {
    return first > second ? first : second;
}

// Returns false, for the smallest integer, whose negation is beyond 64 bits.
inline bool negateInteger(int64_t value, int64_t& negated) noexcept { return !__builtin_sub_overflow(static_cast<int64_t>(0), value, &negated); }

// The value with its sign bit inverted (a NaN keeps its payload).
inline float flipSign(float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bits ^= UINT32_C(0x80000000);
    std::memcpy(&value, &bits, sizeof(bits));
    return value;
}

inline double flipSign(double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bits ^= UINT64_C(0x8000000000000000);
    std::memcpy(&value, &bits, sizeof(bits));
    return value;
}

inline void setIntegerResult(ResourceValue& result, int64_t value) { result.setValue(D_XSD_INTEGER, value); }

inline void setFloatResult(ResourceValue& result, float value) { result.setValue(D_XSD_FLOAT, value); }

inline void setDoubleResult(ResourceValue& result, double value) { result.setValue(D_XSD_DOUBLE, value); }

inline void setBooleanResult(ResourceValue& result, bool value) { result.setValue(D_XSD_BOOLEAN, static_cast<uint8_t>(value ? 1 : 0)); }

// ---- Texts.

// A string-like value taken apart at the last '@' of a plain literal.
struct StringLikeParts {
    std::string_view text;      // the whole text of an xsd:string
    std::string_view tag;       // empty for an xsd:string
    bool hasTag;                // true for a plain literal
};

// Returns false for a value that is not string-like, and for a plain
// literal whose stored form has no '@' (never made by the dictionary).
inline bool splitStringLike(const ResourceValue& value, StringLikeParts& parts) noexcept {
    const DatatypeID datatypeID = value.getDatatypeID();
    if (datatypeID == D_XSD_STRING) {
        parts.text = value.getStringView();
        parts.tag = std::string_view();
        parts.hasTag = false;
        return true;
    }
    if (datatypeID != D_RDF_PLAIN_LITERAL)
        return false;
    const std::string_view stored = value.getStringView();
    const size_t atPosition = stored.rfind('@');
    if (atPosition == std::string_view::npos)
        return false;
    parts.text = stored.substr(0, atPosition);
    parts.tag = stored.substr(atPosition + 1);
    parts.hasTag = true;
    return true;
}

// The text, as an xsd:string (ID 3), or as a plain literal (ID 4) with the tag.
inline void setStringLikeResult(ResourceValue& result, std::string_view text, bool hasTag, std::string_view tag) {
    if (!hasTag) {
        result.setString(D_XSD_STRING, text);
        return;
    }
    uint8_t* const target = result.setDataSize(D_RDF_PLAIN_LITERAL, static_cast<uint64_t>(text.size() + tag.size()) + 2);
    if (!text.empty())
        std::memcpy(target, text.data(), text.size());
    target[text.size()] = '@';
    if (!tag.empty())
        std::memcpy(target + text.size() + 1, tag.data(), tag.size());
    target[text.size() + 1 + tag.size()] = 0;
}

// The value's text as STR gives it, as an xsd:string: the stored text of an
// IRI, a blank node, a string or a plain literal (with its '@' and tag), the
// canonical lexical form of the other literals.
void setLexicalFormResult(ResourceValue& result, const ResourceValue& value);

// ---- Identity and order.

// Returns true iff the value is a float or double NaN.
inline bool isNaNValue(const ResourceValue& value) noexcept {
    switch (value.getDatatypeID()) {
    case D_XSD_FLOAT:
        return std::isnan(getFloatValue(value));
    case D_XSD_DOUBLE:
        return std::isnan(getDoubleValue(value));
    default:
        return false;
    }
}

// Same datatype ID, size and bytes; two undefined values are identical
// whatever their buffers hold, and so are two NaNs of one datatype whatever
// their bits, as the dictionary keeps them as one resource.
inline bool areIdenticalValues(const ResourceValue& first, const ResourceValue& second) noexcept {
    if (first.getDatatypeID() != second.getDatatypeID())
        return false;
    if (first.isUndefined())
        return true;
    const uint64_t size = first.getDataSize();
    if (size == second.getDataSize() && (size == 0 || std::memcmp(first.getDataRaw(), second.getDataRaw(), static_cast<size_t>(size)) == 0))
        return true;
    return isNaNValue(first) && isNaNValue(second);
}

// Orders two texts byte by byte (unsigned); a text with its flag set is
// taken with one '@' appended, and a proper prefix comes first.
int compareTexts(std::string_view first, bool firstWithAtSign, std::string_view second, bool secondWithAtSign) noexcept;

// The order of two values: strings and plain literals by their stored texts
// (an xsd:string met by a plain literal taken with an '@' appended), numbers
// after promotion (ORDER_INCOMPARABLE when either is NaN), booleans false
// first, xsd:dateTime values and durations by their compare; ORDER_ERROR
// for every other pair.
int compareValues(const ResourceValue& first, const ResourceValue& second) noexcept;

#endif // ZARVO_BUILTINS_VALUESUPPORT_H
