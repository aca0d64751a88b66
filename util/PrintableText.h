#ifndef ZARVO_UTIL_PRINTABLETEXT_H
#define ZARVO_UTIL_PRINTABLETEXT_H

// Text that the system did not write itself (a file name, the words of a
// peer) but prints in its messages is shown to users on their console and
// read by scripts there, so it is printed as one line that cannot pass for
// the system's own output: every control character (C0, DEL and the C1
// range), every byte that is not part of well-formed UTF-8 and every
// backslash is written as an escape (\n, \r, \t, \\, \xHH or \uHHHH). Text
// beyond a given length may be cut, saying how much was left out.
//
// Input that a message quotes (a lexical form, an IRI, a token, a name of
// the caller's) can be as long as the input: the message, and every copy
// of it on its way to the user (an import's report, the last error of the
// C interface, a Java exception, the shell's and the endpoint's output),
// would take that memory again, outside every budget. So a message quotes
// at most MAXIMUM_QUOTED_INPUT bytes of it, and says how much it left out.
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

inline constexpr size_t MAXIMUM_QUOTED_INPUT = 1000;

// Input as a message quotes it: as it stands while it has at most
// MAXIMUM_QUOTED_INPUT bytes; a longer one escaped as above and cut after
// that many bytes.
std::string quotedInput(std::string_view text);

// The bytes of a file name from which on the system refuses it (PATH_MAX,
// which counts the terminating zero).
inline constexpr size_t MAXIMUM_FILE_NAME_BYTES = 4096;

// A file name as every message that names a file prints it: escaped as
// above, and cut only past the bytes that a name of a file can have, so
// that a name that can name a file is printed whole. A name of printable
// characters stays as it is.
inline std::string printableFileName(std::string_view fileName) {
    return printableText(fileName, MAXIMUM_FILE_NAME_BYTES);
}

#endif // ZARVO_UTIL_PRINTABLETEXT_H
