#ifndef ZARVO_QUERYING_EXPRESSIONITERATORFACTORY_H
#define ZARVO_QUERYING_EXPRESSIONITERATORFACTORY_H

// ExpressionIteratorFactory: how query compilation reaches the iterators of
// BIND and FILTER steps, which the builtins library implements. The
// builtins depend on querying (EXISTS patterns are compiled with the query
// compiler), so querying knows them only through this interface, and the
// layers run one way. The builtins library registers the one factory with
// a static object before main; compiling a BIND or FILTER without it is an
// error of the build, reported as an RDFStoreException.
//
// Threading: the factory is registered before threads start and is
// immutable; its operations may be called from any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "logic/Logic.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class TermArray;

class ExpressionIteratorFactory {

public:

    virtual ~ExpressionIteratorFactory() = default;

    // The step of a BIND whose bound variable is at argumentIndexes[0] and
    // whose expression reads the other positions: it compares when the
    // variable is among the input arguments, and binds it otherwise.
    virtual std::unique_ptr<TupleIterator> createBindIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Bind>& bind) const = 0;

    // The step of a FILTER over the positions its expression reads.
    virtual std::unique_ptr<TupleIterator> createFilterIterator(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _Filter>& filter) const = 0;

    // Appends the plans that the step's expression runs (EXISTS patterns)
    // when the iterator is a BIND or FILTER step; others have none.
    virtual void getNestedPlans(const TupleIterator& tupleIterator, std::vector<const TupleIterator*>& nestedPlans) const = 0;

    // The registered factory. Throws RDFStoreException when none is.
    static const ExpressionIteratorFactory& getFactory();

    // A later registration replaces an earlier one.
    static void registerFactory(const ExpressionIteratorFactory& factory) noexcept;

};

#endif // ZARVO_QUERYING_EXPRESSIONITERATORFACTORY_H
