/*
 * Exercises XSDDateTime, one value class for eight XSD date and time datatypes, mostly through
 * tables of text inputs and expected results. Text goes through one of eight parse functions, and
 * the value is then printed, compared, added to an XSDDuration or read back byte by byte. Two
 * ideas recur: components may be absent, and a 64-bit count of milliseconds places a value on a
 * common time line, which limits the years that can be held. Refusals are mostly checked by their
 * exact message. One test swaps the process-wide locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <string>

#include "util/RDFStoreException.h"
#include "util/XSDDateTime.h"
#include "util/XSDDuration.h"
#include "tests/support/ExceptionMessage.h"

namespace {

using Parser = XSDDateTime (*)(std::string_view);

// The eight functions share one signature, so a table row can name its parser and a single loop
// can run them all. The const char* in a row turns into a string_view that ends at the first NUL.
const Parser DATE_TIME = &XSDDateTime::parseDateTime;
const Parser TIME = &XSDDateTime::parseTime;
const Parser DATE = &XSDDateTime::parseDate;
const Parser G_YEAR_MONTH = &XSDDateTime::parseGYearMonth;
const Parser G_YEAR = &XSDDateTime::parseGYear;
const Parser G_MONTH_DAY = &XSDDateTime::parseGMonthDay;
const Parser G_DAY = &XSDDateTime::parseGDay;
const Parser G_MONTH = &XSDDateTime::parseGMonth;

// A locale with a decimal comma and grouped thousands, as many have.
struct DecimalCommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The characters of a grouping string are read as numbers: the escape is the value 3, not the
    // digit '3', and asks for groups of three digits. A stream using this facet writes 12345 as
    // 12.345.
    std::string do_grouping() const override { return "\3"; }
};

}

// Printing is not an echo of the input. Surrounding whitespace goes, a zero offset becomes Z,
// -0000 becomes 0000, and a fraction is brought to exactly three digits, or dropped when they are
// zero. An absent time zone stays absent, so 2004 and 2004Z are different canonical forms.
TEST(XSDDateTimeTest, ParsesAndPrintsCanonicalForms) {
    struct Case {
        Parser parser;
        const char* input;
        const char* canonical;
        // The number expected from getDatatypeID, 9 to 16 in the order of the parser constants
        // above. It is written out as a number, so renumbering the datatypes fails here.
        uint8_t datatypeID;
    };
    // The fraction 4294967296 is 2^32: a 32-bit counter taking in its digits would wrap to 0,
    // while the expected result keeps .429. In the rows with 24:00:00 the carry needs a date to go
    // to; a bare time just becomes 00:00:00.
    const Case cases[] = {
        // The eight datatypes.
        { DATE_TIME, "2004-04-12T13:20:00.500Z", "2004-04-12T13:20:00.500Z", 9 },
        { TIME, "13:20:00", "13:20:00", 10 },
        { DATE, "2004-04-12", "2004-04-12", 11 },
        { G_YEAR_MONTH, "2004-04", "2004-04", 12 },
        { G_YEAR, "2004", "2004", 13 },
        { G_MONTH_DAY, "--04-12", "--04-12", 14 },
        { G_DAY, "---12", "---12", 15 },
        { G_MONTH, "--04", "--04", 16 },
        // Time zones on each of them; -00:00 prints as Z.
        { DATE_TIME, "2004-04-12T13:20:00-05:30", "2004-04-12T13:20:00-05:30", 9 },
        { DATE_TIME, "2000-01-01T00:00:00+14:00", "2000-01-01T00:00:00+14:00", 9 },
        { DATE_TIME, "2000-01-01T00:00:00-00:00", "2000-01-01T00:00:00Z", 9 },
        { TIME, "13:20:00-14:00", "13:20:00-14:00", 10 },
        { DATE, "2004-04-12Z", "2004-04-12Z", 11 },
        { G_YEAR_MONTH, "2004-04+01:00", "2004-04+01:00", 12 },
        { G_YEAR, "2004-00:00", "2004Z", 13 },
        { G_MONTH_DAY, "--04-12-10:00", "--04-12-10:00", 14 },
        { G_DAY, "---12Z", "---12Z", 15 },
        { G_MONTH, "--04+05:45", "--04+05:45", 16 },
        // Fractions: first three digits, no rounding, zeros kept.
        { DATE_TIME, "2000-01-01T12:00:00.1239Z", "2000-01-01T12:00:00.123Z", 9 },
        { TIME, "12:00:00.5", "12:00:00.500", 10 },
        { TIME, "12:00:00.05", "12:00:00.050", 10 },
        { TIME, "12:00:00.000", "12:00:00", 10 },
        { TIME, "12:00:00.4294967296", "12:00:00.429", 10 },
        { TIME, "12:00:00.9999999999999999999999", "12:00:00.999", 10 },
        // Years.
        { G_YEAR, "-0005", "-0005", 13 },
        { G_YEAR, "12345", "12345", 13 },
        { G_YEAR, "0000", "0000", 13 },
        { G_YEAR, "-0000", "0000", 13 },
        { DATE, "-12345-01-01", "-12345-01-01", 11 },
        { G_YEAR, "100000000", "100000000", 13 },
        { DATE, "-292000000-06-15", "-292000000-06-15", 11 },
        // 24:00:00 is midnight of the next day, carried into month and year.
        { DATE_TIME, "2000-01-01T24:00:00", "2000-01-02T00:00:00", 9 },
        { DATE_TIME, "1999-12-31T24:00:00", "2000-01-01T00:00:00", 9 },
        { DATE_TIME, "2000-02-28T24:00:00Z", "2000-02-29T00:00:00Z", 9 },
        { DATE_TIME, "2001-02-28T24:00:00", "2001-03-01T00:00:00", 9 },
        { DATE_TIME, "-0001-12-31T24:00:00.000", "0000-01-01T00:00:00", 9 },
        { TIME, "24:00:00", "00:00:00", 10 },
        // Leap years, zero and negative ones included.
        { DATE, "2000-02-29", "2000-02-29", 11 },
        { DATE, "1900-02-28", "1900-02-28", 11 },
        { DATE, "0000-02-29", "0000-02-29", 11 },
        { DATE, "-0004-02-29", "-0004-02-29", 11 },
        { G_MONTH_DAY, "--02-29", "--02-29", 14 },
        { G_DAY, "---31", "---31", 15 },
        // Surrounding whitespace.
        { DATE, " \t2004-04-12\r\n ", "2004-04-12", 11 },
        { TIME, "12:00:00Z  ", "12:00:00Z", 10 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        const XSDDateTime value = testCase.parser(testCase.input);
        EXPECT_EQ(testCase.canonical, value.toString());
        EXPECT_EQ(testCase.datatypeID, value.getDatatypeID());
    }
}

// Where an input has several faults, its row fixes which one is reported, so the order of the
// checks in the parser matters. 2004-13-32 names the month and not the day, and
// 2001-02-29T25:00:00 names the day of the month, because the date is settled before the hour is
// judged.
TEST(XSDDateTimeTest, RefusesMalformedValuesWithTheFirstFault) {
    struct Case {
        Parser parser;
        const char* input;
        const char* detail;
    };
    // Hour 24 passes only with zero minutes, seconds and fraction: 24:00:00 parses in the test
    // above, whereas 24:00:01 is an invalid time value. A year of more than four digits may not
    // start with 0, so 01234 is refused though 12345 is accepted. Offsets end at 14:00, which
    // makes +14:01 too large.
    const Case cases[] = {
        { DATE_TIME, "", "there value is empty" },
        { G_DAY, " \t\n\r", "there value is empty" },
        { G_YEAR, "999", "the year part of the value is not formatted properly" },
        { G_YEAR, "01234", "the year part of the value is not formatted properly" },
        { G_YEAR, "-", "the year part of the value is not formatted properly" },
        { G_YEAR, "+2004", "the year part of the value is not formatted properly" },
        { DATE, "2004-4-12", "the month part of the value is not formatted properly" },
        { DATE, "2004-123-12", "the month part of the value is not formatted properly" },
        { DATE, "2004-13-32", "the month part of the value is invalid" },
        { G_MONTH, "--00", "the month part of the value is invalid" },
        { DATE, "2004-04-1", "the day part of the value is not formatted properly" },
        { DATE, "2004-04-32", "the day part of the value is invalid" },
        { G_DAY, "---00", "the day part of the value is invalid" },
        { TIME, "1:00:00", "the hour part of the value is not formatted properly" },
        { TIME, "25:00:00", "the hour part of the value is invalid" },
        { TIME, "12:0:00", "the minute part of the value is not formatted properly" },
        { TIME, "12:60:00", "the minute part of the value is invalid" },
        { TIME, "12:00:0", "the second part of the value is not formatted properly" },
        { TIME, "12:00:60", "the second part of the value is invalid" },
        { TIME, "12:00:00.", "the millisecond part of the value is not formatted properly" },
        { TIME, "12:00:00.Z", "the millisecond part of the value is not formatted properly" },
        { G_YEAR_MONTH, "200401", "the date part does not contain '-' between the year and the month" },
        { DATE, "2004-04", "the date part does not contain '-' between the month and the day" },
        { G_MONTH_DAY, "--04", "the date part does not contain '-' between the month and the day" },
        { DATE_TIME, "2004-04-12 13:00:00", "separator 'T' is not in the right place" },
        { DATE_TIME, "2004-04-12", "separator 'T' is not in the right place" },
        { TIME, "12-00:00", "the date part does not contain ':' between the hour and the minute" },
        { TIME, "12:00-00", "the date part does not contain ':' between the minute and the second" },
        { DATE, "2001-02-29", "invalid day of the month for the given year" },
        { DATE, "1900-02-29", "invalid day of the month for the given year" },
        { DATE_TIME, "2001-02-29T25:00:00", "invalid day of the month for the given year" },
        { DATE, "2004-04-31", "invalid day of the month for the given year" },
        { G_MONTH_DAY, "--04-31", "invalid day of the month" },
        { G_MONTH_DAY, "--02-30", "invalid day of the month" },
        { TIME, "24:00:01", "invalid time value" },
        { TIME, "24:01:00", "invalid time value" },
        { DATE_TIME, "2000-01-01T24:00:00.001", "invalid time value" },
        { G_MONTH_DAY, "2004-04-12", "the value does not start with '--'" },
        { G_MONTH, "-04", "the value does not start with '--'" },
        { G_DAY, "--12", "the value does not start with '---'" },
        { TIME, "12:00:00x", "the time zone offset has an invalid value" },
        { DATE, "2004-04-12x", "the time zone offset has an invalid value" },
        { DATE_TIME, "2000-01-01T00:00:00+14:01", "the time zone offset has an invalid value" },
        { DATE_TIME, "2000-01-01T00:00:00+15:00", "the time zone offset has an invalid value" },
        { TIME, "12:00:00-05:60", "the time zone offset has an invalid value" },
        { TIME, "12:00:00+5:00", "the hours part of the time zone offset is not formatted properly" },
        { TIME, "12:00:00+0500", "the hours part of the time zone offset is not formatted properly" },
        { TIME, "12:00:00+05-00", "the time zone offset does not contain ':' in the right place" },
        { TIME, "12:00:00+05", "the time zone offset does not contain ':' in the right place" },
        { TIME, "12:00:00+05:0", "the minutes part of the time zone offset is not formatted properly" },
        { TIME, "12:00:00 Z", "there are excess characters at the end of the value" },
        { DATE, "2004-04-12Zx", "there are excess characters at the end of the value" },
        { G_YEAR, "2004  x", "there are excess characters at the end of the value" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        // The message quotes the input as it was given, with the whitespace that parsing skips.
        EXPECT_EQ(std::string("Error parsing value '") + testCase.input + "': " + testCase.detail + ".", getExceptionMessage([&] { testCase.parser(testCase.input); }));
    }
}

// The limit comes from the milliseconds and not from the 32-bit year. 2^63 milliseconds last about
// 292.3 million years, so 292000000 is accepted in other tests, while 293000000 is refused
// although an int32_t could hold it.
TEST(XSDDateTimeTest, RefusesYearsBeyondTheTimeLineInsteadOfWrapping) {
    struct Case {
        Parser parser;
        const char* input;
    };
    // Accepting 2147483647 would yield a value that looks as if it had no year, since YEAR_ABSENT
    // is that same number.
    const Case cases[] = {
        { G_YEAR, "2147483647" },                   // the absent marker
        { G_YEAR, "2147483648" },                   // beyond 32 bits
        { G_YEAR, "-2147483649" },
        { G_YEAR, "1000000000" },                   // fits 32 bits, not the 64-bit time line
        { G_YEAR, "293000000" },
        { DATE, "-293000000-01-01" },
        { G_YEAR, "9223372036854775807" },
        { G_YEAR, "99999999999999999999" },         // beyond 64 bits
        { DATE_TIME, "2147483646-12-31T24:00:00" }, // the carry reaches the marker
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        EXPECT_EQ(std::string("Error parsing value '") + testCase.input + "': the year part of the value is not formatted properly.", getExceptionMessage([&] { testCase.parser(testCase.input); }));
    }
    // The constructor gets numbers and no text, so its message has no input to quote and names the
    // year alone. Month, day and time are in range here, which leaves the year as the sole reason
    // to throw.
    EXPECT_EQ("The year '2000000000' is outside the range of date/time values.", getExceptionMessage([] { XSDDateTime(2000000000, 1, 1, 0, 0, 0, 0, 0); }));
}

TEST(XSDDateTimeTest, PlacesValuesOnTheTimeLine) {
    // The origin is the start of year 1 in UTC and the unit is the millisecond. From there to 1970
    // are 719162 days, and 719162 * 86400000 gives the 62135596800000 below.
    EXPECT_EQ(0, XSDDateTime::parseDateTime("0001-01-01T00:00:00Z").getTimeOnTimeLine());
    EXPECT_EQ(62135596800000, XSDDateTime::parseDateTime("1970-01-01T00:00:00Z").getTimeOnTimeLine());
    // A time lies on 1972-12-31.
    EXPECT_EQ(62230204800000, XSDDateTime::parseTime("00:00:00").getTimeOnTimeLine());
    // The static function works from bare components and must agree with the parsed time. An
    // absent offset counts as UTC on the time line: 1972-12-31 is 1095 days after 1970-01-01, and
    // 62135596800000 + 1095 * 86400000 is 62230204800000.
    EXPECT_EQ(62230204800000, XSDDateTime::getTimeOnTimeLine(1972, 12, 31, 0, 0, 0, 0, XSDDateTime::TIME_ZONE_OFFSET_ABSENT));
    // The offset is subtracted to reach UTC: 12:00 at +01:00 is 11:00Z.
    EXPECT_EQ(XSDDateTime::parseDateTime("2000-01-01T11:00:00Z").getTimeOnTimeLine(), XSDDateTime::parseDateTime("2000-01-01T12:00:00+01:00").getTimeOnTimeLine());
    // Year 0000 exists and directly precedes 0001, so these dates are one day apart.
    EXPECT_EQ(XSDDateTime::parseDate("0001-01-01").getTimeOnTimeLine() - 86400000, XSDDateTime::parseDate("0000-12-31").getTimeOnTimeLine());
    // Absent components are filled in before a value is placed. The year becomes 1972, a leap
    // year, which gives --02-29 a real place. An absent month becomes December, so day 31 fits,
    // and an absent day becomes the last of its month, the 29th for 2004-02. A plain year
    // therefore lies on its 31 December.
    EXPECT_EQ(XSDDateTime::parseDateTime("1972-02-29T00:00:00").getTimeOnTimeLine(), XSDDateTime::parseGMonthDay("--02-29").getTimeOnTimeLine());
    EXPECT_EQ(XSDDateTime::parseDate("1972-12-31").getTimeOnTimeLine(), XSDDateTime::parseGDay("---31").getTimeOnTimeLine());
    EXPECT_EQ(XSDDateTime::parseDate("2004-12-31").getTimeOnTimeLine(), XSDDateTime::parseGYear("2004").getTimeOnTimeLine());
    EXPECT_EQ(XSDDateTime::parseDate("2004-02-29").getTimeOnTimeLine(), XSDDateTime::parseGYearMonth("2004-02").getTimeOnTimeLine());
    EXPECT_EQ(XSDDateTime::parseDateTime("2000-01-01T00:00:00.250Z").getTimeOnTimeLine() + 750, XSDDateTime::parseDateTime("2000-01-01T00:00:01Z").getTimeOnTimeLine());
}

// The result codes are 0 for less, 1 for equal, 2 for greater and 3 for incomparable. With a time
// zone on just one side, the other side could stand for an offset anywhere from -14:00 to +14:00,
// so an order is given only when the gap on the time line exceeds 14 hours.
TEST(XSDDateTimeTest, ComparesByTheTimeLineWithTheFourteenHourRule) {
    struct Case {
        Parser leftParser;
        const char* left;
        Parser rightParser;
        const char* right;
        int expected;
    };
    // Noon without a zone against 02:00Z the next day is a gap of exactly 14 hours and gives 3;
    // one second more gives 0. In the other direction 22:00Z on the day before is the bound, and
    // 21:59:59.999Z gives 2. The two far years are some 1.8e19 milliseconds apart, about twice
    // what an int64_t holds, so subtracting one position from the other would overflow.
    const Case cases[] = {
        { DATE_TIME, "2000-01-01T00:00:00", DATE_TIME, "2000-01-01T00:00:01", 0 },
        { DATE_TIME, "2000-01-01T00:00:00.001Z", DATE_TIME, "2000-01-01T00:00:00Z", 2 },
        { DATE_TIME, "2000-01-01T12:00:00+01:00", DATE_TIME, "2000-01-01T11:00:00Z", 1 },
        { G_YEAR, "2004", DATE, "2004-12-31", 1 },
        { TIME, "13:00:00", TIME, "12:00:00", 2 },
        // Exactly one time zone: incomparable up to 14 hours apart, the bound included.
        { DATE_TIME, "2000-01-01T12:00:00", DATE_TIME, "2000-01-01T12:00:00Z", 3 },
        { DATE_TIME, "2000-01-01T12:00:00", DATE_TIME, "2000-01-02T02:00:00Z", 3 },
        { DATE_TIME, "2000-01-01T12:00:00", DATE_TIME, "2000-01-02T02:00:01Z", 0 },
        { DATE_TIME, "2000-01-02T02:00:01Z", DATE_TIME, "2000-01-01T12:00:00", 2 },
        { DATE_TIME, "2000-01-01T12:00:00", DATE_TIME, "1999-12-31T22:00:00Z", 3 },
        { DATE_TIME, "2000-01-01T12:00:00", DATE_TIME, "1999-12-31T21:59:59.999Z", 2 },
        { DATE, "2004-04-12", DATE, "2004-04-13Z", 0 },
        { TIME, "12:00:00-05:00", TIME, "12:00:00", 3 },
        // Both with or both without a time zone: always ordered.
        { DATE_TIME, "2000-01-01T12:00:00+14:00", DATE_TIME, "2000-01-01T12:00:00-14:00", 0 },
        // Far apart on the time line, without overflow.
        { G_YEAR, "-292000000", G_YEAR, "292000000Z", 0 },
        { G_YEAR, "292000000", G_YEAR, "-292000000Z", 2 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.left) + " vs " + testCase.right);
        EXPECT_EQ(testCase.expected, testCase.leftParser(testCase.left).compare(testCase.rightParser(testCase.right)));
    }
}

// Clipping loses information: 2000-02-29 plus P1Y is 2001-02-28, and taking a year off again would
// give 2000-02-28. Month sums carry into the year, so April 2004 plus ten months is month 14,
// which is February 2005.
TEST(XSDDateTimeTest, AddsDurationsWithClippingAndCarries) {
    struct Case {
        Parser parser;
        const char* value;
        const char* duration;
        const char* expected;
    };
    // An absent hour counts as 0 while the sum is formed and is absent again afterwards: PT24H
    // moves 2004-04-12 by a day, PT1H leaves it alone. A bare time has no day to receive a carry,
    // so 25 hours on 13:20 give 14:20. P24856D is 2147558400 seconds, just over 2^31.
    const Case cases[] = {
        // Months first, the day clipped to the month.
        { DATE, "2001-01-31", "P1M", "2001-02-28" },
        { DATE, "2000-01-31", "P1M", "2000-02-29" },
        { DATE, "2000-03-31", "-P1M", "2000-02-29" },
        { DATE, "2000-02-29", "P1Y", "2001-02-28" },
        { DATE, "2000-02-29", "P4Y", "2004-02-29" },
        { DATE, "2000-01-15", "-P13M", "1998-12-15" },
        { G_YEAR_MONTH, "2004-04", "P10M", "2005-02" },
        // Carries from absent components still move the present ones.
        { DATE, "2004-04-12", "PT24H", "2004-04-13" },
        { DATE, "2004-04-12", "PT1H", "2004-04-12" },
        { TIME, "13:20:00", "PT25H", "14:20:00" },
        // Negative durations borrow through every unit.
        { DATE_TIME, "2000-01-01T00:00:00Z", "-PT1S", "1999-12-31T23:59:59Z" },
        { DATE_TIME, "2000-01-01T00:00:00.500", "-PT0.600S", "1999-12-31T23:59:59.900" },
        { DATE_TIME, "0001-01-01T00:00:00", "-P1D", "0000-12-31T00:00:00" },
        { DATE_TIME, "2000-12-31T23:59:59.999Z", "PT0.001S", "2001-01-01T00:00:00Z" },
        // The time zone is kept.
        { DATE_TIME, "2000-01-01T12:00:00-05:00", "P1DT12H", "2000-01-03T00:00:00-05:00" },
        // Day-time parts beyond 2^31 seconds, computed without wrapping.
        { DATE_TIME, "2000-01-01T00:00:00Z", "P24856D", "2068-01-20T00:00:00Z" },
        { DATE_TIME, "2000-01-01T00:00:00Z", "P1000000D", "4737-11-28T00:00:00Z" },
        { DATE_TIME, "2000-01-01T00:00:00Z", "-P700000D", "0083-06-19T00:00:00Z" },
        { DATE_TIME, "2000-01-01T00:00:00Z", "P178956970Y", "178958970-01-01T00:00:00Z" },
        { TIME, "00:00:00", "PT9223372036854775.807S", "07:12:55.807" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.value) + " + " + testCase.duration);
        // The sum is checked in print and on the time line, because leftovers could hide from
        // toString. 2004-04-12 plus PT1H prints as the plain date and must also lie where the
        // plain date lies, not an hour later.
        const XSDDateTime sum = testCase.parser(testCase.value).addDuration(XSDDuration::parseDuration(testCase.duration));
        EXPECT_EQ(testCase.expected, sum.toString());
        // The stored time line is the one of the printed value.
        EXPECT_EQ(testCase.parser(testCase.expected).getTimeOnTimeLine(), sum.getTimeOnTimeLine());
    }
}

TEST(XSDDateTimeTest, RefusesSumsBeyondTheTimeLineInsteadOfWrapping) {
    // 200000000 + 178956970 is 378956970, a year that fits in 32 bits but lies past the roughly
    // 292 million the time line can take.
    EXPECT_EQ("Adding the duration 'P178956970Y' to the date/time value '200000000' gives a year outside the range of date/time values.",
        getExceptionMessage([] { XSDDateTime::parseGYear("200000000").addDuration(XSDDuration::parseDuration("P178956970Y")); }));
    // The duration is quoted in canonical form and not as typed: 9223372036854775.807 seconds come
    // back as days, hours, minutes and seconds. They already use up INT64_MAX milliseconds, so a
    // start later than the origin pushes the sum over the limit.
    EXPECT_EQ("Adding the duration 'P106751991167DT7H12M55.807S' to the date/time value '2000-01-01T00:00:00Z' gives a year outside the range of date/time values.",
        getExceptionMessage([] { XSDDateTime::parseDateTime("2000-01-01T00:00:00Z").addDuration(XSDDuration::parseDuration("PT9223372036854775.807S")); }));
    // On the negative side it is enough that something is thrown; an empty string is what
    // getExceptionMessage gives for a call that succeeds.
    EXPECT_NE("", getExceptionMessage([] { XSDDateTime::parseDate("-292000000-01-01").addDuration(XSDDuration::parseDuration("-P178956970Y")); }));
}

// Years divisible by 4 are leap years, except hundreds not divisible by 400, and the rule runs on
// through 0 and below: -400 is a leap year, -100 is not. An absent year gives February 28 days,
// yet --02-29 is a valid gMonthDay, so that parser cannot take its limit from a call with
// YEAR_ABSENT.
TEST(XSDDateTimeTest, CountsDaysOfMonthsWithTheGregorianLeapRule) {
    struct Case {
        int64_t year;
        uint8_t month;
        uint8_t days;
    };
    const Case cases[] = {
        { 2000, 2, 29 }, { 2004, 2, 29 }, { 1900, 2, 28 }, { 2001, 2, 28 },
        { 0, 2, 29 }, { -4, 2, 29 }, { -400, 2, 29 }, { -100, 2, 28 }, { -1, 2, 28 },
        { XSDDateTime::YEAR_ABSENT, 2, 28 },
        { 2001, 1, 31 }, { 2001, 4, 30 }, { 2001, 6, 30 }, { 2001, 9, 30 }, { 2001, 11, 30 }, { 2001, 12, 31 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.year) + "-" + std::to_string(testCase.month));
        EXPECT_EQ(testCase.days, XSDDateTime::daysInMonth(testCase.year, testCase.month));
    }
}

// Components may be out of range on either side, and each excess moves up into the next larger
// unit. The division must round down, whereas C++ rounds towards zero. Month -12 is -13 counted
// from zero; floor division by 12 gives -2 years and remainder 11, hence December 1998. Rounding
// towards zero would give -1 year and a negative month.
TEST(XSDDateTimeTest, NormalisesWithFloorCarries) {
    struct Case {
        int64_t in[7];
        int64_t out[7];
    };
    // Each row holds year, month, day, hour, minute, second and millisecond. Day 0 is the last day
    // of the month before, so it depends on the leap year: 29 February in 2000, 28 February in
    // 2001. 684000 cycles of 400 years are 99930348000 days, too many for 32 bits, and end on a 1
    // January again.
    const Case cases[] = {
        { { 2000, 0, 1, 0, 0, 0, 0 }, { 1999, 12, 1, 0, 0, 0, 0 } },
        { { 2000, 13, 1, 0, 0, 0, 0 }, { 2001, 1, 1, 0, 0, 0, 0 } },
        { { 2000, -12, 1, 0, 0, 0, 0 }, { 1998, 12, 1, 0, 0, 0, 0 } },
        { { 2000, 3, 0, 0, 0, 0, 0 }, { 2000, 2, 29, 0, 0, 0, 0 } },
        { { 2001, 3, 0, 0, 0, 0, 0 }, { 2001, 2, 28, 0, 0, 0, 0 } },
        { { 2000, 12, 32, 0, 0, 0, 0 }, { 2001, 1, 1, 0, 0, 0, 0 } },
        { { 2000, 12, 31, 23, 59, 59, 1000 }, { 2001, 1, 1, 0, 0, 0, 0 } },
        { { 2000, 1, 1, 0, 0, 0, -1 }, { 1999, 12, 31, 23, 59, 59, 999 } },
        { { 2000, 1, 1, 0, 0, -86400, 0 }, { 1999, 12, 31, 0, 0, 0, 0 } },
        // 400 years are 146097 days; carries far beyond 32 bits do not wrap.
        { { 2000, 1, 146098, 0, 0, 0, 0 }, { 2400, 1, 1, 0, 0, 0, 0 } },
        { { 2000, 1, 1 + 146097LL * 684000, 0, 0, 0, 0 }, { 2000 + 400LL * 684000, 1, 1, 0, 0, 0, 0 } },
        { { 2000, 1, 1 - 146097LL * 684000, 0, 0, 0, 0 }, { 2000 - 400LL * 684000, 1, 1, 0, 0, 0, 0 } },
        { { 2000, 1, 1, 0, 0, 146097LL * 86400 * 1000, 0 }, { 402000, 1, 1, 0, 0, 0, 0 } },
    };
    for (const Case& testCase : cases) {
        int64_t v[7];
        std::memcpy(v, testCase.in, sizeof(v));
        // The arguments are changed in place, which is why the row is copied first: the table
        // stays const and still has the input for the failure message.
        XSDDateTime::normalizeSecond(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        for (int index = 0; index < 7; ++index)
            EXPECT_EQ(testCase.out[index], v[index]) << "component " << index << " of case starting " << testCase.in[0] << "-" << testCase.in[1] << "-" << testCase.in[2];
    }
}

// Fixes the byte layout by copying the object out and reading fields at known offsets. Tests that
// use accessors would not notice a reordered or resized member; this one does.
TEST(XSDDateTimeTest, KeepsTheStoredLayout) {
    const XSDDateTime value = XSDDateTime::parseDateTime("2004-04-12T13:20:30.500+01:00");
    // A change of size stops the build here, before the 24-byte copies below could read or write
    // past the object.
    static_assert(sizeof(XSDDateTime) == 24);
    unsigned char bytes[24];
    std::memcpy(bytes, &value, sizeof(bytes));
    int64_t timeLine;
    int32_t year;
    int16_t offset;
    uint16_t seconds;
    std::memcpy(&timeLine, bytes, 8);
    std::memcpy(&year, bytes + 8, 4);
    std::memcpy(&offset, bytes + 12, 2);
    std::memcpy(&seconds, bytes + 14, 2);
    EXPECT_EQ(value.getTimeOnTimeLine(), timeLine);
    EXPECT_EQ(2004, year);
    // The offset is held in minutes, so +01:00 is 60.
    EXPECT_EQ(60, offset);
    // Second and millisecond share one 16-bit field: 30 * 1000 + 500. The largest regular value,
    // 59999, still fits.
    EXPECT_EQ(30500, seconds);
    EXPECT_EQ(4, bytes[16]);
    EXPECT_EQ(12, bytes[17]);
    EXPECT_EQ(13, bytes[18]);
    EXPECT_EQ(20, bytes[19]);
    // The tail must be zero; left unset, it could make two equal values differ in their stored
    // bytes.
    for (int index = 20; index < 24; ++index)
        EXPECT_EQ(0, bytes[index]);
    // Absent components hold their markers.
    const XSDDateTime time = XSDDateTime::parseTime("13:20:30");
    EXPECT_EQ(XSDDateTime::YEAR_ABSENT, time.getYear());
    EXPECT_EQ(XSDDateTime::TIME_ZONE_OFFSET_ABSENT, time.getTimeZoneOffset());
    EXPECT_EQ(XSDDateTime::COMPONENT_ABSENT, time.getMonth());
    EXPECT_EQ(XSDDateTime::COMPONENT_ABSENT, time.getDay());
    EXPECT_EQ(30, time.getSecond());
    // Sharing a field also means sharing a marker: a date lacks second and millisecond together.
    EXPECT_EQ(XSDDateTime::SECONDS_ABSENT, XSDDateTime::parseDate("2004-04-12").getSecondsAndMilliseconds());
    // A value copied byte for byte is the same value.
    XSDDateTime copy;
    // Writing raw bytes over the object relies on the class being trivially copyable. The cast to
    // void* shows the compiler that the raw write is intended.
    std::memcpy(static_cast<void*>(&copy), bytes, sizeof(bytes));
    EXPECT_EQ(value.toString(), copy.toString());
    EXPECT_EQ(1, value.compare(copy));
}

// The datatype follows from which components are present, with 255 marking a small component as
// absent. Year, month and day alone make a date, 11, and a full set makes 9. Hour and minute
// without a second match none of the eight, so that value is built but has datatype 0, like a
// default-constructed one.
TEST(XSDDateTimeTest, BuildsValuesFromComponents) {
    const XSDDateTime date(2004, 4, 12, 255, 255, 255, 0, XSDDateTime::TIME_ZONE_OFFSET_ABSENT);
    EXPECT_EQ(11, date.getDatatypeID());
    EXPECT_EQ("2004-04-12", date.toString());
    EXPECT_EQ(XSDDateTime::parseDate("2004-04-12").getTimeOnTimeLine(), date.getTimeOnTimeLine());
    // Without a second the millisecond is ignored.
    const XSDDateTime odd(XSDDateTime::YEAR_ABSENT, 255, 255, 13, 20, 255, 500, -330);
    EXPECT_EQ(XSDDateTime::SECONDS_ABSENT, odd.getSecondsAndMilliseconds());
    EXPECT_EQ(0, odd.getDatatypeID());
    // The offset is given in signed minutes: -330 is -(5 * 60 + 30) and prints as -05:30. The year
    // is padded to four digits after its sign.
    const XSDDateTime dateTime(-5, 1, 2, 3, 4, 5, 6, -330);
    EXPECT_EQ(9, dateTime.getDatatypeID());
    EXPECT_EQ("-0005-01-02T03:04:05.006-05:30", dateTime.toString());
    EXPECT_EQ(0, XSDDateTime().getDatatypeID());
}

// The inputs hold numbers of four digits and more so that locale-aware output would show: the year
// 12345 would turn into 12.345 and 1234 days into 1.234.
TEST(XSDDateTimeTest, ParsingAndPrintingIgnoreTheGlobalLocale) {
    // The new locale takes over the facet and deletes it, as its reference count starts at 0.
    // std::locale::global returns the locale it replaces, which is kept for the way back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalCommaNumpunct));
    const std::string dateTime = XSDDateTime::parseDateTime("12345-06-07T08:09:10.5+01:00").toString();
    const std::string duration = XSDDuration::parseDuration("P1234DT1.5S").toString();
    // The comma must not pass as a decimal point under this locale. It stands where a time zone
    // may begin, which explains the message expected below.
    const std::string error = getExceptionMessage([] { XSDDateTime::parseTime("12:00:00,5"); });
    const std::string range = getExceptionMessage([] { XSDDateTime(2000000000, 1, 1, 0, 0, 0, 0, 0); });
    // Restored before the first expectation, so that the results are judged and printed, and later
    // tests run, under the previous locale.
    std::locale::global(previous);
    EXPECT_EQ("12345-06-07T08:09:10.500+01:00", dateTime);
    EXPECT_EQ("P1234DT1.500S", duration);
    EXPECT_EQ("Error parsing value '12:00:00,5': the time zone offset has an invalid value.", error);
    EXPECT_EQ("The year '2000000000' is outside the range of date/time values.", range);
}
