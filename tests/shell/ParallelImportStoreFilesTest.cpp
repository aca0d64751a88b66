// An unformatted file of a store filled by a parallel import, which leaves
// holes (the unused slots of the importer threads' windows) among the tuple
// indexes: it loads into a fresh parallel store with the same facts and the
// same derivation counts, and both stores answer the same after the same
// incremental update.

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "reasoning/DatalogEngine.h"
#include "reasoning/DerivationManager.h"
#include "util/ComponentStatistics.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "ShellTestSupport.h"

namespace {

// Every registered store type whose name starts with "par-".
std::vector<std::string> getParallelStoreTypeNames() {
    std::vector<std::string> names;
    std::stringstream list(ZARVO_STORE_TYPE_NAMES);
    for (std::string name; std::getline(list, name, ',');)
        if (name.rfind("par-", 0) == 0)
            names.push_back(name);
    return names;
}

// Counts what it is given.
class CountingOutputStream : public OutputStream {

public:

    void flush() override { }

    size_t write(const void* /* data */, size_t numberOfBytes) override {
        m_bytesWritten += numberOfBytes;
        return numberOfBytes;
    }

    uint64_t m_bytesWritten = 0;

};

const unsigned NUMBER_OF_FILES = 8;

// Chains of six nodes with forward shortcuts, cut into the files edge by
// edge: reachability has several stages, and many facts several
// derivations.
std::vector<std::string> makeEdgeFiles() {
    std::vector<std::string> files(NUMBER_OF_FILES);
    unsigned edge = 0;
    const auto addEdge = [&](unsigned from, unsigned to) {
        files[edge++ % NUMBER_OF_FILES] += "<http://e/n" + std::to_string(from) + "> <http://e/edge> <http://e/n" + std::to_string(to) + "> .\n";
    };
    for (unsigned node = 0; node < 36; ++node) {
        if (node % 6 != 5)
            addEdge(node, node + 1);
        const unsigned shortcut = (node * 7 + 3) % 36;
        if (shortcut > node)
            addEdge(node, shortcut);
    }
    // Explicit facts that the rules derive as well.
    files[3] += "<http://e/n0> <http://e/reach> <http://e/n1> .\n<http://e/n2> <http://e/reach> <http://e/n4> .\n";
    return files;
}

const char RULES[] =
    "PREFIX ex: <http://e/>\n"
    "ex:reach(?x, ?y) :- ex:edge(?x, ?y) .\n"
    "ex:reach(?x, ?z) :- ex:reach(?x, ?y), ex:edge(?y, ?z) .\n"
    "ex:node(?x) :- ex:edge(?x, ?y) .\n"
    "ex:node(?y) :- ex:reach(?x, ?y) .\n";

const char EXTRA_EDGES[] =
    "<http://e/n5> <http://e/edge> <http://e/n6> .\n"
    "<http://e/n17> <http://e/edge> <http://e/n30> .\n";

class UnformattedFilesOfParallelImportsTest : public ShellTest, public ::testing::WithParamInterface<std::string> {

protected:

    using Fact = std::tuple<ResourceID, ResourceID, ResourceID, TupleStatus>;

    UnformattedFilesOfParallelImportsTest() {
        const std::vector<std::string> files = makeEdgeFiles();
        for (unsigned file = 0; file < NUMBER_OF_FILES; ++file) {
            const std::string name = "e" + std::to_string(file) + ".nt";
            writeFile(m_root / ("facts/" + name), files[file]);
            m_importAll += " " + name;
        }
        writeFile(m_root / "dlog/rules.dlog", RULES);
        writeFile(m_root / "facts/extra.nt", EXTRA_EDGES);
    }

    // The active store's triples with their explicit and holding bits.
    std::set<Fact> readFacts() {
        const TupleTable& table = m_shell.getActiveDataStore()->getTupleTable("internal$rdf");
        std::set<Fact> facts;
        std::vector<ResourceID> tuple(3, INVALID_RESOURCE_ID);
        const TupleIndex end = table.getFirstFreeTupleIndex();
        for (TupleIndex tupleIndex = 1; tupleIndex < end; ++tupleIndex) {
            const TupleStatus status = table.getStatusAndTupleIfComplete(tupleIndex, tuple);
            if ((status & TUPLE_STATUS_COMPLETE) != 0 && tuple[0] != INVALID_RESOURCE_ID)
                facts.emplace(tuple[0], tuple[1], tuple[2], status & (TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS));
        }
        return facts;
    }

    // The tables of facts per number of stages and of derivations.
    std::string readDerivationCounts() {
        const std::unique_ptr<ComponentStatistics> statistics = m_shell.getActiveDataStore()->getDatalogEngine().getComponentStatistics();
        std::string text;
        for (const std::unique_ptr<ComponentStatistics>& table : statistics->m_subcomponents)
            for (const ComponentStatistics::Item& item : table->getItems())
                text += table->getName() + ": " + item.getName() + " = " + std::to_string(item.getValue()) + "\n";
        return text;
    }

