// The one list of store types: what the build and the registry know of
// it, and a new type added as one line plus its configuration.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "StoreTypeNames.h"
#include "storage/DataStoreType.h"
#include "../support/BuildStoreTypeNames.h"
#include "../support/ByteStreams.h"
#include "../support/ExceptionMessage.h"

namespace {

// What the contract refuses, each at the line that names the configuration.
using Sequential = SequentialHeadTripleTableConfiguration;

// Spelled out member by member instead of derived from Sequential, because a derived struct cannot
// drop an inherited member. What it lacks is an InsertionType.
struct WithoutInsertion {
    static constexpr const char* TYPE_NAME = "incomplete";
    static constexpr unsigned RESOURCE_ID_BITS = 32;
    static constexpr unsigned TUPLE_INDEX_BITS = 48;
    static constexpr bool CONCURRENT = false;
    using TripleListType = Sequential::TripleListType;
    using TwoKeysManager1Type = Sequential::TwoKeysManager1Type;
    using TwoKeysManager2Type = Sequential::TwoKeysManager2Type;
    using TwoKeysManager3Type = Sequential::TwoKeysManager3Type;
    using ThreeKeysManagerType = Sequential::ThreeKeysManagerType;
    template<class TripleTableType>
    using ProxyType = RefusingTripleTableProxy<TripleTableType>;
};

// Hides only the inherited constant. TripleListType stays the one of Sequential, which
// WithoutInsertion pairs with 32 bits, so width and list disagree.
struct WiderThanTheList : Sequential {
    static constexpr unsigned RESOURCE_ID_BITS = 64;
};

struct ConcurrentOverASequentialList : Sequential {
    static constexpr bool CONCURRENT = true;
};

// Here the insertion agrees with the flag, unlike in the struct above, which leaves the sequential
// list as the part that does not fit.
struct ConcurrentInsertionIntoASequentialList : Sequential {
    static constexpr bool CONCURRENT = true;
    using InsertionType = ConcurrentTripleInsertion;
};

// Each type is a valid manager, just in the wrong place: 1 and 3 are swapped and 2 stays. The
// Sequential:: prefix makes both aliases read the base's types, not each other.
struct ManagersOutOfOrder : Sequential {
    using TwoKeysManager1Type = Sequential::TwoKeysManager3Type;
    using TwoKeysManager3Type = Sequential::TwoKeysManager1Type;
};

// The accepted case keeps the refusals below meaningful: a contract that turned down everything
// would pass those alone.
static_assert(TripleTableConfiguration<SketchTripleTableConfiguration>);
static_assert(!TripleTableConfiguration<WithoutInsertion>);
static_assert(!TripleTableConfiguration<WiderThanTheList>);
static_assert(!TripleTableConfiguration<ConcurrentOverASequentialList>);
static_assert(!TripleTableConfiguration<ConcurrentInsertionIntoASequentialList>);
static_assert(!TripleTableConfiguration<ManagersOutOfOrder>);

std::vector<uint8_t> saveFormatted(const DataStore& dataStore) {
    ByteOutputStream output;
    dataStore.saveFormatted(output);
    return output.m_bytes;
}

TEST(StoreTypeListTest, TheBuildAndTheListNameTheSameTypes) {
    // The end-to-end cases run once per name that the build finds.
    const std::vector<std::string> fromBuild = getBuildStoreTypeNames();
    std::vector<std::string> registered = getRegisteredStoreTypeNames();
    // The build's list is in name order, and the vectors are compared element by element, so a
    // name listed twice on one side fails too.
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, fromBuild);
    for (const std::string& name : registered) {
        const std::unique_ptr<DataStore> dataStore = newDataStore(name.c_str(), true);
        EXPECT_EQ(name, dataStore->getType().getDataStoreTypeName());
    }
}

TEST(StoreTypeListTest, TheSketchIsAStoreTypeOfItsOwn) {
    // The type is looked up by name at run time, so this depends on StoreTypeSketch.cpp being
    // linked into the program.
    const std::unique_ptr<DataStore> sketch = newDataStore("seq-sketch", true);
    EXPECT_STREQ("seq-sketch", sketch->getType().getDataStoreTypeName());
    EXPECT_FALSE(sketch->isConcurrent());
    sketch->initialize(0, 0);
    // IDs the dictionary holds from the start, so that the file loads.
    const std::vector<ResourceID> triple{ 1, 2, 1 };
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    EXPECT_TRUE(sketch->getTupleTable("internal$rdf").addTuple(triple, argumentIndexes, 0, 0x0600).first);
    EXPECT_EQ("RDFStore[seq-sketch]", sketch->getComponentStatistics()->getName());
    // Its files name it, and load only into a store of its type.
    const std::vector<uint8_t> bytes = saveFormatted(*sketch);
    // The stream takes its vector by value, so bytes stays whole for the second load below.
    ByteInputStream input(bytes);
    // No type name is passed here: the store's type has to come from the file.
    const std::unique_ptr<DataStore> loaded = newDataStoreFromFormattedFile(input, false);
    EXPECT_STREQ("seq-sketch", loaded->getType().getDataStoreTypeName());
    EXPECT_EQ(1u, loaded->getTupleTable("internal$rdf").getTupleCount(0, 0));
    const std::unique_ptr<DataStore> seq = newDataStore("seq", true);
    seq->initialize(0, 0);
    ByteInputStream sketchInput(bytes);
    // The two configurations differ in TYPE_NAME alone, so the name is what tells their files
    // apart. If the load succeeded, getExceptionMessage would return an empty string and the
    // comparison would fail.
    EXPECT_EQ("Invalid input file: the input is incompatible with the type of this data store.", getExceptionMessage([&]() { seq->loadFormatted(sketchInput, false, false); }));
    ByteInputStream seqInput(saveFormatted(*seq));
    EXPECT_EQ("Invalid input file: the input is incompatible with the type of this data store.", getExceptionMessage([&]() { sketch->loadFormatted(seqInput, false, false); }));
}

}
