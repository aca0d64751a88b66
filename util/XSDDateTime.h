#ifndef ZARVO_UTIL_XSDDATETIME_H
#define ZARVO_UTIL_XSDDATETIME_H

// The value of the eight XML Schema date/time datatypes (xsd:dateTime and
// xsd:dateTimeStamp, xsd:time, xsd:date, xsd:gYearMonth, xsd:gYear,
// xsd:gMonthDay, xsd:gDay, xsd:gMonth). Each component is present or holds
// its absent marker; which components are present decides the datatype. The
// calendar is the proleptic Gregorian one with a year 0.
//
// Every value also keeps its time on the time line: milliseconds since
// 0001-01-01T00:00:00Z, a value without time zone placed as if it were UTC
// and absent components replaced by the XML Schema substitutes. Values whose
// time on the time line does not fit in 64 bits (years beyond about ±292
// million) are refused by every operation that builds a value.
//
// Threading: values are plain data and every operation is reentrant.
//
// The 24-byte layout (time line, year, time-zone offset, second × 1000 +
// millisecond, month, day, hour, minute, four zero bytes; native byte order)
// is the value part of a date/time entry in the data pool and is written in
// store files: do not change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/XSDDuration.h"

class XSDDateTime {

public:

    static constexpr int32_t YEAR_ABSENT = 2147483647;
    static constexpr int16_t TIME_ZONE_OFFSET_ABSENT = 32767;
    static constexpr uint16_t SECONDS_ABSENT = 65535;
    static constexpr uint8_t COMPONENT_ABSENT = 255;

    // A value with every component absent (datatype ID 0).
    XSDDateTime() noexcept;

    // A value with the given components, each given or its absent marker
    // (COMPONENT_ABSENT for month, day, hour, minute and second). When the
    // second is absent the millisecond is ignored. Requires: present
    // components in their ranges (month 1-12, day 1-31, hour 0-23, minute
    // and second 0-59, millisecond 0-999, offset -840 to 840). Throws
    // RDFStoreException when the year lies outside the range of the time line.
    XSDDateTime(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, int16_t timeZoneOffset);

    // The datatype ID 9 to 16 given by the present components, 0 for any
    // other combination.
    uint8_t getDatatypeID() const noexcept {
        return s_datatypeIDsByComponents[getPresentComponents()];
    }

    int64_t getTimeOnTimeLine() const noexcept {
        return m_timeOnTimeLine;
    }

    int32_t getYear() const noexcept {
        return m_year;
    }

    uint8_t getMonth() const noexcept {
        return m_month;
    }

    uint8_t getDay() const noexcept {
        return m_day;
    }

    uint8_t getHour() const noexcept {
        return m_hour;
    }

    uint8_t getMinute() const noexcept {
        return m_minute;
    }

    // The whole second, or COMPONENT_ABSENT.
    uint8_t getSecond() const noexcept {
        return m_secondsAndMilliseconds == SECONDS_ABSENT ? COMPONENT_ABSENT : static_cast<uint8_t>(m_secondsAndMilliseconds / 1000);
    }

    // The millisecond within the second; 0 when the second is absent.
    uint16_t getMillisecond() const noexcept {
        return m_secondsAndMilliseconds == SECONDS_ABSENT ? 0 : static_cast<uint16_t>(m_secondsAndMilliseconds % 1000);
    }

    // second × 1000 + millisecond, or SECONDS_ABSENT.
    uint16_t getSecondsAndMilliseconds() const noexcept {
        return m_secondsAndMilliseconds;
    }

    // Minutes east of UTC, or TIME_ZONE_OFFSET_ABSENT.
    int16_t getTimeZoneOffset() const noexcept {
        return m_timeZoneOffset;
    }

    bool hasTimeZoneOffset() const noexcept {
        return m_timeZoneOffset != TIME_ZONE_OFFSET_ABSENT;
    }

    // The canonical lexical form, such as 2004-04-12T13:20:00.500Z or ---12.
    std::string toString() const;

    // Returns 0 when this value is less than the other, 1 when equal, 2 when
    // greater, and 3 when exactly one of the two has a time-zone offset and
    // their times on the time line lie at most 14 hours apart. Only the time
    // on the time line counts, whatever the datatypes. Never fails.
    int compare(const XSDDateTime& other) const noexcept {
        const int64_t a = m_timeOnTimeLine;
        const int64_t b = other.m_timeOnTimeLine;
        if (hasTimeZoneOffset() != other.hasTimeZoneOffset()) {
            int64_t difference;
            if (!__builtin_sub_overflow(a, b, &difference) && difference >= -MAXIMUM_TIME_ZONE_DISTANCE && difference <= MAXIMUM_TIME_ZONE_DISTANCE)
                return 3;
        }
        return a < b ? 0 : (a == b ? 1 : 2);
    }

    // Returns this value plus the duration (dateTimePlusDuration of XML
    // Schema): the months first, with the day clipped to the resulting month,
    // then the milliseconds with every carry. The result has the components
    // and the time-zone offset of this value. Throws RDFStoreException when
    // the resulting year lies outside the range of the time line.
    XSDDateTime addDuration(const XSDDuration& duration) const;

