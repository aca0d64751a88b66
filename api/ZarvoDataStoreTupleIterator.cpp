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
#include "util/MemoryCharge.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

    void checkArity(const AnswerCursor& cursor, uint64_t arity) {
        if (arity != cursor.getArity())
            THROW_RDF_STORE_EXCEPTION("Mismatch between the provided arity and the iterator's arity.");
    }

    // The words of the C interface for a step that the cursor refuses.
    void checkStep(CursorRefusal refusal) {
        switch (refusal) {
        case CursorRefusal::NONE:
            return;
        case CursorRefusal::STORE_GONE:
            THROW_RDF_STORE_EXCEPTION("The store of the iterator has been disposed of.");
        case CursorRefusal::STORE_INITIALIZED:
            THROW_RDF_STORE_EXCEPTION("The store has been initialised since the query was compiled: compile the query again.");
        case CursorRefusal::NOT_OPEN:
            THROW_RDF_STORE_EXCEPTION("The iterator is not open: call ZarvoDataStoreTupleIterator_Open first.");
        case CursorRefusal::FACTS_CHANGED:
            THROW_RDF_STORE_EXCEPTION("The store's rules have been applied since the iterator was opened: call ZarvoDataStoreTupleIterator_Open again.");
        }
    }

    // The slot of the cursor's store, which must still be there.
    DataStoreSlot& getStoreSlot(const AnswerCursor& cursor) {
        DataStoreSlot* const slot = cursor.getStoreSlot();
        if (slot == nullptr)
            checkStep(CursorRefusal::STORE_GONE);
        return *slot;
    }

    // Writes the multiplicity and, when it is not 0, the current answer.
    // The caller reads the IDs through the store's dictionary, also once
    // the iterator is gone, so the values that the query made are added to
    // the dictionary as they are handed out: first, so that a failure
    // leaves the outputs as they were. An answer that cannot be handed out
    // leaves the iterator not open, so that the caller does not step past
    // it unawares.
    void writeAnswer(DataStore& dataStore, AnswerCursor& cursor, size_t multiplicity, uint64_t* multiplicityOutput, ZarvoResourceID* resourceIDs) {
        const TupleIterator& tupleIterator = cursor.getPlan();
        const std::vector<ResourceID>& argumentsBuffer = tupleIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = tupleIterator.getArgumentIndexes();
        MadeValues* const madeValues = getPlanMadeValues(tupleIterator);
        if (multiplicity != 0 && madeValues != nullptr) {
            try {
                madeValues->internResources(dataStore.getDictionary(), ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
            }
            catch (...) {
                // The frame reports the failure.
                cursor.abandon();
                throw;
            }
        }
        *multiplicityOutput = multiplicity;
        if (multiplicity == 0)
            return;
        for (size_t position = 0; position < argumentIndexes.size(); ++position) {
            const ResourceID resourceID = argumentsBuffer[argumentIndexes[position]];
            resourceIDs[position] = madeValues == nullptr ? resourceID : madeValues->getInternedResourceID(resourceID);
        }
    }

    void checkAnswerOutputs(const uint64_t* multiplicity, const AnswerCursor& cursor, uint64_t arity, const ZarvoResourceID* resourceIDs) {
        requireNonNull(multiplicity, "multiplicity output");
        checkArity(cursor, arity);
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
        APIDataStore& handle = toInitializedAPIDataStore(dataStore);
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
        DataStoreQueryHold hold(&handle.m_dataStoreSlot);
        DataStore& store = *hold.getDataStore();
        const size_t queryTextLength = std::strlen(queryText);
        MemoryCharge textCharge(store.getMemoryManager());
        chargeCallerText(textCharge, queryTextLength, "query text");
        CompiledQuery compiledQuery = compileSPARQLQuery(store, prefixes, queryText, queryTextLength, options);
        std::unique_ptr<AnswerCursor> cursor = std::make_unique<AnswerCursor>(handle.m_cursorStore, compiledQuery.releaseIterator());
        *tupleIterator = reinterpret_cast<ZarvoDataStoreTupleIterator*>(cursor.release());
    });
}

bool ZarvoDataStoreTupleIterator_GetArity(uint64_t* arity, ZarvoDataStoreTupleIterator* tupleIterator) {
    return runInFrame("Error while retrieving the arity.", [&]() {
        requireNonNull(arity, "arity output");
        *arity = toTupleIterator(tupleIterator).getArity();
    });
}

bool ZarvoDataStoreTupleIterator_Open(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while opening the iterator.", [&]() {
        AnswerCursor& cursor = toTupleIterator(tupleIterator);
        checkAnswerOutputs(multiplicity, cursor, arity, resourceIDs);
        DataStoreQueryHold hold(&getStoreSlot(cursor));
        checkStep(cursor.checkOpen());
        writeAnswer(*hold.getDataStore(), cursor, cursor.open(), multiplicity, resourceIDs);
    });
}

bool ZarvoDataStoreTupleIterator_GetNext(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs) {
    return runInFrame("Error while advancing the iterator.", [&]() {
        AnswerCursor& cursor = toTupleIterator(tupleIterator);
        checkAnswerOutputs(multiplicity, cursor, arity, resourceIDs);
        DataStoreQueryHold hold(&getStoreSlot(cursor));
        checkStep(cursor.checkAdvance());
        writeAnswer(*hold.getDataStore(), cursor, cursor.advance(), multiplicity, resourceIDs);
    });
}

void ZarvoDataStoreTupleIterator_Dispose(ZarvoDataStoreTupleIterator* tupleIterator) {
    delete reinterpret_cast<AnswerCursor*>(tupleIterator);
}

}
