// A materialisation that fails (for memory, or stopped by Ctrl-C) gives
// back what it took: the triples it added leave the table with their
// slots, index entries and per-resource entries, its derivation records
// go, and the values that its rules made leave the dictionary. So in the
// memory where the store worked before the run it materialises, saves,
// loads its own files (beside itself, as the shell's load does) and
// imports again, as it did before the run. So does a first run that fails
// before it reasons: while it compiles its rules, or because the derivation
// counts of its strata cannot be set up.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ReasoningTestSupport.h"
#include "dictionary/Dictionary.h"
#include "reasoning/DatalogEngine.h"
#include "tests/support/BuildStoreTypeNames.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/LimitedChild.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/Interruption.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/Vocabulary.h"

namespace {

constexpr uint64_t MEBIBYTE = 1 << 20;

// Room above what the store holds: enough for a run without the pairing
// rule and for a copy of the store, whose data leaves 32 MiB free as every
// store's does; far too little for the pairs.
constexpr uint64_t ROOM = 48 * MEBIBYTE;

constexpr int NUMBER_OF_FACTS = 1000;

// Every pair of values makes a new string: a million of them.
const char* const PAIRING_RULE = "[?x, ex:q, ?v] :- [?x, ex:p, ?a], [?y, ex:p, ?b], BIND(CONCAT(?a, \"-\", ?b) AS ?v) .";

// Asks for the interruption once the run has added some triples, as a
// Ctrl-C in the middle of a materialisation would.
class InterruptingMonitor : public EmptyMaterializationMonitor {

public:

    explicit InterruptingMonitor(TupleTable& table) noexcept : m_table(table), m_firstFreeAtStart(table.getFirstFreeTupleIndex()) {
    }

    void ruleMatchedStarted(const RuleInfo&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override {
        if (m_table.getFirstFreeTupleIndex() > m_firstFreeAtStart + 1000)
            requestInterruption();
    }

private:

    TupleTable& m_table;
    const TupleIndex m_firstFreeAtStart;

};

// What the store holds and takes, to be compared before and after a run.
struct StoreShape {
    uint64_t m_dataBytes;
    ResourceID m_nextResourceID;
    TupleIndex m_firstFreeTupleIndex;
    size_t m_formattedSize;

    bool operator==(const StoreShape&) const = default;
};

std::ostream& operator<<(std::ostream& output, const StoreShape& shape) {
    return output << "{ data bytes " << shape.m_dataBytes << ", next resource ID " << shape.m_nextResourceID << ", first free tuple index " << shape.m_firstFreeTupleIndex << ", formatted file of " << shape.m_formattedSize << " bytes }";
}

class FailedRunLeavesNothingTest : public ::testing::TestWithParam<std::string> {

protected:

    void TearDown() override {
        clearInterruptionRequest();
    }

    static ResourceID string(TestStore& store, const std::string& text) {
        return store.getDataStore().getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, LITERAL, text, XSD_STRING);
    }

    static Triple fact(TestStore& store, int index) {
        return Triple{ store.id("e" + std::to_string(index)), store.id("p"), string(store, std::to_string(index)) };
    }

    static StoreShape getShape(TestStore& store) {
        return StoreShape{ store.getDataStore().getDataMemoryManager().getUsedBytes(), store.getDataStore().getDictionary().getNextResourceID(), store.getTable().getFirstFreeTupleIndex(), store.saveFormatted().size() };
    }

