// The way back from a materialisation that fails for memory on a rule that
// derives more than the store can hold: the first materialisation fixes the
// rules only when it succeeds, so the rule can be removed and the next
// materialisation runs without it. Run in a child whose address space is
// limited, so that the failure comes quickly and takes little memory.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/MemoryLimits.h"
#include "ShellTestSupport.h"

namespace {

const char CROSS_PRODUCT_RULE[] = "<http://x/pair>(?x, ?y) :- <http://x/p>(?x, ?a), <http://x/p>(?y, ?b) .";

// Enough facts that their pairs (4,000,000) do not fit in the room left.
constexpr int NUMBER_OF_FACTS = 2000;

// The room the child's address space leaves above what it uses before the
// store is made: each array of the store reserves at most a sixteenth of it.
constexpr uint64_t ADDRESS_SPACE_ROOM = uint64_t(768) << 20;

class FailedMaterializationTest : public ShellTest {
};

TEST_F(FailedMaterializationTest, AfterAMaterializationThatRanOutOfMemoryTheRuleCanBeRemoved) {
    std::string facts;
    for (int index = 0; index < NUMBER_OF_FACTS; ++index)
        facts += "<http://x/s" + std::to_string(index) + "> <http://x/p> <http://x/o" + std::to_string(index) + "> .\n";
    writeFile(m_root / "facts/facts.nt", facts);
    writeFile(m_root / "dlog/pairs.dlog", std::string(CROSS_PRODUCT_RULE) + "\n");
    int toParent[2];
    ASSERT_EQ(0, ::pipe(toParent));
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        ::close(toParent[0]);
        int status = 3;
        try {
            uint64_t addressSpace = 0;
            uint64_t privateWritable = 0;
            getAddressSpaceUse(addressSpace, privateWritable);
            struct rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = addressSpace + ADDRESS_SPACE_ROOM;
            if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) == 0) {
                const std::string printed = runAll({ "init seq", "import facts.nt pairs.dlog", "mat", "import - pairs.dlog", "mat", "set output out", "run ! SELECT ?x WHERE { ?x <http://x/pair> ?y }", "run ! SELECT ?x WHERE { ?x <http://x/p> ?y }" });
                status = (::write(toParent[1], printed.data(), printed.size()) == static_cast<ssize_t>(printed.size()) ? 0 : 4);
            }
            else
                status = 2;
        }
        catch (...) {
        }
        ::_exit(status);
    }
    ::close(toParent[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t count; (count = ::read(toParent[0], buffer, sizeof(buffer))) > 0;)
        printed.append(buffer, static_cast<size_t>(count));
    ::close(toParent[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "The address space in use is unknown, or cannot be limited.";
    ASSERT_EQ(0, WEXITSTATUS(status));
    printed = withoutThrowLocations(printed);
    const size_t failure = printed.find("Materialization has been aborted due to errors.\nRDFStoreException: Memory exhausted.\n"
                                        "No materialization has succeeded yet, so the rules are not fixed: 'import - <file>' removes the rules of a file.\n");
    ASSERT_NE(std::string::npos, failure) << printed;
    const size_t removal = printed.find("1 data items were updated, of which 1 were unique.\n", failure);
    ASSERT_NE(std::string::npos, removal) << "the rule was not removed:\n" << printed;
    EXPECT_NE(std::string::npos, printed.find("Materialization time:", removal)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Number of returned tuples: 0\n", removal)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Number of returned tuples: " + std::to_string(NUMBER_OF_FACTS) + "\n", removal)) << printed;
}

}
