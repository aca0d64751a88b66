// The store, import and triple-adding functions of the C interface.

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api/APIFrame.h"
#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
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

    // The triple count and the single-triple additions both find their table by this name; they
    // must agree on it, or the count would miss the triples added here.
    const char TRIPLE_TABLE_NAME[] = "internal$rdf";

    // The thread counts that the store's thread contexts allow.
    constexpr uint64_t MAXIMUM_NUMBER_OF_THREADS = MAXIMUM_THREAD_CONTEXT_INDEX - 1;

    // A new slot that owns the store, as the handle.
    ZarvoDataStore* toHandle(std::unique_ptr<DataStore> dataStore, bool initialized) {
        // Until release() the unique_ptr owns the new object, so an exception on the way frees it.
        // After that the caller owns it, and ZarvoDataStore_Dispose casts the handle back to the
        // same type to delete it.
        std::unique_ptr<APIDataStore> handle = std::make_unique<APIDataStore>();
        handle->m_dataStoreSlot.exchangeDataStore(std::move(dataStore));
        // Pairs with the acquire load in getInitializedDataStoreSlot: a thread that reads true
        // there also sees what was written before this store. ZarvoDataStore_Create passes false,
        // which keeps other calls out until ZarvoDataStore_Initialize has succeeded.
        handle->m_initialized.store(initialized, std::memory_order_release);
        return reinterpret_cast<ZarvoDataStore*>(handle.release());
    }

    // Turns the caller's number into the enumeration, for imports only; addTriple reads the raw
    // number by its own rule.
    UpdateType checkImportUpdateType(uint8_t updateType) {
        // The type is unsigned, so the upper bound is the only one to check: 2 passes and 3
        // throws. The message casts the value so that it prints as a number and not as a
        // character.
        if (updateType > SCHEDULE_FOR_DELETION)
            THROW_RDF_STORE_EXCEPTION("The update type ", static_cast<unsigned>(updateType), " is unknown; it must be 0 (add at once), 1 (schedule for addition) or 2 (schedule for deletion).");
        return static_cast<UpdateType>(updateType);
    }

    // Runs an import task with fresh prefixes, logic factory and streams.
    // The importers' error reports become one exception with all of them,
    // also when the task throws after reporting them (the task's own error
    // is then kept as the cause), charged to the store's budget as they are
    // kept (tasks/ImportErrorReports.h); the counts and the output are
    // dropped.
    template<typename Task>
    void runImportTask(DataStore& dataStore, Task&& task) {
        Prefixes prefixes;
        const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
        DiscardedOutput discardedOutput;
        std::ostream output(&discardedOutput);
        // Declared before the stream that writes into it, so that it is destroyed after that
        // stream.
        ImportErrorReports errorReports(dataStore.getMemoryManager());
        std::ostream errors(&errorReports);
        uint64_t numberOfProcessedItems = 0;
        uint64_t numberOfChangedItems = 0;
        // Has no value until the task returns. Both ways through the handler below throw, so the
        // test after it never reads an unset flag.
        bool succeeded;
        try {
            succeeded = task(prefixes, logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        }
        catch (const RDFStoreException& exception) {
            // With no reports there is nothing to add, so the task's own exception passes on
            // unchanged instead of becoming the cause of an empty message. Exceptions of other
            // types are not caught here and leave without the reports.
            if (errorReports.isEmpty())
                throw;
            throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Error during import: ", errorReports.getText());
        }
        // A task can also fail by returning false without throwing; the collected reports are then
        // the whole description of the failure.
        if (!succeeded)
            THROW_RDF_STORE_EXCEPTION("Error during import: ", errorReports.getText());
    }

    // Both file imports end here with their names already copied. The update type is checked
    // before the hold is taken, so a bad value is refused without waiting for other calls on the
    // store.
    void importFileList(DataStoreSlot& slot, const std::vector<std::string>& fileNames, uint8_t updateType, bool decomposeRules) {
        const UpdateType checkedUpdateType = checkImportUpdateType(updateType);
        // A query hold, not an exclusive one: a concurrent store goes on serving additions and
        // queries during the import, while a sequential one is held alone. It lasts until the
        // import has ended and its errors have been turned into an exception.
        DataStoreQueryHold hold(&slot);
        DataStore& dataStore = *hold.getDataStore();
        runImportTask(dataStore, [&](Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errors, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems) {
            return importFiles(dataStore, fileNames, 0, false, checkedUpdateType, decomposeRules, prefixes, logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        });
    }

    // Adds or schedules the ID triple by update type; returns whether the
    // store changed.
    bool addTriple(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, uint8_t updateType) {
        // Element i of the buffer is the triple's argument i: subject, predicate, object. The list
        // is the same for each call, so it is built once and only read afterwards.
        static const std::vector<uint32_t> s_argumentIndexes{ 0, 1, 2 };
        TupleTable& tripleTable = dataStore.getTupleTable(TRIPLE_TABLE_NAME);
        switch (updateType) {
        case ADD_FACTS_AT_ONCE:
            // The pair's first element becomes the caller's changed flag. Of the three ways this
            // is the one that is given the equality manager and the thread's context.
            return addTuple(ThreadContext::getCurrentThreadContext(), tripleTable, dataStore.getEqualityManager(), argumentsBuffer, s_argumentIndexes).first;
        case SCHEDULE_FOR_ADDITION:
            return tripleTable.scheduleForAddition(argumentsBuffer, s_argumentIndexes);
        // Takes in each value but 0 and 1, so 2 and 7 both schedule a deletion. The add functions
        // rely on this and do not call checkImportUpdateType.
        default:
            return tripleTable.scheduleForDeletion(argumentsBuffer, s_argumentIndexes);
        }
    }

    // Must run before the texts are copied: copyCallerText calls strlen on them, which may not be
    // given a null pointer.
    void checkTextArray(const char* const* texts, const char* what) {
        requireNonNull(texts, what);
        // Reads exactly three elements, so the caller's array must have at least that many; its
        // length cannot be checked here.
        for (size_t index = 0; index < 3; ++index)
            if (texts[index] == nullptr)
                THROW_RDF_STORE_EXCEPTION("Element ", index, " of the ", what, " is null.");
    }

}

extern "C" {

bool ZarvoDataStore_Create(ZarvoDataStore** dataStore, const char* dataStoreTypeName, bool usesEquality) {
    // The fixed text becomes the last error only when what was thrown is neither a store
    // exception, a memory failure nor another standard exception; those bring their own
    // descriptions.
    return runInFrame("Error while creating the store.", [&]() {
        // Both pointers are checked before a store is made. The output is assigned only once
        // toHandle has returned, so a failure leaves the caller's variable as it was.
        requireNonNull(dataStore, "store handle output");
        requireNonNull(dataStoreTypeName, "store type name");
        *dataStore = toHandle(newDataStore(dataStoreTypeName, usesEquality), false);
    });
}

bool ZarvoDataStore_Load(ZarvoDataStore** dataStore, const char* fileName) {
    return runInFrame("Error while loading store", [&]() {
        requireNonNull(dataStore, "store handle output");
        requireNonNull(fileName, "file name");
        // There is no store yet whose budget could take the file name, so this charge is made
        // without a memory manager, unlike the one in ZarvoDataStore_Save. It lasts until the load
        // has ended.
        MemoryCharge nameCharge;
        *dataStore = toHandle(loadFormattedDataStoreFile(copyCallerText(nameCharge, fileName, "file name")), true);
    });
}

bool ZarvoDataStore_Initialize(ZarvoDataStore* dataStore) {
    return runInFrame("Error while initializing the store.", [&]() {
        // Uses toAPIDataStore because toDataStoreSlot throws while the flag is false, which is the
        // very state that a first initialisation starts from.
        APIDataStore& handle = toAPIDataStore(dataStore);
        // Exclusive, and taken before the iterators' state or the store changes, so that no other
        // call on the store is halfway through when its contents go.
        DataStoreSlotHold hold(handle.m_dataStoreSlot, DataStoreAccessMode::EXCLUSIVE);
        // Also when it fails halfway: the plans of the store's iterators
        // would then name what the store no longer holds.
        handle.m_cursorStore.noteInitialization();
        hold.getDataStore()->initialize(0, 0);
        // Reached only when initialize has returned. If the first initialisation throws, the flag
        // stays false and other calls are still refused; if a later one throws, the flag keeps the
        // true it already had.
        handle.m_initialized.store(true, std::memory_order_release);
    });
}

bool ZarvoDataStore_SetNumberOfThreads(ZarvoDataStore* dataStore, uint64_t numberOfThreads) {
    return runInFrame("Error setting the number of workers.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        // Checked before the exclusive hold, so that a bad count does not wait for the calls in
        // progress. The bound also keeps the later cast to size_t from losing bits: 65534 passes,
        // while 0 and 65535 are refused.
        if (numberOfThreads < 1 || numberOfThreads > MAXIMUM_NUMBER_OF_THREADS)
            THROW_RDF_STORE_EXCEPTION("The number of threads must be between 1 and ", MAXIMUM_NUMBER_OF_THREADS, ".");
        DataStoreSlotHold hold(slot, DataStoreAccessMode::EXCLUSIVE);
        hold.getDataStore()->setNumberOfThreads(static_cast<size_t>(numberOfThreads));
    });
}

// The handle written is the APIDataStore's own address under another type, not that of a
// Dictionary object. The toDataStoreSlot overload for dictionaries casts it back, so the two must
// change together.
bool ZarvoDataStore_GetDictionary(ZarvoDataStoreDictionary** dictionary, ZarvoDataStore* dataStore) {
    return runInFrame("Error while retrieving the dictionary.", [&]() {
        requireNonNull(dictionary, "dictionary handle output");
        // The dictionary functions reach the dictionary through the store's
        // handle, which is checked as for every other call.
        static_cast<void>(toDataStoreSlot(dataStore));
        *dictionary = reinterpret_cast<ZarvoDataStoreDictionary*>(dataStore);
    });
}

bool ZarvoDataStore_GetTriplesCount(uint64_t* triplesCount, ZarvoDataStore* dataStore) {
    return runInFrame("Error while retrieving the number of tuples.", [&]() {
        requireNonNull(triplesCount, "count output");
        // The handle is checked while the hold's argument is evaluated, so an uninitialised store
        // is refused before anything is held. The output is written only after the count has been
        // made.
        DataStoreQueryHold hold(&toDataStoreSlot(dataStore));
        *triplesCount = hold.getDataStore()->getTupleTable(TRIPLE_TABLE_NAME).getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS);
    });
}

