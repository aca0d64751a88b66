// The natives of tech.zarvo.JZarvo.store.DataStore.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "java-bridge/JZarvoCommon.h"
#include "logic/LogicFactory.h"
#include "reasoning/MaterializationMonitor.h"
#include "storage/DataStore.h"
#include "storage/DataStoreFiles.h"
#include "storage/DataStoreHolds.h"
#include "storage/DataStoreType.h"
#include "storage/RuleApplication.h"
#include "storage/TupleTable.h"
#include "tasks/ImportErrorReports.h"
#include "tasks/Tasks.h"
#include "util/HeapBytes.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

    // TripleAdder and nGetTriplesCount both look the table up by this name, so the count covers
    // the table the triple natives add to.
    const char TRIPLE_TABLE_NAME[] = "internal$rdf";

    // The largest count nSetNumberOfThreads accepts, one below the highest thread context index.
    // It is a jint so that it compares with Java's count as a signed value of the same type.
    constexpr jint MAXIMUM_NUMBER_OF_THREADS = static_cast<jint>(MAXIMUM_THREAD_CONTEXT_INDEX - 1);

    // Puts the store into a new handle and writes the handle pair (both the
    // handle) into the caller's array; from then on the store belongs to
    // Java.
    void handOver(JNIEnv* env, std::unique_ptr<DataStore> dataStore, jlongArray handles) {
        // Until the last line a unique_ptr owns the handle, so an exception from the array access
        // or the size check destroys the handle together with the store moved into it.
        std::unique_ptr<JavaDataStore> handle = std::make_unique<JavaDataStore>();
        handle->m_dataStoreSlot.exchangeDataStore(std::move(dataStore));
        LongArrayElements elements(env, handles, "handle array");
        if (elements.size() < 2)
            THROW_RDF_STORE_EXCEPTION("The handle array must have at least two elements.");
        elements[1] = toHandle(handle.get());
        elements[0] = toHandle(handle.get());
        elements.release();
        // Gives up ownership without deleting, which leaves nDispose to free the handle. Done
        // before elements.release(), it would leak the store if that call threw.
        handle.release();
    }

    // Runs a store-level operation that changes the store's facts as a
    // whole, which the open tuple iterators must not walk on through.
    template<typename Operation>
    void changeFacts(jlong dataStorePointer, Operation&& operation) {
        JavaDataStore& handle = toJavaDataStore(dataStorePointer);
        // The hold is taken before the cursor store is told and lasts until the operation returns
        // or throws, so both steps fall within one exclusive access.
        DataStoreSlotHold hold(handle.m_dataStoreSlot, DataStoreAccessMode::EXCLUSIVE);
        // Noted before the operation, so the note stands even if the operation throws with part of
        // the facts changed.
        handle.m_cursorStore.noteFactsChange();
        operation(*hold.getDataStore());
    }

    // The import machinery's update types; any other value would pick no
    // importer.
    UpdateType checkImportUpdateType(jint updateType) {
        // Relies on the three enumerators being consecutive, 0 to 2: 2 comes back as
        // SCHEDULE_FOR_DELETION, while -1 and 3 throw before the cast.
        if (updateType < ADD_FACTS_AT_ONCE || updateType > SCHEDULE_FOR_DELETION)
            THROW_RDF_STORE_EXCEPTION("The update type ", updateType, " is unknown; it must be 0 (add at once), 1 (schedule for addition) or 2 (schedule for deletion).");
        return static_cast<UpdateType>(updateType);
    }

    // Runs an import task with a fresh logic factory and streams. The
    // importers' error reports become one exception with all of them, also
    // when the task throws after reporting them (the task's own error is
    // then kept as the cause), charged to the store's budget as they are
    // kept (tasks/ImportErrorReports.h); the counts and the output are
    // dropped.
    template<typename Task>
    void runImportTask(DataStore& dataStore, Task&& task) {
        const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
        // A stream points to its buffer without owning it, so both buffers here are declared
        // before their streams and outlive them.
        DiscardedOutput discardedOutput;
        std::ostream output(&discardedOutput);
        ImportErrorReports errorReports(dataStore.getMemoryManager());
        std::ostream errors(&errorReports);
        uint64_t numberOfProcessedItems = 0;
        uint64_t numberOfChangedItems = 0;
        // Needs no initial value: it is read only after the task has returned, since both ways out
        // of the catch block throw.
        bool succeeded;
        try {
            succeeded = task(logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        }
        catch (const RDFStoreException& exception) {
            // Without reports the task's own exception goes on unchanged, as there is nothing to
            // add to it. Exceptions that do not derive from RDFStoreException skip this block and
            // pass on without the reports.
            if (errorReports.isEmpty())
                throw;
            throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Error during import: ", errorReports.getText());
        }
        // A task can also fail by returning false. There is no exception to attach as a cause
        // then, so the reports are the whole explanation.
        if (!succeeded)
            THROW_RDF_STORE_EXCEPTION("Error during import: ", errorReports.getText());
    }

    // The triple natives add at once unless the update type schedules.
    class TripleAdder {

    public:

        // Looks the triple table up once and keeps references to it, to the store and to the
        // calling thread's context. The adder must therefore be built after the store hold is
        // taken, be used on that same thread and go out of scope before the hold does.
        TripleAdder(DataStore& dataStore, jint updateType) :
            m_dataStore(dataStore),
            m_tripleTable(dataStore.getTupleTable(TRIPLE_TABLE_NAME)),
            m_threadContext(ThreadContext::getCurrentThreadContext()),
            m_updateType(updateType),
            m_argumentsBuffer(3),
            m_argumentIndexes{ 0, 1, 2 }
        {
        }

        // Gives write access to one position of the pending triple. The index is not checked, so
        // it must be 0, 1 or 2.
        ResourceID& operator[](size_t position) noexcept { return m_argumentsBuffer[position]; }

        // Sends the three buffered IDs to the table by the route the update type selects. The
        // buffer is not cleared afterwards, so the caller must set all three positions before the
        // next call, or old values go in again.
        void add() {
            switch (m_updateType) {
            case SCHEDULE_FOR_ADDITION:
                m_tripleTable.scheduleForAddition(m_threadContext, m_argumentsBuffer, m_argumentIndexes);
                break;
            case SCHEDULE_FOR_DELETION:
                m_tripleTable.scheduleForDeletion(m_threadContext, m_argumentsBuffer, m_argumentIndexes);
                break;
            default:
                // Reached for update types other than the two scheduling ones, 0 included. This
                // route also passes the store's equality manager, which the scheduling calls do
                // not take.
                addTuple(m_threadContext, m_tripleTable, m_dataStore.getEqualityManager(), m_argumentsBuffer, m_argumentIndexes);
                break;
            }
        }

    private:

        DataStore& m_dataStore;
        TupleTable& m_tripleTable;
        ThreadContext& m_threadContext;
        const jint m_updateType;
        // Built with parentheses to get three elements; braces would give a single element of
        // value 3. It is reused from triple to triple, which saves an allocation per triple.
        std::vector<ResourceID> m_argumentsBuffer;
        // Tells the table which buffer slot holds which argument; with 0, 1, 2 the IDs are taken
        // in the order in which they were set.
        const std::vector<uint32_t> m_argumentIndexes;

    };

}

