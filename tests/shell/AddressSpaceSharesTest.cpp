// Under an address-space limit (ulimit -v 3000000, as a user sets it), the
// stores and the queries that the limit is to hold fit: four stores made
// one after another, each with its facts, rules and materialisation, and
// then requests that an endpoint on the last one answers four at once,
// each query with nineteen caches that remove duplicates. Each store took
// nine tenths of what the limit left, and each cache a sixteenth: the
// fourth store could not be made, and most of four requests at once got
// 503. The shell runs in a child whose limit leaves the room of that limit
// above what the process holds, so that the test does not depend on the
// machine's memory or on the test program's size.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/EndPoint.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/LimitedChild.h"
#include "EndPointTestSupport.h"

namespace {

    using AddressSpaceSharesTest = EndPointTest;

    // What ulimit -v 3000000 leaves a shell that holds 90 MB when it starts.
    constexpr uint64_t ROOM = (uint64_t(3000000) << 10) - (uint64_t(90) << 20);

    const std::string FACTS =
        "@prefix : <http://x/> .\n"
        ":a :parent :b . :b :parent :c . :c :parent :d . :d :parent :e .\n"
        ":e :parent :f . :f :parent :g . :a :name \"a\" . :b :name \"b\" .\n"
        ":c :age 3 . :d :age 4 . :a :sibling :h . :h :parent :i .\n"
        ":i :type :Person . :g :type :Person . :a :knows :b . :b :knows :c . :c :knows :d .\n";

    const std::string RULES =
        "PREFIX : <http://x/>\n"
        "[?x, :anc, ?y] :- [?x, :parent, ?y] .\n"
        "[?x, :anc, ?z] :- [?x, :anc, ?y], [?y, :parent, ?z] .\n"
        "[?x, :type, :Person] :- [?x, :parent, ?y] .\n"
        "[?y, :type, :Person] :- [?x, :parent, ?y] .\n"
        "[?y, :sibling, ?x] :- [?x, :sibling, ?y] .\n"
        "[?x, :knowsT, ?y] :- [?x, :knows, ?y] .\n"
        "[?x, :knowsT, ?z] :- [?x, :knowsT, ?y], [?y, :knows, ?z] .\n"
        "[?x, :related, ?y] :- [?x, :anc, ?y] .\n"
        "[?y, :related, ?x] :- [?x, :related, ?y] .\n"
        "[?x, :hasName, \"yes\"] :- [?x, :name, ?n] .\n";

    // A query of 1,387 bytes with an empty answer: a DISTINCT union of
    // eighteen DISTINCT subqueries, each with a cache of its own, whose last
    // pattern names what the store lacks.
    std::string makeQuery() {
        const char* const predicates[] = { "parent", "knows", "anc", "sibling", "knowsT", "related", "name", "age", "type", "hasName" };
        std::string query = "PREFIX : <http://x/>\nSELECT DISTINCT ?x WHERE {\n";
        for (int index = 0; index < 18; ++index) {
            if (index != 0)
                query += " UNION\n";
            query += std::string("{SELECT DISTINCT ?x {?x :") + predicates[index % 10] + " ?y. ?z ?q ?w. ?u ?r ?y. ?w :zz" + std::to_string(index) + " ?x}}";
        }
        return query + "\n}\n";
    }

