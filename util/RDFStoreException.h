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
//
// Each exception also says what kind of failure it reports (FailureKind),
// chosen at the throw; a boundary picks its medium by it (the endpoint its
// status code). The kind is never printed or stored. An exception made with
// causes and no kind of its own takes the gravest kind of its causes, so
// that a wrapper keeps the nature of what it wraps.
//
//     THROW_RDF_STORE_EXCEPTION("Cannot parse '", name, "'.");                 // a failure of the request
//     THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");  // the kind first

#include <concepts>
#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// What kind of failure an exception reports, from least to most grave.
enum class FailureKind : uint8_t {
    REQUEST = 0,        // what was asked is wrong or cannot be done: syntax, a missing file, an unknown name, a limit of the request
    RESOURCES = 1,      // memory, disk, address space, descriptors or threads ran out, or a capacity of the store was reached
    INTERNAL = 2        // a fault of the system itself
};

// The kind of a failed system call by its error number: a resource that ran
// out (ENOMEM, ENOSPC, EDQUOT, EFBIG, EMFILE, ENFILE, EAGAIN) is RESOURCES,
// EIO INTERNAL, and every other number (a missing file, a permission) is a
// failure of the request.
FailureKind getFailureKindOfErrorNumber(int errorNumber) noexcept;

class RDFStoreException {

public:

    // The message's NUL bytes are escaped. A failure of the request.
    RDFStoreException(std::string file, int64_t line, std::string message);

    // Of the gravest kind among the causes; a failure of the request when
    // there are none.
    RDFStoreException(std::string file, int64_t line, std::string message, const std::vector<RDFStoreException>& causes);

    RDFStoreException(std::string file, int64_t line, FailureKind kind, std::string message, const std::vector<RDFStoreException>& causes = {});

    const std::string& getFile() const noexcept { return m_file; }

    int64_t getLine() const noexcept { return m_line; }

    const std::string& getMessage() const noexcept { return m_message; }

    const std::vector<RDFStoreException>& getCauses() const noexcept { return m_causes; }

    FailureKind getKind() const noexcept { return m_kind; }

    // Returns exactly what operator<< writes, trailing line end included.
    std::string toString() const;

    friend std::ostream& operator<<(std::ostream& output, const RDFStoreException& exception);

private:

    std::string m_file;
    int64_t m_line;
    std::string m_message;
    std::vector<RDFStoreException> m_causes;
    FailureKind m_kind;         // immutable after construction

};

// The gravest kind among the exceptions; REQUEST for none.
FailureKind getGravestKind(const std::vector<RDFStoreException>& exceptions) noexcept;

// Writes one exception's line indented by the given number of blanks, then
// its causes depth-first, each 4 blanks deeper than its parent.
void printException(std::ostream& output, const RDFStoreException& exception, size_t indentation);

// Returns the text with every NUL byte written as \u0000.
std::string escapeNulBytes(std::string text);

// A failed system call's error number as messages give it: the number and
// the system's own text, as in "error 28: No space left on device", so that
// the user reads what went wrong and not only a number. The socket, event
// and file classes of util/, the node servers and the SPARQL endpoint build
// the part of their messages that reports an errno with it.
std::string describeSystemError(int errorNumber);

// Concatenates the printed forms of the arguments, NUL bytes escaped.
// Numbers are printed in the classic locale, whatever the process locale is.
template<typename... Args>
std::string buildMessage(Args&&... args) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    (stream << ... << std::forward<Args>(args));
    return escapeNulBytes(stream.str());
}

// The exception of the macros below: the kind, when the first argument
// after the place (and the causes) is one, and the message built from the
// rest. Without a kind, a failure of the request, or of the causes' gravest
// kind.
template<typename... Args>
RDFStoreException makeRDFStoreException(const char* file, int64_t line, FailureKind kind, Args&&... args) {
    return RDFStoreException(file, line, kind, buildMessage(std::forward<Args>(args)...));
}

template<typename First, typename... Args> requires (!std::same_as<std::remove_cvref_t<First>, FailureKind>)
RDFStoreException makeRDFStoreException(const char* file, int64_t line, First&& first, Args&&... args) {
    return RDFStoreException(file, line, FailureKind::REQUEST, buildMessage(std::forward<First>(first), std::forward<Args>(args)...));
}

template<typename... Args>
RDFStoreException makeRDFStoreExceptionWithCauses(const char* file, int64_t line, const std::vector<RDFStoreException>& causes, FailureKind kind, Args&&... args) {
    return RDFStoreException(file, line, kind, buildMessage(std::forward<Args>(args)...), causes);
}

template<typename First, typename... Args> requires (!std::same_as<std::remove_cvref_t<First>, FailureKind>)
RDFStoreException makeRDFStoreExceptionWithCauses(const char* file, int64_t line, const std::vector<RDFStoreException>& causes, First&& first, Args&&... args) {
    return RDFStoreException(file, line, getGravestKind(causes), buildMessage(std::forward<First>(first), std::forward<Args>(args)...), causes);
}

#define RDF_STORE_EXCEPTION(...) makeRDFStoreException(__FILE__, __LINE__, __VA_ARGS__)

#define RDF_STORE_EXCEPTION_WITH_CAUSES(causes, ...) makeRDFStoreExceptionWithCauses(__FILE__, __LINE__, causes, __VA_ARGS__)

#define THROW_RDF_STORE_EXCEPTION(...) throw RDF_STORE_EXCEPTION(__VA_ARGS__)

#endif // ZARVO_UTIL_RDFSTOREEXCEPTION_H
