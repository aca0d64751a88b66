// The shell's run and the SPARQL endpoint answer the queries every front
// end answers alike, with the same scoping, and report the same failures
// with the same messages (tests/support/FrontEndCases.h); the failures are
// of the kinds the cases name, which the endpoint's status shows: 400 for
// a failure of the request, 503 when resources ran out.

#include <map>
#include <string>
#include <vector>

#include "querying/CompiledQuery.h"
#include "shell/EndPoint.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/TupleIterator.h"
#include "util/File.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "tests/support/HTTPTestClient.h"
#include "ShellTestSupport.h"
#include "tests/support/FrontEndCases.h"

namespace {

    FailureKind getFailureKind(const std::string& name) {
        if (name == "resources")
            return FailureKind::RESOURCES;
        if (name == "internal")
            return FailureKind::INTERNAL;
        return FailureKind::REQUEST;
    }

    // A typed literal whose datatype is a prefixed name ("0"^^xsd:double)
    // with the datatype's full IRI instead; any other value as it is.
    std::string withFullDatatypeIRI(const std::string& value, const std::map<std::string, std::string>& prefixIRIs) {
        const size_t carets = value.rfind("\"^^");
        if (carets == std::string::npos || value.compare(carets + 3, 1, "<") == 0)
            return value;
        const size_t nameStart = carets + 3;
        const size_t colon = value.find(':', nameStart);
        return value.substr(0, nameStart) + "<" + prefixIRIs.at(value.substr(nameStart, colon + 1 - nameStart)) + value.substr(colon + 1) + ">";
    }

    class FrontEndAgreementTest : public ShellTest {

    protected:

        void makeStore(const std::string& dataFileName) {
            runAll({ "init seq", "import \"" + getFrontEndCasesFolder() + dataFileName + "\"", "mat", "set output \"answers.txt\"" });
        }

        // The answers of run, as its result file has them: the prefixes
        // first, then on each line the printed values, each followed by a
        // blank, then ". " and "# n" for a multiplicity n above 1. A
        // datatype written as a prefixed name is written out in full.
        AnswerTally runInTheShell(const std::string& queryText, std::string& printed) {
            std::remove((m_root / "output/answers.txt").c_str());
            printed = run("run ! " + queryText);
            AnswerTally tally;
            std::map<std::string, std::string> prefixIRIs;
            std::istringstream lines(readFile(m_root / "output/answers.txt"));
            for (std::string line; std::getline(lines, line);) {
                if (line.compare(0, 8, "@prefix ") == 0) {
                    std::istringstream declaration(line.substr(8));
                    std::string prefixName;
                    std::string prefixIRI;
                    declaration >> prefixName >> prefixIRI;
                    prefixIRIs[prefixName] = prefixIRI.substr(1, prefixIRI.size() - 2);
                    continue;
                }
                std::istringstream tokens(line);
                std::vector<std::string> values;
                uint64_t multiplicity = 1;
                for (std::string token; tokens >> token && token != ".";)
                    values.push_back(withFullDatatypeIRI(token, prefixIRIs));
                std::string mark;
                if (tokens >> mark && mark == "#")
                    tokens >> multiplicity;
                tally.add(values, multiplicity);
            }
            return tally;
        }

        // The answers of a TSV document, in which an answer of multiplicity
        // n stands n times and an unbound value is empty.
        static AnswerTally readTSV(const std::string& document) {
            AnswerTally tally;
            std::istringstream lines(document);
            std::string header;
            std::getline(lines, header);
            const size_t numberOfColumns = static_cast<size_t>(std::count(header.begin(), header.end(), '?'));
            for (std::string line; std::getline(lines, line);) {
                std::vector<std::string> values;
                std::istringstream fields(line + "\t");
                for (std::string field; values.size() < numberOfColumns && std::getline(fields, field, '\t');)
                    values.push_back(field.empty() ? "UNDEF" : field);
                tally.add(values, 1);
            }
            return tally;
        }

        // The query's failure as the store's exception, compiled and run as
        // the endpoint does.
        RDFStoreException getLibraryFailure(const std::string& queryText) {
            try {
                Prefixes prefixes;
                QueryOptions options;
                options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
                CompiledQuery compiledQuery = compileSPARQLQuery(*m_shell.getActiveDataStore(), prefixes, queryText.data(), queryText.size(), options);
                TupleIterator& iterator = compiledQuery.getIterator();
                for (size_t multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.advance()) {
                }
            }
            catch (const RDFStoreException& exception) {
                return exception;
            }
            return RDF_STORE_EXCEPTION("The query did not fail.");
        }

    };

}

