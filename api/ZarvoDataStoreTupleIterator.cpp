// The tuple iterator functions of the C interface.

#include <cstring>
#include <memory>

#include "api/APIFrame.h"
#include "dictionary/Dictionary.h"
#include "querying/CompiledQuery.h"
#include "querying/QueryIterator.h"
#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

    void checkArity(const TupleIterator& tupleIterator, uint64_t arity) {
        if (arity != tupleIterator.getArgumentIndexes().size())
            THROW_RDF_STORE_EXCEPTION("Mismatch between the provided arity and the iterator's arity.");
    }

    // Writes the multiplicity and, when it is not 0, the current answer.
    // The caller reads the IDs through the store's dictionary, also once
    // the iterator is gone, so the values that the query made are added to
    // the dictionary as they are handed out: first, so that a failure
    // leaves the outputs as they were.
    void writeAnswer(DataStore& dataStore, const TupleIterator& tupleIterator, size_t multiplicity, uint64_t* multiplicityOutput, ZarvoResourceID* resourceIDs) {
        const std::vector<ResourceID>& argumentsBuffer = tupleIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = tupleIterator.getArgumentIndexes();
        MadeValues* const madeValues = getPlanMadeValues(tupleIterator);
        if (multiplicity != 0 && madeValues != nullptr)
            madeValues->internResources(dataStore.getDictionary(), ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
        *multiplicityOutput = multiplicity;
        if (multiplicity == 0)
            return;
        for (size_t position = 0; position < argumentIndexes.size(); ++position) {
            const ResourceID resourceID = argumentsBuffer[argumentIndexes[position]];
            resourceIDs[position] = madeValues == nullptr ? resourceID : madeValues->getInternedResourceID(resourceID);
        }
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
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(queryText, "query text");
        const QueryOptions options{
            .m_bushy = bushy,
            .m_rootHasAnswers = rootHasAnswers,
            .m_distinctThroughout = distinct,
            .m_exactCardinality = cardinality,
            .m_expandEquality = true
        };
        // The standard prefixes need no declaration; the query's own stay
        // with the call.
        Prefixes prefixes(Prefixes::s_defaultPrefixes);
        DataStoreQueryHold hold(&slot);
        CompiledQuery compiledQuery = compileSPARQLQuery(*hold.getDataStore(), prefixes, queryText, std::strlen(queryText), options);
        std::unique_ptr<APITupleIterator> handle(new APITupleIterator{ slot, compiledQuery.releaseIterator() });
        *tupleIterator = reinterpret_cast<ZarvoDataStoreTupleIterator*>(handle.release());
    });
}

bool ZarvoDataStoreTupleIterator_GetArity(uint64_t* arity, ZarvoDataStoreTupleIterator* tupleIterator) {
    return runInFrame("Error while retrieving the arity.", [&]() {
        requireNonNull(arity, "arity output");
        *arity = toTupleIterator(tupleIterator).m_tupleIterator->getArgumentIndexes().size();
    });
}

bool ZarvoDataStoreTupleIterator_Open(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while opening the iterator.", [&]() {
        APITupleIterator& handle = toTupleIterator(tupleIterator);
        TupleIterator& iterator = *handle.m_tupleIterator;
        checkAnswerOutputs(multiplicity, iterator, arity, resourceIDs);
        DataStoreQueryHold hold(&handle.m_dataStoreSlot);
        writeAnswer(*hold.getDataStore(), iterator, iterator.open(), multiplicity, resourceIDs);
    });
}

bool ZarvoDataStoreTupleIterator_GetNext(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while advancing the iterator.", [&]() {
        APITupleIterator& handle = toTupleIterator(tupleIterator);
        TupleIterator& iterator = *handle.m_tupleIterator;
        checkAnswerOutputs(multiplicity, iterator, arity, resourceIDs);
        DataStoreQueryHold hold(&handle.m_dataStoreSlot);
        writeAnswer(*hold.getDataStore(), iterator, iterator.advance(), multiplicity, resourceIDs);
    });
}

void ZarvoDataStoreTupleIterator_Dispose(ZarvoDataStoreTupleIterator* tupleIterator) {
    delete reinterpret_cast<APITupleIterator*>(tupleIterator);
}

}
