// The natives of tech.zarvo.JZarvo.store.TupleIterator.

#include <cstring>
#include <memory>

#include "java-bridge/JZarvoCommon.h"
#include "dictionary/Dictionary.h"
#include "querying/CompiledQuery.h"
#include "querying/QueryIterator.h"
#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

    // The Java side reads the IDs through the store's dictionary, also once
    // the iterator is gone, so the values that the query made in the
    // current answer are added to the dictionary before it is written.
    void internMadeValues(DataStore& dataStore, const TupleIterator& tupleIterator) {
        if (MadeValues* const madeValues = getPlanMadeValues(tupleIterator))
            madeValues->internResources(dataStore.getDictionary(), ThreadContext::getCurrentThreadContext(), tupleIterator.getArgumentsBuffer(), tupleIterator.getArgumentIndexes());
    }

    // Writes the iterator's current answer as row number row of the areas,
    // once internMadeValues has run for it.
    void writeRow(const TupleIterator& tupleIterator, size_t multiplicity, size_t row, uint8_t* values, uint8_t* multiplicities) noexcept {
        const uint64_t rowMultiplicity = multiplicity;
        std::memcpy(multiplicities + row * sizeof(uint64_t), &rowMultiplicity, sizeof(uint64_t));
        const std::vector<ResourceID>& argumentsBuffer = tupleIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = tupleIterator.getArgumentIndexes();
        uint8_t* const rowValues = values + row * argumentIndexes.size() * sizeof(uint64_t);
        const MadeValues* const madeValues = getPlanMadeValues(tupleIterator);
        for (size_t position = 0; position < argumentIndexes.size(); ++position) {
            const ResourceID answerID = argumentsBuffer[argumentIndexes[position]];
            const uint64_t resourceID = madeValues == nullptr ? answerID : madeValues->getInternedResourceID(answerID);
            std::memcpy(rowValues + position * sizeof(uint64_t), &resourceID, sizeof(uint64_t));
        }
    }

    // The values area may be absent only when answers have no values.
    uint8_t* toValuesArea(const TupleIterator& tupleIterator, jlong valuesAddress) {
        if (tupleIterator.getArgumentIndexes().empty() && valuesAddress == 0)
            return nullptr;
        return toAddress(valuesAddress, "values area");
    }

}

extern "C" {

JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nCompileQuery(JNIEnv* env, jclass, jlong dataStorePointer, jstring queryText, jobjectArray prefixArray,
    jboolean bushy, jboolean distinct, jboolean cardinality, jboolean rootHasAnswers, jboolean expandEquality, jint statusMask, jint statusValue, jintArray arity)
{
    return runNative(env, "Error while compiling query. ", jlong(0), [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        // Only the caller's prefixes, not the standard ones.
        Prefixes prefixes;
        decodePrefixes(env, prefixArray, prefixes);
        const QueryOptions options{
            .m_bushy = bushy != JNI_FALSE,
            .m_rootHasAnswers = rootHasAnswers != JNI_FALSE,
            .m_distinctThroughout = distinct != JNI_FALSE,
            .m_exactCardinality = cardinality != JNI_FALSE,
            .m_expandEquality = expandEquality != JNI_FALSE,
            .m_tupleStatusMask = static_cast<TupleStatus>(statusMask & 0xFFFF),
            .m_tupleStatusValue = static_cast<TupleStatus>(statusValue & 0xFFFF)
        };
        const std::string text = toUTF8(env, queryText);
        std::unique_ptr<JavaTupleIterator> handle;
        {
            DataStoreQueryHold hold(&slot);
            CompiledQuery compiledQuery = compileSPARQLQuery(*hold.getDataStore(), prefixes, text.data(), text.size(), options);
            handle.reset(new JavaTupleIterator{ slot, compiledQuery.releaseIterator() });
        }
        IntArrayElements arityElements(env, arity, "arity array");
        if (arityElements.size() < 1)
            THROW_RDF_STORE_EXCEPTION("The arity array must have at least one element.");
        arityElements[0] = static_cast<jint>(handle->m_tupleIterator->getArgumentIndexes().size());
        arityElements.release();
        return toHandle(handle.release());
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nInitialize(JNIEnv* env, jclass, jobject firstBuffer, jobject secondBuffer, jlongArray addresses) {
    runNative(env, "Error initializing the tuple iterator. ", [&]() {
        if (firstBuffer == nullptr || secondBuffer == nullptr)
            THROW_RDF_STORE_EXCEPTION("A buffer of the tuple iterator is null.");
        LongArrayElements addressElements(env, addresses, "address array");
        if (addressElements.size() < 2)
            THROW_RDF_STORE_EXCEPTION("The address array must have at least two elements.");
        addressElements[0] = toHandle(env->GetDirectBufferAddress(firstBuffer));
        addressElements[1] = toHandle(env->GetDirectBufferAddress(secondBuffer));
        addressElements.release();
    });
}

JNIEXPORT jint JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nOpen(JNIEnv* env, jclass, jlong tupleIteratorPointer, jint rowLimit, jlong valuesAddress, jlong multiplicitiesAddress) {
    return runNative(env, "Error while opening iterator.", jint(0), [&]() {
        JavaTupleIterator& handle = toTupleIterator(tupleIteratorPointer);
        TupleIterator& tupleIterator = *handle.m_tupleIterator;
        // A limit below 1 would never stop the loop below.
        if (rowLimit < 1)
            THROW_RDF_STORE_EXCEPTION("The row limit ", rowLimit, " of the iterator must be at least 1.");
        uint8_t* const values = toValuesArea(tupleIterator, valuesAddress);
        uint8_t* const multiplicities = toAddress(multiplicitiesAddress, "multiplicities area");
        DataStoreQueryHold hold(&handle.m_dataStoreSlot);
        jint rows = 0;
        for (size_t multiplicity = tupleIterator.open(); multiplicity != 0;) {
            internMadeValues(*hold.getDataStore(), tupleIterator);
            writeRow(tupleIterator, multiplicity, static_cast<size_t>(rows), values, multiplicities);
            if (++rows == rowLimit)
                break;
            multiplicity = tupleIterator.advance();
        }
        return rows;
    });
}

JNIEXPORT jint JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nGetNext(JNIEnv* env, jclass, jlong tupleIteratorPointer, jint rowLimit, jlong valuesAddress, jlong multiplicitiesAddress) {
    return runNative(env, "Error while advancing iterator.", jint(0), [&]() {
        JavaTupleIterator& handle = toTupleIterator(tupleIteratorPointer);
        TupleIterator& tupleIterator = *handle.m_tupleIterator;
        if (rowLimit < 0)
            THROW_RDF_STORE_EXCEPTION("The row limit ", rowLimit, " of the iterator must not be negative.");
        if (rowLimit == 0)
            return jint(0);
        uint8_t* const values = toValuesArea(tupleIterator, valuesAddress);
        uint8_t* const multiplicities = toAddress(multiplicitiesAddress, "multiplicities area");
        DataStoreQueryHold hold(&handle.m_dataStoreSlot);
        jint rows = 0;
        while (rows < rowLimit) {
            const size_t multiplicity = tupleIterator.advance();
            if (multiplicity == 0)
                break;
            internMadeValues(*hold.getDataStore(), tupleIterator);
            writeRow(tupleIterator, multiplicity, static_cast<size_t>(rows), values, multiplicities);
            ++rows;
        }
        return rows;
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nDispose(JNIEnv*, jclass, jlong tupleIteratorPointer) {
    delete reinterpret_cast<JavaTupleIterator*>(tupleIteratorPointer);
}

}