TEST_F(FrontEndAgreementTest, TheQueriesOfEveryFrontEndGetTheSameAnswers) {
    makeStore("data.ttl");
    const std::map<std::string, std::vector<std::string>> answers = getFrontEndAnswers();
    const ShellSPARQLEndPoint endPoint(m_shell);
    for (const FrontEndQuery& query : getFrontEndQueries()) {
        SCOPED_TRACE(query.m_name);
        std::string printed;
        EXPECT_EQ(answers.at(query.m_name), runInTheShell(query.m_text, printed).getRows()) << printed;
        const SPARQLEndPoint::Response response = endPoint.answer(query.m_text, "tsv");
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ(answers.at(query.m_name), readTSV(response.body).getRows());
    }
    // Over HTTP, as a client sends it.
    const std::string started = run("endpoint start 0");
    const std::string prefix = "The SPARQL end point was successfully started at port ";
    ASSERT_EQ(0u, started.find(prefix)) << started;
    const uint16_t port = static_cast<uint16_t>(std::atoi(started.c_str() + prefix.size()));
    for (const FrontEndQuery& query : getFrontEndQueries()) {
        SCOPED_TRACE(query.m_name);
        const HTTPResponse response = getQuery(port, query.m_text, "tsv");
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ(answers.at(query.m_name), readTSV(response.body).getRows());
    }
    run("endpoint stop");
}

TEST_F(FrontEndAgreementTest, TheFailuresOfEveryFrontEndGetTheSameMessagesAndKinds) {
    const std::map<std::string, FrontEndFailure> failures = getFrontEndFailures();
    makeStore("data.ttl");
    const ShellSPARQLEndPoint endPoint(m_shell);
    for (const FrontEndFailure& failure : getFrontEndParseFailures()) {
        SCOPED_TRACE(failure.m_name);
        std::string printed;
        runInTheShell(failure.m_subject, printed);
        EXPECT_NE(std::string::npos, printed.find("The supplied query is invalid.\nRDFStoreException: " + failure.m_message + " (file: ")) << printed;
        const SPARQLEndPoint::Response response = endPoint.answer(failure.m_subject, "tsv");
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("RDFStoreException: " + failure.m_message + "\n", response.body);
        EXPECT_EQ(getFailureKind(failure.m_kind), getLibraryFailure(failure.m_subject).getKind());
    }
    {
        const FrontEndFailure& failure = failures.at("missing-file");
        const std::string fileName = m_root / ("stores/" + failure.m_subject);
        EXPECT_EQ("Cannot open the specified file.\nRDFStoreException: " + failure.getMessage(fileName) + "\n", withoutThrowLocations(run("load \"" + failure.m_subject + "\"")));
        try {
            File file;
            file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
            ADD_FAILURE() << "The file opened.";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(failure.getMessage(fileName), exception.getMessage());
            EXPECT_EQ(getFailureKind(failure.m_kind), exception.getKind());
        }
    }
    {
        const FrontEndFailure& failure = failures.at("memory-exhausted");
        makeStore("memory.ttl");
        // Below "Memory exhausted.", what ran out: the duplicate-removing
        // cache, for the address space, and what holds that.
        const std::string expected = "RDFStoreException: " + failure.m_message + "\n    RDFStoreException: " + DUPLICATE_CACHE_SHORTAGE + "\n    RDFStoreException: " + ADDRESS_SPACE_SHORTAGE_START;
        std::string printed;
        SPARQLEndPoint::Response response;
        RDFStoreException libraryFailure = RDF_STORE_EXCEPTION("Not run.");
        {
            const AddressSpaceLimit limit(MEMORY_CASE_HEADROOM);
            ASSERT_TRUE(limit.isSet());
            // The answers printed before the failure are not read: under
            // the limit the cache takes nearly all the room that it leaves.
            printed = run("run ! " + failure.m_subject);
            response = endPoint.answer(failure.m_subject, "tsv");
            libraryFailure = getLibraryFailure(failure.m_subject);
        }
        // The shell says what it says of every evaluation that memory
        // could not hold, not that the query is invalid.
        EXPECT_NE(std::string::npos, withoutThrowLocations(printed).find("The query could not be evaluated.\n" + expected)) << printed;
        EXPECT_EQ(503, response.statusCode);
        EXPECT_EQ("Service Unavailable", response.statusText);
        EXPECT_EQ(expected, response.body.substr(0, expected.size())) << response.body;
        EXPECT_EQ(std::string(" makes room.\n"), response.body.substr(response.body.size() - 13)) << response.body;
        EXPECT_EQ(failure.m_message, libraryFailure.getMessage());
        EXPECT_EQ(getFailureKind(failure.m_kind), libraryFailure.getKind());
        // The store stays usable.
        const SPARQLEndPoint::Response small = endPoint.answer("SELECT ?a WHERE { ?a <http://e/p> <http://e/o7> }", "tsv");
        EXPECT_EQ(200, small.statusCode);
        EXPECT_EQ(std::vector<std::string>{ "<http://e/s7> x1" }, readTSV(small.body).getRows());
    }
}
