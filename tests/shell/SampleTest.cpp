// sample: the selections for fixed seeds by both methods (worked out apart
// from this code, from the generator and the walk, on eight triples),
// their independence from the order in which the data was loaded, the
// sizes by count, percent and per mille, the refusals, and what is
// scheduled into the active store.

#include <cstring>
#include <regex>
#include <set>

#include "util/ResourceText.h"

#include "ShellTestSupport.h"

namespace {

// Triple i of the file is written here as its number.
const char* const TRIPLES[] = {
    "<http://s/a> <http://s/p> <http://s/b> .",
    "<http://s/a> <http://s/p> <http://s/c> .",
    "<http://s/b> <http://s/q> <http://s/c> .",
    "<http://s/c> <http://s/p> <http://s/a> .",
    "<http://s/c> <http://s/q> <http://s/d> .",
    "<http://s/d> <http://s/p> <http://s/a> .",
    "<http://s/b> <http://s/p> <http://s/d> .",
    "<http://s/e> <http://s/q> <http://s/a> .",
};

const size_t NUMBER_OF_TRIPLES = sizeof(TRIPLES) / sizeof(TRIPLES[0]);

std::string withoutTimes(const std::string& text) {
    return std::regex_replace(std::regex_replace(text, std::regex("\\([0-9]+ms\\)"), "(Tms)"), std::regex("\n[0-9]+s: Import finished"), "\nTs: Import finished");
}

class SampleTest : public ShellTest {

protected:

    SampleTest() {
        std::string forward;
        std::string backward;
        for (size_t index = 0; index < NUMBER_OF_TRIPLES; ++index) {
            forward += std::string(TRIPLES[index]) + "\n";
            backward = std::string(TRIPLES[index]) + "\n" + backward;
        }
        writeFile(m_root / "facts/walk.ttl", forward);
        writeFile(m_root / "facts/reversed.ttl", backward);
    }

    // The triples the active store holds as explicit (scheduled) facts, as
    // their numbers in the file.
    std::set<size_t> getScheduled() {
        DataStore& dataStore = *m_shell.getActiveDataStore();
        std::vector<ResourceID> buffer(3, INVALID_RESOURCE_ID);
        const std::unique_ptr<TupleIterator> iterator = dataStore.getTupleTable("internal$rdf").createTupleIterator(buffer, { 0, 1, 2 }, ArgumentIndexSet(), ArgumentIndexSet(),
            TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        std::set<size_t> scheduled;
        for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance()) {
            std::string triple;
            for (const ResourceID resourceID : buffer) {
                ResourceText resourceText;
                dataStore.getDictionary().getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                triple += resourceText.toString(Prefixes()) + " ";
            }
            triple += ".";
            size_t index = 0;
            while (index < NUMBER_OF_TRIPLES && triple != TRIPLES[index])
                ++index;
            EXPECT_LT(index, NUMBER_OF_TRIPLES) << triple;
            scheduled.insert(index);
        }
        return scheduled;
    }

    // The command with WALK and REVERSED standing for the two files (a name
    // is used as it is, so they are given in full); the output with the
    // root folder written as ROOT/ and the times as T.
    std::string runSample(std::string command) {
        for (const auto& [word, file] : { std::make_pair("WALK", "facts/walk.ttl"), std::make_pair("REVERSED", "facts/reversed.ttl") }) {
            const size_t position = command.find(word);
            if (position != std::string::npos)
                command.replace(position, std::strlen(word), "\"" + (m_root / file) + "\"");
        }
        std::string printed = withoutThrowLocations(withoutTimes(run(command)));
        for (size_t position = printed.find(m_root.getPath()); position != std::string::npos; position = printed.find(m_root.getPath()))
            printed.replace(position, m_root.getPath().size(), "ROOT/");
        return printed;
    }

