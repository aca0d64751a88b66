// The fourteen queries of the Lehigh University Benchmark over its
// materialised one-university data set, compiled with the shell's defaults:
// the numbers of answers are the benchmark's published ones.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "QueryTestSupport.h"

namespace {

class LubmQueryTest : public QueryTest {
};

TEST_F(LubmQueryTest, AnswerCountsOfTheBenchmarkQueries) {
    const std::string directory(ZARVO_DATA_DIR "/lubm/");
    ASSERT_TRUE(std::ifstream(directory + "lubm1-materialised.nt.gz").good()) << "The benchmark data is not in " << directory << ".";
    EXPECT_LT(0u, loadTurtleFile(*dataStore, directory + "lubm1-materialised.nt.gz"));
    dataStore->updateStatistics();
    const size_t expectedCounts[] = { 4, 0, 6, 34, 719, 7790, 67, 7790, 208, 4, 224, 15, 1, 5916 };
    for (size_t number = 1; number <= 14; ++number) {
        const std::string fileName = directory + "lubm-q" + (number < 10 ? "0" : "") + std::to_string(number) + ".sparql";
        std::ifstream input(fileName);
        ASSERT_TRUE(input.good()) << fileName;
        const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        for (bool bushy : { false, true }) {
            QueryOptions options;
            options.m_bushy = bushy;
            EXPECT_EQ(expectedCounts[number - 1], answersOf(text, options).size()) << fileName << (bushy ? ", bushy" : ", left-deep");
        }
    }
}

}
