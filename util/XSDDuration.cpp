#include "util/XSDDuration.h"

#include <climits>
#include <cstddef>
#include <type_traits>

#include "util/RDFStoreException.h"
#include "util/XSDDateTime.h"
#include "util/XSDLexicalForms.h"

XSDDuration::XSDDuration(int32_t months, int32_t seconds, int16_t milliseconds) :
    m_milliseconds(static_cast<int64_t>(seconds) * 1000 + milliseconds),
    m_months(months),
    m_filler(0)
{
    static_assert(sizeof(XSDDuration) == 16 && std::is_trivially_copyable_v<XSDDuration>);
    static_assert(offsetof(XSDDuration, m_milliseconds) == 0 && offsetof(XSDDuration, m_months) == 8 && offsetof(XSDDuration, m_filler) == 12, "written in store files: do not change");
    if ((m_months < 0 && m_milliseconds > 0) || (m_months > 0 && m_milliseconds < 0))
        THROW_RDF_STORE_EXCEPTION("Months and seconds have a different sign.");
}

// ------------------------------------------------------------------------
// Parsing. Characters are classified by hand, so the process locale has no
// effect on what is accepted.

// total += amount × factor; returns false, leaving total unchanged, when the
// result would exceed the limit. Requires: all four non-negative, total ≤ limit.
static bool addScaled(int64_t& total, int64_t amount, int64_t factor, int64_t limit) noexcept {
    if (amount > (limit - total) / factor)
        return false;
    total += amount * factor;
    return true;
}

XSDDuration XSDDuration::parseDuration(std::string_view lexicalForm) {
    const size_t size = lexicalForm.size();
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    const bool negative = lexicalForm[position] == '-';
    if (negative)
        ++position;
    if (position == size || lexicalForm[position] != 'P')
        throwXSDParseError(lexicalForm, "character 'P' is missing");
    ++position;
    // Magnitudes of the two parts; the sign is applied at the end.
    int64_t months = 0;
    int64_t milliseconds = 0;
    bool inTimePart = false;
    int lastRank = 0;
    // "P", "PT" and "P1YT" are no durations: at least one amount, and one
    // after the T when there is a T.
    bool hasAmount = false;
    bool hasTimeAmount = false;
    while (position < size) {
        const char character = lexicalForm[position];
        if (isXSDWhitespace(character)) {
            checkXSDNoExcessCharacters(lexicalForm, position);
            break;
        }
        if (character == 'T') {
            if (inTimePart)
                throwXSDParseError(lexicalForm, "separator 'T' occurs more than once");
            inTimePart = true;
            ++position;
            continue;
        }
        const size_t start = position;
        int64_t amount = 0;
        bool tooLarge = false;
        while (position < size && isXSDDigit(lexicalForm[position])) {
            if (__builtin_mul_overflow(amount, static_cast<int64_t>(10), &amount) || __builtin_add_overflow(amount, static_cast<int64_t>(lexicalForm[position] - '0'), &amount))
                tooLarge = true;
            ++position;
        }
        if (position == start)
            throwXSDParseError(lexicalForm, "the amount is formatted incorrectly");
        if (position == size)
            throwXSDParseError(lexicalForm, "the amount type is missing");
        bool hasFraction = false;
        int64_t fraction = 0;
        if (lexicalForm[position] == '.') {
            ++position;
            const size_t fractionStart = position;
            // The first three digits give the milliseconds; the rest is dropped.
            while (position < size && isXSDDigit(lexicalForm[position])) {
                if (position - fractionStart < 3)
                    fraction = fraction * 10 + (lexicalForm[position] - '0');
                ++position;
            }
            const size_t digits = position - fractionStart;
            if (digits == 0)
                throwXSDParseError(lexicalForm, "the amount is formatted incorrectly");
            for (size_t missing = digits; missing < 3; ++missing)
                fraction *= 10;
            hasFraction = true;
        }
        if (position == size)
            throwXSDParseError(lexicalForm, "the amount type is invalid");
        int rank;
        switch (lexicalForm[position]) {
        case 'Y':
            rank = 1;
            break;
        case 'M':
            rank = inTimePart ? 5 : 2;
            break;
        case 'D':
            rank = 3;
            break;
        case 'H':
            rank = 4;
            break;
        case 'S':
            rank = 6;
            break;
        default:
            throwXSDParseError(lexicalForm, "the amount type is invalid");
        }
        if (hasFraction && rank != 6)
            throwXSDParseError(lexicalForm, "only the seconds amount can be decimal");
        // Hours, minutes and seconds only after the T, years, months and
        // days only before it.
        if (rank <= lastRank || (rank >= 4) != inTimePart)
            throwXSDParseError(lexicalForm, "amounts are listed in an incorrect order");
        lastRank = rank;
        hasAmount = true;
        hasTimeAmount = inTimePart;
        ++position;
        // Totals are kept in 64 bits and refused when they leave the fields
        // (months in 32 bits, milliseconds in 64), never wrapped.
        // An amount beyond 64 bits is out of the range of its field too.
        bool fits = !tooLarge;
        if (fits)
            switch (rank) {
            case 1:
                fits = addScaled(months, amount, 12, INT32_MAX);
                break;
            case 2:
                fits = addScaled(months, amount, 1, INT32_MAX);
                break;
            case 3:
                fits = addScaled(milliseconds, amount, 86400000, INT64_MAX);
                break;
            case 4:
                fits = addScaled(milliseconds, amount, 3600000, INT64_MAX);
                break;
            case 5:
                fits = addScaled(milliseconds, amount, 60000, INT64_MAX);
                break;
            default:
                fits = addScaled(milliseconds, amount, 1000, INT64_MAX) && addScaled(milliseconds, fraction, 1, INT64_MAX);
                break;
            }
        if (!fits)
            throwXSDParseError(lexicalForm, rank <= 2 ?
                "the years and months are out of range: a duration holds at most 2147483647 months (178956970 years and 7 months)" :
                "the days, hours, minutes and seconds are out of range: a duration holds at most 9223372036854775807 milliseconds (about 106751991167 days)");
    }
    if (inTimePart && !hasTimeAmount)
        throwXSDParseError(lexicalForm, "no amount follows separator 'T'");
    if (!hasAmount)
        throwXSDParseError(lexicalForm, "the value has no amount");
    return XSDDuration(FromParts(), static_cast<int32_t>(negative ? -months : months), negative ? -milliseconds : milliseconds);
}

