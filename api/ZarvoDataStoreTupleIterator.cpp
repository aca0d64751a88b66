// The tuple iterator functions of the C interface.

#include <cstring>
#include <memory>

#include "api/APIFrame.h"
#include "api/APIStoreAccess.h"
#include "api/APIQueryCompilation.h"
#include "storage/TupleIterator.h"

namespace {

    void checkArity(const TupleIterator& tupleIterator, uint64_t arity) {
        if (arity != tupleIterator.getArgumentIndexes().size())
            THROW_RDF_STORE_EXCEPTION("Mismatch between the provided arity and the iterator's arity.");
    }

    // Writes the multiplicity and, when it is not 0, the current answer.
    void writeAnswer(const TupleIterator& tupleIterator, size_t multiplicity, uint64_t* multiplicityOutput, ZarvoResourceID* resourceIDs) {
        *multiplicityOutput = multiplicity;
        if (multiplicity == 0)
            return;
        const std::vector<ResourceID>& argumentsBuffer = tupleIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = tupleIterator.getArgumentIndexes();
        for (size_t position = 0; position < argumentIndexes.size(); ++position)
            resourceIDs[position] = argumentsBuffer[argumentIndexes[position]];
    }

    void checkAnswerOutputs(const uint64_t* multiplicity, const TupleIterator& tupleIterator, uint64_t arity, const ZarvoResourceID* resourceIDs) {
        requireNonNull(multiplicity, "multiplicity output");
        checkArity(tupleIterator, arity);
        if (arity != 0)
            requireNonNull(resourceIDs, "resource-ID array");
    }

}

extern "C" {

bool ZarvoDataStoreTupleIterator_CompileQuery(ZarvoDataStoreTupleIterator** tupleIterator, ZarvoDataStore* dataStore, const char* queryText,
    bool bushy, bool distinct, bool cardinality, bool rootHasAnswers)
{
    return runInFrame("Error while compiling the query.", [&]() {
        requireNonNull(tupleIterator, "tuple iterator handle output");
        DataStore& store = toDataStore(dataStore);
        requireNonNull(queryText, "query text");
        StoreAccess access(store, StoreAccess::READ);
        QueryCompilationOptions options;
        options.m_bushy = bushy;
        options.m_distinctThroughout = distinct;
        options.m_exactCardinality = cardinality;
        options.m_rootHasAnswers = rootHasAnswers;
        options.m_expandEquality = true;
        std::unique_ptr<TupleIterator> root = compileQueryWithDefaultPrefixes(store, queryText, std::strlen(queryText), options);
        *tupleIterator = reinterpret_cast<ZarvoDataStoreTupleIterator*>(root.release());
    });
}

bool ZarvoDataStoreTupleIterator_GetArity(uint64_t* arity, ZarvoDataStoreTupleIterator* tupleIterator) {
    return runInFrame("Error while retrieving the arity.", [&]() {
        requireNonNull(arity, "arity output");
        *arity = toTupleIterator(tupleIterator).getArgumentIndexes().size();
    });
}

bool ZarvoDataStoreTupleIterator_Open(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while opening the iterator.", [&]() {
        TupleIterator& iterator = toTupleIterator(tupleIterator);
        checkAnswerOutputs(multiplicity, iterator, arity, resourceIDs);
        writeAnswer(iterator, iterator.open(), multiplicity, resourceIDs);
    });
}

bool ZarvoDataStoreTupleIterator_GetNext(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while advancing the iterator.", [&]() {
        TupleIterator& iterator = toTupleIterator(tupleIterator);
        checkAnswerOutputs(multiplicity, iterator, arity, resourceIDs);
        writeAnswer(iterator, iterator.advance(), multiplicity, resourceIDs);
    });
}

void ZarvoDataStoreTupleIterator_Dispose(ZarvoDataStoreTupleIterator* tupleIterator) {
    delete reinterpret_cast<TupleIterator*>(tupleIterator);
}

}