    std::set<size_t> sampleInto(const std::string& command) {
        run("init seq");
        runSample(command);
        return getScheduled();
    }

};

TEST_F(SampleTest, SelectionsForFixedSeeds) {
    struct Case {
        const char* m_method;
        const char* m_command;
        std::set<size_t> m_expected;
    };
    const Case cases[] = {
        { "random-walk", "sample 3 c 7 WALK", { 2, 4, 5 } },
        { "random-walk", "sample 5 c 7 WALK", { 0, 2, 3, 4, 5 } },
        { "random-walk", "sample 3 c 3 WALK", { 0, 3, 6 } },
        { "random-walk", "sample 5 c 3 WALK", { 0, 3, 4, 5, 6 } },
        { "random-walk", "sample - 3 c 7 WALK", { 0, 1, 3, 6, 7 } },
        { "uniform", "sample 3 c 7 WALK", { 0, 4, 6 } },
        { "uniform", "sample 5 c 7 WALK", { 0, 1, 4, 6, 7 } },
        { "uniform", "sample 3 c 3 WALK", { 2, 6, 7 } },
        { "uniform", "sample 5 c 3 WALK", { 0, 2, 4, 6, 7 } },
        { "uniform", "sample - 3 c 3 WALK", { 0, 1, 3, 4, 5 } },
    };
    for (const Case& testCase : cases) {
        run(std::string("set sampling-method ") + testCase.m_method);
        EXPECT_EQ(testCase.m_expected, sampleInto(testCase.m_command)) << testCase.m_method << ": " << testCase.m_command;
        // The same run again selects the same triples.
        EXPECT_EQ(testCase.m_expected, sampleInto(testCase.m_command)) << testCase.m_method << ": " << testCase.m_command << " (again)";
    }
}

TEST_F(SampleTest, WalksDoNotDependOnTheOrderOfTheData) {
    for (const char* seed : { "7", "3", "11" }) {
        const std::set<size_t> fromFile = sampleInto(std::string("sample 4 c ") + seed + " WALK");
        EXPECT_EQ(4u, fromFile.size());
        EXPECT_EQ(fromFile, sampleInto(std::string("sample 4 c ") + seed + " REVERSED")) << seed;
    }
}

TEST_F(SampleTest, AStoreOfTheShellIsSampledLikeItsFile) {
    runAll({ "init seq", "import walk.ttl", "mat", "set active target", "init seq" });
    const std::string printed = withoutTimes(run("sample 3 c 7 default"));
    EXPECT_EQ(
        "\n"
        "Sampling from store default\n"
        "    Generating a sample of size 3 from the input dataset of size 8 using seed 7 and sampling-method \"random-walk\" (Tms)\n"
        "    Importing sample into the current store (Tms)\n"
        "Sampling Finished\n"
        "\n", printed);
    EXPECT_EQ((std::set<size_t>{ 2, 4, 5 }), getScheduled());
    // Scheduled, not yet holding: the next materialisation adds them.
    EXPECT_EQ(0u, m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_HOLDS, TUPLE_STATUS_HOLDS));
    run("mat");
    EXPECT_EQ(3u, m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_HOLDS, TUPLE_STATUS_HOLDS));
}

TEST_F(SampleTest, AFileIsImportedIntoAStoreOfItsOwn) {
    run("init seq");
    const std::string printed = withoutTimes(runSample("sample 50 p 7 WALK"));
    EXPECT_EQ(
        "\n"
        "Sampling from file: ROOT/facts/walk.ttl. Importing file...\n"
        "Ts: Import finished.\n"
        "    Generating a sample of size 4 from the input dataset of size 8 using seed 7 and sampling-method \"random-walk\" (Tms)\n"
        "    Importing sample into the current store (Tms)\n"
        "Sampling Finished\n"
        "\n", printed);
    EXPECT_EQ(4u, getScheduled().size());
    // The file's triples never reach the shell's stores other than as the sample.
    EXPECT_EQ(nullptr, m_shell.getDataStore(m_root / "facts/walk.ttl"));
}