bool ZarvoDataStore_ApplyRules(ZarvoDataStore* dataStore) {
    return runInFrame("Error while materializing data.", [&]() {
        // Takes the whole handle, not just its slot, because the cursor store must be told of the
        // change as well.
        APIDataStore& handle = toInitializedAPIDataStore(dataStore);
        DataStoreSlotHold hold(handle.m_dataStoreSlot, DataStoreAccessMode::EXCLUSIVE);
        // Comes before the rules are applied, so that open iterators must be opened again even
        // when the materialisation throws partway. It is done under the exclusive hold, when no
        // other call is reading from a cursor.
        handle.m_cursorStore.noteFactsChange();
        EmptyMaterializationMonitor materializationMonitor;
        applyRulesOrFail(*hold.getDataStore(), materializationMonitor, true);
    });
}

bool ZarvoDataStore_Save(ZarvoDataStore* dataStore, const char* fileName) {
    return runInFrame("Error while saving store", [&]() {
        // No hold is taken in this function: saveFormattedDataStoreFile is given the slot itself,
        // not a store that is already held.
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(fileName, "file name");
        // The store is reached here without a hold, only to find its budget. This relies on the
        // slot keeping the same store from its creation to its dispose.
        MemoryCharge nameCharge(slot.getDataStore()->getMemoryManager());
        saveFormattedDataStoreFile(slot, copyCallerText(nameCharge, fileName, "file name"));
    });
}

