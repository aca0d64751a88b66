#include "util/ExceptionConversion.h"

#include <new>
#include <sstream>

namespace {

    void printMessages(std::ostream& output, const RDFStoreException& exception, size_t indentation) {
        output << std::string(indentation, ' ') << "RDFStoreException: " << exception.getMessage() << '\n';
        for (const RDFStoreException& cause : exception.getCauses())
            printMessages(output, cause, indentation + 4);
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
        return ExceptionKind::MEMORY_EXHAUSTED;
    }
    catch (const std::exception&) {
        return ExceptionKind::STANDARD_EXCEPTION;
    }
    catch (...) {
        return ExceptionKind::UNKNOWN_EXCEPTION;
    }
}

std::string getExceptionDescription(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    }
    catch (const std::exception& standardException) {
        return standardException.what();
    }
    catch (...) {
        return std::string();
    }
}

RDFStoreException toRDFStoreException(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    }
    catch (const RDFStoreException& rdfStoreException) {
        return rdfStoreException;
    }
    catch (const std::bad_alloc&) {
        return RDF_STORE_EXCEPTION("Memory exhausted.");
    }
    catch (const std::exception& standardException) {
        return RDF_STORE_EXCEPTION("An unexpected error occurred: ", standardException.what());
    }
    catch (...) {
        return RDF_STORE_EXCEPTION("An unexpected error of unknown type occurred.");
    }
}

RDFStoreException currentExceptionToRDFStoreException() {
    return toRDFStoreException(std::current_exception());
}

std::string getMessagesWithoutPlaces(const RDFStoreException& exception) {
    std::ostringstream output;
    printMessages(output, exception, 0);
    return output.str();
}
