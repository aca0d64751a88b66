// The lists of a query (the rows of VALUES, the values of IN) and the prefix
// declarations of a file are charged as they are read: with little memory
// left (a squeeze of the process's budget, as a small memory cgroup would
// leave), a query whose lists outgrow it fails with "Memory exhausted." in
// the shell and at the endpoint (503), a file of prefix declarations ends
// its import naming the line, and the shell, the endpoint and the store go
// on as before.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/EndPoint.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "ShellTestSupport.h"

namespace {

constexpr uint64_t BYTES_LEFT = uint64_t(1) << 20;

// The text of `count` copies of the item, separated by the separator.
std::string repeat(const std::string& item, const std::string& separator, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) {
        if (index != 0)
            text += separator;
        text += item;
    }
    return text;
}

class ParsedTextMemoryTest : public ShellTest {

protected:

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // The store answers a query by the shell and at the endpoint.
    void expectAnswers(const ShellSPARQLEndPoint& endPoint) {
        const std::string printed = run("run ! SELECT ?x WHERE { ?x <http://e/p> ?o }");
        EXPECT_TRUE(contains(printed, "Number of returned tuples: " + std::to_string(getTripleCount()) + "\n")) << printed;
        const SPARQLEndPoint::Response response = endPoint.answer("SELECT ?x WHERE { ?x <http://e/p> ?o }", "tsv");
        EXPECT_EQ(200, response.statusCode) << response.body;
    }

};

TEST_F(ParsedTextMemoryTest, VALUESAndINListsThatOutgrowTheMemoryFailTheQueryAndEverythingGoesOn) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const ShellSPARQLEndPoint endPoint(m_shell);
    // Shorter than the longest text that the endpoint takes.
    const std::vector<std::string> queries{
        "SELECT ?x WHERE { ?x <http://e/p> ?o VALUES ?o { " + repeat("1", " ", 100000) + " } }",
        "SELECT ?x WHERE { ?x <http://e/p> ?o FILTER(?o IN (" + repeat("1", ",", 200000) + ")) }",
        "SELECT ?x WHERE { ?x <http://e/p> ?o FILTER(?o NOT IN (" + repeat("1", ",", 200000) + ")) }",
    };
    const std::string cause = "RDFStoreException: Memory exhausted.\n    RDFStoreException: The query read up to line 1, column ";
    for (const std::string& query : queries) {
        SCOPED_TRACE(query.substr(0, 60));
        std::string printed;
        SPARQLEndPoint::Response response;
        {
            const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
            printed = withoutThrowLocations(run("run ! " + query));
            response = endPoint.answer(query, "tsv");
        }
        EXPECT_TRUE(contains(printed, "The query could not be evaluated.\n" + cause)) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        EXPECT_EQ(503, response.statusCode);
        EXPECT_EQ(0u, response.body.find(cause)) << response.body;
        expectAnswers(endPoint);
        // With the memory there, the query is answered.
        EXPECT_EQ(200, endPoint.answer(query, "tsv").statusCode);
    }
}

TEST_F(ParsedTextMemoryTest, AFileOfManyPrefixDeclarationsEndsItsImportNamingTheLineAndTheStoreGoesOn) {
    // More than the room that the store's data leaves free takes.
    constexpr int COUNT = 300000;
    struct Case {
        const char* fileName;
        const char* before;     // a statement before the declarations
        const char* keyword;
        const char* end;
        uint64_t triplesAfter;  // the triples of the store once one more is added: an import keeps the triples before its failure, not the rules
    };
    const Case cases[] = {
        { "prefixes.ttl", "<http://e/t> <http://e/p> <http://e/o> .\n", "@prefix", " .", 3 },
        { "prefixes.trig", "{ <http://e/g> <http://e/p> <http://e/o> }\n", "PREFIX", "", 3 },
        { "prefixes.dlog", "[?x, <http://e/p>, ?y] :- [?x, <http://e/q>, ?y] .\n", "PREFIX", "", 2 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.fileName);
        std::string text = testCase.before;
        for (int index = 0; index < COUNT; ++index)
            text += std::string(testCase.keyword) + " p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>" + testCase.end + "\n";
        writeFile(m_root / (std::string("facts/") + testCase.fileName), text);
        runAll({ "init seq", "set output out" });
        addTriple("http://e/a", "http://e/p", "http://e/b");
        const ShellSPARQLEndPoint endPoint(m_shell);
        std::string imported;
        {
            // The store's data may grow by the statement before the
            // declarations.
            const ProcessBudgetSqueeze squeeze(m_shell.getActiveDataStore()->getDataMemoryManager().getKeptBytes() + BYTES_LEFT);
            imported = withoutThrowLocations(run(std::string("import ") + testCase.fileName));
        }
        EXPECT_TRUE(contains(imported, "An error occurred while loading data.\nRDFStoreException: Memory exhausted. The prefix declaration at line ")) << imported;
        EXPECT_TRUE(contains(imported, " of the file '" + m_root / (std::string("facts/") + testCase.fileName) + "' does not fit: the prefixes that the input has declared hold ")) << imported;
        EXPECT_TRUE(contains(imported, "; the input is not read on.\n")) << imported;
        // The store goes on: it takes a triple, materialises and answers.
        const std::string added = run("import ! <http://e/c> <http://e/p> <http://e/d> .");
        EXPECT_TRUE(contains(added, "1 data items were updated, of which 1 were unique.\n")) << added;
        const std::string materialized = run("mat");
        EXPECT_TRUE(contains(materialized, "Materialization time:")) << materialized;
        EXPECT_EQ(testCase.triplesAfter, getTripleCount());
        expectAnswers(endPoint);
    }
}

}
