#ifndef ZARVO_UTIL_MEMORYSHORTAGE_H
#define ZARVO_UTIL_MEMORYSHORTAGE_H

// The one form of a failure for lack of memory, wherever it strikes (a
// store's budget, the process's, the address space): its message is
// "Memory exhausted.", the words a user reads first and that the shell, the
// endpoint and the C interface pass on; what ran out, in the words of the
// part that met it, is its cause. Both are of kind RESOURCES.
//
//     THROW_MEMORY_SHORTAGE("Cannot initialize BodyAtomInfoIndex.");
//
//     RDFStoreException: Memory exhausted. (file: reasoning/BodyAtomInfo.cpp; line: 192)
//         RDFStoreException: Cannot initialize BodyAtomInfoIndex. (file: reasoning/BodyAtomInfo.cpp; line: 192)
//
// A failure that says more (where an import stopped, say) begins with the
// same words and takes the shortage's causes as its own
// (getMemoryShortageCauses), so that they are not repeated a line below.
//
// When the last failure of a memory region on the thread was one of the
// address space (a reservation that the limit refused, or a full one that
// the limit cut), the shortage takes it as a second cause, naming the
// limit (ulimit -v) and what holds the address space, so that no owner's
// message calls it memory alone (util/MemoryLimits.h):
//
//     RDFStoreException: Memory exhausted. (file: dictionary/NumberDatatype.cpp; line: 166)
//         RDFStoreException: Cannot initialize the hash table in NumberDatatype. (...)
//         RDFStoreException: Memory exhausted: the address space of the process ran out. ... (...)
//
// Threading: no state; any thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/MemoryLimits.h"
#include "util/RDFStoreException.h"

inline constexpr char MEMORY_EXHAUSTED_MESSAGE[] = "Memory exhausted.";

// "Memory exhausted." with the message built from the arguments as its cause.
template<typename... Args>
RDFStoreException makeMemoryShortage(const char* file, int64_t line, Args&&... args) {
    std::vector<RDFStoreException> causes{ RDFStoreException(file, line, FailureKind::RESOURCES, buildMessage(std::forward<Args>(args)...)) };
    (void)takeReservationFailure(causes);
    return RDFStoreException(file, line, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE, std::move(causes));
}

// Returns true iff the exception says "Memory exhausted." and nothing more.
inline bool isMemoryShortage(const RDFStoreException& exception) noexcept {
    return exception.getKind() == FailureKind::RESOURCES && exception.getMessage() == MEMORY_EXHAUSTED_MESSAGE;
}

// The causes of a failure that wraps this one: the shortage's own causes
// when it is one that has them, else the exception itself.
inline std::vector<RDFStoreException> getMemoryShortageCauses(const RDFStoreException& exception) {
    if (isMemoryShortage(exception) && !exception.getCauses().empty())
        return exception.getCauses();
    return std::vector<RDFStoreException>{ exception };
}

#define MEMORY_SHORTAGE(...) makeMemoryShortage(__FILE__, __LINE__, __VA_ARGS__)

#define THROW_MEMORY_SHORTAGE(...) throw MEMORY_SHORTAGE(__VA_ARGS__)

#endif // ZARVO_UTIL_MEMORYSHORTAGE_H
