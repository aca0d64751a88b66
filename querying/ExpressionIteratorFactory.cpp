/*
 * Holds the process-wide pointer through which plan building finds the registered factory, and
 * throws while none is set.
 */
#include "querying/ExpressionIteratorFactory.h"

#include "util/RDFStoreException.h"

namespace {

    // Written by the builtins' static registration, before threads start.
    const ExpressionIteratorFactory* s_factory = nullptr;

}

const ExpressionIteratorFactory& ExpressionIteratorFactory::getFactory() {
    if (s_factory == nullptr)
        THROW_RDF_STORE_EXCEPTION("No factory of BIND and FILTER steps is registered; the builtins library is not linked.");
    return *s_factory;
}

// Keeps only the address, so the factory must outlive all later getFactory calls.
void ExpressionIteratorFactory::registerFactory(const ExpressionIteratorFactory& factory) noexcept {
    s_factory = &factory;
}