    static std::vector<uint8_t> saveUnformatted(TestStore& store) {
        ByteOutputStream output;
        store.getDataStore().saveUnformatted(output);
        return output.m_bytes;
    }

};

TEST_P(FailedRunLeavesNothingTest, AFailedRunGivesBackWhatItTookAndTheStoreWorksAsBefore) {
    struct RunCase {
        const char* name;
        bool laterRun;          // a first run that succeeded fixed the rules
        bool interrupted;       // Ctrl-C rather than the budget stops it
    };
    const std::vector<RunCase> cases{
        { "a first run that meets the budget", false, false },
        { "a later run that meets the budget", true, false },
        { "a first run that Ctrl-C stops", false, true },
        { "a later run that Ctrl-C stops", true, true },
    };
    for (const RunCase& runCase : cases) {
        SCOPED_TRACE(runCase.name);
        TestStore store(GetParam().c_str());
        const std::vector<SmartPointer<const _Rule>> rules = store.addRules(PAIRING_RULE);
        ASSERT_TRUE(store.scheduleAddition(store.triple("a", "b", "c")));
        if (runCase.laterRun) {
            ASSERT_TRUE(store.scheduleAddition(fact(store, -1)));
            ASSERT_TRUE(store.materialize());
        }
        for (int index = 0; index < NUMBER_OF_FACTS; ++index)
            ASSERT_TRUE(store.scheduleAddition(fact(store, index)));
        const TripleSet holdingBefore = store.getHoldingFacts();
        // The store's data may take all that is left (it keeps no reserve
        // free here), so that the run meets the budget however it grows.
        const KeptBytesOverride noReserve(store.getDataStore().getDataMemoryManager(), 0);
        const ProcessBudgetSqueeze squeeze(store.getDataStore().getDataMemoryManager().getUsedBytes() + ROOM);
        const StoreShape before = getShape(store);
        const uint64_t chargedBefore = store.getDataStore().getMemoryManager().getUsedBytes();
        std::string failure;
        if (runCase.interrupted) {
            InterruptingMonitor monitor(store.getTable());
            const InterruptibleSection section;
            failure = getExceptionMessage([&]() { (void)store.materialize(monitor); });
            clearInterruptionRequest();
            EXPECT_EQ(INTERRUPTION_MESSAGE, failure);
        }
        else {
            failure = getExceptionMessage([&]() { (void)store.materialize(); });
            EXPECT_EQ(0u, failure.find("Memory exhausted.")) << failure;
        }
        // Everything the run took is back, what it held while it ran too,
        // and what it made is gone.
        EXPECT_EQ(before, getShape(store));
        EXPECT_EQ(chargedBefore, store.getDataStore().getMemoryManager().getUsedBytes());
        EXPECT_EQ(holdingBefore, store.getHoldingFacts());
        ResourceValue pair;
        pair.setString(D_XSD_STRING, "0-0");
        EXPECT_EQ(INVALID_RESOURCE_ID, store.getDataStore().getDictionary().tryResolveResource(ThreadContext::getCurrentThreadContext(), pair));
        // The store's own files load beside it, in the same memory.
        const TripleSet explicitFacts = store.getExplicitFacts();
        const std::vector<uint8_t> formatted = store.saveFormatted();
        {
            TestStore loaded(GetParam().c_str());
            EXPECT_EQ("", getExceptionMessage([&]() { loaded.loadFormatted(formatted); }));
            EXPECT_EQ(explicitFacts, loaded.getExplicitFacts());
        }
        // Without the pairs, the run fits: the first run's rule can be
        // taken out, and after a later run the facts that pair are.
        if (runCase.laterRun)
            for (int index = 0; index < NUMBER_OF_FACTS; ++index)
                ASSERT_TRUE(store.scheduleDeletion(fact(store, index)));
        else
            ASSERT_TRUE(store.getDataStore().removeRules(rules));
        ASSERT_TRUE(store.materialize());
        // An import of one new triple, materialised at once.
        const Triple added{ store.id("new"), store.id("b"), string(store, "new") };
        ASSERT_TRUE(store.scheduleAddition(added));
        ASSERT_TRUE(store.materialize());
        EXPECT_EQ(1u, store.getHoldingFacts().count(added));
        // a b c, the new triple, and the facts with what the rule derives
        // from them: one and its pair with itself after a later run, all
        // of them, without the rule, after a first one.
        const size_t expectedFacts = runCase.laterRun ? 2 + 2 : 2 + NUMBER_OF_FACTS;
        EXPECT_EQ(expectedFacts, store.getHoldingFacts().size());
        // And both files of the store as it is now.
        const TripleSet explicitAfter = store.getExplicitFacts();
        const std::vector<uint8_t> formattedAfter = store.saveFormatted();
        const std::vector<uint8_t> unformattedAfter = saveUnformatted(store);
        {
            TestStore loaded(GetParam().c_str());
            EXPECT_EQ("", getExceptionMessage([&]() { loaded.loadFormatted(formattedAfter); }));
            EXPECT_EQ(explicitAfter, loaded.getExplicitFacts());
        }
        {
            TestStore loaded(GetParam().c_str());
            ByteInputStream input(unformattedAfter);
            EXPECT_EQ("", getExceptionMessage([&]() { loaded.getDataStore().loadUnformatted(input, false, 1); }));
            EXPECT_EQ(explicitAfter, loaded.getExplicitFacts());
        }
    }
}

// Rules that copy ex:p<begin> to ex:p<begin + 1> and on up to ex:p<end>:
// one stratum each.
std::string chainRules(int begin, int end) {
    std::string rules;
    for (int index = begin; index < end; ++index)
        rules += "[?x, ex:p" + std::to_string(index + 1) + ", ?y] :- [?x, ex:p" + std::to_string(index) + ", ?y] .\n";
    return rules;
}

// What a compilation takes: data memory and dictionary entries (the
// address space of the store's arrays is compared on its own).
std::string describeCompilationRoom(TestStore& store) {
    const Dictionary& dictionary = store.getDataStore().getDictionary();
    std::ostringstream text;
    text << "data " << store.getDataStore().getDataMemoryManager().getUsedBytes()
         << " bytes, next resource ID " << dictionary.getNextResourceID() << ", pool offset " << dictionary.getMark().m_nextPoolOffset;
    return text.str();
}

// The strata of the chain: under ulimit -v each maps address space for its
// derivation counts, and in the room that FILLER_ROOM leaves the run of so
// many of them runs out of it.
constexpr int NUMBER_OF_STRATA = 80;

constexpr uint64_t ADDRESS_SPACE_ROOM = uint64_t(1024) << 20;

// What a mapping of no use leaves of the room while the first runs fail.
constexpr uint64_t FILLER_ROOM = uint64_t(16) << 20;

// A first run that the address space stops while it compiles its rules or
// sets up their derivation counts does not run, and names the refused
// reservation (in its failure, or left for the caller's message); it gives
// back all that its compilation and its managers took, so that the next
// run (of the same rules, or of fewer) starts from the room the store had
// before, and the rules can still be removed.
TEST_P(FailedRunLeavesNothingTest, AFirstRunWhoseCountsCannotBeSetUpGivesBackWhatItsCompilationTook) {
    const std::string storeType = GetParam();
    const LimitedChildResult result = runInLimitedChild(ADDRESS_SPACE_ROOM, [&]() {
        std::ostringstream report;
        TestStore store(storeType.c_str());
        (void)store.scheduleAddition(store.triple("a", "p0", "b"));
        (void)store.addRules(chainRules(0, 3));
        const std::vector<SmartPointer<const _Rule>> laterRules = store.addRules(chainRules(3, NUMBER_OF_STRATA));
        const std::string before = describeCompilationRoom(store);
        const uint64_t mappedBefore = getStoreRegionAddressSpace();
        // The store's arrays grow as they fill: the room is taken but for a
        // little, so that the run finds no room for what it sets up.
        AddressSpaceFiller filler(FILLER_ROOM);
        if (!filler.isSet())
            return std::string("no filler");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            clearReservationFailure();
            bool applied = false;
            std::string cause;
            try {
                applied = store.materialize();
                // The refused reservation is what the caller's message names.
                cause = getReservationFailure().getMessage();
            }
            catch (const RDFStoreException& exception) {
                cause = exception.getCauses().empty() ? exception.getMessage() : exception.getCauses().back().getMessage();
            }
            const std::string after = describeCompilationRoom(store);
            report << "attempt " << attempt << ": " << (applied ? "applied" : "not applied") << "; "
                   << (cause.find("Memory exhausted: the address space of the process ran out. ") == 0 ? "the refused reservation is named" : cause) << "; "
                   << (after == before && getStoreRegionAddressSpace() <= mappedBefore ? "the store takes what it took before" : "before: " + before + "; after: " + after + "; arrays mapped " + std::to_string(mappedBefore) + ", now " + std::to_string(getStoreRegionAddressSpace())) << "\n";
        }
        filler.release();
        report << "rules removed: " << store.getDataStore().removeRules(laterRules) << "; applied: " << store.materialize() << "; facts: " << store.getHoldingFacts().size() << "\n";
        return report.str();
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << "wait status " << result.m_exitStatus;
    const std::string attempt = "not applied; the refused reservation is named; the store takes what it took before\n";
    EXPECT_EQ("attempt 1: " + attempt + "attempt 2: " + attempt + "rules removed: 1; applied: 1; facts: 4\n", result.m_output);
}

// A first run whose rules cannot be compiled (the constants of the rules do
// not fit into the dictionary) forgets the constants it interned and gives
// back what its compilation charged, however often it is tried.
TEST_P(FailedRunLeavesNothingTest, AFirstRunThatFailsWhileCompilingForgetsTheConstantsItInterned) {
    TestStore store(GetParam().c_str());
    ASSERT_TRUE(store.scheduleAddition(store.triple("a", "p", "b")));
    // Each rule names a constant of 4 KiB: 16 MiB in all.
    const std::string padding(4096, 'x');
    std::string rules;
    for (int index = 0; index < 4096; ++index)
        rules += "[?x, ex:r" + std::to_string(index) + ", ?y] :- [?x, ex:p, ?y], [?y, ex:q, \"" + std::to_string(index) + padding + "\"] .\n";
    const std::vector<SmartPointer<const _Rule>> added = store.addRules(rules);
    const KeptBytesOverride noReserve(store.getDataStore().getDataMemoryManager(), 0);
    const ProcessBudgetSqueeze squeeze(store.getDataStore().getDataMemoryManager().getUsedBytes() + 8 * MEBIBYTE);
    const StoreShape before = getShape(store);
    // What the process may still take after the first attempt: every
    // compilation makes and drops logic objects, whose charge a failed run
    // gives back, so that attempts do not add up (the tables of the logic
    // factory keep what they grew to the first time).
    int64_t processLeftAfterFirst = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string failure = "no exception";
        try {
            (void)store.materialize();
        }
        catch (const RDFStoreException& exception) {
            failure = describeShortage(exception);
        }
        EXPECT_EQ(0u, failure.find("Memory exhausted. / The data pool is full")) << failure;
        EXPECT_EQ(before, getShape(store));
        if (attempt == 1)
            processLeftAfterFirst = MemoryManager::getProcessAvailableBytesNow();
        EXPECT_LE(processLeftAfterFirst, MemoryManager::getProcessAvailableBytesNow());
        EXPECT_TRUE(store.getEngine().needsCompilation());
    }
    // Without them the run fits.
    ASSERT_TRUE(store.getDataStore().removeRules(added));
    EXPECT_TRUE(store.materialize());
    EXPECT_EQ(1u, store.getHoldingFacts().size());
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, FailedRunLeavesNothingTest, ::testing::ValuesIn(getBuildStoreTypeNames()), [](const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

}

