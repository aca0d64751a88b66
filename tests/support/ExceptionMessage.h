#ifndef ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
#define ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H

// The check that a call fails with one exact message.

#include <functional>
#include <string>
#include <utility>

#include "util/RDFStoreException.h"

namespace {

// The message of the RDFStoreException that the call throws, or whenNone
// when it throws none.
template<typename Call>
std::string getExceptionMessage(Call&& call, const char* whenNone = "") {
    try {
        std::forward<Call>(call)();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return whenNone;
}

// The same, "no exception" when the action throws none.
inline std::string messageOf(const std::function<void()>& action) {
    return getExceptionMessage(action, "no exception");
}

}

#endif // ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
