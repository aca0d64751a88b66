// The natives of tech.zarvo.JZarvo.store.TupleIterator.

#include <cstring>
#include <limits>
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

    // The words of the Java bridge for a step that the cursor refuses.
    void checkStep(CursorRefusal refusal) {
        // Only NONE returns; the other refusals end in a throw, so a caller that gets past
        // checkStep may take its step. The switch has no default: a new CursorRefusal value
        // without a case here would fall out of it and count as permission.
        switch (refusal) {
        case CursorRefusal::NONE:
            return;
        case CursorRefusal::STORE_GONE:
            THROW_RDF_STORE_EXCEPTION("The store of the tuple iterator has been closed.");
        case CursorRefusal::STORE_INITIALIZED:
            THROW_RDF_STORE_EXCEPTION("The store has been initialised since the query was compiled: compile the query again.");
        case CursorRefusal::NOT_OPEN:
            THROW_RDF_STORE_EXCEPTION("The tuple iterator is not open: call open first.");
        case CursorRefusal::FACTS_CHANGED:
            THROW_RDF_STORE_EXCEPTION("The store's facts have been changed as a whole (by applyRules, makeFactsExplicit or clearRulesAndMakeFactsExplicit) since the tuple iterator was opened: call open again.");
        }
    }

    // The slot of the cursor's store, which must still be there.
    DataStoreSlot& getStoreSlot(const AnswerCursor& cursor) {
        // The reference returned below is formed only for a non-null slot, which relies on
        // checkStep throwing for STORE_GONE.
        DataStoreSlot* const slot = cursor.getStoreSlot();
        if (slot == nullptr)
            checkStep(CursorRefusal::STORE_GONE);
        return *slot;
    }

    // The Java side reads the IDs through the store's dictionary, also once
    // the iterator is gone, so the values that the query made in the
    // current answer are added to the dictionary before it is written. An
    // answer that cannot be handed out leaves the cursor not open, so that
    // the caller does not step past it unawares.
    void internMadeValues(DataStore& dataStore, AnswerCursor& cursor) {
        // A plan without made values gives null here, and then there is nothing to add to the
        // dictionary.
        const TupleIterator& tupleIterator = cursor.getPlan();
        if (MadeValues* const madeValues = getPlanMadeValues(tupleIterator)) {
            try {
                // Must run for each answer before writeRow, which asks the same MadeValues object
                // for the interned IDs of that answer.
                madeValues->internResources(dataStore.getDictionary(), ThreadContext::getCurrentThreadContext(), tupleIterator.getArgumentsBuffer(), tupleIterator.getArgumentIndexes());
            }
            catch (...) {
                // The native's frame reports the failure.
                cursor.abandon();
                throw;
            }
        }
    }

    // Writes the iterator's current answer as row number row of the areas,
    // once internMadeValues has run for it.
    void writeRow(const TupleIterator& tupleIterator, size_t multiplicity, size_t row, uint8_t* values, uint8_t* multiplicities) noexcept {
        // Widened to 64 bits so that an entry takes 8 bytes whatever the width of size_t. The
        // copies go through memcpy because the areas are plain byte addresses, for which no
        // alignment is checked.
        const uint64_t rowMultiplicity = multiplicity;
        std::memcpy(multiplicities + row * sizeof(uint64_t), &rowMultiplicity, sizeof(uint64_t));
        const std::vector<ResourceID>& argumentsBuffer = tupleIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = tupleIterator.getArgumentIndexes();
        // Rows lie one after another without gaps. With three values per answer, row 2 starts at
        // byte 2 * 3 * 8 = 48 and its value at position 1 is at byte 56.
        uint8_t* const rowValues = values + row * argumentIndexes.size() * sizeof(uint64_t);
        const MadeValues* const madeValues = getPlanMadeValues(tupleIterator);
        for (size_t position = 0; position < argumentIndexes.size(); ++position) {
            const ResourceID answerID = argumentsBuffer[argumentIndexes[position]];
            // An ID from a plan with made values has to be translated into the one the dictionary
            // knows; without them the ID is written as it stands.
            const uint64_t resourceID = madeValues == nullptr ? answerID : madeValues->getInternedResourceID(answerID);
            std::memcpy(rowValues + position * sizeof(uint64_t), &resourceID, sizeof(uint64_t));
        }
    }

    // The areas are Java buffers, which hold at most 2^31 - 1 bytes: rows
    // of the limit that would take more cannot be what the areas were made
    // for, and are refused before anything is written.
    void checkAreaSizes(const AnswerCursor& cursor, jint rowLimit) {
        constexpr uint64_t MAXIMUM_BUFFER_BYTES = static_cast<uint64_t>(std::numeric_limits<jint>::max());
        // The limit must already be known to be at least 1: a negative one would turn into a huge
        // count, and zero would be a divisor in the test below.
        const uint64_t rows = static_cast<uint64_t>(rowLimit);
        // Dividing the maximum instead of multiplying the sizes keeps the test free of overflow.
        // The first part bounds the multiplicities, 8 bytes a row, at 268435455 rows; the second
        // bounds the values. For 1000 rows the arity may be at most 268435455 / 1000 = 268435.
        if (rows > MAXIMUM_BUFFER_BYTES / sizeof(uint64_t) || (cursor.getArity() != 0 && cursor.getArity() > MAXIMUM_BUFFER_BYTES / sizeof(uint64_t) / rows))
            THROW_RDF_STORE_EXCEPTION("The row limit ", rowLimit, " of the iterator asks for rows of ", cursor.getArity(), " values that take more than the ", MAXIMUM_BUFFER_BYTES, " bytes of a Java buffer.");
    }

    // The values area may be absent only when answers have no values.
    uint8_t* toValuesArea(const AnswerCursor& cursor, jlong valuesAddress) {
        // With arity 0 writeRow copies no values, so the null pointer is never written through.
        if (cursor.getArity() == 0 && valuesAddress == 0)
            return nullptr;
        return toAddress(valuesAddress, "values area");
    }

}

