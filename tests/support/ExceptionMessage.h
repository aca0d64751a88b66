#ifndef ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
#define ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H

// The check that a call fails with one exact message.

#include <functional>
#include <string>
#include <utility>

#include "util/RDFStoreException.h"
#include "tests/support/ShortageText.h"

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

// The same as messageOf, a failure for lack of memory described as
// describeShortage does ("Memory exhausted. / <what ran out>").
inline std::string shortageOf(const std::function<void()>& action) {
    try {
        action();
    }
    catch (const RDFStoreException& exception) {
        return describeShortage(exception);
    }
    return "no exception";
}

}

#endif // ZARVO_TESTS_SUPPORT_EXCEPTIONMESSAGE_H
