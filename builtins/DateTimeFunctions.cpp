// The date/time accessors YEAR, MONTH, DAY, HOURS, MINUTES, SECONDS,
// TIMEZONE and TZ, and the XPath names of the first seven. They accept every
// member of the date/time family and read the components as written, not
// converted to UTC: HOURS of 14:45 at -05:00 is 14. A component the value
// lacks gives its absent marker (2147483647 for the year, 255 otherwise);
// only TIMEZONE refuses a value without a time-zone offset.

#include <cstdlib>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "builtins/ValueSupport.h"
#include "util/XSDDateTime.h"
#include "util/XSDDuration.h"

namespace {

// Accessor: static bool write(const XSDDateTime&, ResourceValue& result),
// returning true when the value has no result.
template<class Accessor>
class DateTimeAccessorEvaluator final : public UnaryFunctionEvaluator<DateTimeAccessorEvaluator<Accessor>> {

public:

    using UnaryFunctionEvaluator<DateTimeAccessorEvaluator<Accessor>>::UnaryFunctionEvaluator;

    bool evaluate(ResourceValue& result) override {
        if (!evaluateToDefinedValue(*this->m_argument, this->m_argumentValue) || !isDateTimeDatatype(this->m_argumentValue.getDatatypeID()))
            return true;
        return Accessor::write(this->m_argumentValue.template getValue<XSDDateTime>(), result);
    }

};

struct YearAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getYear()); return false; }
};

struct MonthAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getMonth()); return false; }
};

struct DayAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getDay()); return false; }
};

struct HoursAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getHour()); return false; }
};

struct MinutesAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getMinute()); return false; }
};

// Whole seconds, an integer; the milliseconds are dropped.
struct SecondsAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) { setIntegerResult(result, value.getSecond()); return false; }
};

// The offset as a duration: -05:00 is -PT5H, Z the zero duration.
struct TimezoneAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) {
        if (!value.hasTimeZoneOffset())
            return true;
        // At most 14 hours in either direction, so the seconds fit.
        result.setValue(D_XSD_DURATION, XSDDuration(0, static_cast<int32_t>(value.getTimeZoneOffset()) * 60, 0));
        return false;
    }
};

// "" without an offset, "Z" for zero, otherwise the sign, two digits of
// hours, ':' and two digits of minutes.
struct TzAccessor {
    static bool write(const XSDDateTime& value, ResourceValue& result) {
        if (!value.hasTimeZoneOffset()) {
            result.setString(D_XSD_STRING, std::string_view());
            return false;
        }
        const int offset = value.getTimeZoneOffset();
        if (offset == 0) {
            result.setString(D_XSD_STRING, "Z");
            return false;
        }
        const int magnitude = std::abs(offset);
        const int hours = magnitude / 60;
        const int minutes = magnitude % 60;
        const char text[] = {
            offset < 0 ? '-' : '+',
            static_cast<char>('0' + hours / 10 % 10), static_cast<char>('0' + hours % 10),
            ':',
            static_cast<char>('0' + minutes / 10), static_cast<char>('0' + minutes % 10)
        };
        result.setString(D_XSD_STRING, std::string_view(text, sizeof(text)));
        return false;
    }
};

using YearEvaluator = DateTimeAccessorEvaluator<YearAccessor>;
using MonthEvaluator = DateTimeAccessorEvaluator<MonthAccessor>;
using DayEvaluator = DateTimeAccessorEvaluator<DayAccessor>;
using HoursEvaluator = DateTimeAccessorEvaluator<HoursAccessor>;
using MinutesEvaluator = DateTimeAccessorEvaluator<MinutesAccessor>;
using SecondsEvaluator = DateTimeAccessorEvaluator<SecondsAccessor>;
using TimezoneEvaluator = DateTimeAccessorEvaluator<TimezoneAccessor>;
using TzEvaluator = DateTimeAccessorEvaluator<TzAccessor>;

}

static GenericFunctionDescriptor<YearEvaluator, 1, 1> s_registration_YearEvaluator("YEAR", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<YearEvaluator, 1, 1> s_registration_YearEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "year-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<MonthEvaluator, 1, 1> s_registration_MonthEvaluator("MONTH", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<MonthEvaluator, 1, 1> s_registration_MonthEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "month-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<DayEvaluator, 1, 1> s_registration_DayEvaluator("DAY", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<DayEvaluator, 1, 1> s_registration_DayEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "day-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<HoursEvaluator, 1, 1> s_registration_HoursEvaluator("HOURS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<HoursEvaluator, 1, 1> s_registration_HoursEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "hours-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<MinutesEvaluator, 1, 1> s_registration_MinutesEvaluator("MINUTES", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<MinutesEvaluator, 1, 1> s_registration_MinutesEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "minutes-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SecondsEvaluator, 1, 1> s_registration_SecondsEvaluator("SECONDS", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<SecondsEvaluator, 1, 1> s_registration_SecondsEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "seconds-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<TimezoneEvaluator, 1, 1> s_registration_TimezoneEvaluator("TIMEZONE", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<TimezoneEvaluator, 1, 1> s_registration_TimezoneEvaluatorXPathNS(ZARVO_XPATH_FUNCTIONS_NS "timezone-from-dateTime", BUILTIN_FUNCTION_PRECEDENCE);
static GenericFunctionDescriptor<TzEvaluator, 1, 1> s_registration_TzEvaluator("TZ", BUILTIN_FUNCTION_PRECEDENCE);
