// A store that an import filled stays usable: its data leaves room free in
// the memory of the process (storage/DataStore.h), so that what a full
// store must still do works or fails with "Memory exhausted." and leaves
// the store as it was. The memory the process may use is made small (a
// squeeze of its budget, as a small memory cgroup would leave), and a file
// of distinct triples more than fills it.

#include <cstdint>
#include <string>

#include "storage/DataStore.h"
#include "storage/TupleTypes.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "ShellTestSupport.h"

namespace {

// The room for data above what the store's data leaves free: some tens of
// thousands of triples, well below the file's.
constexpr uint64_t DATA_ROOM = uint64_t(12) << 20;

constexpr int NUMBER_OF_LINES = 300000;

class FullStoreTest : public ShellTest, public ::testing::WithParamInterface<const char*> {

protected:

    void SetUp() override {
        std::string text;
        text.reserve(static_cast<size_t>(NUMBER_OF_LINES) * 64);
        for (int index = 0; index < NUMBER_OF_LINES; ++index)
            text += "<http://e/s" + std::to_string(index) + "> <http://e/p" + std::to_string(index % 50) + "> \"value " + std::to_string(index) + "\" .\n";
        writeFile(m_root / "facts/big.nt", text);
    }

    TupleTable& getTripleTable() {
        return m_shell.getActiveDataStore()->getTupleTable("internal$rdf");
    }

    uint64_t getVisibleTripleCount() {
        return getTripleTable().getTupleCount(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS);
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

};

TEST_P(FullStoreTest, AfterAnImportThatFilledTheStoreItCanBeMaterializedQueriedEmptiedAndReplaced) {
    run(std::string("init ") + GetParam());
    const ProcessBudgetSqueeze squeeze(m_shell.getActiveDataStore()->getDataMemoryManager().getKeptBytes() + DATA_ROOM);
    const std::string imported = withoutThrowLocations(run("import big.nt"));
    ASSERT_TRUE(contains(imported, "An error occurred while loading data.\nRDFStoreException: Memory exhausted. The ")) << imported;
    EXPECT_TRUE(contains(imported, " does not fit into the store; the import ends here. What it imported before stays, but the store may not have the memory to materialise it.\n    RDFStoreException: ")) << imported;
    const uint64_t kept = getTripleCount();
    ASSERT_LT(1000u, kept);
    ASSERT_GT(static_cast<uint64_t>(NUMBER_OF_LINES), kept);
    // The kept triples wait for a materialisation; it works, or fails for
    // memory and leaves everything as it was.
    const uint64_t usedBefore = m_shell.getActiveDataStore()->getMemoryManager().getUsedBytes();
    const std::string materialized = withoutThrowLocations(run("mat"));
    if (contains(materialized, "Materialization time:"))
        EXPECT_EQ(kept, getVisibleTripleCount()) << materialized;
    else {
        EXPECT_TRUE(contains(materialized, "Materialization has been aborted due to errors.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: ")) << materialized;
        EXPECT_EQ(kept, getTripleCount());
        EXPECT_EQ(0u, getVisibleTripleCount());
        EXPECT_TRUE(getTripleTable().getTupleIndexesScheduledForAddition().hasValuesToTake());
        EXPECT_EQ(usedBefore, m_shell.getActiveDataStore()->getMemoryManager().getUsedBytes()) << "the failed run kept memory";
    }
    // Queries over the full store take the room left free.
    const std::string answered = withoutThrowLocations(run("run ! SELECT ?o WHERE { <http://e/s1> ?p ?o }"));
    EXPECT_TRUE(contains(answered, "Number of returned tuples: ")) << answered;
    // Deleting what the file holds takes no new resource: the lines that
    // were not imported name resources the store does not have.
    const std::string deleted = withoutThrowLocations(run("import - big.nt"));
    EXPECT_TRUE(contains(deleted, "Import operation took ")) << deleted;
    EXPECT_TRUE(contains(deleted, std::to_string(NUMBER_OF_LINES) + " data items were updated, of which " + std::to_string(kept) + " were unique.\n")) << deleted;
    // A new store takes the place of the full one.
    const std::string replaced = withoutThrowLocations(runAll({ std::string("init ") + GetParam(), "import ! <http://e/a> <http://e/b> \"c\" .", "mat", "set output out", "run ! SELECT ?o WHERE { <http://e/a> ?p ?o }" }));
    EXPECT_TRUE(contains(replaced, std::string("A data store of type \"") + GetParam() + "\" was created and initialized.\n")) << replaced;
    EXPECT_TRUE(contains(replaced, "Total number of stored triples: 1 -> 1.\n")) << replaced;
    EXPECT_TRUE(contains(replaced, "\"c\" . \nNumber of returned tuples: 1\n")) << replaced;
}

// A command that imports several files says what the whole command kept:
// a file whose first literal does not fit, after a file that was imported,
// says that what the import imported stays, whether the files are
// imported one after the other (each with its report) or on threads.
TEST_P(FullStoreTest, AFileThatFindsTheStoreFullAfterAnImportedOneSaysThatWhatWasImportedStays) {
    std::string small;
    for (int index = 0; index < 1000; ++index)
        small += "<http://e/s" + std::to_string(index) + "> <http://e/p> \"" + std::to_string(index) + "\" .\n";
    writeFile(m_root / "facts/small.nt", small);
    writeFile(m_root / "facts/large.nt", "<http://e/s> <http://e/p> \"" + std::string(uint64_t(12) << 20, 'x') + "\" .\n");
    runAll({ std::string("init ") + GetParam(), "threads 2" });
    std::string imported;
    {
        const ProcessBudgetSqueeze squeeze(m_shell.getActiveDataStore()->getDataMemoryManager().getKeptBytes() + (uint64_t(16) << 20));
        imported = withoutThrowLocations(run("import small.nt large.nt"));
    }
    EXPECT_TRUE(contains(imported, "RDFStoreException: Memory exhausted. The resource at line 1, column ")) << imported;
    EXPECT_TRUE(contains(imported, "large.nt' does not fit into the store; the import ends here. What it imported before stays, but the store may not have the memory to materialise it.\n")) << imported;
    EXPECT_FALSE(contains(imported, "before it imported anything")) << imported;
    EXPECT_NE(std::string::npos, run("mat").find("Total number of stored triples: 1000 -> 1000.\n"));
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, FullStoreTest, ::testing::Values("seq", "par-complex-nn"), [](const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

}
