// The family example that the README runs: its data, rules and query must
// stay readable by the system's readers.

#include <fstream>

#include <gtest/gtest.h>

#include "formats/InputOutput.h"
#include "formats/SPARQLParser.h"
#include "formats/sources/MemorySource.h"
#include "logic/LogicFactory.h"
#include "util/Prefixes.h"
#include "ShellTestSupport.h"

namespace {

// Feeds the family example's facts and rules through load() into a consumer that keeps only error
// texts and counts, then parses the query directly with SPARQLParser. Reported errors are
// collected instead of thrown, so a failed comparison can list them. Nothing is materialised and
// the query is not evaluated.
class CountingConsumer : public InputConsumer {

public:

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        m_errors.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + errorDescription);
    }

    void consumeTriple(uint64_t, uint64_t, const ResourceText&, const ResourceText&, const ResourceText&) override {
        ++m_triples;
    }

    void consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>&) override {
        ++m_rules;
    }

    std::vector<std::string> m_errors;
    size_t m_triples = 0;
    size_t m_rules = 0;

};

const std::string s_exampleRoot = std::string(ZARVO_SOURCE_DIR) + "/examples/family/";

// Returns void because ASSERT_FALSE needs it, so the format name comes back by reference. A failed
// assertion leaves only this function: the caller goes on with zero counts, and its count checks
// fail too.
void loadExampleFile(const std::string& relativeName, CountingConsumer& consumer, std::string& formatName) {
    const std::string text = readFile(s_exampleRoot + relativeName);
    ASSERT_FALSE(text.empty()) << relativeName;
    MemorySource source(text.data(), text.size());
    Prefixes prefixes;
    load(source, prefixes, SmartPointer<_LogicFactory>(new _LogicFactory()), consumer, formatName);
}

TEST(BundledExampleTest, DataRulesAndQueryAreReadWithoutErrors) {
    CountingConsumer facts;
    std::string factsFormat;
    loadExampleFile("facts/family.ttl", facts, factsFormat);
    EXPECT_EQ(std::vector<std::string>{}, facts.m_errors);
    EXPECT_EQ(6u, facts.m_triples);
    CountingConsumer rules;
    std::string rulesFormat;
    loadExampleFile("dlog/family.dlog", rules, rulesFormat);
    EXPECT_EQ(std::vector<std::string>{}, rules.m_errors);
    EXPECT_EQ(1u, rules.m_rules);
    EXPECT_EQ("Datalog", rulesFormat);
    const std::string query = readFile(s_exampleRoot + "queries/grandparents.sparql");
    // Prefixes declared in the facts or rules do not reach the query, since each load has its own.
    Prefixes prefixes;
    SPARQLParser parser(prefixes);
    EXPECT_NO_THROW(parser.parse(SmartPointer<_LogicFactory>(new _LogicFactory()), query.data(), query.size()));
}

}
