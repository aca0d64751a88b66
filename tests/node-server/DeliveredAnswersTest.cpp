// The answers that a DISTINCT query's origin keeps to remove duplicates: a
// set that runs out says what ran out, the memory budget or the address
// space that a limit (ulimit -v) leaves, never the budget for the address
// space. Each case fills a set in a child, the address-space case under a
// limit that leaves its room above what the child holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node-server/DeliveredAnswers.h"
#include "tests/support/LimitedChild.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

// Adds distinct answers of two values until the set refuses one; the
// shortage's message and causes, one a line.
std::string fillUntilRefused(MemoryManager& memoryManager) {
    DeliveredAnswers answers(memoryManager);
    const std::vector<uint8_t> datatypeIDs{ 1, 1 };
    for (uint64_t index = 0; index < 100000000; ++index) {
        const std::string first = "http://x/s" + std::to_string(index);
        const std::string second = "http://x/o" + std::to_string(index % 1000);
        try {
            (void)answers.add({ first.c_str(), second.c_str() }, datatypeIDs);
        }
        catch (const RDFStoreException& exception) {
            std::string text = exception.getMessage();
            for (const RDFStoreException& cause : exception.getCauses())
                text += "\n" + cause.getMessage();
            return text;
        }
    }
    return "no shortage";
}

struct ShortageCase {
    const char* what;
    uint64_t budget;
    uint64_t room;              // of the child's address space; 0: no limit
    const char* reason;         // after " more, as "
    const char* addressSpaceCause;  // the line after, or "" for none
};

TEST(DeliveredAnswersTest, ASetThatRunsOutNamesWhatRanOut) {
    const ShortageCase cases[] = {
        { "the budget", 1 * MiB, 0, "the memory budget of 1048576 bytes has ", "" },
        { "the address space", uint64_t(1) << 40, 24 * MiB, "the address space that the limit of the process (ulimit -v) leaves has no room for them.", "Memory exhausted: the address space of the process ran out. " },
    };
    for (const ShortageCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const auto fill = [&]() { MemoryManager memoryManager(testCase.budget); return fillUntilRefused(memoryManager); };
        LimitedChildResult result;
        if (testCase.room == 0) {
            result.m_output = fill();
            result.m_outcome = LimitedChildResult::RAN;
        }
        else
            result = runInLimitedChild(testCase.room, fill);
        if (result.m_outcome == LimitedChildResult::UNLIMITED)
            GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
        ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
        const std::string& text = result.m_output;
        ASSERT_EQ(0u, text.find("Memory exhausted.\nThe ")) << text.substr(0, 2000);
        const size_t reason = text.find(" more, as ");
        ASSERT_NE(std::string::npos, reason) << text.substr(0, 2000);
        EXPECT_EQ(0u, text.compare(reason + 10, std::char_traits<char>::length(testCase.reason), testCase.reason)) << text.substr(0, 2000);
        const size_t lineEnd = text.find('\n', reason);
        if (*testCase.addressSpaceCause == '\0')
            EXPECT_EQ(std::string::npos, lineEnd) << text.substr(0, 2000);
        else {
            ASSERT_NE(std::string::npos, lineEnd) << text.substr(0, 2000);
            EXPECT_EQ(0u, text.compare(lineEnd + 1, std::char_traits<char>::length(testCase.addressSpaceCause), testCase.addressSpaceCause)) << text.substr(0, 2000);
        }
    }
}

}
