// The way back from a materialisation that fails for memory on a rule that
// derives more than the store can hold: the first materialisation fixes the
// rules only when it succeeds, so the rule can be removed and the next
// materialisation runs without it. Run in a child whose address space is
// limited, so that the failure comes quickly and takes little memory.

#include "ShellTestSupport.h"
#include "tests/support/LimitedChild.h"

namespace {

const char CROSS_PRODUCT_RULE[] = "<http://x/pair>(?x, ?y) :- <http://x/p>(?x, ?a), <http://x/p>(?y, ?b) .";

// Enough facts that their pairs (4,000,000) do not fit in the room left.
constexpr int NUMBER_OF_FACTS = 2000;

// The room the child's address space leaves above what it uses before the
// store is made: the store's arrays grow in it until it is full.
constexpr uint64_t ADDRESS_SPACE_ROOM = uint64_t(256) << 20;

class FailedMaterializationTest : public ShellTest {
};

TEST_F(FailedMaterializationTest, AfterAMaterializationThatRanOutOfMemoryTheRuleCanBeRemoved) {
    std::string facts;
    for (int index = 0; index < NUMBER_OF_FACTS; ++index)
        facts += "<http://x/s" + std::to_string(index) + "> <http://x/p> <http://x/o" + std::to_string(index) + "> .\n";
    writeFile(m_root / "facts/facts.nt", facts);
    writeFile(m_root / "dlog/pairs.dlog", std::string(CROSS_PRODUCT_RULE) + "\n");
    const LimitedChildResult result = runInLimitedChild(ADDRESS_SPACE_ROOM, [&]() {
        return runAll({ "init seq", "import facts.nt pairs.dlog", "mat", "import - pairs.dlog", "mat", "set output out", "run ! SELECT ?x WHERE { ?x <http://x/pair> ?y }", "run ! SELECT ?x WHERE { ?x <http://x/p> ?y }" });
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << "wait status " << result.m_exitStatus;
    const std::string printed = withoutThrowLocations(result.m_output);
    // The cause line names what ran out first.
    const size_t failure = printed.find("Materialization has been aborted due to errors.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: ");
    ASSERT_NE(std::string::npos, failure) << printed;
    // Below it, where the address-space limit cut the array that ran out,
    // the limit and what holds the address space; then the hint.
    size_t afterCauses = printed.find("\n", printed.find("    RDFStoreException: ", failure)) + 1;
    if (printed.compare(afterCauses, 83, "    RDFStoreException: Memory exhausted: the address space of the process ran out. ") == 0)
        afterCauses = printed.find("\n", afterCauses) + 1;
    ASSERT_EQ(afterCauses, printed.find("No materialization has succeeded yet, so the rules are not fixed: 'import - <file>' removes the rules of a file.\n", failure)) << printed;
    const size_t removal = printed.find("1 data items were updated, of which 1 were unique.\n", failure);
    ASSERT_NE(std::string::npos, removal) << "the rule was not removed:\n" << printed;
    EXPECT_NE(std::string::npos, printed.find("Materialization time:", removal)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Number of returned tuples: 0\n", removal)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Number of returned tuples: " + std::to_string(NUMBER_OF_FACTS) + "\n", removal)) << printed;
}

}