TEST_F(SampleTest, SizesAndSeedsThatCannotBeUsed) {
    struct Case {
        const char* m_command;
        const char* m_expected;
    };
    const Case cases[] = {
        { "sample 8 c 1 WALK", "The number of imported tuples 8 is less than the requested sample size 8." },
        { "sample 100 p 1 WALK", "The number of imported tuples 8 is less than the requested sample size 8." },
        { "sample 1000 PM 1 WALK", "The number of imported tuples 8 is less than the requested sample size 8." },
        // The largest size is taken as written.
        { "sample 4294967295 c 1 WALK", "The number of imported tuples 8 is less than the requested sample size 4294967295." },
        { "sample 1 c 0 WALK", "    Generating a sample of size 1 from the input dataset of size 8 using seed 0An error occurred while sampling data.\nRDFStoreException: Random requires a non-zero seed" },
    };
    for (const Case& testCase : cases) {
        run("init seq");
        const std::string printed = runSample(testCase.m_command);
        EXPECT_EQ("\nSampling from file: ROOT/facts/walk.ttl. Importing file...\nTs: Import finished.\n" + std::string(testCase.m_expected) + "\n", printed) << testCase.m_command;
        EXPECT_TRUE(getScheduled().empty()) << testCase.m_command;
    }
}

TEST_F(SampleTest, ASizeOfZeroSelectsNothing) {
    EXPECT_TRUE(sampleInto("sample 0 c 5 WALK").empty());
    EXPECT_EQ((std::set<size_t>{ 0, 1, 2, 3, 4, 5, 6, 7 }), sampleInto("sample - 0 c 5 WALK"));
}

// A size and a seed are whole numbers written in digits, taken as written:
// no fraction, sign or exponent is cut to the integer it begins with, and a
// seed beyond 32 bits is not cut to its low bits. Nothing is read or
// scheduled for a refused one.
TEST_F(SampleTest, SizesAndSeedsAreWholeNumbersTakenAsWritten) {
    run("init seq");
    const std::string printed = runSample("sample 3 c 4294967289 WALK");
    EXPECT_NE(std::string::npos, printed.find(" using seed 4294967289 and sampling-method ")) << printed;
    EXPECT_NE(std::string::npos, runSample("sample 1 c 4294967296 WALK").find(" using seed 4294967296 and sampling-method "));
    const struct {
        const char* m_command;
        const char* m_expected;
    } refusals[] = {
        { "sample 2.5 c 1 WALK", "The sample size '2.5' is not a whole number written in digits.\n" },
        { "sample 1e1 c 1 WALK", "The sample size '1e1' is not a whole number written in digits.\n" },
        { "sample 4294967296 c 1 WALK", "The sample size '4294967296' is larger than 4294967295.\n" },
        { "sample - 2.5 p 1 WALK", "The sample size '2.5' is not a whole number written in digits.\n" },
        { "sample 3 c 1.5 WALK", "The seed '1.5' is not a whole number written in digits.\n" },
        { "sample 3 c -7 WALK", "The seed '-7' is not a whole number written in digits.\n" },
        { "sample 3 c 18446744073709551616 WALK", "The seed '18446744073709551616' is larger than 18446744073709551615.\n" },
    };
    for (const auto& refusal : refusals) {
        run("init seq");
        EXPECT_EQ(refusal.m_expected, run(refusal.m_command)) << refusal.m_command;
        EXPECT_TRUE(getScheduled().empty()) << refusal.m_command;
    }
}

TEST_F(SampleTest, AFileWithErrorsIsNotSampled) {
    writeFile(m_root / "facts/walk.ttl", "<http://s/a> <http://s/p> <http://s/b> .\n<http://s/a> <http://s/p> .\n");
    run("init seq");
    const std::string printed = runSample("sample 1 c 1 WALK");
    EXPECT_NE(std::string::npos, printed.find("\n    Errors were encountered during import\nInput couldn't be initialized\n")) << printed;
    EXPECT_TRUE(getScheduled().empty());
}

TEST_F(SampleTest, SamplingAStoreIntoItselfAddsNothingNew) {
    runAll({ "init seq", "import walk.ttl", "mat" });
    const uint64_t before = getTripleCount();
    run("sample - 2 c 9 default");
    EXPECT_EQ(before, getTripleCount());
    EXPECT_EQ(8u, getScheduled().size());
}

}
