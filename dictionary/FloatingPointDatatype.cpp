#include "dictionary/FloatingPointDatatype.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <system_error>

#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"

// White space as the "C" locale's isspace sees it.
static bool isCSpace(char character) noexcept {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

static bool isDecimalDigit(char character) noexcept {
    return character >= '0' && character <= '9';
}

// Exponents beyond this are kept at it: no number that the conversion
// accepted can have an effective exponent anywhere near it.
static constexpr int64_t EXPONENT_SATURATION = 1000000000000000LL;

// Reads the optionally signed decimal exponent in [begin, end), which
// the conversion has accepted, saturating.
static int64_t readExponent(const char* begin, const char* end) noexcept {
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = (*begin == '-');
        ++begin;
    }
    int64_t exponent = 0;
    for (; begin != end; ++begin)
        if (exponent < EXPONENT_SATURATION)
            exponent = exponent * 10 + (*begin - '0');
    return negative ? -exponent : exponent;
}

// The significant digits and exponent of a decimal number: the number
// is 0 when digits is empty, else d.ddd x 10^exponent with d the first
// digit, no leading and no trailing zeros.
struct FloatingPointDecimalDigits {
    std::string digits;
    int64_t exponent = 0;
};

// From the text of a decimal number as the conversion accepted it:
// digits, an optional point, an optional exponent.
static FloatingPointDecimalDigits getDecimalDigits(const char* begin, const char* end) {
    FloatingPointDecimalDigits result;
    int64_t fractionDigits = 0;
    bool afterPoint = false;
    const char* position = begin;
    for (; position != end && *position != 'e' && *position != 'E'; ++position) {
        if (*position == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint)
            ++fractionDigits;
        if (*position != '0' || !result.digits.empty())
            result.digits.push_back(*position);
    }
    const int64_t exponent = (position != end ? readExponent(position + 1, end) : 0);
    size_t trailingZeros = 0;
    while (trailingZeros < result.digits.size() && result.digits[result.digits.size() - 1 - trailingZeros] == '0')
        ++trailingZeros;
    result.digits.resize(result.digits.size() - trailingZeros);
    if (!result.digits.empty())
        result.exponent = exponent - fractionDigits + static_cast<int64_t>(trailingZeros) + static_cast<int64_t>(result.digits.size()) - 1;
    return result;
}

// Returns true iff the decimal text denotes the subnormal value exactly.
static bool isExactDecimalSubnormal(const char* begin, const char* end, double value) {
    const FloatingPointDecimalDigits written = getDecimalDigits(begin, end);
    // Every subnormal double has an exact decimal expansion of at most
    // 767 significant digits; the scientific form with this many
    // fraction digits is exact.
    char buffer[1200];
    const std::to_chars_result converted = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 1100);
    if (converted.ec != std::errc())
        return false;
    const FloatingPointDecimalDigits exact = getDecimalDigits(buffer, converted.ptr);
    return written.digits == exact.digits && written.exponent == exact.exponent;
}

// Returns true iff the mantissa of the decimal number in [begin, end)
// (digits and an optional point before the exponent letter) has a
// non-zero digit.
static bool hasNonZeroDigit(const char* begin, const char* end) noexcept {
    for (; begin != end; ++begin) {
        const char character = *begin;
        if (character == 'e' || character == 'E')
            return false;
        if (character != '.' && character != '0')
            return true;
    }
    return false;
}

