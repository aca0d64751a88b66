#ifndef ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
#define ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H

// The check that a call fails with one exact message.

#include <functional>
#include <string>

#include "util/RDFStoreException.h"

namespace {

// The message of the RDFStoreException that the action throws, or "no
// exception" when it throws none.
inline std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return "no exception";
}

}

#endif // ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
