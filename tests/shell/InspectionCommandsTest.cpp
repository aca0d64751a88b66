// resolve, lookup, stats, print, ruleplan, isnorm and diff on small stores.
// isnorm and diff walk the triple table; where its iterators are not in the
// build yet, their tests are skipped.

#include "equality/EqualityManager.h"
#include "util/RDFStoreException.h"
#include "ShellTestSupport.h"

namespace {

// Runs the shell's inspection commands on small stores and compares the returned text, in most
// cases whole, with the expected output. Each test first creates its store with init, since the
// helpers and commands work on the active store. Numeric IDs and the outcome of a merge are read
// back from the store, so the expected text follows whichever resource became the representative.
// Tests that need to walk the triple table probe for iterators after init and skip themselves if
// none can be made.
class InspectionCommandsTest : public ShellTest {

protected:

    // True when the active store's table hands out iterators.
    bool hasIterators() {
        std::vector<ResourceID> buffer(3, 0);
        const ArgumentIndexSet none;
        try {
            // The iterator is dropped at once; only whether its creation throws RDFStoreException
            // matters. Another exception type would pass through and fail the test.
            m_shell.getActiveDataStore()->getTupleTable("internal$rdf").createTupleIterator(buffer, { 0, 1, 2 }, none, none, 0, 0, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
            return true;
        }
        catch (const RDFStoreException&) {
            return false;
        }
    }

    void merge(const std::string& member, const std::string& representative) {
        // A failed ASSERT_TRUE returns from this helper only, so the calling test still goes on to
        // its next line.
        ASSERT_TRUE(m_shell.getActiveDataStore()->getEqualityManager().merge(resolveIRI(member), resolveIRI(representative)));
    }

};

// A macro rather than a function, because GTEST_SKIP returns from the function it is written in,
// which must be the test body.
#define SKIP_WITHOUT_ITERATORS() \
    if (!hasIterators()) \
        GTEST_SKIP() << "The triple-table iterators are not in this build."

TEST_F(InspectionCommandsTest, ResolveShowsIDsAndRepresentatives) {
    run("init seq");
    const ResourceID a = resolveIRI("http://e/a");
    const ResourceID b = resolveIRI("http://e/b");
    merge("http://e/a", "http://e/b");
    const ResourceID representative = m_shell.getActiveDataStore()->getEqualityManager().getRepresentative(a);
    // Either resource may win the merge, so the test works out which one lost before it builds the
    // expected text.
    const ResourceID member = (representative == a ? b : a);
    run("prefix e: <http://e/>");
    const std::string memberIRI = (member == a ? "http://e/a" : "http://e/b");
    const std::string representativeIRI = (member == a ? "http://e/b" : "http://e/a");
    // Only the merged-away resource shows its representative in brackets: with IDs 10 for the
    // member and 11 for the representative, the lines end in "= 10 [11]" and "= 11".
    EXPECT_EQ("<" + memberIRI + "> = " + std::to_string(member) + " [" + std::to_string(representative) + "]\n<" + representativeIRI + "> = " + std::to_string(representative) + "\n", run("resolve <" + memberIRI + "> <" + representativeIRI + ">"));
    // An unknown or malformed argument yields a message of its own and does not stop the others.
    EXPECT_EQ("<http://www.w3.org/2002/07/owl#sameAs> = 1\nURI 'http://e/unknown' is not known in the dictionary.\nInvalid URI '5'.\n", run("resolve owl:sameAs e:unknown 5"));
    // Looking up adds nothing to the dictionary.
    EXPECT_FALSE(isKnownIRI("http://e/unknown"));
}

TEST_F(InspectionCommandsTest, LookupPrintsResourcesWithTheShellsPrefixes) {
    run("init seq");
    const ResourceID a = resolveIRI("http://e/a");
    const ResourceID literal = m_shell.getActiveDataStore()->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, LITERAL, "hi", "http://www.w3.org/2001/XMLSchema#string");
    run("prefix e: <http://e/>");
    // The string literal is expected without its datatype, and ID 0 prints as UNDEF rather than as
    // an error.
    EXPECT_EQ("0 = UNDEF\n" + std::to_string(a) + " = e:a\n" + std::to_string(literal) + " = \"hi\"\nResource ID 1000 is not known in the dictionary.\nInvalid resource ID 'x'.\n", run("lookup 0 " + std::to_string(a) + " " + std::to_string(literal) + " 1000 x"));
}

TEST_F(InspectionCommandsTest, StatsPrintsTheStoreTree) {
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const std::string printed = run("stats");
    EXPECT_NE(std::string::npos, printed.find("::RDFStore[seq]\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("::RDFStore[seq]::TripleTable\n")) << printed;
}

TEST_F(InspectionCommandsTest, PrintWritesTheTableOrNothing) {
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    run("print dump.txt t");
    const std::string withTriples = readFile(m_root / "stores/dump.txt");
    run("print header.txt");
    const std::string header = readFile(m_root / "stores/header.txt");
    EXPECT_FALSE(header.empty());
    // Comparing sizes shows that option t adds content without tying the test to the exact layout
    // of the dump.
    EXPECT_GT(withTriples.size(), header.size());
    // Both bad options are reported in one run, while t and M1 draw no message; a single bad
    // option is enough to keep the file from being created.
    EXPECT_EQ("Invalid option 'x'.\nInvalid option 'm4'.\n", run("print bad.txt t x M1 m4"));
    EXPECT_FALSE(std::filesystem::exists(m_root / "stores/bad.txt"));
}

TEST_F(InspectionCommandsTest, RulePlanWithoutCompiledRulesPrintsTheClosingLine) {
    run("init seq");
    EXPECT_EQ("Finished printing the plans for the compiled rules.\n", run("ruleplan"));
}

TEST_F(InspectionCommandsTest, IsNormalizedListsFactsWithMergedResources) {
    run("init seq");
    SKIP_WITHOUT_ITERATORS();
    addTriple("http://e/a", "http://e/p", "http://e/b");
    EXPECT_EQ("All facts in the store are normal.\n", run("isnorm"));
    // The merge comes after the fact is stored, so the fact still holds e:b and stops being normal
    // if e:c becomes the representative. If e:b wins, nothing changes, as e:c occurs in no fact.
    merge("http://e/b", "http://e/c");
    const bool bIsMember = !m_shell.getActiveDataStore()->getEqualityManager().isRepresentative(resolveIRI("http://e/b"));
    run("prefix e: <http://e/>");
    const std::string dashes(64, '-');
    if (bIsMember)
        EXPECT_EQ("The store contains facts that are not normal:\n" + dashes + "\n  e:a  e:p  e:b\n" + dashes + "\n", run("isnorm"));
    else
        EXPECT_EQ("All facts in the store are normal.\n", run("isnorm"));
}

TEST_F(InspectionCommandsTest, DiffListsTheFactsOfEachSideThatTheOtherLacks) {
    // Ends with the default store active, so the iterator probe and the next two triples go there.
    runAll({ "init seq", "set active other", "init seq", "set active default" });
    SKIP_WITHOUT_ITERATORS();
    addTriple("http://e/a", "http://e/p", "http://e/b");
    addTriple("http://e/shared", "http://e/p", "http://e/b");
    runAll({ "set active other" });
    addTriple("http://e/shared", "http://e/p", "http://e/b");
    runAll({ "set active default", "set output out" });
    const std::string dashes(70, '-');
    // Only the fact about e:a differs. The shared triple brought e:p and e:b into the other store,
    // so e:a alone is reported as absent from its dictionary. One missing value in each position
    // gives 1 x 1 x 1 = 1, and the second section stays empty between its dashes.
    EXPECT_EQ("Output will be printed.\n"
              "Analyzing differences between 'default' and 'other'.\n" +
              dashes + "\n    IN 'default', BUT NOT IN 'other'\n" + dashes + "\n"
              "Resource '<http://e/a>' not found in the dictionary of the target store.\n"
              "<http://e/a> <http://e/p> <http://e/b>  .\n"
              "# ALL OF 1 x 1 x 1 = 1 POSSIBLE TUPLES ARE MISSING\n\n" +
              dashes + "\n   IN 'other', BUT NOT IN 'default'\n" + dashes + "\n" + dashes + "\n"
              "1 tuples were found in 'default', but not in 'other'.\n", run("diff other"));
    run("set output null");
    EXPECT_EQ("Output will not be printed.\nAnalyzing differences between 'default' and 'default'.\nNo differences between 'default' and 'default' encountered.\n", run("diff default EDB"));
    EXPECT_EQ("A data store with name 'nosuch' has not been loaded.\n", run("diff nosuch"));
}

}
