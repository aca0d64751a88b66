#ifndef ZARVO_TESTS_SUPPORT_SHORTAGETEXT_H
#define ZARVO_TESTS_SUPPORT_SHORTAGETEXT_H

// A failure for lack of memory (util/MemoryShortage.h) as the tests compare
// it: its message "Memory exhausted." and, after " / ", the message of its
// one cause, which names what ran out.

#include <string>

#include "util/RDFStoreException.h"

// The message, and for a failure for lack of memory the cause's message
// after " / ", as in "Memory exhausted. / Cannot initialize DataPool.".
inline std::string describeShortage(const RDFStoreException& exception) {
    if (exception.getKind() == FailureKind::RESOURCES && exception.getMessage() == "Memory exhausted." && exception.getCauses().size() == 1)
        return exception.getMessage() + " / " + exception.getCauses()[0].getMessage();
    return exception.getMessage();
}

// The text of n copies of a term, as the arguments of a call: a short text
// whose value outgrows a budget.
inline std::string copiesOf(const std::string& term, size_t n) {
    std::string text;
    for (size_t index = 0; index < n; ++index)
        text += (index == 0 ? "" : ", ") + term;
    return text;
}

#endif // ZARVO_TESTS_SUPPORT_SHORTAGETEXT_H