    // The number of tuple indexes below the first free one that hold no
    // triple.
    uint64_t countHoles() {
        const TupleTable& table = m_shell.getActiveDataStore()->getTupleTable("internal$rdf");
        return table.getFirstFreeTupleIndex() - 1 - getTripleCount();
    }

    std::string m_importAll;    // the names of the edge files, each after a space

};

INSTANTIATE_TEST_SUITE_P(ParallelStoreTypes, UnformattedFilesOfParallelImportsTest, ::testing::ValuesIn(getParallelStoreTypeNames()), [](const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

TEST_P(UnformattedFilesOfParallelImportsTest, LoadWithTheSameCountsAndUpdateAsTheSavedStore) {
    const std::vector<std::string> types = getParallelStoreTypeNames();
    ASSERT_EQ(6u, types.size());
    size_t typeNumber = 0;
    while (types[typeNumber] != GetParam())
        ++typeNumber;
    // Each round imports anew, so the windows leave holes at other places;
    // the file is loaded into the same type and into another parallel one,
    // on several loading threads and on one.
    for (unsigned round = 0; round < 4; ++round) {
        const std::string loadingType = types[(typeNumber + round) % types.size()];
        const std::string loadingThreads = round % 2 == 0 ? "3" : "1";
        const std::string what = "round " + std::to_string(round) + ", loaded into " + loadingType + " on " + loadingThreads + " threads";
        runAll({ "set active saved", "init " + GetParam(), "threads 4", "import rules.dlog", "import" + m_importAll, "mat" });
        ASSERT_GT(countHoles(), 0u) << what;
        const std::set<Fact> savedFacts = readFacts();
        const std::string savedCounts = readDerivationCounts();
        ASSERT_GT(savedFacts.size(), 100u) << what;
        const std::string saved = run("usave u.dat");
        ASSERT_NE(std::string::npos, saved.find("Saving the unformatted file took ")) << what << "\n" << saved;
        const std::string loaded = runAll({ "set active loaded", "init " + loadingType, "load u.dat " + loadingThreads });
        ASSERT_NE(std::string::npos, loaded.find("Loading the unformatted file took ")) << what << "\n" << loaded;
        EXPECT_EQ(savedFacts, readFacts()) << what;
        EXPECT_EQ(savedCounts, readDerivationCounts()) << what;
        // One incremental round on both.
        for (const char* store : { "saved", "loaded" }) {
            const std::string updated = runAll({ std::string("set active ") + store, "import - e3.nt", "import + extra.nt", "mat" });
            EXPECT_EQ(std::string::npos, updated.find("Exception")) << what << ", " << store << "\n" << updated;
        }
        run("set active saved");
        const std::set<Fact> updatedFacts = readFacts();
        const std::string updatedCounts = readDerivationCounts();
        EXPECT_NE(savedFacts, updatedFacts) << what;
        run("set active loaded");
        EXPECT_EQ(updatedFacts, readFacts()) << what;
        EXPECT_EQ(updatedCounts, readDerivationCounts()) << what;
        runAll({ "drop", "set active saved", "drop" });
    }
}

// Counts that name a tuple index without a triple cannot be written by
// position: the save is refused before it writes anything, and the old
// file stays.
TEST_P(UnformattedFilesOfParallelImportsTest, CountsOfAHoleRefuseTheSaveBeforeItWrites) {
    runAll({ "init " + GetParam(), "threads 4", "import rules.dlog", "import" + m_importAll, "mat" });
    const TupleTable& table = m_shell.getActiveDataStore()->getTupleTable("internal$rdf");
    std::vector<ResourceID> tuple(3, INVALID_RESOURCE_ID);
    TupleIndex hole = 1;
    // Bounded by the first free index, so that an import without holes
    // fails the test instead of sending the search past the table.
    while (hole < table.getFirstFreeTupleIndex() && ((table.getStatusAndTupleIfComplete(hole, tuple) & TUPLE_STATUS_COMPLETE) == 0 || tuple[0] != INVALID_RESOURCE_ID))
        ++hole;
    ASSERT_LT(hole, table.getFirstFreeTupleIndex());
    writeFile(m_root / "stores/u.dat", "old");
    m_shell.getActiveDataStore()->getDatalogEngine().getDerivationManagers()[0]->addDerivation(hole, 0);
    CountingOutputStream output;
    EXPECT_THROW(m_shell.getActiveDataStore()->saveUnformatted(output), RDFStoreException);
    EXPECT_EQ(0u, output.m_bytesWritten);
    const std::string printed = withoutThrowLocations(run("usave u.dat"));
    EXPECT_NE(std::string::npos, printed.find("The store could not be saved.\nRDFStoreException: The derivation counts of the store name the tuple index " + std::to_string(hole) + ", which holds no triple, so an unformatted file cannot hold them; save the store in the formatted form.")) << printed;
    EXPECT_EQ("old", readFile(m_root / "stores/u.dat"));
}

}
