/*
 * Sorts an exception by rethrowing it into an ordered row of handlers, and turns it into a kind or
 * a full report. getFailureReport does the main work, with describeRefusedAllocation and
 * getKindOfSystemError supplying the less direct cases; the two functions for the current
 * exception pass through it. getExceptionKind sorts separately and builds nothing, so its handlers
 * must stay in step with the m_thrown values of the reports. Message printing stands apart and
 * walks the tree of causes.
 */
#include "util/ExceptionConversion.h"

#include <new>
#include <sstream>
#include <system_error>
#include <vector>

#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"

namespace {

    void printMessages(std::ostream& output, const RDFStoreException& exception, size_t indentation) {
        output << std::string(indentation, ' ') << "RDFStoreException: " << exception.getMessage() << '\n';
        for (const RDFStoreException& cause : exception.getCauses())
            printMessages(output, cause, indentation + 4);
    }

    // A foreign exception is a fault of the system, unless it says that a
    // resource ran out.
    FailureKind getKindOfSystemError(const std::system_error& systemError) noexcept {
        const std::error_code& code = systemError.code();
        // The value is an error number in these two categories alone; elsewhere the same integer
        // means something else, as std::io_errc::stream is 1, like EPERM.
        if ((code.category() == std::generic_category() || code.category() == std::system_category()) && getFailureKindOfErrorNumber(code.value()) == FailureKind::RESOURCES)
            return FailureKind::RESOURCES;
        return FailureKind::INTERNAL;
    }

    // "Memory exhausted." for a refused allocation; under an address-space
    // limit, where the heap's growth is what the limit refused, with the
    // limit and what holds the address space as its cause.
    RDFStoreException describeRefusedAllocation() {
        // Building the texts and the vector allocates, just after an allocation was refused; a
        // second failure here costs the cause, not the report.
        try {
            const std::string holders = describeAddressSpaceHolders();
            if (!holders.empty())
                return RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The system refused memory to the heap under the limit on the address space of the process: ", holders, ".") }, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE);
        }
        catch (...) {
            // No room even for the words: the plain form below.
        }
        return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE);
    }

}

ExceptionKind getExceptionKind(const std::exception_ptr& exception) noexcept {
    try {
        std::rethrow_exception(exception);
    }
    catch (const RDFStoreException&) {
        return ExceptionKind::RDF_STORE_EXCEPTION;
    }
    catch (const std::bad_alloc&) {
        // Must precede std::exception, its base, which would otherwise take it.
        return ExceptionKind::MEMORY_EXHAUSTED;
    }
    catch (const std::exception&) {
        return ExceptionKind::STANDARD_EXCEPTION;
    }
    catch (...) {
        return ExceptionKind::UNKNOWN_EXCEPTION;
    }
}

FailureReport getFailureReport(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    }
    catch (const RDFStoreException& rdfStoreException) {
        // The report holds its own exception object, so it outlives the handler.
        return FailureReport{ ExceptionKind::RDF_STORE_EXCEPTION, rdfStoreException, std::string() };
    }
    catch (const std::bad_alloc& badAlloc) {
        return FailureReport{ ExceptionKind::MEMORY_EXHAUSTED, describeRefusedAllocation(), badAlloc.what() };
    }
    catch (const std::system_error& systemError) {
        // Stands before std::exception, or a resource shortage would be reported as INTERNAL;
        // m_thrown is still STANDARD_EXCEPTION, as getExceptionKind answers.
        return FailureReport{ ExceptionKind::STANDARD_EXCEPTION, RDF_STORE_EXCEPTION(getKindOfSystemError(systemError), "An unexpected error occurred: ", systemError.what()), systemError.what() };
    }
    catch (const std::exception& standardException) {
        return FailureReport{ ExceptionKind::STANDARD_EXCEPTION, RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "An unexpected error occurred: ", standardException.what()), standardException.what() };
    }
    catch (...) {
        return FailureReport{ ExceptionKind::UNKNOWN_EXCEPTION, RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "An unexpected error of unknown type occurred."), std::string() };
    }
}

FailureReport getCurrentFailureReport() {
    // Outside a handler the pointer would be null, and rethrowing that is undefined.
    return getFailureReport(std::current_exception());
}

RDFStoreException currentExceptionToRDFStoreException() {
    return getCurrentFailureReport().m_exception;
}

std::string getMessagesWithoutPlaces(const RDFStoreException& exception) {
    std::ostringstream output;
    // Each message ends its own line, so one cause with a cause of its own gives three lines,
    // indented by 0, 4 and 8.
    printMessages(output, exception, 0);
    return output.str();
}
