#ifndef ZARVO_UTIL_XSDLEXICALFORMS_H
#define ZARVO_UTIL_XSDLEXICALFORMS_H

// The helpers that the parsers and printers of date/time values and of
// durations share. Characters are classified by hand, so the process locale
// has no effect on what is accepted or written. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

// Throws "Error parsing value '<form>': <detail>.".
[[noreturn]] inline void throwXSDParseError(std::string_view lexicalForm, const char* detail) {
    THROW_RDF_STORE_EXCEPTION("Error parsing value '", quotedInput(lexicalForm), "': ", detail, ".");
}

inline bool isXSDDigit(char character) noexcept {
    return '0' <= character && character <= '9';
}

inline bool isXSDWhitespace(char character) noexcept {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

// Moves the position past the whitespace there; a lexical form that is all
// whitespace is refused.
inline void skipXSDLeadingWhitespace(std::string_view lexicalForm, size_t& position) {
    while (position < lexicalForm.size() && isXSDWhitespace(lexicalForm[position]))
        ++position;
    if (position == lexicalForm.size())
        throwXSDParseError(lexicalForm, "there value is empty");
}

// Only whitespace may follow the position.
inline void checkXSDNoExcessCharacters(std::string_view lexicalForm, size_t& position) {
    while (position < lexicalForm.size() && isXSDWhitespace(lexicalForm[position]))
        ++position;
    if (position != lexicalForm.size())
        throwXSDParseError(lexicalForm, "there are excess characters at the end of the value");
}

// Appends the number in decimal, with leading zeros up to minimumDigits.
inline void appendXSDNumber(std::string& output, uint64_t number, int minimumDigits) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (int padding = count; padding < minimumDigits; ++padding)
        output.push_back('0');
    while (count > 0)
        output.push_back(digits[--count]);
}

#endif // ZARVO_UTIL_XSDLEXICALFORMS_H
