#ifndef ZARVO_UTIL_EXCEPTIONCONVERSION_H
#define ZARVO_UTIL_EXCEPTIONCONVERSION_H

// The one conversion of an exception in flight into a failure report, for
// the boundaries where errors stop: the shell loop and its commands, the
// HTTP requests of the endpoint, importer and loading threads, the program's
// top level, and the C, Java and node-server entry points. Each boundary
// catches everything ("catch (...)"), makes the report from inside the
// handler, and picks its medium by the report's kind from a table of its
// own (the endpoint its status code, the C interface its last error):
//
//     catch (...) {
//         // The command fails; the loop goes on.
//         const FailureReport report = getCurrentFailureReport();
//         output << report.m_exception;
//     }
//
// What was thrown, and the exception and kind of the report:
//     RDFStoreException       itself, unchanged (kind and causes included)
//     std::bad_alloc          "Memory exhausted."; RESOURCES; under an address-space limit (ulimit -v)
//                             with the cause that the limit refused the heap, and what holds it
//     std::system_error       "An unexpected error occurred: <what()>"; RESOURCES when its error
//                             number says a resource ran out (getFailureKindOfErrorNumber), else INTERNAL
//     other std::exception    "An unexpected error occurred: <what()>"; INTERNAL
//     anything else           "An unexpected error of unknown type occurred."; INTERNAL
//
// Threading: the functions keep no state; any thread may call them.

#include <cstdint>
#include <exception>
#include <string>

#include "util/RDFStoreException.h"

// What was thrown, as the boundaries tell it apart.
enum class ExceptionKind : uint8_t {
    RDF_STORE_EXCEPTION = 0,
    MEMORY_EXHAUSTED = 1,       // std::bad_alloc and the exceptions derived from it
    STANDARD_EXCEPTION = 2,     // another std::exception
    UNKNOWN_EXCEPTION = 3
};

// Requires: exception is not null.
ExceptionKind getExceptionKind(const std::exception_ptr& exception) noexcept;

// A failure as a boundary reports it.
struct FailureReport {
    ExceptionKind m_thrown;             // what was thrown: the C and Java texts depend on it
    RDFStoreException m_exception;      // the failure as the system's exception, by the table above
    std::string m_description;          // what() of a standard exception; empty otherwise

    FailureKind getKind() const noexcept { return m_exception.getKind(); }

    // The first line of the failure, without its causes.
    const std::string& getMessage() const noexcept { return m_exception.getMessage(); }

    // The printed form of the exception: causes and places included.
    std::string getText() const { return m_exception.toString(); }
};

// Requires: exception is not null. May throw std::bad_alloc.
FailureReport getFailureReport(const std::exception_ptr& exception);

// The same for the exception being handled. Requires: called inside a
// handler (a catch block, or code it calls).
FailureReport getCurrentFailureReport();

// The exception of the current failure report.
RDFStoreException currentExceptionToRDFStoreException();

// The messages of the exception and its causes as the printed form has
// them (one line each, causes four blanks deeper), without the places of
// the throws: what a remote client is told.
std::string getMessagesWithoutPlaces(const RDFStoreException& exception);

#endif // ZARVO_UTIL_EXCEPTIONCONVERSION_H
