#ifndef ZARVO_SHELL_NUMBERARGUMENTS_H
#define ZARVO_SHELL_NUMBERARGUMENTS_H

// How the shell reads the numbers that commands are given: one rule for
// every command (threads, init, exec, load, lookup, partition, sample,
// tramat, server, endpoint, sleep, and set of a count that the system
// reads). A number is a whole number written in decimal digits, and the
// argument is the text as the user wrote it up to the next blank: the
// tokenizer reads "2.5" and "1e1" as number tokens, but "-5" as '-' and 5,
// "0x73C0" as 0 and the word x73C0, "\"2\"x" as a quoted string and a word,
// and "2#x" as 2 and a comment, so the tokens written without a blank
// between them, and a comment glued to them, are taken as one argument
// (takeArgumentText). Anything else is refused, naming the text as written,
// so that "2.5", "1e1" or "2#x" is never taken as 2 or 1, a number in
// double quotes is no number, and no part of an argument is read as an
// argument of its own. Stateless; shell thread.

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

// The text of one token as the user wrote it: a quoted string in its
// double quotes, an IRI in its angle brackets, any other token as it reads.
inline std::string getWrittenTokenText(const Shell::ArgumentsTokenizer& arguments) {
    switch (arguments.getTokenType()) {
    case TOKEN_QUOTED_STRING:
        return "\"" + arguments.getToken() + "\"";
    case TOKEN_IRI:
        return "<" + arguments.getToken() + ">";
    default:
        return arguments.getToken();
    }
}

// Takes the argument that the tokenizer stands on and advances past it,
// returning its text as written up to the next blank: the tokens that follow
// it without a blank are part of it ("-5", "0x73C0", "\"2\"x"), and so is a
// comment glued to it ("2#x"), which the tokenizer skips. The count, when
// asked for, is the number of tokens the argument holds (a glued comment
// counts as one).
inline std::string takeArgumentText(Shell::ArgumentsTokenizer& arguments, size_t* tokenCount = nullptr) {
    std::string text;
    size_t count = 0;
    do {
        text += getWrittenTokenText(arguments);
        ++count;
        const std::string_view gluedComment = arguments.getGluedComment();
        arguments.nextToken();
        if (!gluedComment.empty()) {
            text += gluedComment;
            ++count;
            break;
        }
    } while (arguments.followsPreviousToken());
    if (tokenCount != nullptr)
        *tokenCount = count;
    return text;
}

// True iff the tokenizer stands on what can only be meant as a number: a
// number token, or the sign of one.
inline bool isAtNumberArgument(const Shell::ArgumentsTokenizer& arguments) noexcept {
    return arguments.getTokenType() == TOKEN_NUMBER || arguments.isSignOfNumber();
}

// For a refusal of a number written in double quotes or angle brackets
// ("\"2\"", "<2>"): ", since a number is written without them, as in 2";
// empty for any other text.
inline std::string describeEnclosedNumber(std::string_view text) {
    if (text.size() < 3 || !((text.front() == '"' && text.back() == '"') || (text.front() == '<' && text.back() == '>')))
        return std::string();
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (const char digit : inside)
        if (digit < '0' || digit > '9')
            return std::string();
    return std::string(", since a number is written without ") + (text.front() == '"' ? "double quotes" : "angle brackets") + ", as in " + std::string(inside);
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
// and is named with them, as written.
inline NumberArgument takeNumberArgument(Shell::ArgumentsTokenizer& arguments, uint64_t maximum) {
    NumberArgument argument{ takeArgumentText(arguments), WholeNumberReading::NOT_WHOLE, 0 };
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
    return text + "is not a whole number written in digits" + describeEnclosedNumber(argument.m_text) + ".";
}

#endif // ZARVO_SHELL_NUMBERARGUMENTS_H
