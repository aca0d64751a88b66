/*
 * Turns the text of XML Schema dates, times and their partial forms into compact values, prints
 * them back and adds durations to them. Parsing and adding share one path: the parts are gathered
 * as 64-bit Components, normalised so that carries run from milliseconds up to years, and handed
 * to tryCreate, which narrows them into the fields. Parts that a datatype lacks are kept as absent
 * markers, so a mask of present parts decides what is stored after the arithmetic. A value also
 * carries its place in milliseconds on a common time line, where substitutes stand for absent
 * parts and the time zone offset is taken out.
 */
#include "util/XSDDateTime.h"

#include <climits>
#include <cstddef>
#include <type_traits>

#include "util/RDFStoreException.h"
#include "util/XSDLexicalForms.h"

// Entries are 0 except for the six component sets of the eight datatypes.
const uint8_t XSDDateTime::s_datatypeIDsByComponents[64] = {
    0, 0, 0, 0, 0, 0, 0, 10, 15, 0, 0, 0, 0, 0, 0, 0,
    16, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0,
    13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    12, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 9
};

// ------------------------------------------------------------------------
// Calendar arithmetic. Everything is 64-bit so that no carry can wrap.

static int64_t floorDivide(int64_t dividend, int64_t divisor) noexcept {
    // C++ division truncates towards zero, so an inexact quotient of operands with different signs
    // is one too high: -1 / 12 gives 0 and is corrected to -1.
    int64_t quotient = dividend / divisor;
    if ((dividend % divisor != 0) && ((dividend < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

static int64_t floorModulo(int64_t dividend, int64_t divisor) noexcept {
    // For a positive divisor the result lies in 0 to divisor - 1, also for negative dividends: -1
    // modulo 12 is -1 - (-1 * 12) = 11.
    return dividend - floorDivide(dividend, divisor) * divisor;
}

static bool isLeapYear(int64_t year) noexcept {
    // Divisible by 4 but not by 100 unless by 400: 2000 is a leap year, 1900 is not. The test also
    // holds for year 0 and negative years, as only a zero remainder matters.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days of months 1 to m - 1 of a common year, by m - 1.
static const int64_t s_daysBeforeMonth[12] = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };

// The Gregorian calendar repeats itself every 400 years.
static constexpr int64_t DAYS_IN_400_YEARS = 146097;

uint8_t XSDDateTime::daysInMonth(int64_t year, uint8_t month) noexcept {
    switch (month) {
    case 2:
        // February of an absent year gets 28 days here; a caller that wants 29 has to pass a leap
        // year instead of YEAR_ABSENT.
        return year != YEAR_ABSENT && isLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

void XSDDateTime::normalizeMonth(int64_t& year, int64_t& month) noexcept {
    // The zero base makes months divide evenly into years. Month 0 of 2024 becomes -1, which gives
    // month 12 of 2023; month 13 becomes 12, which gives month 1 of 2025.
    const int64_t zeroBasedMonth = month - 1;
    year += floorDivide(zeroBasedMonth, 12);
    month = floorModulo(zeroBasedMonth, 12) + 1;
}

void XSDDateTime::normalizeDay(int64_t& year, int64_t& month, int64_t& day) noexcept {
    // The month has to be in 1 to 12 before any month length is looked up below.
    normalizeMonth(year, month);
    // Whole 400-year cycles first, so that a carry of millions of days does
    // not step month by month.
    if (day <= 0 || day > DAYS_IN_400_YEARS) {
        // Days count from 1, hence day - 1: day 146097 still belongs to the current cycle and day
        // 146098 becomes day 1, 400 years later. Day 0 gives cycle -1, so it becomes day 146097 of
        // a cycle that starts 400 years earlier. Afterwards day is in 1 to 146097.
        const int64_t cycles = floorDivide(day - 1, DAYS_IN_400_YEARS);
        day -= cycles * DAYS_IN_400_YEARS;
        year += cycles * 400;
    }
    // Taking at most 366 from a day above 366 leaves at least 1, so day stays positive while whole
    // years are stepped over.
    while (day > 366) {
        // The days from this date to the same date one year later.
        day -= isLeapYear(month <= 2 ? year : year + 1) ? 366 : 365;
        ++year;
    }
    int64_t length;
    // The length is looked up anew on each pass, because both month and year may have moved on.
    // Day 60 counted from January 2023 becomes 29 in February, which has 28 days, and then 1
    // March.
    while (day > (length = daysInMonth(year, static_cast<uint8_t>(month)))) {
        day -= length;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
}

void XSDDateTime::normalizeSecond(int64_t& year, int64_t& month, int64_t& day, int64_t& hour, int64_t& minute, int64_t& second, int64_t& millisecond) noexcept {
    // The smallest unit goes first, since each quotient is carried into the next unit before that
    // one is reduced. 23:59:59 with 1500 milliseconds becomes second 60, minute 60, hour 24 and at
    // last 00:00:00.500 of the next day. Negative units borrow in the same way through the floor
    // division.
    second += floorDivide(millisecond, 1000);
    millisecond = floorModulo(millisecond, 1000);
    minute += floorDivide(second, 60);
    second = floorModulo(second, 60);
    hour += floorDivide(minute, 60);
    minute = floorModulo(minute, 60);
    day += floorDivide(hour, 24);
    hour = floorModulo(hour, 24);
    normalizeDay(year, month, day);
}

// The timeOnTimeline function of XML Schema 1.1 in milliseconds. Returns
// false when the result does not fit in 64 bits.
static bool computeTimeOnTimeLine(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint16_t secondsAndMilliseconds, int16_t timeZoneOffset, int64_t& result) noexcept {
    // yr is the number of years before the current one, counted from year 1. An absent year counts
    // as 1972, a leap year, so that 29 February without a year has a place of its own on the time
    // line.
    int64_t yr = year != XSDDateTime::YEAR_ABSENT ? static_cast<int64_t>(year) - 1 : 1971;
    int64_t mo = month != XSDDateTime::COMPONENT_ABSENT ? month : 12;
    if (mo < 1 || mo > 12) {
        // Only a hand-built value can get here; keep the table index valid.
        int64_t actualYear = yr + 1;
        XSDDateTime::normalizeMonth(actualYear, mo);
        yr = actualYear - 1;
    }
    const int64_t actualYear = yr + 1;
    // An absent day counts as the last day of the month, so February 2024 without a day gives da =
    // 28, the zero-based 29th.
    const int64_t da = (day != XSDDateTime::COMPONENT_ABSENT ? day : XSDDateTime::daysInMonth(actualYear, static_cast<uint8_t>(mo))) - 1;
    const int64_t hr = hour != XSDDateTime::COMPONENT_ABSENT ? hour : 0;
    int64_t mi = minute != XSDDateTime::COMPONENT_ABSENT ? minute : 0;
    const bool hasSeconds = secondsAndMilliseconds != XSDDateTime::SECONDS_ABSENT;
    const int64_t se = hasSeconds ? secondsAndMilliseconds / 1000 : 0;
    const int64_t ms = hasSeconds ? secondsAndMilliseconds % 1000 : 0;
    // Subtracting the offset turns local time into UTC: 12:00 at offset +120 becomes 12 * 60 - 120
    // = 600 minutes, which is 10:00. mi may turn negative, which is harmless as it only enters a
    // sum. Without an offset the time is placed as if it were UTC.
    if (timeZoneOffset != XSDDateTime::TIME_ZONE_OFFSET_ABSENT)
        mi -= timeZoneOffset;
    // |yr| < 2^31, so the day count itself cannot overflow.
    const int64_t days = 365 * yr + floorDivide(yr, 400) - floorDivide(yr, 100) + floorDivide(yr, 4) + s_daysBeforeMonth[mo - 1] + (mo > 2 && isLeapYear(actualYear) ? 1 : 0) + da;
    // For midnight of 1 January 1970, yr is 1969 and the day count is 718685 + 4 - 19 + 492 =
    // 719162, while this part is 0.
    const int64_t millisecondsInDay = (3600 * hr + 60 * mi + se) * 1000 + ms;
    int64_t dayMilliseconds;
    // 64 bits of milliseconds reach about 292 million years to either side, less than a 32-bit
    // year can name. So a year that fits its field can still fail here.
    return !__builtin_mul_overflow(days, static_cast<int64_t>(86400000), &dayMilliseconds) && !__builtin_add_overflow(dayMilliseconds, millisecondsInDay, &result);
}

[[noreturn]] static void throwYearOutOfRange(int64_t year) {
    THROW_RDF_STORE_EXCEPTION("The year '", year, "' is outside the range of date/time values.");
}

int64_t XSDDateTime::getTimeOnTimeLine(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, int16_t timeZoneOffset) {
    // Seconds and milliseconds share one 16-bit number: 59 seconds and 999 milliseconds give
    // 59999. When the second is absent, the millisecond argument is ignored.
    const uint16_t secondsAndMilliseconds = second == COMPONENT_ABSENT ? SECONDS_ABSENT : static_cast<uint16_t>(second * 1000 + millisecond);
    int64_t result;
    if (!computeTimeOnTimeLine(year, month, day, hour, minute, secondsAndMilliseconds, timeZoneOffset, result))
        throwYearOutOfRange(year);
    return result;
}

// ------------------------------------------------------------------------
// Construction

XSDDateTime::XSDDateTime() noexcept :
    m_timeOnTimeLine(0),
    m_year(YEAR_ABSENT),
    m_timeZoneOffset(TIME_ZONE_OFFSET_ABSENT),
    m_secondsAndMilliseconds(SECONDS_ABSENT),
    m_month(COMPONENT_ABSENT),
    m_day(COMPONENT_ABSENT),
    m_hour(COMPONENT_ABSENT),
    m_minute(COMPONENT_ABSENT),
    m_filler(0)
{
    // The size, the offsets and trivial copying together fix the bytes of a value, so a field may
    // not be added, reordered or retyped. m_filler is set to 0 wherever a value is built here,
    // which keeps those bytes the same for equal values.
    static_assert(sizeof(XSDDateTime) == 24 && std::is_trivially_copyable_v<XSDDateTime>);
    static_assert(offsetof(XSDDateTime, m_timeOnTimeLine) == 0 && offsetof(XSDDateTime, m_year) == 8 && offsetof(XSDDateTime, m_timeZoneOffset) == 12 &&
        offsetof(XSDDateTime, m_secondsAndMilliseconds) == 14 && offsetof(XSDDateTime, m_month) == 16 && offsetof(XSDDateTime, m_day) == 17 &&
        offsetof(XSDDateTime, m_hour) == 18 && offsetof(XSDDateTime, m_minute) == 19 && offsetof(XSDDateTime, m_filler) == 20, "written in store files: do not change");
    // An all-absent value always lies on the time line.
    (void)computeTimeOnTimeLine(m_year, m_month, m_day, m_hour, m_minute, m_secondsAndMilliseconds, m_timeZoneOffset, m_timeOnTimeLine);
}

// The components are stored as given, without a range check; the caller passes valid ones or the
// absent markers. The only failure is a time that does not fit on the time line.
XSDDateTime::XSDDateTime(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, int16_t timeZoneOffset) :
    m_timeOnTimeLine(0),
    m_year(year),
    m_timeZoneOffset(timeZoneOffset),
    m_secondsAndMilliseconds(second == COMPONENT_ABSENT ? SECONDS_ABSENT : static_cast<uint16_t>(second * 1000 + millisecond)),
    m_month(month),
    m_day(day),
    m_hour(hour),
    m_minute(minute),
    m_filler(0)
{
    if (!computeTimeOnTimeLine(m_year, m_month, m_day, m_hour, m_minute, m_secondsAndMilliseconds, m_timeZoneOffset, m_timeOnTimeLine))
        throwYearOutOfRange(year);
}

bool XSDDateTime::tryCreate(const Components& components, uint8_t present, int16_t timeZoneOffset, XSDDateTime& result) noexcept {
    // Only the components named in the mask are read, and the others become absent markers. The
    // month and the smaller parts are narrowed without a check, so they must be normalised before
    // the call. On false the result may be partly written and has to be discarded; the callers
    // here throw.
    if (present & YEAR_PRESENT) {
        // The upper bound is exclusive because YEAR_ABSENT itself means that there is no year. The
        // test has to come before the cast, which would otherwise fold a large year into a wrong
        // but plausible one.
        if (components.year < INT32_MIN || components.year >= YEAR_ABSENT)
            return false;
        result.m_year = static_cast<int32_t>(components.year);
    }
    else
        result.m_year = YEAR_ABSENT;
    result.m_month = (present & MONTH_PRESENT) ? static_cast<uint8_t>(components.month) : COMPONENT_ABSENT;
    result.m_day = (present & DAY_PRESENT) ? static_cast<uint8_t>(components.day) : COMPONENT_ABSENT;
    result.m_hour = (present & HOUR_PRESENT) ? static_cast<uint8_t>(components.hour) : COMPONENT_ABSENT;
    result.m_minute = (present & MINUTE_PRESENT) ? static_cast<uint8_t>(components.minute) : COMPONENT_ABSENT;
    result.m_secondsAndMilliseconds = (present & SECOND_PRESENT) ? static_cast<uint16_t>(components.second * 1000 + components.millisecond) : SECONDS_ABSENT;
    result.m_timeZoneOffset = timeZoneOffset;
    result.m_filler = 0;
    // The time line is computed from the stored fields, so it agrees with them even after parts
    // were dropped through the mask.
    return computeTimeOnTimeLine(result.m_year, result.m_month, result.m_day, result.m_hour, result.m_minute, result.m_secondsAndMilliseconds, result.m_timeZoneOffset, result.m_timeOnTimeLine);
}

// ------------------------------------------------------------------------
// Adding durations

void XSDDateTime::addDurationToComponents(const XSDDuration& duration, Components& sum) const noexcept {
    // Absent parts start at the lowest value of their unit, so that the carries have something to
    // work on. These substitutes differ from those of the time line, and addDuration removes them
    // again through the mask.
    sum.year = m_year != YEAR_ABSENT ? m_year : 1;
    sum.month = m_month != COMPONENT_ABSENT ? m_month : 1;
    sum.day = m_day != COMPONENT_ABSENT ? m_day : 1;
    sum.hour = m_hour != COMPONENT_ABSENT ? m_hour : 0;
    sum.minute = m_minute != COMPONENT_ABSENT ? m_minute : 0;
    sum.second = m_secondsAndMilliseconds != SECONDS_ABSENT ? m_secondsAndMilliseconds / 1000 : 0;
    sum.millisecond = m_secondsAndMilliseconds != SECONDS_ABSENT ? m_secondsAndMilliseconds % 1000 : 0;
    sum.month += duration.getMonths();
    normalizeMonth(sum.year, sum.month);
    const int64_t length = daysInMonth(sum.year, static_cast<uint8_t>(sum.month));
    // The months are added before the time part, and a day that the new month lacks is cut back
    // rather than carried on: 31 January 2023 plus one month is 28 February, not 3 March.
    if (sum.day > length)
        sum.day = length;
    // Truncating division: the remainder keeps the sign of the milliseconds.
    sum.second += duration.getMilliseconds() / 1000;
    // With -1500 milliseconds added to 10.200 seconds, the second becomes 9 and the millisecond
    // -300; normalising then borrows one second and gives 8.700.
    sum.millisecond += duration.getMilliseconds() % 1000;
    normalizeSecond(sum.year, sum.month, sum.day, sum.hour, sum.minute, sum.second, sum.millisecond);
}

XSDDateTime XSDDateTime::addDuration(const XSDDuration& duration) const {
    Components sum;
    addDurationToComponents(duration, sum);
    XSDDateTime result;
    // Passing the value's own mask and offset keeps its datatype and time zone. For a time alone,
    // 23:00:00 plus two hours gives 01:00:00, and the day that was carried is dropped.
    if (!tryCreate(sum, getPresentComponents(), m_timeZoneOffset, result))
        THROW_RDF_STORE_EXCEPTION("Adding the duration '", duration.toString(), "' to the date/time value '", toString(), "' gives a year outside the range of date/time values.");
    return result;
}

int XSDDateTime::compareSums(const XSDDateTime& base, const XSDDuration& first, const XSDDuration& second) noexcept {
    // Both sums are normalised and share the time-zone offset of the base,
    // so their components order them exactly as their times on the time line.
    Components a;
    Components b;
    base.addDurationToComponents(first, a);
    base.addDurationToComponents(second, b);
    // The parts are listed from the most to the least significant, so the first difference
    // decides. No value is built from the sums, so a year too large for the 32-bit field can still
    // be compared.
    const int64_t left[7] = { a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond };
    const int64_t right[7] = { b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond };
    // The result is 0 when the first sum is earlier, 1 when both are equal and 2 when it is later.
    for (int index = 0; index < 7; ++index)
        if (left[index] != right[index])
            return left[index] < right[index] ? 0 : 2;
    return 1;
}

// ------------------------------------------------------------------------
// Printing

std::string XSDDateTime::toString() const {
    std::string result;
    result.reserve(32);
    // Dashes stand in for missing leading date parts, which gives the partial forms their shape:
    // "--02-29" for a month and day, "---05" for a day and "--02" for a month.
    const bool hasYear = m_year != YEAR_ABSENT;
    const bool hasMonth = m_month != COMPONENT_ABSENT;
    const bool hasDay = m_day != COMPONENT_ABSENT;
    if (hasYear) {
        if (m_year < 0) {
            result.push_back('-');
            // Widened before negation, as the lowest 32-bit year has no positive counterpart in 32
            // bits. Year -5 prints as "-0005".
            appendXSDNumber(result, static_cast<uint64_t>(-static_cast<int64_t>(m_year)), 4);
        }
        else
            appendXSDNumber(result, static_cast<uint64_t>(m_year), 4);
    }
    else if (hasMonth || hasDay)
        result.push_back('-');
    if (hasMonth) {
        result.push_back('-');
        appendXSDNumber(result, m_month, 2);
    }
    else if (hasDay)
        result.push_back('-');
    if (hasDay) {
        result.push_back('-');
        appendXSDNumber(result, m_day, 2);
    }
    // The time is printed only as a whole; a value that has just some of its three parts shows
    // none of them. The 'T' is needed only after a date part, so a plain time starts with its
    // hour.
    if (m_hour != COMPONENT_ABSENT && m_minute != COMPONENT_ABSENT && m_secondsAndMilliseconds != SECONDS_ABSENT) {
        if (hasYear || hasMonth || hasDay)
            result.push_back('T');
        appendXSDNumber(result, m_hour, 2);
        result.push_back(':');
        appendXSDNumber(result, m_minute, 2);
        result.push_back(':');
        appendXSDNumber(result, m_secondsAndMilliseconds / 1000, 2);
        const uint16_t millisecond = m_secondsAndMilliseconds % 1000;
        if (millisecond != 0) {
            result.push_back('.');
            // Padded to three digits, since 50 milliseconds must read ".050" and not ".50".
            appendXSDNumber(result, millisecond, 3);
        }
    }
    if (m_timeZoneOffset != TIME_ZONE_OFFSET_ABSENT) {
        if (m_timeZoneOffset == 0)
            result.push_back('Z');
        else {
            result.push_back(m_timeZoneOffset < 0 ? '-' : '+');
            // The sign is printed apart, so the division works on the magnitude: -330 gives 330 /
            // 60 = 5 and 330 % 60 = 30, hence "-05:30".
            const uint64_t magnitude = static_cast<uint64_t>(m_timeZoneOffset < 0 ? -static_cast<int64_t>(m_timeZoneOffset) : m_timeZoneOffset);
            appendXSDNumber(result, magnitude / 60, 2);
            result.push_back(':');
            appendXSDNumber(result, magnitude % 60, 2);
        }
    }
    return result;
}

// ------------------------------------------------------------------------
// Parsing. Characters are classified by hand, so the process locale has no
// effect on what is accepted.

static void expectText(std::string_view lexicalForm, size_t& position, std::string_view expected, const char* detail) {
    // substr shortens itself at the end of the text, so a text that ends too early compares
    // unequal and is refused. The position is never beyond the end, which substr requires.
    if (lexicalForm.substr(position, expected.size()) != expected)
        throwXSDParseError(lexicalForm, detail);
    position += expected.size();
}

static void expectCharacter(std::string_view lexicalForm, size_t& position, char expected, const char* detail) {
    if (position == lexicalForm.size() || lexicalForm[position] != expected)
        throwXSDParseError(lexicalForm, detail);
    ++position;
}

// Consumes the whole run of digits at the position; returns true iff it has
// exactly two digits, whose number is then stored.
static bool readTwoDigits(std::string_view lexicalForm, size_t& position, int64_t& number) noexcept {
    // Taking the whole run lets "123" fail as badly formatted instead of being read as 12 with a
    // stray 3. On failure the position has still moved and number is not set, so callers must not
    // go on.
    const size_t start = position;
    while (position < lexicalForm.size() && isXSDDigit(lexicalForm[position]))
        ++position;
    if (position - start != 2)
        return false;
    number = (lexicalForm[start] - '0') * 10 + (lexicalForm[start + 1] - '0');
    return true;
}

static int64_t parseTwoDigitComponent(std::string_view lexicalForm, size_t& position, int64_t minimum, int64_t maximum, const char* notFormattedDetail, const char* invalidDetail) {
    int64_t number;
    // Wrong shape and wrong value get different messages: month "7" is not formatted properly,
    // while month "13" is invalid.
    if (!readTwoDigits(lexicalForm, position, number))
        throwXSDParseError(lexicalForm, notFormattedDetail);
    if (number < minimum || number > maximum)
        throwXSDParseError(lexicalForm, invalidDetail);
    return number;
}

static int64_t parseYear(std::string_view lexicalForm, size_t& position) {
    const char* const detail = "the year part of the value is not formatted properly";
    bool negative = false;
    if (position < lexicalForm.size() && lexicalForm[position] == '-') {
        negative = true;
        ++position;
    }
    const size_t start = position;
    int64_t year = 0;
    bool tooLarge = false;
    while (position < lexicalForm.size() && isXSDDigit(lexicalForm[position])) {
        // The flag stays set once a step overflows, because a later step on the wrapped number may
        // succeed. The scan still runs to the end of the digits, so that their count is right.
        if (__builtin_mul_overflow(year, static_cast<int64_t>(10), &year) || __builtin_add_overflow(year, static_cast<int64_t>(lexicalForm[position] - '0'), &year))
            tooLarge = true;
        ++position;
    }
    const size_t digits = position - start;
    // A year has at least four digits, and more than four only without a leading zero: "0099" and
    // "12024" pass, "99" and "02024" do not.
    if (digits < 4 || (digits > 4 && lexicalForm[start] == '0') || tooLarge)
        throwXSDParseError(lexicalForm, detail);
    return negative ? -year : year;
}

static int64_t parseMonth(std::string_view lexicalForm, size_t& position) {
    return parseTwoDigitComponent(lexicalForm, position, 1, 12, "the month part of the value is not formatted properly", "the month part of the value is invalid");
}

static int64_t parseDay(std::string_view lexicalForm, size_t& position) {
    return parseTwoDigitComponent(lexicalForm, position, 1, 31, "the day part of the value is not formatted properly", "the day part of the value is invalid");
}

static int64_t parseHour(std::string_view lexicalForm, size_t& position) {
    // 24 is let through here because 24:00:00 is a valid way to write the end of a day;
    // parseTimePart refuses it with any other minute or second.
    return parseTwoDigitComponent(lexicalForm, position, 0, 24, "the hour part of the value is not formatted properly", "the hour part of the value is invalid");
}

static int64_t parseMinute(std::string_view lexicalForm, size_t& position) {
    return parseTwoDigitComponent(lexicalForm, position, 0, 59, "the minute part of the value is not formatted properly", "the minute part of the value is invalid");
}

static void parseSecond(std::string_view lexicalForm, size_t& position, int64_t& second, int64_t& millisecond) {
    second = parseTwoDigitComponent(lexicalForm, position, 0, 59, "the second part of the value is not formatted properly", "the second part of the value is invalid");
    millisecond = 0;
    if (position < lexicalForm.size() && lexicalForm[position] == '.') {
        ++position;
        const size_t start = position;
        // The first three digits give the milliseconds; the rest is dropped.
        while (position < lexicalForm.size() && isXSDDigit(lexicalForm[position])) {
            // Further digits are consumed but not rounded: ".1239" gives 123.
            if (position - start < 3)
                millisecond = millisecond * 10 + (lexicalForm[position] - '0');
            ++position;
        }
        const size_t digits = position - start;
        if (digits == 0)
            throwXSDParseError(lexicalForm, "the millisecond part of the value is not formatted properly");
        // Short fractions are scaled up to thousandths: ".5" is read as 5 and multiplied by 10
        // twice to give 500.
        for (size_t missing = digits; missing < 3; ++missing)
            millisecond *= 10;
    }
}

static int16_t parseTimeZoneOffset(std::string_view lexicalForm, size_t& position) {
    // Whitespace ends the value without being consumed; what follows is left to
    // checkXSDNoExcessCharacters in finishParsing.
    if (position == lexicalForm.size() || isXSDWhitespace(lexicalForm[position]))
        return XSDDateTime::TIME_ZONE_OFFSET_ABSENT;
    const char first = lexicalForm[position];
    if (first == 'Z') {
        ++position;
        // Offset 0 is not the same as an absent one: it is a stated time zone and prints as 'Z'
        // again.
        return 0;
    }
    if (first != '+' && first != '-')
        throwXSDParseError(lexicalForm, "the time zone offset has an invalid value");
    ++position;
    int64_t hours;
    if (!readTwoDigits(lexicalForm, position, hours))
        throwXSDParseError(lexicalForm, "the hours part of the time zone offset is not formatted properly");
    expectCharacter(lexicalForm, position, ':', "the time zone offset does not contain ':' in the right place");
    int64_t minutes;
    if (!readTwoDigits(lexicalForm, position, minutes))
        throwXSDParseError(lexicalForm, "the minutes part of the time zone offset is not formatted properly");
    // The limit is 14:00 exactly, so "+14:00" passes and "+14:01" does not. The offset therefore
    // stays within -840 to 840 minutes and fits the 16-bit field.
    if (hours > 14 || minutes > 59 || (hours == 14 && minutes != 0))
        throwXSDParseError(lexicalForm, "the time zone offset has an invalid value");
    const int64_t offset = hours * 60 + minutes;
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    return static_cast<int16_t>(first == '-' ? -offset : offset);
}

static void parseDatePart(std::string_view lexicalForm, size_t& position, int64_t& year, int64_t& month, int64_t& day) {
    year = parseYear(lexicalForm, position);
    expectCharacter(lexicalForm, position, '-', "the date part does not contain '-' between the year and the month");
    month = parseMonth(lexicalForm, position);
    expectCharacter(lexicalForm, position, '-', "the date part does not contain '-' between the month and the day");
    day = parseDay(lexicalForm, position);
    // parseDay only limits the day to 31, so the month's length is checked once the year is known
    // as well: 2024-02-29 passes, 2023-02-29 does not.
    if (day > XSDDateTime::daysInMonth(year, static_cast<uint8_t>(month)))
        throwXSDParseError(lexicalForm, "invalid day of the month for the given year");
}

static void parseTimePart(std::string_view lexicalForm, size_t& position, int64_t& hour, int64_t& minute, int64_t& second, int64_t& millisecond) {
    hour = parseHour(lexicalForm, position);
    expectCharacter(lexicalForm, position, ':', "the date part does not contain ':' between the hour and the minute");
    minute = parseMinute(lexicalForm, position);
    expectCharacter(lexicalForm, position, ':', "the date part does not contain ':' between the minute and the second");
    parseSecond(lexicalForm, position, second, millisecond);
    // Dropped digits do not count, so 24:00:00.0004 is still the end of the day.
    if (hour == 24 && (minute != 0 || second != 0 || millisecond != 0))
        throwXSDParseError(lexicalForm, "invalid time value");
}

XSDDateTime XSDDateTime::finishParsing(std::string_view lexicalForm, size_t& position, Components components, uint8_t present) {
    // The offset comes last in all eight forms, so whatever is left after it is excess. Both
    // checks run before any arithmetic on the components.
    const int16_t timeZoneOffset = parseTimeZoneOffset(lexicalForm, position);
    checkXSDNoExcessCharacters(lexicalForm, position);
    // For valid input this only turns 24:00:00 into midnight of the next day.
    normalizeSecond(components.year, components.month, components.day, components.hour, components.minute, components.second, components.millisecond);
    XSDDateTime result;
    // The other parts were checked while they were read, so only the year can fail here. That year
    // may come from a carry: 2023-12-31T24:00:00 has become 2024-01-01T00:00:00.
    if (!tryCreate(components, present, timeZoneOffset, result))
        throwXSDParseError(lexicalForm, "the year part of the value is not formatted properly");
    return result;
}

XSDDateTime XSDDateTime::parseDateTime(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    // Parts that the text does not give keep their substitutes, so that normalising works on a
    // complete date and time. The mask passed to finishParsing decides which parts the value
    // really has.
    Components components = PARSING_SUBSTITUTES;
    parseDatePart(lexicalForm, position, components.year, components.month, components.day);
    expectCharacter(lexicalForm, position, 'T', "separator 'T' is not in the right place");
    parseTimePart(lexicalForm, position, components.hour, components.minute, components.second, components.millisecond);
    return finishParsing(lexicalForm, position, components, YEAR_PRESENT | MONTH_PRESENT | DAY_PRESENT | HOUR_PRESENT | MINUTE_PRESENT | SECOND_PRESENT);
}

XSDDateTime XSDDateTime::parseTime(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    Components components = PARSING_SUBSTITUTES;
    parseTimePart(lexicalForm, position, components.hour, components.minute, components.second, components.millisecond);
    // The day carried out of 24:00:00 is dropped with the absent date.
    return finishParsing(lexicalForm, position, components, HOUR_PRESENT | MINUTE_PRESENT | SECOND_PRESENT);
}

XSDDateTime XSDDateTime::parseDate(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    Components components = PARSING_SUBSTITUTES;
    parseDatePart(lexicalForm, position, components.year, components.month, components.day);
    // No time is given to the value, so it prints without one, but a time zone offset is still
    // accepted, as in "2024-02-29Z".
    return finishParsing(lexicalForm, position, components, YEAR_PRESENT | MONTH_PRESENT | DAY_PRESENT);
}

XSDDateTime XSDDateTime::parseGYearMonth(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    Components components = PARSING_SUBSTITUTES;
    // A leading '-' belongs to the year here, so "-0044-03" is March of year -44; the next '-'
    // separates the month.
    components.year = parseYear(lexicalForm, position);
    expectCharacter(lexicalForm, position, '-', "the date part does not contain '-' between the year and the month");
    components.month = parseMonth(lexicalForm, position);
    return finishParsing(lexicalForm, position, components, YEAR_PRESENT | MONTH_PRESENT);
}

XSDDateTime XSDDateTime::parseGYear(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    Components components = PARSING_SUBSTITUTES;
    components.year = parseYear(lexicalForm, position);
    return finishParsing(lexicalForm, position, components, YEAR_PRESENT);
}

XSDDateTime XSDDateTime::parseGMonthDay(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    expectText(lexicalForm, position, "--", "the value does not start with '--'");
    Components components = PARSING_SUBSTITUTES;
    // Without a year in the text, the length check below and the normalising in finishParsing both
    // use the substitute year. It has to be a leap year for "--02-29" to be accepted and to stay
    // in February.
    components.month = parseMonth(lexicalForm, position);
    expectCharacter(lexicalForm, position, '-', "the date part does not contain '-' between the month and the day");
    components.day = parseDay(lexicalForm, position);
    // Without a year, February may have 29 days.
    if (components.day > daysInMonth(components.year, static_cast<uint8_t>(components.month)))
        throwXSDParseError(lexicalForm, "invalid day of the month");
    return finishParsing(lexicalForm, position, components, MONTH_PRESENT | DAY_PRESENT);
}

XSDDateTime XSDDateTime::parseGDay(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    expectText(lexicalForm, position, "---", "the value does not start with '---'");
    Components components = PARSING_SUBSTITUTES;
    // Any day from 1 to 31 is accepted, as there is no month to test it against. finishParsing
    // normalises it together with the substitute month, which must have 31 days, or "---31" would
    // be carried over to day 1.
    components.day = parseDay(lexicalForm, position);
    return finishParsing(lexicalForm, position, components, DAY_PRESENT);
}

XSDDateTime XSDDateTime::parseGMonth(std::string_view lexicalForm) {
    size_t position = 0;
    skipXSDLeadingWhitespace(lexicalForm, position);
    expectText(lexicalForm, position, "--", "the value does not start with '--'");
    Components components = PARSING_SUBSTITUTES;
    // The substitute day must exist in every month, or normalising would move a short month such
    // as "--02" on to the next one.
    components.month = parseMonth(lexicalForm, position);
    return finishParsing(lexicalForm, position, components, MONTH_PRESENT);
}
