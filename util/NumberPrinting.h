#ifndef ZARVO_UTIL_NUMBERPRINTING_H
#define ZARVO_UTIL_NUMBERPRINTING_H

// Printers of unsigned 64-bit numbers for statistics, counters and content
// dumps. They share no state and may be called from any thread. Their output
// is fixed: it never depends on the process locale, the C locale or the
// locale imbued in the stream, and the stream's width and fill settings are
// neither used nor reset. They leave the stream's error state to the caller
// and throw nothing of their own.

#include <cstddef>
#include <cstdint>
#include <ostream>

// Returns the number of decimal digits of the value; 1 for 0.
size_t getNumberOfDigits(uint64_t value) noexcept;

// Returns the number of characters that printNumberFormatted writes for the
// value when the width is 0.
size_t getNumberOfDigitsFormated(uint64_t value) noexcept;

// Writes the value with a comma between groups of three digits (1,234,567),
// preceded by spaces up to at least width characters. Nothing is cut.
std::ostream& printNumberFormatted(std::ostream& output, uint64_t value, uint64_t width);

// Writes a value below 1000 in plain decimal, and any other value as its
// leading group, a full stop, the next digit (cut, not rounded) and a
// magnitude letter: 1234567 as 1.2M.
std::ostream& printNumberAbbreviated(std::ostream& output, uint64_t value);

#endif // ZARVO_UTIL_NUMBERPRINTING_H