extern "C" {

// The store is built before handOver looks at the handle array, so an array that is too short
// fails after the creation, and the new store is destroyed on the way out.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nCreate(JNIEnv* env, jclass, jstring dataStoreTypeName, jboolean usesEquality, jlongArray handles) {
    runNative(env, "Error creating the store.", [&]() {
        const std::string typeName = toUTF8Name(env, dataStoreTypeName, "store type name");
        handOver(env, newDataStore(typeName.c_str(), usesEquality != JNI_FALSE), handles);
    });
}

// Follows the path of nCreate with a store read from a file. A failed load leaves the handle array
// untouched, because handOver is not reached.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nLoad(JNIEnv* env, jclass, jstring fileName, jlongArray handles) {
    runNative(env, "Error during loading the store.", [&]() {
        const std::string name = toUTF8Name(env, fileName, "file name");
        handOver(env, loadFormattedDataStoreFile(name), handles);
    });
}

// Frees the handle and the store in its slot. Both array elements written by handOver hold this
// one address, so it may be passed here once, and not while another native still uses it. Zero
// does nothing, as deleting a null pointer has no effect.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nDispose(JNIEnv*, jclass, jlong dataStorePointer) {
    delete reinterpret_cast<JavaDataStore*>(dataStorePointer);
}

// Takes the same steps as changeFacts, but tells the cursor store of an initialization instead of
// a facts change, which is why it does not go through that helper.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nInitialize(JNIEnv* env, jclass, jlong dataStorePointer) {
    runNative(env, "Error initializing the store.", [&]() {
        JavaDataStore& handle = toJavaDataStore(dataStorePointer);
        DataStoreSlotHold hold(handle.m_dataStoreSlot, DataStoreAccessMode::EXCLUSIVE);
        // Also when it fails halfway: the plans of the store's iterators
        // would then name what the store no longer holds.
        handle.m_cursorStore.noteInitialization();
        hold.getDataStore()->initialize(0, 0);
    });
}

JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nGetTriplesCount(JNIEnv* env, jclass, jlong dataStorePointer) {
    return runNative(env, "Error getting number of tuples from store.", jlong(0), [&]() {
        DataStoreQueryHold hold(&toDataStoreSlot(dataStorePointer));
        DataStore& dataStore = *hold.getDataStore();
        // The mask picks out HOLDS and SKIPPED and the value has HOLDS alone, so a triple counts
        // when it holds and is not skipped. COMPLETE is outside the mask and does not affect the
        // count.
        return static_cast<jlong>(dataStore.getTupleTable(TRIPLE_TABLE_NAME).getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS));
    });
}

// Takes the exclusive hold but, unlike changeFacts, gives the cursor store no note. The range is
// checked before the hold, so a bad count fails without claiming the store.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nSetNumberOfThreads(JNIEnv* env, jclass, jlong dataStorePointer, jint numberOfThreads) {
    runNative(env, "Error setting the number of workers.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        // A negative count would widen to an enormous one.
        if (numberOfThreads < 1 || numberOfThreads > MAXIMUM_NUMBER_OF_THREADS)
            THROW_RDF_STORE_EXCEPTION("The number of threads must be between 1 and ", MAXIMUM_NUMBER_OF_THREADS, ".");
        DataStoreSlotHold hold(slot, DataStoreAccessMode::EXCLUSIVE);
        hold.getDataStore()->setNumberOfThreads(static_cast<size_t>(numberOfThreads));
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nApplyRules(JNIEnv* env, jclass, jlong dataStorePointer) {
    runNative(env, "Error during materialization.", [&]() {
        changeFacts(dataStorePointer, [](DataStore& dataStore) {
            EmptyMaterializationMonitor materializationMonitor;
            applyRulesOrFail(dataStore, materializationMonitor, true);
        });
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nMakeFactsExplicit(JNIEnv* env, jclass, jlong dataStorePointer) {
    runNative(env, "Error during clearing rules.", [&]() {
        changeFacts(dataStorePointer, [](DataStore& dataStore) { dataStore.makeFactsExplicit(); });
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nClearRulesAndMakeFactsExplicit(JNIEnv* env, jclass, jlong dataStorePointer) {
    runNative(env, "Error during clearing rules.", [&]() {
        changeFacts(dataStorePointer, [](DataStore& dataStore) { dataStore.clearRulesAndMakeFactsExplicit(); });
    });
}

// Takes no hold of its own: saveFormattedDataStoreFile gets the slot itself, where the other
// natives pass on the store they hold.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nSave(JNIEnv* env, jclass, jlong dataStorePointer, jstring fileName) {
    runNative(env, "Error during saving the store.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        const std::string name = toUTF8Name(env, fileName, "file name");
        saveFormattedDataStoreFile(slot, name);
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nImportFiles(JNIEnv* env, jclass, jlong dataStorePointer, jobjectArray fileNames, jint updateType) {
    runNative(env, "Importation error.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        // Checked before the names are copied from Java, so a bad update type fails without that
        // work.
        const UpdateType checkedUpdateType = checkImportUpdateType(updateType);
        const jsize numberOfFiles = getArrayLength(env, fileNames, "file-name array");
        // The list of names is charged as it grows.
        MemoryCharge namesCharge(getTextMemory(slot));
        // Pays for the vector's block of string objects before reserve allocates it. For 1000
        // files that is 1000 * sizeof(std::string), put through getHeapBlockBytes; the same charge
        // goes to getStringElement for the names' text. The count is widened to 64 bits first, so
        // the product does not wrap.
        const uint64_t listBytes = getHeapBlockBytes(static_cast<uint64_t>(numberOfFiles) * sizeof(std::string));
        if (!namesCharge.tryChargeTo(listBytes))
            THROW_MEMORY_SHORTAGE("The list of ", numberOfFiles, " file names from Java does not fit in memory, as ", namesCharge.describeShortage(listBytes), ".");
        std::vector<std::string> fileNameList;
        // With room for the full count, push_back does not reallocate, so the block charged above
        // stays the one in use.
        fileNameList.reserve(static_cast<size_t>(numberOfFiles));
        for (jsize index = 0; index < numberOfFiles; ++index) {
            fileNameList.push_back(getStringElement(env, fileNames, index, namesCharge, "file name"));
            // C file functions end a name at the first zero byte, so a name such as "a.ttl", zero
            // byte, ".bak" could open "a.ttl" instead.
            if (fileNameList.back().find('\0') != std::string::npos)
                THROW_RDF_STORE_EXCEPTION("The file name contains the character U+0000.");
        }
        // Taken after the names are copied, so the store is not held during the work on Java's
        // strings.
        DataStoreQueryHold hold(&slot);
        DataStore& dataStore = *hold.getDataStore();
        // Lives for this call alone, so prefixes picked up during the import do not get back to
        // Java.
        Prefixes prefixes;
        runImportTask(dataStore, [&](const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errors, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems) {
            return importFiles(dataStore, fileNameList, 0, false, checkedUpdateType, false, prefixes, logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        });
    });
}

JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nImportText(JNIEnv* env, jclass, jlong dataStorePointer, jstring text, jint updateType, jboolean decomposeRules, jobjectArray prefixArray) {
    runNative(env, "Importation error.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        Prefixes prefixes;
        // Pays for the decoded prefixes until the import starts. It is released just before that,
        // as the table would otherwise be counted twice against the budget.
        MemoryCharge prefixesCharge(getTextMemory(slot));
        decodePrefixes(env, prefixArray, prefixes, prefixesCharge);
        const UpdateType checkedUpdateType = checkImportUpdateType(updateType);
        // Declared before the string it pays for, so on leaving the scope the string is freed
        // first and its charge is given back afterwards.
        MemoryCharge textCharge(getTextMemory(slot));
        const std::string importedText = toUTF8(env, text, textCharge, "text");
        DataStoreQueryHold hold(&slot);
        DataStore& dataStore = *hold.getDataStore();
        // The parse charges the table of prefixes from its start.
        prefixesCharge.releaseAll();
        runImportTask(dataStore, [&](const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errors, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems) {
            // The text is passed by address and length, so importedText must live until the import
            // ends; it does, as runImportTask calls the task before it returns.
            return importText(dataStore, importedText.data(), importedText.size(), 0, checkedUpdateType, decomposeRules != JNI_FALSE, prefixes, logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        });
    });
}

// Triples come flattened: elements 3n, 3n+1 and 3n+2 of the two parallel arrays give the terms of
// triple n, so six elements are two triples starting at 0 and 3. Empty arrays add nothing. Triples
// go in one at a time, and when a later term fails, those before it have already been passed to
// the table.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nAddTriples(JNIEnv* env, jclass, jlong dataStorePointer, jobjectArray lexicalForms, jintArray datatypeIDs, jint updateType) {
    runNative(env, "Error adding a tuple.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        IntArrayElements datatypeIDElements(env, datatypeIDs, "datatype-ID array");
        const jsize length = datatypeIDElements.size();
        if (length % 3 != 0 || getArrayLength(env, lexicalForms, "lexical-form array") != length)
            THROW_RDF_STORE_EXCEPTION("There is a mismatch in the encoding of the imported triples.");
        DataStoreQueryHold hold(&slot);
        DataStore& dataStore = *hold.getDataStore();
        TripleAdder tripleAdder(dataStore, updateType);
        Dictionary& dictionary = dataStore.getDictionary();
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        for (jsize tripleStart = 0; tripleStart < length; tripleStart += 3) {
            for (jsize position = 0; position < 3; ++position) {
                // Keeps the low byte only, so 0x105 is taken as 5.
                const DatatypeID datatypeID = static_cast<DatatypeID>(datatypeIDElements[tripleStart + position] & 0xFF);
                // The charge ends with this iteration, so the budget carries one lexical form at a
                // time rather than the text of the whole batch.
                MemoryCharge lexicalFormCharge(dataStore.getMemoryManager());
                const std::string lexicalForm = getStringElement(env, lexicalForms, tripleStart + position, lexicalFormCharge, "lexical form");
                tripleAdder[static_cast<size_t>(position)] = dictionary.resolveResource(threadContext, nullptr, lexicalForm, datatypeID);
            }
            tripleAdder.add();
        }
        datatypeIDElements.release();
    });
}

// Uses the flat layout of nAddTriples with IDs in place of terms. The first pass checks the whole
// array and the second one adds. As the IDs arrive as jint, those above 2147483647 cannot be
// passed this way.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nAddTriplesByResourceIDs(JNIEnv* env, jclass, jlong dataStorePointer, jintArray resourceIDs, jint updateType) {
    runNative(env, "Error adding a tuple.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStorePointer);
        IntArrayElements resourceIDElements(env, resourceIDs, "resource-ID array");
        const jsize length = resourceIDElements.size();
        if (length % 3 != 0)
            THROW_RDF_STORE_EXCEPTION("mismatch in the encoding of the imported triples");
        DataStoreQueryHold hold(&slot);
        DataStore& dataStore = *hold.getDataStore();
        // IDs the dictionary has not issued (negative ints widen to enormous
        // ones) would store triples that nothing can print, or that a
        // narrower table cannot hold; none of the batch is added then.
        const ResourceID nextResourceID = dataStore.getDictionary().getNextResourceID();
        for (jsize index = 0; index < length; ++index) {
            const jint resourceID = resourceIDElements[index];
            // The bound is exclusive: with a next ID of 10, 9 passes and 10 is refused. The sign
            // is tested first because the cast would turn -1 into a huge number.
            if (resourceID < 0 || static_cast<ResourceID>(resourceID) >= nextResourceID)
                THROW_RDF_STORE_EXCEPTION("The resource ID ", resourceID, " has not been issued by the dictionary.");
        }
        TripleAdder tripleAdder(dataStore, updateType);
        for (jsize tripleStart = 0; tripleStart < length; tripleStart += 3) {
            // The first pass has ruled out negative numbers, so the widening keeps the value of
            // the ID.
            for (jsize position = 0; position < 3; ++position)
                tripleAdder[static_cast<size_t>(position)] = static_cast<ResourceID>(static_cast<int64_t>(resourceIDElements[tripleStart + position]));
            tripleAdder.add();
        }
        resourceIDElements.release();
    });
}

}