    // Parsers of the eight lexical forms. Leading and trailing whitespace is
    // allowed. Throw RDFStoreException "Error parsing value '<value>':
    // <detail>." naming the first fault in reading order.
    static XSDDateTime parseDateTime(std::string_view lexicalForm);
    static XSDDateTime parseTime(std::string_view lexicalForm);
    static XSDDateTime parseDate(std::string_view lexicalForm);
    static XSDDateTime parseGYearMonth(std::string_view lexicalForm);
    static XSDDateTime parseGYear(std::string_view lexicalForm);
    static XSDDateTime parseGMonthDay(std::string_view lexicalForm);
    static XSDDateTime parseGDay(std::string_view lexicalForm);
    static XSDDateTime parseGMonth(std::string_view lexicalForm);

    // The number of days of the month (1 to 12) in the year; YEAR_ABSENT
    // counts as a common year. Years are leap years by the Gregorian rule,
    // zero and negative years included.
    static uint8_t daysInMonth(int64_t year, uint8_t month) noexcept;

    // The time on the time line of a value with these components (arguments
    // as for the constructor). Throws RDFStoreException when it does not fit
    // in 64 bits.
    static int64_t getTimeOnTimeLine(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, int16_t timeZoneOffset);

    // Brings the month into 1 to 12, carrying whole years. The arithmetic is
    // 64-bit so that no carry wraps. Requires: magnitudes below 2^62.
    static void normalizeMonth(int64_t& year, int64_t& month) noexcept;

    // normalizeMonth, then brings the day into the range of its month,
    // carrying months and years.
    static void normalizeDay(int64_t& year, int64_t& month, int64_t& day) noexcept;

    // Carries milliseconds into seconds, seconds into minutes, minutes into
    // hours and hours into days (each remainder non-negative), then
    // normalizeDay.
    static void normalizeSecond(int64_t& year, int64_t& month, int64_t& day, int64_t& hour, int64_t& minute, int64_t& second, int64_t& millisecond) noexcept;

private:

    friend class XSDDuration;

    // 14 hours in milliseconds: the widest distance of a time-zone offset.
    static constexpr int64_t MAXIMUM_TIME_ZONE_DISTANCE = 50400000;

    // Bits of getPresentComponents.
    static constexpr uint8_t YEAR_PRESENT = 32;
    static constexpr uint8_t MONTH_PRESENT = 16;
    static constexpr uint8_t DAY_PRESENT = 8;
    static constexpr uint8_t HOUR_PRESENT = 4;
    static constexpr uint8_t MINUTE_PRESENT = 2;
    static constexpr uint8_t SECOND_PRESENT = 1;

    // Components in 64 bits, for carries that may leave the field ranges.
    struct Components {
        int64_t year;
        int64_t month;
        int64_t day;
        int64_t hour;
        int64_t minute;
        int64_t second;
        int64_t millisecond;
    };

    // What the parsers put in place of absent components: year 4 (a leap
    // year, so that --02-29 survives normalisation), January, the 1st,
    // midnight.
    static constexpr Components PARSING_SUBSTITUTES = { 4, 1, 1, 0, 0, 0, 0 };

    static const uint8_t s_datatypeIDsByComponents[64];

    uint8_t getPresentComponents() const noexcept {
        return static_cast<uint8_t>((m_year != YEAR_ABSENT ? YEAR_PRESENT : 0) | (m_month != COMPONENT_ABSENT ? MONTH_PRESENT : 0) | (m_day != COMPONENT_ABSENT ? DAY_PRESENT : 0) |
            (m_hour != COMPONENT_ABSENT ? HOUR_PRESENT : 0) | (m_minute != COMPONENT_ABSENT ? MINUTE_PRESENT : 0) | (m_secondsAndMilliseconds != SECONDS_ABSENT ? SECOND_PRESENT : 0));
    }

    // Steps of addDuration before the value is built: the normalised
    // components of the sum, absent ones of this value substituted.
    void addDurationToComponents(const XSDDuration& duration, Components& sum) const noexcept;

    // Orders base + first against base + second without building the sums,
    // so it holds for any durations; the result as for compare.
    static int compareSums(const XSDDateTime& base, const XSDDuration& first, const XSDDuration& second) noexcept;

    // Builds a value from normalised components, keeping those named by
    // present. Returns false when the year or the time on the time line does
    // not fit; the result must then not be used.
    [[nodiscard]] static bool tryCreate(const Components& components, uint8_t present, int16_t timeZoneOffset, XSDDateTime& result) noexcept;

    // Reads the optional time-zone offset at the position and refuses
    // anything but whitespace after it; then normalises the components read
    // by a parser (absent ones substituted) and builds the value, refusing
    // an out-of-range year as a parse error.
    static XSDDateTime finishParsing(std::string_view lexicalForm, size_t& position, Components components, uint8_t present);

    int64_t m_timeOnTimeLine;           // immutable after construction
    int32_t m_year;                     // immutable after construction
    int16_t m_timeZoneOffset;           // immutable after construction
    uint16_t m_secondsAndMilliseconds;  // immutable after construction
    uint8_t m_month;                    // immutable after construction
    uint8_t m_day;                      // immutable after construction
    uint8_t m_hour;                     // immutable after construction
    uint8_t m_minute;                   // immutable after construction
    uint32_t m_filler;                  // always zero

};

#endif // ZARVO_UTIL_XSDDATETIME_H