void ZarvoDataStore_Dispose(ZarvoDataStore* dataStore) {
    // The cast must name the type that toHandle allocated, so that its destructor runs; deleting
    // null does nothing. The call does not go through runInFrame, so the thread's last error stays
    // as it was.
    delete reinterpret_cast<APIDataStore*>(dataStore);
}

bool ZarvoDataStore_GetLastError(size_t bufferSize, char* buffer, size_t* requiredSize) {
    // Not run in the frame, because runInFrame would empty the very error that is to be read.
    const std::string& lastError = getLastError();
    // The size must exceed the length, to leave room for the zero: "Memory exhausted." has 17
    // bytes, so a buffer of 18 takes it, while one of 17 gets false and a required size of 18. An
    // empty error still needs one byte. A null buffer asks for the size only, whatever bufferSize
    // says.
    if (textFits(lastError, bufferSize) && buffer != nullptr) {
        copyText(lastError, buffer);
        return true;
    }
    if (requiredSize != nullptr)
        *requiredSize = lastError.size() + 1;
    return false;
}

bool ZarvoDataStore_ImportText(ZarvoDataStore* dataStore, const char* text, uint8_t updateType, bool decomposeRules) {
    return runInFrame("Error while importing data.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(text, "text");
        // Like the null check, this comes before the hold, so that bad arguments are refused
        // without waiting for the store.
        const UpdateType checkedUpdateType = checkImportUpdateType(updateType);
        DataStoreQueryHold hold(&slot);
        DataStore& store = *hold.getDataStore();
        const size_t textLength = std::strlen(text);
        // Declared after the hold, so that it is destroyed first: the charge goes back to the
        // store's budget while the store is still held.
        MemoryCharge textCharge(store.getMemoryManager());
        // Only the text's length is charged, since importText reads the caller's own bytes and no
        // copy is made. File names go through copyCallerText, which charges the copy too.
        chargeCallerText(textCharge, textLength, "text");
        runImportTask(store, [&](Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errors, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems) {
            return importText(store, text, textLength, 0, checkedUpdateType, decomposeRules, prefixes, logicFactory, output, errors, numberOfProcessedItems, numberOfChangedItems);
        });
    });
}

