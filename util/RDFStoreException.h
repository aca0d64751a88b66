#ifndef ZARVO_UTIL_RDFSTOREEXCEPTION_H
#define ZARVO_UTIL_RDFSTOREEXCEPTION_H

// The one exception type of the system. Thrown by value; carries the source
// file (relative to the source tree) and line of the throw, an English
// message, and an ordered tree of nested causes that it owns by value.
// An exception object is not shared between threads.
//
// Messages hold no NUL byte: text quoted in a message (a literal, an IRI, a
// token) may contain one, and a message passes through C strings on its way
// to the user (the parsers' error reports, the C interface), which would
// cut it there. Every NUL is written as the escape \u0000 instead.

#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class RDFStoreException {

public:

    // The message's NUL bytes are escaped.
    RDFStoreException(std::string file, int64_t line, std::string message);

    RDFStoreException(std::string file, int64_t line, std::string message, const std::vector<RDFStoreException>& causes);

    const std::string& getFile() const noexcept { return m_file; }

    int64_t getLine() const noexcept { return m_line; }

    const std::string& getMessage() const noexcept { return m_message; }

    const std::vector<RDFStoreException>& getCauses() const noexcept { return m_causes; }

    // Returns exactly what operator<< writes, trailing line end included.
    std::string toString() const;

    friend std::ostream& operator<<(std::ostream& output, const RDFStoreException& exception);

private:

    std::string m_file;
    int64_t m_line;
    std::string m_message;
    std::vector<RDFStoreException> m_causes;

};

// Writes one exception's line indented by the given number of blanks, then
// its causes depth-first, each 4 blanks deeper than its parent.
void printException(std::ostream& output, const RDFStoreException& exception, size_t indentation);

// Returns the text with every NUL byte written as \u0000.
std::string escapeNulBytes(std::string text);

// Concatenates the printed forms of the arguments, NUL bytes escaped.
// Numbers are printed in the classic locale, whatever the process locale is.
template<typename... Args>
std::string buildMessage(Args&&... args) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    (stream << ... << std::forward<Args>(args));
    return escapeNulBytes(stream.str());
}

#define RDF_STORE_EXCEPTION(...) RDFStoreException(__FILE__, __LINE__, buildMessage(__VA_ARGS__))

#define RDF_STORE_EXCEPTION_WITH_CAUSES(causes, ...) RDFStoreException(__FILE__, __LINE__, buildMessage(__VA_ARGS__), causes)

#define THROW_RDF_STORE_EXCEPTION(...) throw RDF_STORE_EXCEPTION(__VA_ARGS__)

#endif // ZARVO_UTIL_RDFSTOREEXCEPTION_H