    TEST_F(AddressSpaceSharesTest, FourStoresWithTheirRulesAndFourRequestsAtOnceFitTheLimit) {
        std::filesystem::create_directories(m_root / "facts");
        std::filesystem::create_directories(m_root / "dlog");
        writeFile(m_root / "facts/data.ttl", FACTS);
        writeFile(m_root / "dlog/rules.dlog", RULES);
        const std::string query = makeQuery();
        const LimitedChildResult result = runInLimitedChild(ROOM, [&]() -> std::string {
            std::ostringstream report;
            for (const char* const name : { "first", "second", "third", "fourth" }) {
                const std::string printed = runAll({ std::string("set active ") + name, "init par-simple-nn", "import data.ttl rules.dlog", "mat" });
                report << name << ": " << (printed.find("A data store of type \"par-simple-nn\" was created and initialized.") != std::string::npos) << " " << (printed.find("Total number of stored triples: 17 -> 99.") != std::string::npos) << "\n";
                if (printed.find("Error") != std::string::npos || printed.find("Memory exhausted") != std::string::npos)
                    report << withoutThrowLocations(printed);
            }
            const uint16_t port = start(0, 0);
            const std::string request = "POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/sparql-query\r\nAccept: text/csv\r\nContent-Length: " + std::to_string(query.size()) + "\r\n\r\n" + query;
            std::map<std::string, size_t> outcomes;
            for (int round = 0; round < 10; ++round) {
                // Connected first, so that the four requests come together.
                std::vector<int> connections;
                for (int client = 0; client < 4; ++client)
                    connections.push_back(connectToEndPoint(port));
                for (const HTTPResponse& response : finishRequestsAtOnce(connections, request)) {
                    const std::string outcome = std::to_string(response.statusCode) + (response.statusCode == 200 ? " " + response.body : " " + response.body.substr(0, 300));
                    ++outcomes[outcome];
                }
                for (const int connection : connections)
                    ::close(connection);
            }
            for (const auto& [outcome, count] : outcomes)
                report << count << " x " << outcome << "\n";
            run("endpoint stop");
            return report.str();
        });
        if (result.m_outcome == LimitedChildResult::UNLIMITED)
            GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
        ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
        EXPECT_EQ("first: 1 1\nsecond: 1 1\nthird: 1 1\nfourth: 1 1\n40 x 200 x\r\n\n", result.m_output);
    }

    // One store alone under the same limit holds what it held before stores
    // took shares of the limit (or more): 120 MB of literals of 1 KB, which
    // a store whose dictionary got a share of the limit could not hold past
    // 41 MB, and a store file of them saved without a limit, which loads
    // under the limit as the store's arrays grow to what the file holds.
    TEST_F(AddressSpaceSharesTest, OneStoreAloneHoldsMostOfTheLimitAndLoadsAFileSavedWithoutOne) {
        constexpr int NUMBER_OF_LITERALS = 120000;
        {
            std::filesystem::create_directories(m_root / "facts");
            std::filesystem::create_directories(m_root / "stores");
            std::ofstream literals(m_root / "facts/literals.nt");
            const std::string padding(1000, 'y');
            for (int index = 0; index < NUMBER_OF_LITERALS; ++index)
                literals << "<http://x/s" << index % 100 << "> <http://x/label> \"literal " << index << " " << padding << "\" .\n";
        }
        const std::string imported = std::to_string(NUMBER_OF_LITERALS) + " data items were updated, of which " + std::to_string(NUMBER_OF_LITERALS) + " were unique.";
        const std::string saved = runAll({ "init seq", "import literals.nt", "mat", "fsave \"literals.fs\"", "init seq" });
        ASSERT_NE(std::string::npos, saved.find(imported)) << saved;
        ASSERT_NE(std::string::npos, saved.find("Saving the formatted file took")) << saved;
        const LimitedChildResult result = runInLimitedChild(ROOM, [&]() -> std::string {
            std::string report;
            const std::string import = runAll({ "init seq", "import literals.nt" });
            report += (import.find(imported) != std::string::npos ? "imported" : withoutThrowLocations(import).substr(0, 2000));
            const std::string load = runAll({ "init seq", "load \"literals.fs\"", "run ! SELECT ?o WHERE { <http://x/s7> <http://x/label> ?o }" });
            report += (load.find("Loading the formatted file took") != std::string::npos && load.find("Number of returned tuples: " + std::to_string(NUMBER_OF_LITERALS / 100) + "\n") != std::string::npos ? " loaded" : " " + withoutThrowLocations(load).substr(0, 2000));
            return report;
        });
        if (result.m_outcome == LimitedChildResult::UNLIMITED)
            GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
        ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
        EXPECT_EQ("imported loaded", result.m_output);
    }

}
