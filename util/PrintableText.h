#ifndef ZARVO_UTIL_PRINTABLETEXT_H
#define ZARVO_UTIL_PRINTABLETEXT_H

// Text that the system did not write itself (a file name, the words of a
// peer) but prints in its messages is shown to users on their console and
// read by scripts there, so it is printed as one line that cannot pass for
// the system's own output: every control character (C0, DEL and the C1
// range), every byte that is not part of well-formed UTF-8 and every
// backslash is written as an escape (\n, \r, \t, \\, \xHH or \uHHHH). Text
// beyond a given length may be cut, saying how much was left out.
// Stateless; any thread.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

// The text escaped as above, and cut after maximumBytes bytes of it.
std::string printableText(std::string_view text, size_t maximumBytes = std::string_view::npos);

// The same, written to the stream as it is escaped, without a copy of the
// text (a variable's value of many megabytes).
void writePrintableText(std::ostream& output, std::string_view text);

// The length of printableText(text), without making it.
size_t getPrintableLength(std::string_view text) noexcept;

// Appends printableText(text) to the output, which a caller that charges
// the copy reserves first (getPrintableLength).
void appendPrintableText(std::string& output, std::string_view text);

// A file name as every message that names a file prints it: escaped as
// above, never cut. A name of printable characters stays as it is.
inline std::string printableFileName(std::string_view fileName) {
    return printableText(fileName);
}

#endif // ZARVO_UTIL_PRINTABLETEXT_H