bool ZarvoDataStore_ImportFile(ZarvoDataStore* dataStore, const char* fileName, uint8_t updateType, bool decomposeRules) {
    return runInFrame("Error while importing data.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(fileName, "file name");
        // Lives in this function and not in importFileList, so that the name stays charged for the
        // whole import.
        MemoryCharge nameCharge(slot.getDataStore()->getMemoryManager());
        std::vector<std::string> fileNameList;
        // A list of one name lets a single file take the same path as many.
        fileNameList.push_back(copyCallerText(nameCharge, fileName, "file name"));
        importFileList(slot, fileNameList, updateType, decomposeRules);
    });
}

bool ZarvoDataStore_ImportFiles(ZarvoDataStore* dataStore, uint64_t numberOfFiles, const char* const* fileNames, uint8_t updateType, bool decomposeRules) {
    return runInFrame("Error while importing data.", [&]() {
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        // A null array is accepted when the count is 0; the loop then reads nothing and an empty
        // list goes on to importFileList.
        if (numberOfFiles != 0)
            requireNonNull(fileNames, "file-name array");
        // The list of names is charged as it grows.
        MemoryCharge namesCharge(slot.getDataStore()->getMemoryManager());
        std::vector<std::string> fileNameList;
        for (uint64_t index = 0; index < numberOfFiles; ++index) {
            if (fileNames[index] == nullptr)
                THROW_RDF_STORE_EXCEPTION("Element ", index, " of the file-name array is null.");
            // The list is grown by hand, so that each new block is charged before it is allocated.
            // If push_back grew it, the memory would be taken without asking the budget.
            if (fileNameList.size() == fileNameList.capacity()) {
                // The first name finds size and capacity both 0 and asks for 16 places; after that
                // the capacity doubles. With 40 names the list grows at indexes 0, 16 and 32, to
                // 16, 32 and 64 places.
                const size_t capacity = fileNameList.empty() ? 16 : 2 * fileNameList.capacity();
                const uint64_t blockBytes = getHeapBlockBytes(static_cast<uint64_t>(capacity) * sizeof(std::string));
                // Each block is added to what is already charged, and earlier blocks stay charged
                // until the call ends: 40 names are charged for blocks of 16, 32 and 64 strings.
                // While reserve moves the names, the old and the new block do exist together.
                if (!namesCharge.tryChargeTo(namesCharge.getChargedBytes() + blockBytes))
                    THROW_MEMORY_SHORTAGE("The list of file names does not fit in memory at element ", index, ", as ", namesCharge.describeShortage(blockBytes), ".");
                fileNameList.reserve(capacity);
            }
            // There is room by now, so this does not reallocate. The same charge takes the name
            // and its copy on top of the list's blocks, as copyCallerText adds to the current
            // total.
            fileNameList.push_back(copyCallerText(namesCharge, fileNames[index], "file name"));
        }
        importFileList(slot, fileNameList, updateType, decomposeRules);
    });
}

