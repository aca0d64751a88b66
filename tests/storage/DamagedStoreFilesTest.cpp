// Store files whose records name what the loaded store does not hold: a
// triple naming a resource ID that is no resource of the dictionary (a gap,
// or beyond it), a resource of an unknown datatype, a list link beyond the
// table, a derivation record of a fact that is not a triple of the table.
// Each is refused with "Invalid input file: ..." and leaves the store empty
// and usable, on every store type and in both forms; the undamaged files
// load whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "StoreTypeNames.h"
#include "util/ThreadContext.h"

#include "../reasoning/ReasoningTestSupport.h"
#include "../triple-storage/TripleStorageTestSupport.h"

namespace {

// The offset of the length of the first tag with the text from the
// offset on; std::string::npos when there is none.
size_t findTag(const std::vector<uint8_t>& bytes, const std::string& text, size_t from = 0) {
    std::vector<uint8_t> tag;
    appendString(tag, text);
    for (size_t offset = from; offset + tag.size() <= bytes.size(); ++offset)
        if (std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0)
            return offset;
    return std::string::npos;
}

void writeLittleEndian(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t index = 0; index < width; ++index)
        bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

// Where the damaged fields of a store file lie.
struct StoreFileLayout {
    size_t datatypeIDs;             // the dictionary's datatype ID of resource 0
    size_t nextResourceID;          // the dictionary's counter
    // Formatted only: the list's tag and where the S-link of a tuple lies.
    std::string listTag;
    size_t links = 0;
    size_t linkStride = 0;          // from one tuple's S-link to the next one's
    size_t linkWidth = 0;
    // The first "DerivationManager" section.
    size_t derivationRecords = 0;   // record 0 of 40 bytes
    size_t factHeadsRecord = 0;     // the region record of the fact heads
    size_t factHeads = 0;           // head of tuple 0, 8 bytes each
    uint64_t factHeadsEnd = 0;
    uint64_t nextDerivationIndex = 0;
};

StoreFileLayout parseStoreFile(const std::vector<uint8_t>& bytes, const std::string& storeType, bool formatted) {
    StoreFileLayout layout;
    SectionCursor dictionary(bytes, findTag(bytes, "Dictionary"));
    dictionary.skipString();
    dictionary.skipRegion(8);
    layout.datatypeIDs = dictionary.skipRegion(1);
    layout.nextResourceID = dictionary.skipU64();
    if (formatted) {
        const bool sequential = storeType.compare(0, 3, "seq") == 0;
        layout.listTag = sequential ? "SequentialTripleList" : "ConcurrentTripleList";
        SectionCursor list(bytes, findTag(bytes, layout.listTag));
        list.skipString();
        if (sequential) {
            // 32-byte records, the 48-bit S-link at 12.
            layout.links = list.skipRegion(1) + 12;
            layout.linkStride = 32;
            layout.linkWidth = 6;
        }
        else {
            const size_t resourceIDWidth = storeType.substr(storeType.size() - 2, 1) == "n" ? 4 : 8;
            const size_t tupleIndexWidth = storeType.substr(storeType.size() - 1) == "n" ? 4 : 8;
            list.skipRegion(resourceIDWidth);
            layout.links = list.skipRegion(tupleIndexWidth);
            layout.linkStride = 3 * tupleIndexWidth;
            layout.linkWidth = tupleIndexWidth;
        }
    }
    // A store without rules has no derivation manager.
    const size_t managerTag = findTag(bytes, "DerivationManager", findTag(bytes, "DatalogEngine"));
    if (managerTag == std::string::npos)
        return layout;
    SectionCursor manager(bytes, managerTag);
    manager.skipString();
    layout.nextDerivationIndex = readU64At(bytes, manager.skipU64());
    layout.derivationRecords = manager.skipRegion(40);
    manager.skipRegion(8);
    layout.factHeadsRecord = manager.getOffset();
    layout.factHeads = manager.skipRegion(8);
    layout.factHeadsEnd = readU64At(bytes, layout.factHeadsRecord + 16);
    return layout;
}

// The five words of a derivation record in a file.
struct RecordFields {
    static constexpr size_t TUPLE_INDEX = 0;
    static constexpr size_t COUNT = 16;
    static constexpr size_t NEXT_FOR_FACT = 32;
};

class DamagedStoreFilesTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {

protected:

    static constexpr const char* RULES = "ex:q(?x, ?y) :- ex:p(?x, ?y) .";

    const std::string& storeType() const { return std::get<0>(GetParam()); }

    bool formatted() const { return std::get<1>(GetParam()); }

