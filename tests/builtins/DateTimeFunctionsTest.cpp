/*
 * Checks the functions that take a date or time value apart into its components and its time zone.
 * The tests build typed literals, call the functions by short name and partly by XPath IRI, and
 * compare the described results through expectEvaluations. They cover full values, zones, values
 * that lack some components, and arguments of other types.
 */
#include "BuiltinTestSupport.h"

namespace {

// Prefix of a second set of names: YEAR and FN + "year-from-dateTime" are expected to give the
// same result.
const std::string FN = "http://www.w3.org/2005/xpath-functions#";

class DateTimeFunctionsTest : public BuiltinTest {

protected:

    SmartPointer<const _Term> dateTime(const std::string& lexicalForm) { return typed(lexicalForm, XSD_DATE_TIME); }

};

TEST_F(DateTimeFunctionsTest, ComponentsAsWritten) {
    // The offset and the fraction tell possible results apart: HOURS must give the written 14, not
    // 19 as in UTC, and SECONDS must drop .815 and give the integer 13.
    const SmartPointer<const _Term> value = dateTime("2011-01-10T14:45:13.815-05:00");
    expectEvaluations({
        { call("YEAR", { value }), "2011" },
        { call("MONTH", { value }), "1" },
        { call("DAY", { value }), "10" },
        { call("HOURS", { value }), "14" },
        { call("MINUTES", { value }), "45" },
        { call("SECONDS", { value }), "13" },
        { call("TIMEZONE", { value }), "\"-PT5H\"^^duration" },
        { call("TZ", { value }), "\"-05:00\"" },
        { call(FN + "year-from-dateTime", { value }), "2011" },
        { call(FN + "month-from-dateTime", { value }), "1" },
        { call(FN + "day-from-dateTime", { value }), "10" },
        { call(FN + "hours-from-dateTime", { value }), "14" },
        { call(FN + "minutes-from-dateTime", { value }), "45" },
        { call(FN + "seconds-from-dateTime", { value }), "13" },
        { call(FN + "timezone-from-dateTime", { value }), "\"-PT5H\"^^duration" },
        { call("YEAR", { dateTime("-0044-03-15T12:00:00") }), "-44" },
    });
}

TEST_F(DateTimeFunctionsTest, TimeZones) {
    // The two functions differ when no zone is written: TIMEZONE is an error, TZ an empty string.
    // TZ also turns +00:00 into Z, while TIMEZONE gives a duration, PT5H30M for +05:30.
    expectEvaluations({
        { call("TIMEZONE", { dateTime("2011-01-10T14:45:13Z") }), "\"PT0S\"^^duration" },
        { call("TZ", { dateTime("2011-01-10T14:45:13Z") }), "\"Z\"" },
        { call("TZ", { dateTime("2011-01-10T14:45:13+00:00") }), "\"Z\"" },
        { call("TIMEZONE", { dateTime("2011-01-10T14:45:13") }), "error" },
        { call("TZ", { dateTime("2011-01-10T14:45:13") }), "\"\"" },
        { call("TZ", { dateTime("2011-01-10T14:45:13+05:30") }), "\"+05:30\"" },
        { call("TIMEZONE", { dateTime("2011-01-10T14:45:13+05:30") }), "\"PT5H30M\"^^duration" },
        { call("TZ", { dateTime("2011-01-10T14:45:13-08:05") }), "\"-08:05\"" },
        { call("TZ", { dateTime("2011-01-10T14:45:13-00:30") }), "\"-00:30\"" },
        { call("TZ", { dateTime("2011-01-10T14:45:13+14:00") }), "\"+14:00\"" },
        { call("TIMEZONE", { typed("2011-01-10-02:00", XSD_DATE) }), "\"-PT2H\"^^duration" },
        { call("TZ", { typed("12:00:00Z", XSD_TIME) }), "\"Z\"" },
    });
}

// Every member of the family; absent components give their markers.
TEST_F(DateTimeFunctionsTest, OtherMembersOfTheFamily) {
    // An absent year reads as 2147483647, the largest int32_t, and the other absent components as
    // 255, the largest unsigned byte, so an integer result alone does not prove that the component
    // exists. The from-dateTime names accept a date or a time too.
    expectEvaluations({
        { call("YEAR", { typed("12:00:00", XSD_TIME) }), "2147483647" },
        { call("HOURS", { typed("12:00:00", XSD_TIME) }), "12" },
        { call("MONTH", { typed("2011", XSD_G_YEAR) }), "255" },
        { call("YEAR", { typed("2011", XSD_G_YEAR) }), "2011" },
        { call("HOURS", { typed("2011-01-10", XSD_DATE) }), "255" },
        { call("SECONDS", { typed("2011-01-10", XSD_DATE) }), "255" },
        { call("DAY", { typed("--01-10", XSD_G_MONTH_DAY) }), "10" },
        { call("MONTH", { typed("2011-02", XSD_G_YEAR_MONTH) }), "2" },
        { call("DAY", { typed("---07", XSD_G_DAY) }), "7" },
        { call("MONTH", { typed("--11", XSD_G_MONTH) }), "11" },
        { call(FN + "year-from-dateTime", { typed("2011-01-10", XSD_DATE) }), "2011" },
        { call(FN + "minutes-from-dateTime", { typed("12:34:56", XSD_TIME) }), "34" },
    });
}

TEST_F(DateTimeFunctionsTest, OnlyDateTimeValuesAreAccepted) {
    // Each of the eight names must reject all five arguments: a string that looks like a date is
    // not parsed, and an unbound variable gives an error, not UNDEF.
    for (const char* function : { "YEAR", "MONTH", "DAY", "HOURS", "MINUTES", "SECONDS", "TIMEZONE", "TZ" }) {
        expectEvaluations({
            { call(function, { s("2011-01-10") }), "error" },
            { call(function, { typed("P1D", XSD_DURATION) }), "error" },
            { call(function, { i(2011) }), "error" },
            { call(function, { iri("http://a") }), "error" },
            { call(function, { v("u") }), "error" },
        });
    }
}

}