bool ZarvoDataStore_AddTripleByResourceIDs(bool* changed, ZarvoDataStore* dataStore, const ZarvoResourceID resourceIDs[3], uint8_t updateType) {
    return runInFrame("Error while adding tuple.", [&]() {
        requireNonNull(changed, "changed-flag output");
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(resourceIDs, "resource-ID array");
        DataStoreQueryHold hold(&slot);
        DataStore& store = *hold.getDataStore();
        // IDs the dictionary has not issued would store triples that
        // nothing can print, or that a narrower table cannot hold.
        const ResourceID nextResourceID = store.getDictionary().getNextResourceID();
        // All three IDs are checked before the triple is touched, under the hold that also covers
        // the addition. The next ID itself is not yet issued: if it is 1000, then 999 passes and
        // 1000 is refused.
        for (size_t index = 0; index < 3; ++index)
            if (resourceIDs[index] >= nextResourceID)
                THROW_RDF_STORE_EXCEPTION("The resource ID ", resourceIDs[index], " has not been issued by the dictionary.");
        std::vector<ResourceID> argumentsBuffer{ resourceIDs[0], resourceIDs[1], resourceIDs[2] };
        *changed = addTriple(store, argumentsBuffer, updateType);
    });
}

bool ZarvoDataStore_AddTripleByResourceValues(bool* changed, ZarvoDataStore* dataStore, const char* const lexicalForms[3], const ZarvoDatatypeID datatypeIDs[3], uint8_t updateType) {
    return runInFrame("Error while adding tuple.", [&]() {
        requireNonNull(changed, "changed-flag output");
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        // The arrays are checked before the hold is taken and before a text is resolved, so a null
        // element does not leave the work half done.
        checkTextArray(lexicalForms, "lexical-form array");
        requireNonNull(datatypeIDs, "datatype-ID array");
        DataStoreQueryHold hold(&slot);
        DataStore& store = *hold.getDataStore();
        Dictionary& dictionary = store.getDictionary();
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        std::vector<ResourceID> argumentsBuffer(3);
        // The object first, then the predicate, then the subject.
        for (size_t position = 3; position-- > 0;) {
            // Made anew for each position, so one text's charge is given back before the next text
            // is copied; three large lexical forms do not count against the budget together.
            MemoryCharge textCharge(store.getMemoryManager());
            argumentsBuffer[position] = dictionary.resolveResource(threadContext, nullptr, copyCallerText(textCharge, lexicalForms[position], "lexical form"), datatypeIDs[position]);
        }
        *changed = addTriple(store, argumentsBuffer, updateType);
    });
}

bool ZarvoDataStore_AddTripleByResources(bool* changed, ZarvoDataStore* dataStore, const uint8_t resourceTypes[3], const char* const lexicalForms[3], const char* const datatypeIRIs[3], uint8_t updateType) {
    return runInFrame("Error while adding tuple.", [&]() {
        requireNonNull(changed, "changed-flag output");
        DataStoreSlot& slot = toDataStoreSlot(dataStore);
        requireNonNull(resourceTypes, "resource-type array");
        checkTextArray(lexicalForms, "lexical-form array");
        // Each element must be non-null, also for IRIs and blank nodes, which have no datatype; an
        // empty text serves for them.
        checkTextArray(datatypeIRIs, "datatype-IRI array");
        DataStoreQueryHold hold(&slot);
        DataStore& store = *hold.getDataStore();
        Dictionary& dictionary = store.getDictionary();
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        std::vector<ResourceID> argumentsBuffer(3);
        // The test compares before it decrements, so the body sees 2, 1 and 0, and the unsigned
        // index is not used after it wraps. When several resources are bad, the object's error is
        // the one reported.
        for (size_t position = 3; position-- > 0;) {
            MemoryCharge textCharge(store.getMemoryManager());
            // Copied in a statement of its own, so the lexical form is charged before the datatype
            // IRI. One charge holds both texts until the resource has been resolved.
            const std::string lexicalForm = copyCallerText(textCharge, lexicalForms[position], "lexical form");
            argumentsBuffer[position] = dictionary.resolveResource(threadContext, nullptr, static_cast<ResourceType>(resourceTypes[position]), lexicalForm, copyCallerText(textCharge, datatypeIRIs[position], "datatype IRI"));
        }
        *changed = addTriple(store, argumentsBuffer, updateType);
    });
}

}
