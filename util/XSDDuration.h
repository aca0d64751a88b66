#ifndef ZARVO_UTIL_XSDDURATION_H
#define ZARVO_UTIL_XSDDURATION_H

// The value of xsd:duration in the two-part form of XML Schema: a number of
// months (the year-month part) and a number of milliseconds (the day-time
// part). The two parts never have opposite signs. Two durations are the same
// value exactly when both parts are equal (P1D equals PT24H; P1M and P30D
// differ).
//
// Threading: values are plain data and every operation is reentrant. The
// reference date/times of compare are built once, on first use, under the
// thread-safe initialisation of function-local statics.
//
// The 16-byte layout (milliseconds, months, four zero bytes, native byte
// order) is the value part of a duration entry in the data pool and is
// written in store files: do not change.

#include <cstdint>
#include <string>
#include <string_view>

class XSDDuration {

public:

    // The zero duration.
    XSDDuration() noexcept : m_milliseconds(0), m_months(0), m_filler(0) {
    }

    // The duration of the given months and of seconds × 1000 + milliseconds
    // milliseconds (computed in 64 bits). Throws RDFStoreException when the
    // months and that total have opposite signs.
    XSDDuration(int32_t months, int32_t seconds, int16_t milliseconds);

    // Parses a lexical form of xsd:duration (leading and trailing whitespace
    // allowed). Throws RDFStoreException "Error parsing value '<value>':
    // <detail>." on a malformed form, and with "the amount is formatted
    // incorrectly" when the months do not fit in 32 bits or the day-time part
    // does not fit in 64-bit milliseconds. At least one amount is required,
    // and one after the T when there is a T; years, months and days stand
    // before the T, hours, minutes and seconds after it.
    static XSDDuration parseDuration(std::string_view lexicalForm);

    int32_t getMonths() const noexcept {
        return m_months;
    }

    int64_t getMilliseconds() const noexcept {
        return m_milliseconds;
    }

    // The canonical lexical form, such as P1Y2M3DT4H5M6.007S; the zero
    // duration is PT0S.
    std::string toString() const;

    // Returns 0 when this duration is less than the other, 1 when equal, 2
    // when greater and 3 when the two are incomparable (XML Schema partial
    // order, decided on four reference date/times). Never fails.
    int compare(const XSDDuration& other) const noexcept;

private:

    struct FromParts {
    };

    // Requires: the parts do not have opposite signs.
    XSDDuration(FromParts, int32_t months, int64_t milliseconds) noexcept : m_milliseconds(milliseconds), m_months(months), m_filler(0) {
    }

    int64_t m_milliseconds;     // immutable after construction
    int32_t m_months;           // immutable after construction
    uint32_t m_filler;          // always zero

};

#endif // ZARVO_UTIL_XSDDURATION_H
