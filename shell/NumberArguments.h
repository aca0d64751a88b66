#ifndef ZARVO_SHELL_NUMBERARGUMENTS_H
#define ZARVO_SHELL_NUMBERARGUMENTS_H

// How the shell reads the numbers that commands are given. Numbers given to
// the analysis commands (tramat's reporting interval, sample's size and
// seed) are read as C's atoi reads them, but without its undefined
// overflow: an optional sign and the decimal digits the text begins with,
// taken modulo 2^32 as a signed 32-bit value. A number that the system
// uses as a count or a duration (set of an integer variable, sleep) must be
// a whole number in its range instead, so that "1.5" or "1e3" is never
// taken as 1.

#include <cstdint>
#include <string_view>

// What readWholeNumber found.
enum class WholeNumberReading : uint8_t {
    WHOLE_NUMBER = 0,       // the value is set
    NOT_WHOLE = 1,          // not decimal digits alone: a fraction, an exponent, a sign
    OUT_OF_RANGE = 2        // digits whose value is beyond the maximum
};

// Reads the text (of a number token) as a whole number from 0 to the
// maximum, written in decimal digits only.
inline WholeNumberReading readWholeNumber(std::string_view text, uint64_t maximum, uint64_t& value) noexcept {
    if (text.empty())
        return WholeNumberReading::NOT_WHOLE;
    for (const char digit : text)
        if (digit < '0' || digit > '9')
            return WholeNumberReading::NOT_WHOLE;
    uint64_t result = 0;
    for (const char digit : text) {
        const uint64_t digitValue = static_cast<uint64_t>(digit - '0');
        if (digitValue > maximum || result > (maximum - digitValue) / 10)
            return WholeNumberReading::OUT_OF_RANGE;
        result = result * 10 + digitValue;
    }
    value = result;
    return WholeNumberReading::WHOLE_NUMBER;
}

inline int32_t parseLeadingInteger32(std::string_view text) noexcept {
    size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    uint32_t value = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
        value = value * 10 + static_cast<uint32_t>(text[position] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

#endif // ZARVO_SHELL_NUMBERARGUMENTS_H
