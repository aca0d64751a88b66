#ifndef ZARVO_SHELL_NUMBERARGUMENTS_H
#define ZARVO_SHELL_NUMBERARGUMENTS_H

// How the shell reads the numbers that commands are given: one rule for
// every command (threads, init, exec, load, lookup, partition, sample,
// tramat, server, endpoint, sleep, and set of a count that the system
// reads). A number is a whole number written in decimal digits, and the
// argument is the text as the user wrote it: the tokenizer reads "2.5" and
// "1e1" as number tokens, but "-5" as '-' and 5 and "0x73C0" as 0 and the
// word x73C0, so the tokens written without a blank between them are taken
// as one argument (takeArgumentText). Anything else is refused, naming the
// text, so that "2.5" or "1e1" is never taken as 2 or 1, and no part of an
// argument is read as an argument of its own. Stateless; shell thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/Shell.h"
#include "util/PrintableText.h"

// What readWholeNumber found.
enum class WholeNumberReading : uint8_t {
    WHOLE_NUMBER = 0,       // the value is set
    NOT_WHOLE = 1,          // not decimal digits alone: a fraction, an exponent, a sign
    OUT_OF_RANGE = 2        // digits whose value is beyond the maximum
};

// Reads the text as a whole number from 0 to the maximum, written in
// decimal digits only.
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

// Takes the text of the argument that the tokenizer stands on and advances
// past it: the tokens that follow it without a blank are part of it, but
// for a quoted string or an IRI, which is an argument of its own ("8080"
// followed by "\"0.0.0.0\"" are two).
inline std::string takeArgumentText(Shell::ArgumentsTokenizer& arguments) {
    std::string text = arguments.getToken();
    arguments.nextToken();
    while (arguments.followsPreviousToken() && arguments.getTokenType() != TOKEN_QUOTED_STRING && arguments.getTokenType() != TOKEN_IRI) {
        text += arguments.getToken();
        arguments.nextToken();
    }
    return text;
}

// True iff the tokenizer stands on what can only be meant as a number: a
// number token, or the sign of one.
inline bool isAtNumberArgument(const Shell::ArgumentsTokenizer& arguments) noexcept {
    return arguments.getTokenType() == TOKEN_NUMBER || arguments.isSignOfNumber();
}

// A number argument as it was written and as it reads by the rule.
struct NumberArgument {
    std::string m_text;
    WholeNumberReading m_reading;
    uint64_t m_value;           // when m_reading is WHOLE_NUMBER

    bool isWholeNumber() const noexcept { return m_reading == WholeNumberReading::WHOLE_NUMBER; }
};

// Takes the argument (takeArgumentText) and reads it as a whole number from
// 0 to the maximum. A text in double quotes or angle brackets is no number,
// and is named with them.
inline NumberArgument takeNumberArgument(Shell::ArgumentsTokenizer& arguments, uint64_t maximum) {
    const TokenType tokenType = arguments.getTokenType();
    NumberArgument argument{ takeArgumentText(arguments), WholeNumberReading::NOT_WHOLE, 0 };
    if (tokenType == TOKEN_QUOTED_STRING)
        argument.m_text = "\"" + argument.m_text + "\"";
    else if (tokenType == TOKEN_IRI)
        argument.m_text = "<" + argument.m_text + ">";
    else
        argument.m_reading = readWholeNumber(argument.m_text, maximum, argument.m_value);
    return argument;
}

// The refusal of an argument that is not a whole number by the rule, or
// that is beyond the maximum (for a command that has no words of its own
// for its range): "The number of threads '2.5' is not a whole number
// written in digits.", "The resource capacity '99999999999999999999' is
// larger than 9223372036854775807."
inline std::string describeRefusedNumber(std::string_view subject, const NumberArgument& argument, uint64_t maximum) {
    std::string text = std::string(subject) + " '" + printableText(argument.m_text, 100) + "' ";
    if (argument.m_reading == WholeNumberReading::OUT_OF_RANGE)
        return text + "is larger than " + std::to_string(maximum) + ".";
    return text + "is not a whole number written in digits.";
}

#endif // ZARVO_SHELL_NUMBERARGUMENTS_H
