/*
 * Formats numbers into stack buffers with std::to_chars and passes the characters to the stream's
 * unformatted write, so locale, width and fill have no effect. printNumberFormatted takes its
 * padding from getNumberOfDigitsFormated before it builds the text, so both must group digits
 * alike or columns no longer line up.
 */
#include "util/NumberPrinting.h"

#include <charconv>

// Long enough for any u64 in decimal (20 digits).
static constexpr size_t DECIMAL_BUFFER_SIZE = 24;

// Unformatted writes: neither the stream's width nor its locale play a part.
static void writeCharacters(std::ostream& output, const char* begin, const char* end) {
    output.write(begin, static_cast<std::streamsize>(end - begin));
}

static void writeDecimal(std::ostream& output, uint64_t value) {
    char buffer[DECIMAL_BUFFER_SIZE];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    writeCharacters(output, buffer, result.ptr);
}

static void writeSpaces(std::ostream& output, uint64_t count) {
    static const char s_spaces[] = "                                ";
    static constexpr uint64_t CHUNK = sizeof(s_spaces) - 1;
    // A stream that has gone bad ends the padding early, however large the count.
    while (count > 0 && output.good()) {
        const uint64_t length = count < CHUNK ? count : CHUNK;
        writeCharacters(output, s_spaces, s_spaces + length);
        count -= length;
    }
}

size_t getNumberOfDigits(uint64_t value) noexcept {
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

size_t getNumberOfDigitsFormated(uint64_t value) noexcept {
    size_t length = 0;
    // Each group cut off adds three digits and a comma: 1234567 becomes 1234, then 1, giving 8 + 1
    // = 9.
    while (value >= 1000) {
        value /= 1000;
        length += 4;
    }
    return length + (value < 10 ? 1 : (value < 100 ? 2 : 3));
}

std::ostream& printNumberFormatted(std::ostream& output, uint64_t value, uint64_t width) {
    const size_t length = getNumberOfDigitsFormated(value);
    // Without this test the unsigned subtraction would wrap for a number longer than the width.
    if (width > length)
        writeSpaces(output, width - length);
    char digits[DECIMAL_BUFFER_SIZE];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), value);
    const size_t digitCount = static_cast<size_t>(result.ptr - digits);
    // The leading group takes what is left after whole groups of three.
    const size_t leading = digitCount % 3 == 0 ? 3 : digitCount % 3;
    // The longest u64 needs 20 digits and 6 commas, 26 of these 32 characters.
    char text[DECIMAL_BUFFER_SIZE + DECIMAL_BUFFER_SIZE / 3];
    char* end = text;
    for (size_t position = 0; position < digitCount; ++position) {
        // For 1234567 leading is 1, so commas go before positions 1 and 4.
        if (position >= leading && (position - leading) % 3 == 0)
            *end++ = ',';
        *end++ = digits[position];
    }
    writeCharacters(output, text, end);
    return output;
}

std::ostream& printNumberAbbreviated(std::ostream& output, uint64_t value) {
    static const char* const s_suffixes[9] = { " ", "k", "M", "G", "T", "P", "E", "Z", "Y" };
    if (value < 1000) {
        writeDecimal(output, value);
        return output;
    }
    uint64_t quotient = value;
    uint64_t remainder;
    size_t magnitude = 0;
    do {
        // Keeps the value from before the last division, which supplies the decimal: 1234567
        // leaves 1234 here, and 234 / 100 gives 2.
        remainder = quotient;
        quotient /= 1000;
        ++magnitude;
    } while (quotient >= 1000);
    writeDecimal(output, quotient);
    const char decimal[2] = { '.', static_cast<char>('0' + (remainder % 1000) / 100) };
    writeCharacters(output, decimal, decimal + 2);
    // The largest u64 ends at magnitude 6 (18.4E), within the table.
    const char* const suffix = s_suffixes[magnitude];
    writeCharacters(output, suffix, suffix + 1);
    return output;
}