// ------------------------------------------------------------------------
// Printing

static uint64_t magnitude(int64_t value) noexcept {
    // Unsigned negation, so that the most negative value does not overflow.
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

std::string XSDDuration::toString() const {
    std::string result;
    result.reserve(32);
    if (m_months < 0 || m_milliseconds < 0)
        result.push_back('-');
    result.push_back('P');
    const uint64_t months = magnitude(m_months);
    const uint64_t milliseconds = magnitude(m_milliseconds);
    if (months / 12 != 0) {
        appendXSDNumber(result, months / 12, 0);
        result.push_back('Y');
    }
    if (months % 12 != 0) {
        appendXSDNumber(result, months % 12, 0);
        result.push_back('M');
    }
    const uint64_t days = milliseconds / 86400000;
    const uint64_t hours = (milliseconds / 3600000) % 24;
    const uint64_t minutes = (milliseconds / 60000) % 60;
    const uint64_t seconds = (milliseconds / 1000) % 60;
    const uint64_t fraction = milliseconds % 1000;
    if (days != 0) {
        appendXSDNumber(result, days, 0);
        result.push_back('D');
    }
    if (hours != 0 || minutes != 0 || seconds != 0 || fraction != 0) {
        result.push_back('T');
        if (hours != 0) {
            appendXSDNumber(result, hours, 0);
            result.push_back('H');
        }
        if (minutes != 0) {
            appendXSDNumber(result, minutes, 0);
            result.push_back('M');
        }
        if (seconds != 0 || fraction != 0) {
            appendXSDNumber(result, seconds, 0);
            if (fraction != 0) {
                result.push_back('.');
                appendXSDNumber(result, fraction, 3);
            }
            result.push_back('S');
        }
    }
    // "P" alone is no duration: the zero duration has a zero seconds field.
    if (months == 0 && milliseconds == 0)
        result.append("T0S");
    return result;
}

// ------------------------------------------------------------------------
// Comparison

int XSDDuration::compare(const XSDDuration& other) const noexcept {
    if (m_months == other.m_months && m_milliseconds == other.m_milliseconds)
        return 1;
    static const XSDDateTime s_dateTime1(1696, 9, 1, 0, 0, 0, 0, 0);
    static const XSDDateTime s_dateTime2(1697, 2, 1, 0, 0, 0, 0, 0);
    static const XSDDateTime s_dateTime3(1903, 3, 1, 0, 0, 0, 0, 0);
    static const XSDDateTime s_dateTime4(1903, 7, 1, 0, 0, 0, 0, 0);
    // The sums are ordered without being built, so durations whose sums
    // would leave the range of years still compare.
    const int result = XSDDateTime::compareSums(s_dateTime1, *this, other);
    if (XSDDateTime::compareSums(s_dateTime2, *this, other) != result || XSDDateTime::compareSums(s_dateTime3, *this, other) != result || XSDDateTime::compareSums(s_dateTime4, *this, other) != result)
        return 3;
    return result;
}