// Returns true iff [begin, end) is an unsigned decimal number of XML
// Schema: digits with an optional point, at least one digit in all, then
// optionally 'e' or 'E', an optional sign and at least one digit.
static bool isUnsignedDecimalNumber(const char* begin, const char* end) noexcept {
    const char* position = begin;
    size_t mantissaDigits = 0;
    while (position != end && isDecimalDigit(*position)) {
        ++position;
        ++mantissaDigits;
    }
    if (position != end && *position == '.') {
        ++position;
        while (position != end && isDecimalDigit(*position)) {
            ++position;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (position != end && (*position == 'e' || *position == 'E')) {
        ++position;
        if (position != end && (*position == '+' || *position == '-'))
            ++position;
        if (position == end || !isDecimalDigit(*position))
            return false;
        while (position != end && isDecimalDigit(*position))
            ++position;
    }
    return position == end;
}

bool parseFloatingPointLexicalForm(std::string_view text, double& value) {
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (position != end && isCSpace(*position))
        ++position;
    const std::string_view rest(position, static_cast<size_t>(end - position));
    if (rest == "NaN") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    bool negative = false;
    if (position != end && (*position == '+' || *position == '-')) {
        negative = (*position == '-');
        ++position;
    }
    double magnitude;
    if (std::string_view(position, static_cast<size_t>(end - position)) == "INF")
        magnitude = std::numeric_limits<double>::infinity();
    else {
        // The conversion alone would also take hexadecimal numbers and the
        // C library's spellings of infinity and NaN, which are no lexical
        // forms of the type.
        if (!isUnsignedDecimalNumber(position, end))
            return false;
        const std::from_chars_result converted = std::from_chars(position, end, magnitude, std::chars_format::general);
        if (converted.ec != std::errc() || converted.ptr != end)
            return false;
        if (magnitude == 0 ? hasNonZeroDigit(position, end) : (magnitude < DBL_MIN && !isExactDecimalSubnormal(position, end, magnitude)))
            return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// At least this many significant digits decide between the plain and the
// exponent notation, as printf's %g with its default precision does; a
// value that needs more digits to read back gets more.
static constexpr size_t MINIMUM_NOTATION_DIGITS = 6;

// The shortest decimal digits that read back to the value in its own type,
// laid out as printf's %g lays out the value with as many significant
// digits as the larger of 6 and their count.
template<typename ValueType>
static void writeShortestLexicalForm(ValueType value, std::string& text) {
    // XML Schema has one NaN, without a sign; the C library's "inf" and
    // "nan" are no lexical forms of it, so other tools would read an export
    // as ill-typed literals.
    if (std::isnan(value)) {
        text.assign("NaN");
        return;
    }
    if (std::isinf(value)) {
        text.assign(value < 0 ? "-INF" : "INF");
        return;
    }
    // The scientific form of the shortest digits: [-]d[.ddd]e(+|-)XX.
    char buffer[64];
    const std::to_chars_result converted = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    const char* position = buffer;
    text.clear();
    if (*position == '-')
        text.push_back(*position++);
    std::string digits;
    for (; *position != 'e'; ++position)
        if (*position != '.')
            digits.push_back(*position);
    ++position;
    const bool negativeExponent = (*position++ == '-');
    int exponent = 0;
    for (; position != converted.ptr; ++position)
        exponent = exponent * 10 + (*position - '0');
    if (negativeExponent)
        exponent = -exponent;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int precision = static_cast<int>(std::max(MINIMUM_NOTATION_DIGITS, digits.size()));
    if (exponent < -4 || exponent >= precision) {
        text.push_back(digits[0]);
        if (digits.size() > 1) {
            text.push_back('.');
            text.append(digits, 1, std::string::npos);
        }
        text.push_back('e');
        text.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            text.push_back('0');
        text.append(std::to_string(magnitude));
    }
    else if (exponent < 0) {
        text.append("0.");
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text.append(digits);
    }
    else {
        const size_t integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            text.append(digits);
            text.append(integerDigits - digits.size(), '0');
        }
        else {
            text.append(digits, 0, integerDigits);
            text.push_back('.');
            text.append(digits, integerDigits, std::string::npos);
        }
    }
}

void writeFloatingPointLexicalForm(double value, std::string& text) {
    writeShortestLexicalForm(value, text);
}

void writeFloatingPointLexicalForm(float value, std::string& text) {
    writeShortestLexicalForm(value, text);
}

void writeFloatingPointTurtleLiteral(const std::string& lexicalForm, const std::string& datatypeIRI, const Prefixes& prefixes, std::string& text) {
    std::string datatypeText;
    prefixes.encodeIRI(datatypeIRI, datatypeText);
    text.clear();
    text.reserve(lexicalForm.size() + datatypeText.size() + 4);
    text.push_back('"');
    text.append(lexicalForm);
    text.append("\"^^");
    text.append(datatypeText);
}

void reportInvalidFloatingPointLexicalForm(const std::string& lexicalForm, const char* localName) {
    THROW_RDF_STORE_EXCEPTION("Lexical form '", quotedInput(lexicalForm), "' is invalid for the xsd:", localName, " datatype.");
}

void reportFloatingPointTableInitializationFailed(const char* className) {
    THROW_MEMORY_SHORTAGE("Cannot initialize the hash table in ", className, ".");
}

void reportInvalidFloatingPointSection(const char* className) {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", className, ".");
}