extern "C" {

// Compiles the query and returns a handle to a new AnswerCursor, which the caller owns and gives
// back through nDispose. The number of values per answer goes into the first element of the arity
// array.
JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nCompileQuery(JNIEnv* env, jclass, jlong dataStorePointer, jstring queryText, jobjectArray prefixArray,
    jboolean bushy, jboolean distinct, jboolean cardinality, jboolean rootHasAnswers, jboolean expandEquality, jint statusMask, jint statusValue, jintArray arity)
{
    return runNative(env, "Error while compiling query. ", jlong(0), [&]() {
        JavaDataStore& store = toJavaDataStore(dataStorePointer);
        // Only the caller's prefixes, not the standard ones.
        Prefixes prefixes;
        // The memory for decoded prefixes, and below for the query text, is charged to the text
        // memory of this store.
        MemoryCharge prefixesCharge(getTextMemory(store.m_dataStoreSlot));
        decodePrefixes(env, prefixArray, prefixes, prefixesCharge);
        // Java booleans are compared with JNI_FALSE, so a nonzero value counts as true. The status
        // arguments are cut to their low 16 bits before the cast: -1 becomes 0xFFFF.
        const QueryOptions options{
            .m_bushy = bushy != JNI_FALSE,
            .m_rootHasAnswers = rootHasAnswers != JNI_FALSE,
            .m_distinctThroughout = distinct != JNI_FALSE,
            .m_exactCardinality = cardinality != JNI_FALSE,
            .m_expandEquality = expandEquality != JNI_FALSE,
            .m_tupleStatusMask = static_cast<TupleStatus>(statusMask & 0xFFFF),
            .m_tupleStatusValue = static_cast<TupleStatus>(statusValue & 0xFFFF)
        };
        MemoryCharge textCharge(getTextMemory(store.m_dataStoreSlot));
        const std::string text = toUTF8(env, queryText, textCharge, "query text");
        std::unique_ptr<AnswerCursor> cursor;
        {
            // The block ends the hold as soon as the cursor exists, so the Java array is written
            // outside it.
            DataStoreQueryHold hold(&store.m_dataStoreSlot);
            // The parse charges the table of prefixes from its start.
            prefixesCharge.releaseAll();
            CompiledQuery compiledQuery = compileSPARQLQuery(*hold.getDataStore(), prefixes, text.data(), text.size(), options);
            // The cursor takes the iterator over from the compiled query, which is destroyed at
            // the end of this block.
            cursor = std::make_unique<AnswerCursor>(store.m_cursorStore, compiledQuery.releaseIterator());
        }
        // From here on a failure, such as an empty array, still destroys the compiled cursor,
        // because the unique_ptr owns it.
        IntArrayElements arityElements(env, arity, "arity array");
        if (arityElements.size() < 1)
            THROW_RDF_STORE_EXCEPTION("The arity array must have at least one element.");
        arityElements[0] = static_cast<jint>(cursor->getArity());
        arityElements.release();
        // Ownership is given up only in the last step, after everything that could throw over the
        // array.
        return toHandle(cursor.release());
    });
}

// Stores the native addresses of two direct buffers, the first in element 0 and the second in
// element 1. The addresses do not keep the buffers alive: the Java side must hold on to them while
// it passes the addresses on.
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

// Opens the cursor and writes the first batch of answers. A result below rowLimit means that the
// answers have ended; a result equal to it leaves open whether more follow.
JNIEXPORT jint JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nOpen(JNIEnv* env, jclass, jlong tupleIteratorPointer, jint rowLimit, jlong valuesAddress, jlong multiplicitiesAddress) {
    return runNative(env, "Error while opening iterator.", jint(0), [&]() {
        AnswerCursor& cursor = toTupleIterator(tupleIteratorPointer);
        // A limit below 1 would never stop the loop below.
        if (rowLimit < 1)
            THROW_RDF_STORE_EXCEPTION("The row limit ", rowLimit, " of the iterator must be at least 1.");
        checkAreaSizes(cursor, rowLimit);
        uint8_t* const values = toValuesArea(cursor, valuesAddress);
        uint8_t* const multiplicities = toAddress(multiplicitiesAddress, "multiplicities area");
        // Taken before checkOpen and kept to the end, so that the check, the steps and the
        // interning run under one hold.
        DataStoreQueryHold hold(&getStoreSlot(cursor));
        checkStep(cursor.checkOpen());
        jint rows = 0;
        // A multiplicity of 0 marks the end, so a query without answers returns 0 rows.
        for (size_t multiplicity = cursor.open(); multiplicity != 0;) {
            internMadeValues(*hold.getDataStore(), cursor);
            writeRow(cursor.getPlan(), multiplicity, static_cast<size_t>(rows), values, multiplicities);
            // Stops before advancing, since nGetNext begins with an advance and would otherwise
            // skip an answer. With limit 2 and five answers, this call writes answers 1 and 2, and
            // nGetNext then writes 3 and 4, and after that 5 alone.
            if (++rows == rowLimit)
                break;
            multiplicity = cursor.advance();
        }
        return rows;
    });
}

// Continues after the last answer written and fills the areas from row 0 again, overwriting the
// previous batch. The result is read as for nOpen.
JNIEXPORT jint JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nGetNext(JNIEnv* env, jclass, jlong tupleIteratorPointer, jint rowLimit, jlong valuesAddress, jlong multiplicitiesAddress) {
    return runNative(env, "Error while advancing iterator.", jint(0), [&]() {
        AnswerCursor& cursor = toTupleIterator(tupleIteratorPointer);
        if (rowLimit < 0)
            THROW_RDF_STORE_EXCEPTION("The row limit ", rowLimit, " of the iterator must not be negative.");
        // Returns before the addresses, the store and the cursor's state are looked at, and leaves
        // the cursor where it is.
        if (rowLimit == 0)
            return jint(0);
        checkAreaSizes(cursor, rowLimit);
        uint8_t* const values = toValuesArea(cursor, valuesAddress);
        uint8_t* const multiplicities = toAddress(multiplicitiesAddress, "multiplicities area");
        DataStoreQueryHold hold(&getStoreSlot(cursor));
        checkStep(cursor.checkAdvance());
        jint rows = 0;
        // The limit is tested before the advance, so the cursor never moves onto an answer that
        // has no row left.
        while (rows < rowLimit) {
            const size_t multiplicity = cursor.advance();
            if (multiplicity == 0)
                break;
            internMadeValues(*hold.getDataStore(), cursor);
            writeRow(cursor.getPlan(), multiplicity, static_cast<size_t>(rows), values, multiplicities);
            ++rows;
        }
        return rows;
    });
}

// Ends the ownership that nCompileQuery handed out, so a handle may be passed here only once. A
// handle of 0 is harmless, as deleting null does nothing.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nDispose(JNIEnv*, jclass, jlong tupleIteratorPointer) {
    delete reinterpret_cast<AnswerCursor*>(tupleIteratorPointer);
}

}
