#ifndef ZARVO_UTIL_EXCEPTIONCONVERSION_H
#define ZARVO_UTIL_EXCEPTIONCONVERSION_H

// The one conversion of an exception in flight into the system's exception
// type, for the boundaries where errors stop: the shell loop, the HTTP
// requests of the endpoint, importer and loading threads, and the C, Java
// and node-server entry points. Each boundary catches everything ("catch
// (...)") and calls one of these from inside the handler, so that whatever
// was thrown becomes one RDFStoreException with a whole-sentence message:
//
//     catch (...) {
//         // The command fails; the loop goes on.
//         const RDFStoreException exception = currentExceptionToRDFStoreException();
//         output << exception;
//     }
//
// The kinds and their messages:
//     RDFStoreException       itself, unchanged (causes included)
//     std::bad_alloc          "Memory exhausted."
//     other std::exception    "An unexpected error occurred: <what()>"
//     anything else           "An unexpected error of unknown type occurred."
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

// The description of a std::exception (its what()), empty for other kinds.
// Requires: exception is not null.
std::string getExceptionDescription(const std::exception_ptr& exception);

// The exception as an RDFStoreException, by the table above. Requires:
// exception is not null.
RDFStoreException toRDFStoreException(const std::exception_ptr& exception);

// The same for the exception being handled. Requires: called inside a
// handler (a catch block, or code it calls).
RDFStoreException currentExceptionToRDFStoreException();

// The messages of the exception and its causes as the printed form has
// them (one line each, causes four blanks deeper), without the places of
// the throws: what a remote client is told.
std::string getMessagesWithoutPlaces(const RDFStoreException& exception);

#endif // ZARVO_UTIL_EXCEPTIONCONVERSION_H
