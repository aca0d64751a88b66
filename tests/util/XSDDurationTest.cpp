/*
 * Exercises XSDDuration, which reduces a duration to two signed totals, months and milliseconds.
 * They are kept apart because a month has no fixed number of days, and this split shapes the
 * canonical output, the two range limits and a comparison that may find no order. Tables of text
 * go through parseDuration, and the results are checked through accessors, toString and compare.
 * Other tests build values from months, seconds and milliseconds, or read the stored bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "util/RDFStoreException.h"
#include "util/XSDDuration.h"
#include "tests/support/ExceptionMessage.h"

namespace {

}

// Canonical output is rebuilt from the totals, so units carry within a total but not across the
// two: P1Y12M is 24 months and prints as P2Y, PT24H prints as P1D, yet 24856 days stay days. Zero
// prints as PT0S and loses its sign.
TEST(XSDDurationTest, ParsesIntoMonthsAndMillisecondsAndPrintsCanonically) {
    struct Case {
        const char* input;
        int32_t months;
        int64_t milliseconds;
        const char* canonical;
    };
    // The longest form adds up to 14 months and 3 * 86400000 + 4 * 3600000 + 5 * 60000 + 6007 =
    // 273906007 milliseconds. M means months before the T and minutes after it, so P1MT1M gives 1
    // and 60000. Fractions are cut, not rounded: .9999999999 becomes 999.
    const Case cases[] = {
        { "P0D", 0, 0, "PT0S" },
        { "-PT0S", 0, 0, "PT0S" },
        { "PT0S", 0, 0, "PT0S" },
        { "P1D", 0, 86400000, "P1D" },
        { "PT24H", 0, 86400000, "P1D" },
        { "P1Y12M", 24, 0, "P2Y" },
        { "P13M", 13, 0, "P1Y1M" },
        { "-P1Y2M", -14, 0, "-P1Y2M" },
        { "-P1M", -1, 0, "-P1M" },
        { "-PT1.5S", 0, -1500, "-PT1.500S" },
        { "PT1.2345S", 0, 1234, "PT1.234S" },
        { "PT0.9999999999S", 0, 999, "PT0.999S" },
        { "PT0.5S", 0, 500, "PT0.500S" },
        { "PT1.05S", 0, 1050, "PT1.050S" },
        { "PT36H", 0, 129600000, "P1DT12H" },
        { "PT90M", 0, 5400000, "PT1H30M" },
        { "P1Y2M3DT4H5M6.007S", 14, 273906007, "P1Y2M3DT4H5M6.007S" },
        { "-P1Y2M3DT4H5M6.007S", -14, -273906007, "-P1Y2M3DT4H5M6.007S" },
        { "P1MT1M", 1, 60000, "P1MT1M" },
        { " \tP1D \r\n", 0, 86400000, "P1D" },
        // Beyond 2^31 seconds: totals are 64-bit, not wrapped.
        { "P24856D", 0, 2147558400000, "P24856D" },
        { "PT3000000000S", 0, 3000000000000, "P34722DT5H20M" },
        { "PT9223372036854775.807S", 0, INT64_MAX, "P106751991167DT7H12M55.807S" },
        { "-PT9223372036854775.807S", 0, -INT64_MAX, "-P106751991167DT7H12M55.807S" },
        { "P178956970Y7M", INT32_MAX, 0, "P178956970Y7M" },
        { "-P2147483647M", -INT32_MAX, 0, "-P178956970Y7M" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        const XSDDuration value = XSDDuration::parseDuration(testCase.input);
        EXPECT_EQ(testCase.months, value.getMonths());
        EXPECT_EQ(testCase.milliseconds, value.getMilliseconds());
        EXPECT_EQ(testCase.canonical, value.toString());
    }
}

// Units must come in the order years, months, days, T, hours, minutes, seconds, none of them
// twice. P1H counts as an order fault because hours belong after the T. P1.5H has that fault too
// but is reported for its fraction, so the fraction is judged first.
TEST(XSDDurationTest, RefusesMalformedValuesWithTheFirstFault) {
    struct Case {
        const char* input;
        const char* detail;
    };
    const Case cases[] = {
        { "", "there value is empty" },
        { "   ", "there value is empty" },
        { "1D", "character 'P' is missing" },
        { "-", "character 'P' is missing" },
        { "-1D", "character 'P' is missing" },
        { "p1D", "character 'P' is missing" },
        { "PT.5S", "the amount is formatted incorrectly" },
        { "P-1D", "the amount is formatted incorrectly" },
        { "P1.D", "the amount is formatted incorrectly" },
        { "P1", "the amount type is missing" },
        { "PT1.5", "the amount type is invalid" },
        { "P1d", "the amount type is invalid" },
        { "P1 D", "the amount type is invalid" },
        { "P1X", "the amount type is invalid" },
        { "P1.5D", "only the seconds amount can be decimal" },
        { "P1.5H", "only the seconds amount can be decimal" },
        { "P1H", "amounts are listed in an incorrect order" },
        { "P1S", "amounts are listed in an incorrect order" },
        { "P1D1Y", "amounts are listed in an incorrect order" },
        { "PT1M1H", "amounts are listed in an incorrect order" },
        { "P1M1M", "amounts are listed in an incorrect order" },
        { "PT1S1S", "amounts are listed in an incorrect order" },
        { "P1D T1H", "there are excess characters at the end of the value" },
        // No amount at all, none after the T, or one on the wrong side of it.
        { "P", "the value has no amount" },
        { "-P", "the value has no amount" },
        { "P ", "the value has no amount" },
        { "PT", "no amount follows separator 'T'" },
        { "P1YT", "no amount follows separator 'T'" },
        { "P1DT ", "no amount follows separator 'T'" },
        { "PTT1H", "separator 'T' occurs more than once" },
        { "PT1HT1M", "separator 'T' occurs more than once" },
        { "PT1D", "amounts are listed in an incorrect order" },
        { "PT2Y", "amounts are listed in an incorrect order" },
        { "P1YT1Y", "amounts are listed in an incorrect order" },
        { " P1D x", "there are excess characters at the end of the value" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        EXPECT_EQ(std::string("Error parsing value '") + testCase.input + "': " + testCase.detail + ".", getExceptionMessage([&] { XSDDuration::parseDuration(testCase.input); }));
    }
}

// The limits are the same for both signs: -2147483648 months would fit an int32_t and are still
// refused. 178956970 years and 8 months are 2147483648 months, one too many.
// PT9223372036854775807S fits 64 bits as seconds and overflows only when turned into milliseconds.
TEST(XSDDurationTest, RefusesAmountsBeyondTheFieldsInsteadOfWrapping) {
    const std::string months = "the years and months are out of range: a duration holds at most 2147483647 months (178956970 years and 7 months)";
    const std::string milliseconds = "the days, hours, minutes and seconds are out of range: a duration holds at most 9223372036854775807 milliseconds (about 106751991167 days)";
    const struct {
        const char* input;
        // Refers to one of the two strings above, which outlive the table.
        const std::string& detail;
    } cases[] = {
        { "P178956971Y", months },              // months beyond 32 bits
        { "P999999999Y", months },
        { "P2147483648M", months },
        { "P178956970Y8M", months },
        { "-P2147483648M", months },
        { "P99999999999999999999Y", months },   // beyond 64 bits
        { "P99999999999999999999D", milliseconds },
        { "PT9223372036854775808S", milliseconds },
        { "P106751991167301D", milliseconds },  // the milliseconds beyond 64 bits
        { "PT9223372036854775.808S", milliseconds },
        { "P106751991167DT7H12M55.808S", milliseconds },
        { "PT9223372036854775807S", milliseconds },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        EXPECT_EQ(std::string("Error parsing value '") + testCase.input + "': " + testCase.detail + ".", getExceptionMessage([&] { XSDDuration::parseDuration(testCase.input); }));
    }
}

// The arguments are months, seconds and milliseconds. One sign covers a whole duration, as in
// -P1Y2M, so months may not oppose the rest; zero goes with either sign.
TEST(XSDDurationTest, ConstructorRefusesPartsOfOppositeSigns) {
    const std::string message = "Months and seconds have a different sign.";
    EXPECT_EQ(message, getExceptionMessage([] { XSDDuration(1, -1, 0); }));
    EXPECT_EQ(message, getExceptionMessage([] { XSDDuration(-1, 1, 0); }));
    EXPECT_EQ(message, getExceptionMessage([] { XSDDuration(1, 0, -1); }));
    EXPECT_EQ("", getExceptionMessage([] { XSDDuration(0, -5, 0); }));
    EXPECT_EQ("", getExceptionMessage([] { XSDDuration(-3, 0, 0); }));
    const XSDDuration negative(-1, -1, -500);
    EXPECT_EQ(-1, negative.getMonths());
    // Seconds and milliseconds merge into one total: -1 * 1000 - 500.
    EXPECT_EQ(-1500, negative.getMilliseconds());
    // The total is computed in 64 bits.
    EXPECT_EQ(2147483647999, XSDDuration(0, INT32_MAX, 999).getMilliseconds());
    EXPECT_EQ("-PT5H", XSDDuration(0, -5 * 60 * 60, 0).toString());
    EXPECT_EQ("PT5H30M", XSDDuration(0, 330 * 60, 0).toString());
}

// An order counts only if it holds from all four starting points; otherwise the result is 3, for
// incomparable. 0, 1 and 2 mean less, equal and greater. A month covers 28 to 31 days depending on
// its start, so P1M is greater than P27D, less than P32D and incomparable with P28D, P30D and
// P31D.
TEST(XSDDurationTest, ComparesByTheFourReferenceDateTimes) {
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    const Case cases[] = {
        { "PT1H", "PT2H", 0 },
        { "PT2H", "PT1H", 2 },
        { "P1D", "PT24H", 1 },
        { "P1Y", "P12M", 1 },
        { "P1M", "P27D", 2 },
        { "P1M", "P28D", 3 },
        { "P1M", "P30D", 3 },
        { "P1M", "P31D", 3 },
        { "P1M", "P32D", 0 },
        { "P1Y", "P364D", 2 },
        { "P1Y", "P365D", 3 },
        { "P1Y", "P366D", 3 },
        { "P2M", "P59D", 3 },
        { "-P1M", "PT0S", 0 },
        { "PT0S", "-P1M", 2 },
        { "-P1D", "-PT23H", 0 },
        // Sums beyond the range of years still compare.
        { "P178956970Y", "PT9223372036854775.807S", 0 },
        { "PT9223372036854775.807S", "-PT9223372036854775.807S", 2 },
        { "P178956970Y7M", "P178956970Y6M", 2 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.left) + " vs " + testCase.right);
        EXPECT_EQ(testCase.expected, XSDDuration::parseDuration(testCase.left).compare(XSDDuration::parseDuration(testCase.right)));
    }
}

// The milliseconds take the first eight bytes, the months the next four, and the last four must be
// zero. The sign has no field of its own: -P1Y2M3D is stored as two negative totals.
TEST(XSDDurationTest, KeepsTheStoredLayout) {
    static_assert(sizeof(XSDDuration) == 16);
    const XSDDuration value = XSDDuration::parseDuration("-P1Y2M3D");
    unsigned char bytes[16];
    std::memcpy(bytes, &value, sizeof(bytes));
    int64_t milliseconds;
    int32_t months;
    std::memcpy(&milliseconds, bytes, 8);
    std::memcpy(&months, bytes + 8, 4);
    EXPECT_EQ(-3 * 86400000LL, milliseconds);
    EXPECT_EQ(-14, months);
    for (int index = 12; index < 16; ++index)
        EXPECT_EQ(0, bytes[index]);
    XSDDuration copy;
    // Checked before the overwrite: the new object is a zero duration, so the text printed
    // afterwards can only come from the copied bytes.
    EXPECT_EQ("PT0S", copy.toString());
    std::memcpy(static_cast<void*>(&copy), bytes, sizeof(bytes));
    EXPECT_EQ("-P1Y2M3D", copy.toString());
}