    std::vector<uint8_t> save(const DataStore& dataStore) const {
        ByteOutputStream output;
        if (formatted())
            dataStore.saveFormatted(output);
        else
            dataStore.saveUnformatted(output);
        return output.m_bytes;
    }

    // Explicit ex:p facts and the ex:q facts the rule derives from them,
    // with their derivation counts; in a parallel store the first triple
    // comes through an import window, whose unused slots stay as holes.
    std::unique_ptr<TestStore> makeMaterialisedStore() const {
        std::unique_ptr<TestStore> store = std::make_unique<TestStore>(storeType().c_str());
        TupleTable& table = store->getTable();
        if (table.supportsProxy()) {
            std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(64);
            proxy->initialize();
            const Triple first = store->triple("a", "p", "b");
            proxy->addTuple(std::vector<ResourceID>(first.begin(), first.end()), SPO, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
            proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
        }
        else
            store->addAtOnce(store->triple("a", "p", "b"));
        store->addRules(RULES);
        for (int index = 0; index < 6; ++index)
            store->addAtOnce(store->triple("a" + std::to_string(index), "p", "b" + std::to_string(index)));
        EXPECT_TRUE(store->materialize());
        return store;
    }

    // A store whose one triple names an ID a few places beyond its
    // dictionary, which a store file cannot hold.
    std::unique_ptr<TestStore> makeStoreBeyondItsDictionary(ResourceID& beyond) const {
        std::unique_ptr<TestStore> store = std::make_unique<TestStore>(storeType().c_str());
        beyond = store->getDataStore().getDictionary().getNextResourceID() + 8;
        const ResourceID subject = store->id("a");
        (void)store->getTable().addTuple(std::vector<ResourceID>{ subject, store->id("r"), beyond }, SPO, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
        return store;
    }

    // The message of the load into a fresh store of the type ("" when it
    // loads), whose store must then be empty and usable when it failed.
    std::string load(const std::vector<uint8_t>& bytes, const std::string& what) const {
        TestStore loaded(storeType().c_str());
        ByteInputStream input(bytes);
        const std::string message = getExceptionMessage([&]() {
            if (formatted())
                loaded.getDataStore().loadFormatted(input, false, false);
            else
                loaded.getDataStore().loadUnformatted(input, false, 2);
        });
        if (!message.empty()) {
            EXPECT_EQ(1u, loaded.getTable().getFirstFreeTupleIndex()) << what;
            EXPECT_EQ(5u, loaded.getDataStore().getDictionary().getNextResourceID()) << what;
            loaded.addAtOnce(loaded.triple("c", "p", "d"));
            EXPECT_EQ(1u, loaded.getTable().getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE)) << what;
        }
        return message;
    }

};

// The derivation record of a fact that has no other record, moved to the
// fact target: its list now names target, and with dead the record's count
// is 0 (as a record whose derivations were all taken back). The fact heads
// grow to cover target where they end before it.
void moveDerivationRecord(std::vector<uint8_t>& bytes, const StoreFileLayout& layout, uint64_t target, bool dead) {
    for (uint64_t record = 1; record < layout.nextDerivationIndex; ++record) {
        const size_t offset = layout.derivationRecords + 40 * static_cast<size_t>(record);
        const uint64_t fact = readU64At(bytes, offset + RecordFields::TUPLE_INDEX);
        if (fact == 0 || readU64At(bytes, offset + RecordFields::COUNT) == 0 || readU64At(bytes, offset + RecordFields::NEXT_FOR_FACT) != 0 || readU64At(bytes, layout.factHeads + 8 * static_cast<size_t>(fact)) != record)
            continue;
        writeU64At(bytes, offset + RecordFields::TUPLE_INDEX, target);
        writeU64At(bytes, layout.factHeads + 8 * static_cast<size_t>(fact), 0);
        // A dead record stays allocated until a walk frees it.
        if (dead)
            writeU64At(bytes, offset + RecordFields::COUNT, 0);
        if (target >= layout.factHeadsEnd) {
            ASSERT_EQ(0u, readU64At(bytes, layout.factHeadsRecord + 8));
            const size_t factHeadsDataEnd = layout.factHeads + 8 * static_cast<size_t>(layout.factHeadsEnd);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(factHeadsDataEnd), 8 * static_cast<size_t>(target + 1 - layout.factHeadsEnd), 0);
            writeU64At(bytes, layout.factHeadsRecord + 16, target + 1);
            if (readU64At(bytes, layout.factHeadsRecord) < target + 1)
                writeU64At(bytes, layout.factHeadsRecord, target + 1);
        }
        writeU64At(bytes, layout.factHeads + 8 * static_cast<size_t>(target), record);
        return;
    }
    ADD_FAILURE() << "no fact with one derivation record";
}

TEST_P(DamagedStoreFilesTest, RecordsThatNameWhatTheStoreDoesNotHoldAreRefused) {
    const std::unique_ptr<TestStore> store = makeMaterialisedStore();
    const std::vector<uint8_t> bytes = save(store->getDataStore());
    const StoreFileLayout layout = parseStoreFile(bytes, storeType(), formatted());
    ResourceID beyond = 0;
    const std::unique_ptr<TestStore> storeBeyond = makeStoreBeyondItsDictionary(beyond);
    const std::vector<uint8_t> bytesBeyond = save(storeBeyond->getDataStore());
    const StoreFileLayout layoutBeyond = parseStoreFile(bytesBeyond, storeType(), formatted());
    // The first slot beyond the facts: the table's first free tuple index,
    // or the position after the last record of an unformatted file.
    const uint64_t beyondTheFacts = formatted() ? store->getTable().getFirstFreeTupleIndex() : store->getTable().getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE) + 1;
    const ResourceID resource = store->id("a3");
    const std::string notHeld = "Invalid input file: the triple table refers to resource ID " + std::to_string(beyond) + ", which the dictionary does not hold.";
    const std::string damagedManager = "Invalid input file: cannot load RDFStore. Error during load of DerivationManager";
    struct Case {
        const char* what;
        bool beyondItsDictionary;       // damages the file of the store beyond its dictionary
        bool formattedOnly;
        bool holesOnly;                 // only a formatted file of a parallel store has holes
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    };
    const Case cases[] = {
        { "a triple names an ID beyond the dictionary", true, false, false, [](std::vector<uint8_t>&) { }, notHeld },
        // The counter raised beyond the ID leaves it a gap, which names no
        // resource: a query over the triple would fail.
        { "a triple names a gap of the dictionary", true, false, false, [&](std::vector<uint8_t>& b) { writeU64At(b, layoutBeyond.nextResourceID, beyond + 1); }, notHeld },
        { "a resource has an unknown datatype ID", false, false, false, [&](std::vector<uint8_t>& b) { b[layout.datatypeIDs + resource] = 200; }, "Invalid input file: cannot load Dictionary." },
        { "a list link leaves the table", false, true, false, [&](std::vector<uint8_t>& b) { writeLittleEndian(b, layout.links + layout.linkStride, store->getTable().getFirstFreeTupleIndex() + 5, layout.linkWidth); }, "Invalid input file: cannot load " + layout.listTag + "." },
        { "a derivation record names a fact beyond the table", false, false, false, [&](std::vector<uint8_t>& b) { moveDerivationRecord(b, layout, beyondTheFacts, false); }, damagedManager },
        { "a dead derivation record names a fact beyond the table", false, false, false, [&](std::vector<uint8_t>& b) { moveDerivationRecord(b, layout, beyondTheFacts, true); }, damagedManager },
        { "a derivation record names a hole", false, true, true, [&](std::vector<uint8_t>& b) { moveDerivationRecord(b, layout, 2, false); }, damagedManager },
        { "a dead derivation record names a hole", false, true, true, [&](std::vector<uint8_t>& b) { moveDerivationRecord(b, layout, 2, true); }, damagedManager },
    };
    for (const Case& testCase : cases) {
        if ((testCase.formattedOnly && !formatted()) || (testCase.holesOnly && !store->getTable().supportsProxy()))
            continue;
        std::vector<uint8_t> damaged = testCase.beyondItsDictionary ? bytesBeyond : bytes;
        testCase.damage(damaged);
        EXPECT_EQ(testCase.message, load(damaged, testCase.what)) << testCase.what;
    }
    // The undamaged file loads whole.
    TestStore loaded(storeType().c_str());
    ByteInputStream input(bytes);
    if (formatted())
        loaded.getDataStore().loadFormatted(input, false, false);
    else
        loaded.getDataStore().loadUnformatted(input, false, 2);
    EXPECT_EQ(store->getHoldingFacts().size(), loaded.getHoldingFacts().size());
    EXPECT_EQ(7u, loaded.getHoldingFacts().size() / 2);
}

INSTANTIATE_TEST_SUITE_P(BothForms, DamagedStoreFilesTest, ::testing::Combine(::testing::ValuesIn(getTestedStoreTypeNames()), ::testing::Values(true, false)), [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
    return getStoreTypeTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_Formatted" : "_Unformatted");
});

}
