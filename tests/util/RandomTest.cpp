// The sample command's generator: its first numbers for some seeds, as the
// published xorshift1024* seeded by xorshift64* steps gives them, and the
// refused zero seed.

#include <vector>

#include <gtest/gtest.h>

#include "util/RDFStoreException.h"
#include "util/Random.h"

namespace {

TEST(RandomTest, FirstNumbersOfSomeSeeds) {
    struct Case {
        uint64_t m_seed;
        std::vector<uint64_t> m_expected;
    };
    const Case cases[] = {
        { 1, { 2297145164792167027ULL, 16493494939534501680ULL, 14835027950284087082ULL, 3310730424044224598ULL } },
        // What the command makes of the seed -7.
        { 18446744073709551609ULL, { 11971269276416475900ULL, 9060059563380393805ULL, 3193362921736027472ULL, 6988719696442141001ULL } },
        { 123456789, { 15684787524217958166ULL, 9236825568978714144ULL, 8862340408361389242ULL, 12705876771893558206ULL } },
    };
    for (const Case& testCase : cases) {
        // Each case gets a generator of its own, so its draws start at the first number of that
        // seed.
        Random random(testCase.m_seed);
        std::vector<uint64_t> drawn;
        // The expected list sets how many numbers are drawn, so a case may list more or fewer than
        // four.
        for (size_t index = 0; index < testCase.m_expected.size(); ++index)
            drawn.push_back(random.next());
        EXPECT_EQ(testCase.m_expected, drawn) << testCase.m_seed;
    }
}

TEST(RandomTest, NumbersAfterTheSixteenWordsHaveBeenUsedOnce) {
    Random random(1);
    // Sixteen draws rewrite each of the sixteen state words once. From the seventeenth on, the
    // generator works only on words that it wrote itself, so a wrong write-back or a wrong wrap of
    // the index shows here.
    for (int index = 0; index < 16; ++index)
        random.next();
    const std::vector<uint64_t> expected{ 6863249684908990123ULL, 16592117614103750680ULL, 13003708852397016672ULL, 7227292061808621008ULL };
    std::vector<uint64_t> drawn;
    for (size_t index = 0; index < expected.size(); ++index)
        drawn.push_back(random.next());
    EXPECT_EQ(expected, drawn);
}

TEST(RandomTest, ZeroIsRefused) {
    try {
        Random random(0);
        // Reached only if the constructor returns. FAIL then records the failure and leaves the
        // test; an exception of another type is not caught below and fails the test too.
        FAIL() << "A zero seed was accepted.";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Random requires a non-zero seed", exception.getMessage());
    }
}

}
