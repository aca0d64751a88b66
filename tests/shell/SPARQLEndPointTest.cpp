// The SPARQL endpoint: answers and failures of requests, the constants it
// keeps out of the dictionary, the limits on query texts, the HTTP side on
// 127.0.0.1, and the endpoint command.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "shell/EndPoint.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "ShellTestSupport.h"

namespace {

    // The fixture puts this prefix before the names it resolves to IRIs, while the query texts
    // spell the IRIs out; a change here has to be carried into the queries and the expected
    // bodies.
    const std::string EX = "http://ex.org/";

    // n copies of a term, separated by commas.
    std::string repeated(const std::string& term, int n) {
        // The comma goes before every copy but the first, so repeated("?c", 3) gives "?c,?c,?c",
        // which fits as it is between the parentheses of CONCAT. With n at 0 or below, the text
        // stays empty.
        std::string text;
        for (int index = 0; index < n; ++index)
            text += (index == 0 ? "" : ",") + term;
        return text;
    }

    // Tests reach the endpoint in two ways: answer() calls it directly and returns the whole
    // response, and startEndPoint() runs the shell command so that requests travel over a socket.
    // Both work on the shell of the base fixture, so the store that is active there is the one
    // queried. The helpers that add data go straight to that store's dictionary and triple table
    // and need a store to be active first.
    class SPARQLEndPointTest : public ShellTest {

    protected:

        // Looks the term up in the active store's dictionary and returns its ID, adding the term
        // if it is new. For a language-tagged text the tag is part of the lexical form, after an
        // '@', and the datatype is RDF_PLAIN_LITERAL; a blank node is passed with an empty
        // datatype.
        ResourceID resolveTerm(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) {
            return m_shell.getActiveDataStore()->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resourceType, lexicalForm, datatypeIRI);
        }

        // Writes one triple straight into the table, without the import command. The list { 0, 1,
        // 2 } says which places of the buffer hold subject, predicate and object. The status bits
        // mark the triple both as explicitly given and as holding, the state of an ordinary stored
        // fact.
        void addFact(ResourceID subject, ResourceID predicate, ResourceID object) {
            std::vector<ResourceID> buffer{ subject, predicate, object };
            m_shell.getActiveDataStore()->getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
        }

        // <ex:a> <ex:name> "A \"quoted\"\nname"@en ; <ex:age> 42 .
        // <ex:b> <ex:name> _:b1 .
        void addPeople() {
            // This has to come first, since the IDs below belong to the dictionary of the store it
            // creates. If a store is active already, "init seq" replaces it, so a test may call
            // this method repeatedly and has the same three triples after each call.
            run("init seq");
            const ResourceID name = resolveIRI(EX + "name");
            // The language tag travels at the end of the lexical form: "...name@en" here comes
            // back as "...name"@en in TSV. The quotes and the line break are there to make the
            // answer formats escape something.
            addFact(resolveIRI(EX + "a"), name, resolveTerm(LITERAL, "A \"quoted\"\nname@en", RDF_PLAIN_LITERAL));
            addFact(resolveIRI(EX + "a"), resolveIRI(EX + "age"), resolveTerm(LITERAL, "42", XSD_INTEGER));
            addFact(resolveIRI(EX + "b"), name, resolveTerm(BLANK_NODE, "b1", std::string()));
        }

        // Asks an endpoint object made for this one call, with no port and no HTTP request in
        // between. A test can therefore look at status, media type and body without starting the
        // server.
        SPARQLEndPoint::Response answer(const std::string& queryText, const std::string& formatName) {
            ShellSPARQLEndPoint endPoint(m_shell);
            return endPoint.answer(queryText, formatName);
        }

        // Starts the endpoint on a port the system picks and returns it.
        uint16_t startEndPoint() {
            // With port 0 the operating system chooses a free port, so tests running side by side
            // do not compete for a fixed one. The number chosen is known just from the command's
            // output.
            const std::string output = run("endpoint start 0");
            const std::string prefix = "The SPARQL end point was successfully started at port ";
            // An ASSERT macro cannot stand in a function that returns a value. A failed start is
            // therefore recorded here and reported to the caller as port 0, which is why callers
            // follow up with ASSERT_NE(0, port) before they send requests.
            EXPECT_EQ(0u, output.find(prefix)) << output;
            if (output.find(prefix) != 0)
                return 0;
            // atoi reads the digits that follow the prefix and stops at the first character that
            // is not a digit, so the rest of the command's output does not matter.
            return static_cast<uint16_t>(std::atoi(output.c_str() + prefix.size()));
        }

        // Serves as a gauge of the dictionary: tests read it before and after a request, and an
        // unchanged number shows that the request took no new ID, whatever term might have caused
        // it.
        ResourceID getNextResourceID() {
            return m_shell.getActiveDataStore()->getDictionary().getNextResourceID();
        }

    };

    // Of the triples that addPeople() stores, just <ex:a> <ex:age> 42 matches. The answer thus has
    // a single row, and whole bodies can be compared without regard to row order.
    const std::string AGE_QUERY = "SELECT ?person ?age WHERE { ?person <http://ex.org/age> ?age }";

    // ---- Answers

    TEST_F(SPARQLEndPointTest, AnswersInEachFormatWithItsMediaType) {
        addPeople();
        struct FormatCase {
            const char* name;
            const char* mimeType;
            std::string body;
        };
        // The one row holds an IRI and a typed literal, so a body shows how its format writes
        // both. XML and JSON keep the datatype; CSV drops angle brackets and datatype and ends its
        // lines with CR LF; TSV keeps the brackets, writes the integer bare and ends its lines
        // with LF.
        const std::vector<FormatCase> cases{
            { "xml", "application/sparql-results+xml",
                "<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n  <variable name=\"person\"/>\n  <variable name=\"age\"/>\n</head>\n<results>\n"
                " <result>\n  <binding name=\"person\"><uri>http://ex.org/a</uri></binding>\n  <binding name=\"age\"><literal datatype=\"http://www.w3.org/2001/XMLSchema#integer\">42</literal></binding>\n </result>\n"
                "</results>\n</sparql>\n" },
            { "json", "application/sparql-results+json",
                "{\n    \"head\": { \"vars\": [ \"person\", \"age\" ] },\n    \"results\": {\n        \"bindings\": [\n{\n"
                "    \"person\": { \"type\" : \"uri\", \"value\" : \"http://ex.org/a\" },\n"
                "    \"age\": { \"type\" : \"literal\", \"value\" : \"42\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#integer\" }\n"
                "}\n        ]\n    }\n}\n" },
            { "csv", "text/csv; charset=UTF-8; header=present", "person,age\r\nhttp://ex.org/a,42\r\n" },
            { "tsv", "text/tab-separated-values; charset=UTF-8", "?person\t?age\n<http://ex.org/a>\t42\n" },
            // Without a format name the answer is XML, as without Accept.
            { "", "application/sparql-results+xml",
                "<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n  <variable name=\"person\"/>\n  <variable name=\"age\"/>\n</head>\n<results>\n"
                " <result>\n  <binding name=\"person\"><uri>http://ex.org/a</uri></binding>\n  <binding name=\"age\"><literal datatype=\"http://www.w3.org/2001/XMLSchema#integer\">42</literal></binding>\n </result>\n"
                "</results>\n</sparql>\n" },
            // Media types name the formats too.
            { "text/csv", "text/csv; charset=UTF-8; header=present", "person,age\r\nhttp://ex.org/a,42\r\n" },
        };
        for (const FormatCase& formatCase : cases) {
            // Names the case in the message of a failed check, since the same source line serves
            // the whole table.
            SCOPED_TRACE(formatCase.name);
            const SPARQLEndPoint::Response response = answer(AGE_QUERY, formatCase.name);
            EXPECT_EQ(200, response.statusCode);
            EXPECT_EQ("OK", response.statusText);
            EXPECT_EQ(formatCase.mimeType, response.contentType);
            EXPECT_EQ(formatCase.body, response.body);
        }
    }

    TEST_F(SPARQLEndPointTest, AnOptionalValueWithoutAMatchIsLeftUnbound) {
        addPeople();
        // Both people have a name but just ex:a has an age, so the row for ex:b survives the
        // OPTIONAL with ?age unbound.
        const std::string query = "SELECT ?person ?age WHERE { ?person <http://ex.org/name> ?name OPTIONAL { ?person <http://ex.org/age> ?age } }";
        const SPARQLEndPoint::Response csv = answer(query, "csv");
        ASSERT_EQ(200, csv.statusCode) << csv.body;
        // The query has no ORDER BY, so either order of the two rows is accepted. The unbound ?age
        // is an empty field: the line for ex:b ends right after its comma.
        EXPECT_TRUE(csv.body == "person,age\r\nhttp://ex.org/a,42\r\nhttp://ex.org/b,\r\n" || csv.body == "person,age\r\nhttp://ex.org/b,\r\nhttp://ex.org/a,42\r\n") << csv.body;
        const SPARQLEndPoint::Response xml = answer(query, "xml");
        // In XML an unbound variable is shown by leaving its binding out altogether. The search is
        // for the one result element, because its place among the results is not fixed.
        EXPECT_NE(std::string::npos, xml.body.find(" <result>\n  <binding name=\"person\"><uri>http://ex.org/b</uri></binding>\n </result>\n")) << xml.body;
        // Blank nodes and language-tagged text with quotes and a line break.
        const SPARQLEndPoint::Response names = answer("SELECT ?name WHERE { ?person <http://ex.org/name> ?name }", "tsv");
        // TSV writes the quote as \" and the line break as the two characters \n, so a value with
        // a line break still takes one line of the answer. Again both row orders pass.
        EXPECT_TRUE(names.body == "?name\n\"A \\\"quoted\\\"\\nname\"@en\n_:b1\n" || names.body == "?name\n_:b1\n\"A \\\"quoted\\\"\\nname\"@en\n") << names.body;
    }

    TEST_F(SPARQLEndPointTest, AQueryWithoutAnswersIsAnEmptyDocument) {
        addPeople();
        // The IRI ex:a is in the dictionary, but no age triple has it as its object. The pattern
        // thus fails for want of a matching triple and not because of an unknown constant; the
        // outcome is a success with an empty result list, not an error.
        const SPARQLEndPoint::Response response = answer("SELECT ?x WHERE { ?x <http://ex.org/age> <http://ex.org/a> }", "xml");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n  <variable name=\"x\"/>\n</head>\n<results>\n</results>\n</sparql>\n", response.body);
    }

    // ---- Failures

    TEST_F(SPARQLEndPointTest, FailuresAreReportedInTheOrderOfTheSteps) {
        // A case can hold several mistakes at once, and the expected message tells which step
        // looks first.
        struct FailureCase {
            const char* name;
            bool storeActive;
            std::string query;
            std::string output;
            std::string message;    // the body begins with it
        };
        // The order the table pins down is syntax, then the active store, then the format name.
        // The first case breaks all three and gets the syntax error; the fourth has a correct
        // query, no store and a bad format name, and gets the message about the store. Format
        // names are compared with their case, so "XML" is unknown although "xml" is known.
        const std::vector<FailureCase> cases{
            { "syntax error before the missing store and format", false, "SELECT ?x WHERE { ?x", "XML", "RDFStoreException: Line 1, column " },
            { "missing query", true, "", "xml", "RDFStoreException: Line 0, column 0: SELECT expected." },
            { "undeclared prefix", true, "SELECT ?x WHERE { ?x rdf:type ?y }", "xml", "RDFStoreException: Line 1, column " },
            { "missing store before the format", false, AGE_QUERY, "XML", "No data store is active at present." },
            { "upper-case format name", true, AGE_QUERY, "XML", "Format with name 'XML' is not supported." },
            { "format of another kind", true, AGE_QUERY, "text/html", "Format with name 'text/html' is not supported." },
            { "unanswered answer variable", true, "SELECT ?z WHERE { ?x <http://ex.org/age> ?y }", "json", "RDFStoreException: The query formula does not instantiate the following answer variables: " },
        };
        for (const FailureCase& failureCase : cases) {
            SCOPED_TRACE(failureCase.name);
            // The state is set anew for each case, so no case depends on what the one before it
            // left active.
            if (failureCase.storeActive)
                addPeople();
            else
                run("drop");
            // The bad cases go through the direct call, so the status and text checked here are
            // those the endpoint itself chooses, before any HTTP handling.
            const SPARQLEndPoint::Response response = answer(failureCase.query, failureCase.output);
            EXPECT_EQ(400, response.statusCode);
            EXPECT_EQ("Bad Request", response.statusText);
            EXPECT_EQ("text/plain; charset=UTF-8", response.contentType);
            // Position 0 means that the body begins with the message. The table leaves off what
            // follows, such as the column number or the list of variables.
            EXPECT_EQ(0u, response.body.find(failureCase.message)) << response.body;
            // The body names no place in the sources.
            EXPECT_EQ(std::string::npos, response.body.find("(file:")) << response.body;
            // An exception's text may carry the source file in which it was thrown. That detail
            // must stay out of what a client receives, and these two searches guard it.
            EXPECT_EQ(std::string::npos, response.body.find(".cpp")) << response.body;
        }
    }

    TEST_F(SPARQLEndPointTest, QueryTextsThatAreTooLongOrTooDeeplyNestedAreRefused) {
        addPeople();
        // Trailing blanks change the length of the query and not its meaning, so the length alone
        // decides. This text exceeds the limit by the size of AGE_QUERY; subtracting that size
        // from the padding, as is done below, brings the text to the limit itself, which is
        // accepted.
        const std::string tooLong = AGE_QUERY + std::string(EndPointOptions().m_maximumQueryTextLength, ' ');
        SPARQLEndPoint::Response response = answer(tooLong, "xml");
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("RDFStoreException: The query text is longer than 1048576 bytes.\n", response.body);
        // Just below the limit is a query like any other.
        EXPECT_EQ(200, answer(AGE_QUERY + std::string(EndPointOptions().m_maximumQueryTextLength - AGE_QUERY.size(), ' '), "xml").statusCode);
        struct NestingCase {
            const char* name;
            std::string query;
        };
        // Deep enough that a parser which simply recursed would be in danger of running out of
        // stack, yet short enough as text: two characters per level make about 200,000 bytes, well
        // below the 1,048,576 allowed. The refusal therefore has to come from the bound on nesting
        // and not from the one on length.
        constexpr size_t depth = 100000;
        const std::vector<NestingCase> cases{
            { "groups", "SELECT ?x WHERE " + std::string(depth, '{') + " ?x ?y ?z " + std::string(depth, '}') },
            { "expressions", "SELECT ?x WHERE { ?x ?y ?z FILTER(" + std::string(depth, '(') + "?x" + std::string(depth, ')') + ") }" },
            { "subqueries", []() {
                std::string query = "SELECT ?x WHERE ";
                // One level of subquery costs 18 bytes to open and 2 to close. A tenth of the
                // depth, 10,000 levels, makes about 200,000 bytes; the full 100,000 levels would
                // make about 2,000,000 and be refused for length, which is not what this case is
                // after.
                for (size_t level = 0; level < depth / 10; ++level)
                    query += "{ SELECT ?x WHERE ";
                // The innermost SELECT gets an ordinary group, so the text is well formed once the
                // braces opened above are closed. Nothing but its depth is wrong with it.
                query += "{ ?x ?y ?z }";
                for (size_t level = 0; level < depth / 10; ++level)
                    query += " }";
                return query;
            }() },
        };
        for (const NestingCase& nestingCase : cases) {
            SCOPED_TRACE(nestingCase.name);
            response = answer(nestingCase.query, "xml");
            EXPECT_EQ(400, response.statusCode);
            // The message is cut to 200 characters for the test log, in case the body repeats a
            // large part of the query.
            EXPECT_NE(std::string::npos, response.body.find("nested more than")) << response.body.substr(0, 200);
        }
        // Nesting within the bound is compiled and answered.
        const size_t allowed = 100;
        // Groups that contain just another group do not change the meaning, so the answer is that
        // of the bare pattern: the one person with an age.
        response = answer("SELECT ?person WHERE " + std::string(allowed, '{') + " ?person <http://ex.org/age> ?age " + std::string(allowed, '}'), "csv");
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ("person\r\nhttp://ex.org/a\r\n", response.body);
    }

    // The limit is checked from both sides: a URL of the greatest length is answered, one byte
    // more gets 414, and a query too long for a URL gets through in either kind of POST.
    TEST_F(SPARQLEndPointTest, AURLLongerThanTheParserReadsGets414WithTheLimitAndAPostTakesTheQuery) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        // Within this test the name hides the fixture's method answer(), so the direct call is not
        // available here under its plain name.
        const std::string answer = "person,age\r\nhttp://ex.org/a,42\r\n";
        const std::string tooLong = "The request line of the HTTP request is too long: its URL is longer than 65535 bytes, the most that the SPARQL end point reads. A longer query is sent in the body of a POST, as the parameter 'query' of a form or as the whole body of type application/sparql-query.";
        // A parameter that the endpoint passes over sets the URL's length.
        const std::string url = "/sparql?output=csv&query=" + percentEncode(AGE_QUERY) + "&padding=";
        // Fills the last parameter until the URL has exactly the length asked for, counted from
        // the "/" of the path. The length must not be below that of the unpadded URL, because the
        // unsigned subtraction would wrap around to a huge count.
        const auto urlOfLength = [&url](size_t length) { return url + std::string(length - url.size(), 'x'); };
        // The two protocol versions are tried alike, since the limit belongs to the URL and not to
        // the version named after it.
        for (const std::string protocol : { "HTTP/1.0", "HTTP/1.1" }) {
            SCOPED_TRACE(protocol);
            // A URL of exactly the greatest length still works, and the padding parameter has no
            // effect on the answer.
            HTTPResponse response = sendHTTPRequest(port, "GET " + urlOfLength(EndPointOptions().m_maximumURLLength) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n", false);
            EXPECT_EQ(200, response.statusCode);
            EXPECT_EQ(answer, response.body);
            // One more "x" is the whole difference from the request above, so 414 can come from
            // nothing but the length.
            response = sendHTTPRequest(port, "GET " + urlOfLength(EndPointOptions().m_maximumURLLength + 1) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n", false);
            EXPECT_EQ(414, response.statusCode);
            EXPECT_EQ("URI Too Long", response.statusText);
            EXPECT_EQ(tooLong, response.body);
        }
        // A query of 0.9 MB, within the limit on query texts: too long for a
        // URL, and answered when it is posted.
        const std::string longQuery = AGE_QUERY + std::string(900000, ' ');
        // The query is far longer than the 65,535 bytes of a URL but below the 1,048,576 of a
        // query text, so the refusal is for the way it was sent. The message points to POST, and
        // the next two requests do what it says.
        HTTPResponse response = getQuery(port, longQuery, "csv");
        EXPECT_EQ(414, response.statusCode);
        EXPECT_EQ(tooLong, response.body);
        response = postQuery(port, longQuery, "csv");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ(answer, response.body);
        // Here the body is the query and nothing else, so the format has to be named in the URL.
        // Content-Length is taken from the text itself, blanks included.
        response = sendHTTPRequest(port, "POST /sparql?output=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/sparql-query\r\nContent-Length: " + std::to_string(longQuery.size()) + "\r\n\r\n" + longQuery, false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ(answer, response.body);
        run("endpoint stop");
    }

    // ---- Constants the store does not know

    TEST_F(SPARQLEndPointTest, ConstantsThatOnlyStandInPatternsAreNotAddedToTheDictionary) {
        addPeople();
        struct ConstantCase {
            const char* name;
            std::string query;
            std::string csv;
        };
        // Each query uses a constant that the store lacks, in a place where that decides the
        // result without the constant needing an ID. A required pattern with it matches nothing;
        // an OPTIONAL leaves its variable unbound; MINUS takes nothing away; NOT EXISTS holds. The
        // literal 43 is unknown in the same way, as the store holds just 42.
        const std::vector<ConstantCase> cases{
            { "triple pattern", "SELECT ?x WHERE { ?x <http://ex.org/unknown> ?y }", "x\r\n" },
            { "typed literal in a pattern", "SELECT ?x WHERE { ?x <http://ex.org/age> 43 }", "x\r\n" },
            { "optional part", "SELECT ?x ?y WHERE { ?x <http://ex.org/age> ?a OPTIONAL { ?x <http://ex.org/unknown> ?y } }", "x,y\r\nhttp://ex.org/a,\r\n" },
            { "subtracted part", "SELECT ?x WHERE { ?x <http://ex.org/age> ?a MINUS { ?x <http://ex.org/unknown> ?y } }", "x\r\nhttp://ex.org/a\r\n" },
            { "NOT EXISTS test", "SELECT ?x WHERE { ?x <http://ex.org/age> ?a FILTER NOT EXISTS { ?x <http://ex.org/unknown> ?y } }", "x\r\nhttp://ex.org/a\r\n" },
            { "both sides of a union", "SELECT ?x WHERE { { ?x <http://ex.org/unknown> ?y } UNION { ?x <http://ex.org/age> <http://ex.org/also-unknown> } }", "x\r\n" },
        };
        for (const ConstantCase& constantCase : cases) {
            SCOPED_TRACE(constantCase.name);
            // Read anew for each case, so a case that adds a term fails by itself and does not
            // make the later ones fail with it.
            const ResourceID nextResourceID = getNextResourceID();
            const SPARQLEndPoint::Response response = answer(constantCase.query, "csv");
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ(constantCase.csv, response.body);
            EXPECT_EQ(nextResourceID, getNextResourceID());
        }
        // The counter shows that no ID was taken; this asks for the IRI by name as well, after the
        // queries that mentioned it have run.
        EXPECT_FALSE(isKnownIRI(EX + "unknown"));
    }

    TEST_F(SPARQLEndPointTest, ConstantsWhoseValuesAreUsedAreAnsweredAndNotAdded) {
        addPeople();
        const ResourceID nextResourceID = getNextResourceID();
        // VALUES hands the constant itself to the answer, so the endpoint must be able to print a
        // term for which the dictionary has no entry. It cannot treat the unknown constant as
        // matching nothing, as a pattern may.
        const SPARQLEndPoint::Response values = answer("SELECT ?x WHERE { VALUES ?x { <http://ex.org/new> } }", "csv");
        EXPECT_EQ(200, values.statusCode) << values.body;
        EXPECT_EQ("x\r\nhttp://ex.org/new\r\n", values.body);
        EXPECT_EQ(nextResourceID, getNextResourceID());
        // A constant in a filter compares by value; one in a pattern too.
        const SPARQLEndPoint::Response filter = answer("SELECT ?x WHERE { ?x <http://ex.org/age> ?a FILTER(?a != 43) }", "csv");
        EXPECT_EQ(200, filter.statusCode) << filter.body;
        EXPECT_EQ("x\r\nhttp://ex.org/a\r\n", filter.body);
        // The same with an IRI: ex:a differs from the unknown ex:other, so the row is kept.
        const SPARQLEndPoint::Response both = answer("SELECT ?x WHERE { ?x <http://ex.org/age> ?a FILTER(?x != <http://ex.org/other>) }", "csv");
        EXPECT_EQ("x\r\nhttp://ex.org/a\r\n", both.body);
    }

    TEST_F(SPARQLEndPointTest, ValuesThatRequestsMakeAreAnsweredAndLeaveNothingInTheStore) {
        addPeople();
        const ResourceID nextResourceID = getNextResourceID();
        struct FormatCase {
            const char* name;
            std::string body;
        };
        // With ?a at 42 the request makes two values that the store lacks: the text "age 42" and
        // the integer 42000. Both have to be printed with their types, and neither may remain in
        // the dictionary.
        const std::string query = "SELECT ?v ?n WHERE { ?x <http://ex.org/age> ?a BIND (CONCAT(\"age \", STR(?a)) AS ?v) BIND (?a * 1000 AS ?n) }";
        const std::vector<FormatCase> cases{
            { "csv", "v,n\r\nage 42,42000\r\n" },
            { "tsv", "?v\t?n\n\"age 42\"\t42000\n" },
            { "json", "{\n    \"head\": { \"vars\": [ \"v\", \"n\" ] },\n    \"results\": {\n        \"bindings\": [\n{\n    \"v\": { \"type\" : \"literal\", \"value\" : \"age 42\" },\n    \"n\": { \"type\" : \"literal\", \"value\" : \"42000\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#integer\" }\n}\n        ]\n    }\n}\n" },
        };
        for (const FormatCase& formatCase : cases) {
            SCOPED_TRACE(formatCase.name);
            const SPARQLEndPoint::Response response = answer(query, formatCase.name);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ(formatCase.body, response.body);
            // The check is made after each request and against the number from before the first,
            // so a value left behind shows at the request that left it.
            EXPECT_EQ(nextResourceID, getNextResourceID());
        }
    }

    TEST_F(SPARQLEndPointTest, RequestsThatMakeLargeValuesLeaveTheRoomOfAnImport) {
        addPeople();
        const ResourceID nextResourceID = getNextResourceID();
        // 48 MiB left, of which the store's data may take 16: a hundred
        // requests that each make a new value of 1 MiB, then an import.
        const ProcessBudgetSqueeze squeeze(48 << 20);
        // A hundred values of 1 MiB are about twice the 48 MiB that are left. The loop can finish
        // just if the memory of one request is given back before later ones need it.
        for (int round = 0; round < 100; ++round) {
            // The round number makes the seed, and so the large value built from it, different in
            // each round; otherwise a value kept from an earlier round could be used again and
            // hide growth. Round 7 gives "r7" and 16 dashes, cut below to 16 characters.
            const std::string seed = "r" + std::to_string(round) + std::string(16, '-');
            // The text grows in two steps: 16 characters times 256 are 4,096, and these times 256
            // are 1,048,576, the number expected below. Selecting just the length keeps the
            // response small while the large value still has to be made.
            const std::string query = "SELECT ?n WHERE { BIND (\"" + seed.substr(0, 16) + "\" AS ?c) BIND (CONCAT(" + repeated("?c", 256) + ") AS ?k) BIND (CONCAT(" + repeated("?k", 256) + ") AS ?m) BIND (STRLEN(?m) AS ?n) }";
            const SPARQLEndPoint::Response response = answer(query, "csv");
            // Stops at the first round that fails, as the rounds after it would most likely fail
            // for the same want of memory.
            ASSERT_EQ(200, response.statusCode) << "round " << round << ": " << response.body;
            ASSERT_EQ("n\r\n1048576\r\n", response.body);
        }
        EXPECT_EQ(nextResourceID, getNextResourceID());
        // The literal is 4 MiB long and is meant to stay in the store. Its import succeeds just if
        // the hundred requests did not use up the room that the store's data may take.
        EXPECT_NE(std::string::npos, run("import ! <http://ex.org/c> <http://ex.org/name> \"" + std::string(4 << 20, 'c') + "\" .").find("1 data items were updated"));
    }

    // ---- Over HTTP

    TEST_F(SPARQLEndPointTest, RequestsOverHTTPGetTheDocumentOrTheMessage) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        // The first request takes the plain way, with query and format as parameters of the URL;
        // the later ones vary how the parameters are carried and then which of them are wrong or
        // absent.
        HTTPResponse response = getQuery(port, AGE_QUERY, "json");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("OK", response.statusText);
        EXPECT_EQ("application/sparql-results+json", response.getHeader("content-type"));
        EXPECT_TRUE(response.complete);
        // Compares with the direct call, so the HTTP side is held to pass the endpoint's body on
        // unchanged.
        EXPECT_EQ(answer(AGE_QUERY, "json").body, response.body);
        // The form body of a POST carries the parameters as well.
        response = postQuery(port, AGE_QUERY, "tsv");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("text/tab-separated-values; charset=UTF-8", response.getHeader("content-type"));
        EXPECT_EQ("?person\t?age\n<http://ex.org/a>\t42\n", response.body);
        // A wrong format name is answered over HTTP just as in the direct call: status, type and
        // message are those of the endpoint's own response.
        response = getQuery(port, AGE_QUERY, "XML");
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("Bad Request", response.statusText);
        EXPECT_EQ("text/plain; charset=UTF-8", response.getHeader("content-type"));
        EXPECT_EQ("Format with name 'XML' is not supported.", response.body);
        // A request without parameters is told that its query is missing.
        response = sendHTTPRequest(port, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(400, response.statusCode);
        // Just the beginning of the message is compared; the explanation after the colon may
        // change without breaking the test.
        EXPECT_EQ(0u, response.body.find("The request holds no query: ")) << response.body;
        run("endpoint stop");
    }

    // A time limit too long for the clock to reach is no limit: the request
    // is answered, not cut at once by a deadline that wrapped around.
    TEST_F(SPARQLEndPointTest, ATimeLimitBeyondTheClocksEndIsNoLimit) {
        addPeople();
        // The number is 2^63 - 1, the greatest signed 64-bit integer. Added to the present time it
        // would pass the end of the clock's range, and a wrapped deadline would lie in the past.
        // The limit is set before the endpoint starts, so it is in place for the first request.
        run("set endpoint-time-limit 9223372036854775807");
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        for (const std::string protocol : { "HTTP/1.0", "HTTP/1.1" }) {
            SCOPED_TRACE(protocol);
            // An ordinary query is enough: with a deadline already past it would be cut off, and
            // without one it returns its single row.
            const HTTPResponse response = sendHTTPRequest(port, "GET /sparql?output=tsv&query=" + percentEncode(AGE_QUERY) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n", false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("?person\t?age\n<http://ex.org/a>\t42\n", response.body);
        }
        run("endpoint stop");
    }

    // What the reader refuses: each request gets one line that says what is
    // wrong, 400 or, for fields too long to read, 431; and the server goes
    // on. A field line that could be read two ways (continued on the next
    // line, or with a blank before its colon) is refused, so that its
    // smuggled Content-Length frames nothing.
    TEST_F(SPARQLEndPointTest, UnreadableRequestsGet400Or431WithOneLineAndTheServerGoesOn) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        const std::string malformedRequest = "The HTTP request is malformed or incomplete.";
        const std::string badEncoding = "The parameters of the HTTP request are not correctly percent-encoded.";
        const std::string foldedField = "A field line of the HTTP request begins with a blank (the obsolete folding of a field over several lines), so the request could be read two ways; each field is sent on one line.";
        const std::string malformedField = "A field line of the HTTP request is not a name, a colon and a value (it has no colon, or a blank or another character that a name cannot hold before its colon), so the request could be read two ways.";
        const std::string fieldTooLong = "A field line of the HTTP request's head is too long: it is longer than 65535 bytes, the most that the SPARQL end point reads of one.";
        const std::string queryPart = "/sparql?output=csv&query=" + percentEncode(AGE_QUERY);
        // Each "&=" is one more parameter with an empty name and an empty value, the cheapest way
        // to raise the count. There are 501 of them, so they pass the limit of 500 even without
        // the named parameters.
        std::string manyParameters;
        for (size_t index = 0; index < 501; ++index)
            manyParameters += "&=";
        // This makes 501 media ranges: text/csv and 500 copies of ", a/b". A copy has five
        // characters, which is what the test at the limit cuts off later to come down to 500.
        std::string manyRanges = "text/csv";
        for (size_t index = 0; index < 500; ++index)
            manyRanges += ", a/b";
        // One such field is about 30,000 bytes and may pass by itself; two together, about 60,000,
        // are still below 65,535; the third brings them to about 90,000. The refusal thus has to
        // come from adding the fields up and not from the length of one of them.
        const std::string acceptLine = "Accept: text/csv;" + std::string(30000, 'x') + "\r\n";
        // The message is compared as a whole, so a changed word in the endpoint has to be changed
        // here too.
        struct MalformedCase {
            const char* name;
            std::string request;
            int statusCode;
            std::string message;        // the whole body
        };
        // In the cases about field lines the request carries a query that would succeed, so the
        // bad line is the sole ground for refusal. In the case of URL and form together, the 500
        // characters taken from manyParameters are 250 pairs: 252 parameters in the URL and 250 in
        // the body, each below the limit, make 502. The body said to be too long is not sent at
        // all; its declared length is enough.
        const std::vector<MalformedCase> cases{
            { "request line without a protocol", "GET /sparql\r\n\r\n", 400, malformedRequest },
            { "no request line", "\r\n\r\n", 400, malformedRequest },
            { "not HTTP", "NOT HTTP\r\n\r\n", 400, malformedRequest },
            { "bad percent-encoding", "GET /sparql?query=%ZZ HTTP/1.0\r\n\r\n", 400, badEncoding },
            { "truncated percent-encoding", "GET /sparql?output=xml&query=%4 HTTP/1.0\r\n\r\n", 400, badEncoding },
            { "bad encoding in a form body", "POST /sparql HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nquery=%G0", 400, badEncoding },
            { "huge header", "GET /sparql HTTP/1.0\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n", 431, fieldTooLong },
            { "Accept fields too long together", "GET " + queryPart + " HTTP/1.1\r\n" + acceptLine + acceptLine + acceptLine + "\r\n", 431, "The Accept fields of the HTTP request are too long: together they are longer than 65535 bytes, the most that the SPARQL end point reads of them." },
            { "body too long", "POST /sparql HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n", 400, "The body of the HTTP request is longer than 10485760 bytes." },
            { "body shorter than its length", "POST /sparql HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\nquery=SEL", 400, malformedRequest },
            { "obsolete folding smuggling a length", "POST " + queryPart + " HTTP/1.1\r\nX-A: a\r\n Content-Length: 33\r\n\r\n" + std::string(33, 'x'), 400, foldedField },
            { "a blank before the first field", "GET " + queryPart + " HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n", 400, foldedField },
            { "a blank before the colon", "POST " + queryPart + " HTTP/1.1\r\nContent-Length : 33\r\n\r\n" + std::string(33, 'x'), 400, malformedField },
            { "a tab before the colon", "GET " + queryPart + " HTTP/1.1\r\nHost\t: 127.0.0.1\r\n\r\n", 400, malformedField },
            { "a blank inside the name", "GET " + queryPart + " HTTP/1.1\r\nX A: b\r\n\r\n", 400, malformedField },
            { "no colon", "GET " + queryPart + " HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400, malformedField },
            { "no name", "GET " + queryPart + " HTTP/1.1\r\n: 127.0.0.1\r\n\r\n", 400, malformedField },
            { "too many parameters in the URL", "GET " + queryPart + manyParameters + " HTTP/1.0\r\n\r\n", 400, "The HTTP request has more than 500 parameters, the most that the SPARQL end point reads." },
            { "too many parameters in the URL and the form together", "POST " + queryPart + manyParameters.substr(0, 500) + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 500\r\n\r\n" + manyParameters.substr(0, 500), 400, "The HTTP request has more than 500 parameters, the most that the SPARQL end point reads." },
            { "too many media ranges", "GET /sparql?query=" + percentEncode(AGE_QUERY) + " HTTP/1.1\r\nAccept: " + manyRanges + "\r\n\r\n", 400, "The Accept header of the HTTP request has more than 500 media ranges, the most that the SPARQL end point reads." },
        };
        for (const MalformedCase& malformedCase : cases) {
            SCOPED_TRACE(malformedCase.name);
            // One connection carries one bad request, and a good request follows on a new
            // connection. A server that was brought down or left stuck by a case is thus noticed
            // at that case and not at the end.
            const HTTPResponse response = sendHTTPRequest(port, malformedCase.request);
            EXPECT_EQ(malformedCase.statusCode, response.statusCode);
            // The table holds just the codes 400 and 431, so whatever is not 400 expects the text
            // of 431.
            EXPECT_EQ(malformedCase.statusCode == 400 ? "Bad Request" : "Request Header Fields Too Large", response.statusText);
            EXPECT_EQ("text/plain; charset=UTF-8", response.getHeader("content-type"));
            EXPECT_EQ(malformedCase.message, response.body);
            // The server still answers.
            EXPECT_EQ(200, getQuery(port, AGE_QUERY, "csv").statusCode);
        }
        // A head that its reader refuses from a line is refused as soon as
        // that line has come, the head unfinished: its client keeps its
        // connection open and sends nothing more, and is told at once. So is
        // a field line that has passed the longest one before it ends.
        const std::string headStart = "GET " + queryPart + " HTTP/1.1\r\n";
        // None of these heads has the empty line that would end it, so a server that waited for
        // the end of the head would not answer. "X-Long: " has 8 characters, hence the
        // subtraction: 65536 - 8 letters make a line of 65,536 bytes, one more than is read. Those
        // long lines lack even their own line end.
        const std::vector<MalformedCase> unfinishedCases{
            { "a field line of 65,536 bytes", headStart + "X-Long: " + std::string(65536 - 8, 'a'), 431, fieldTooLong },
            { "a field line of 66,000 bytes", headStart + "X-Long: " + std::string(66000 - 8, 'a'), 431, fieldTooLong },
            { "a field line of 66,560 bytes", headStart + "X-Long: " + std::string(66560 - 8, 'a'), 431, fieldTooLong },
            { "a field line of 66,561 bytes", headStart + "X-Long: " + std::string(66561 - 8, 'a'), 431, fieldTooLong },
            { "a folded field line", headStart + "X-A: a\r\n b\r\nX-B: c", 400, foldedField },
            { "a blank before the colon", headStart + "Host : 127.0.0.1\r\nX-B: c", 400, malformedField },
            { "Accept fields too long together", headStart + acceptLine + acceptLine + acceptLine + "X-B: c", 431, "The Accept fields of the HTTP request are too long: together they are longer than 65535 bytes, the most that the SPARQL end point reads of them." },
        };
        for (const MalformedCase& unfinishedCase : unfinishedCases) {
            SCOPED_TRACE(unfinishedCase.name);
            // The last argument is false so that the client leaves its connection open. A closed
            // connection would also end the waiting and could hide a server that does not answer
            // until then.
            const HTTPResponse response = sendHTTPRequest(port, unfinishedCase.request, false);
            EXPECT_EQ(unfinishedCase.statusCode, response.statusCode);
            EXPECT_EQ(unfinishedCase.message, response.body);
        }
        // At the limits, parameters and media ranges are read: the query and
        // 499 more, and 500 ranges.
        const HTTPResponse atTheLimits = sendHTTPRequest(port, "GET /sparql?query=" + percentEncode(AGE_QUERY) + manyParameters.substr(0, 2 * 499) + " HTTP/1.1\r\nAccept: " + manyRanges.substr(0, manyRanges.size() - 5) + "\r\n\r\n", false);
        // The URL holds the query and 499 pairs, 500 parameters in all, and the header 500 ranges.
        // The CSV body shows that the Accept field was really evaluated, since without it the
        // answer would be XML.
        EXPECT_EQ(200, atTheLimits.statusCode) << atTheLimits.body;
        EXPECT_EQ("person,age\r\nhttp://ex.org/a,42\r\n", atTheLimits.body);
        // Queries that fail get the parser's message as before.
        for (const std::string& query : { std::string("SELECT ?x WHERE { ?x ?y ?z"), "SELECT ?x WHERE " + std::string(5000, '{') }) {
            // Even percent-encoded, the 5,000 braces fit within the URL's limit, so the request
            // itself is readable and the refusal comes from the parser. That gives the parser's
            // kind of message, with a line and a column, and not one of the messages about HTTP.
            const HTTPResponse response = getQuery(port, query, "xml");
            EXPECT_EQ(400, response.statusCode);
            EXPECT_EQ(0u, response.body.find("RDFStoreException: Line 1, column ")) << response.body;
        }
        // A connection that sends nothing and closes does no harm either.
        sendHTTPRequest(port, std::string());
        EXPECT_EQ(200, getQuery(port, AGE_QUERY, "csv").statusCode);
        run("endpoint stop");
    }

    TEST_F(SPARQLEndPointTest, TheFormatComesFromOutputOrElseFromAccept) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        // These are the full Content-Type values of the four formats, parameters included, as
        // compared below; the requests name the formats by shorter forms.
        const std::string xml = "application/sparql-results+xml";
        const std::string json = "application/sparql-results+json";
        const std::string csv = "text/csv; charset=UTF-8; header=present";
        const std::string tsv = "text/tab-separated-values; charset=UTF-8";
        struct FormatCase {
            const char* name;
            // Begins with "&" where it is not empty, because it is appended directly to the
            // encoded query.
            std::string parameters;     // after the query
            std::string accept;         // empty: no header
            int statusCode;
            std::string contentType;
        };
        const std::vector<FormatCase> cases{
            { "nothing", "", "", 200, xml },
            { "short name", "&output=json", "", 200, json },
            { "media type", "&output=" + percentEncode("text/tab-separated-values"), "", 200, tsv },
            { "media type in capitals with a parameter", "&output=" + percentEncode("Application/SPARQL-Results+JSON; charset=utf-8"), "", 200, json },
            { "first value naming a format", "&output=html&output=tsv&output=" + percentEncode("text/tab-separated-values") + "&output=csv", "", 200, tsv },
            { "output before Accept", "&output=csv", "application/sparql-results+json", 200, csv },
            { "empty output leaves it to Accept", "&output=", "text/csv", 200, csv },
            { "no value naming a format", "&output=html&output=XML", "", 400, "text/plain; charset=UTF-8" },
            { "Accept of one format", "", "text/tab-separated-values", 200, tsv },
            { "quality values", "", "application/sparql-results+xml;q=0.5, text/csv;q=0.9, application/sparql-results+json;q=0.8", 200, csv },
            { "ties go to the range written first", "", "text/csv, application/sparql-results+json", 200, csv },
            { "a wildcard of a type", "", "text/*;q=0.9, application/sparql-results+xml;q=0.1", 200, csv },
            { "anything", "", "*/*", 200, xml },
            { "browser", "", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", 200, xml },
            { "excluded by a more specific range", "", "*/*, application/sparql-results+xml;q=0", 200, json },
            { "Jena's header", "", "application/sparql-results+json, application/sparql-results+xml;q=0.9, text/tab-separated-values;q=0.7, text/csv;q=0.5, application/json;q=0.2, application/xml;q=0.2, */*;q=0.1", 200, json },
            { "application/json, as clients of other SPARQL services send it", "", "application/json", 200, json },
            { "application/json rated above XML", "", "application/sparql-results+xml;q=0.5, application/json", 200, json },
            { "application/json refused, JSON's own type not", "", "application/json;q=0, application/sparql-results+json;q=0.4, text/csv;q=0.3", 200, json },
            { "format as output", "&format=json", "", 200, json },
            { "format before output, the first value naming a format", "&format=csv&output=tsv", "", 200, csv },
            { "output naming application/json", "&output=" + percentEncode("application/json"), "", 200, json },
            { "format of no format, then Accept unheard", "&format=text", "text/csv", 400, "text/plain; charset=UTF-8" },
            { "none of the four", "", "text/html, image/png", 406, "text/plain; charset=UTF-8" },
            { "all refused", "", "*/*;q=0", 406, "text/plain; charset=UTF-8" },
        };
        for (const FormatCase& formatCase : cases) {
            SCOPED_TRACE(formatCase.name);
            // The Accept line is left out altogether when the case has none, as an empty header
            // would be a different request.
            const std::string head = "GET /sparql?query=" + percentEncode(AGE_QUERY) + formatCase.parameters + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (formatCase.accept.empty() ? std::string() : "Accept: " + formatCase.accept + "\r\n") + "\r\n";
            const HTTPResponse response = sendHTTPRequest(port, head, false);
            EXPECT_EQ(formatCase.statusCode, response.statusCode) << response.body;
            EXPECT_EQ(formatCase.contentType, response.getHeader("content-type"));
            // A 406 has to explain itself to the client in a single line, which the search for a
            // line break checks.
            if (formatCase.statusCode == 406) {
                EXPECT_EQ("Not Acceptable", response.statusText);
                EXPECT_EQ(std::string::npos, response.body.find('\n'));
            }
        }
        // Of several values that name no format, the message quotes the first, "html", and not the
        // last one tried.
        EXPECT_EQ("Format with name 'html' is not supported.", sendHTTPRequest(port, "GET /sparql?query=" + percentEncode(AGE_QUERY) + "&output=html&output=XML HTTP/1.0\r\n\r\n", false).body);
        run("endpoint stop");
    }

    // A chain of 35,468 operands is well under the size limit but far taller
    // than any walk over it could bear: a syntax error, and the server goes on.
    TEST_F(SPARQLEndPointTest, ALongOperatorChainOverHTTPIsASyntaxError) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        // The operators associate to the left, so n operands make a tree about n levels high
        // although the text shows no nesting. Addition and the two logical operators are each
        // tried, as the bound has to hold for every one of them.
        for (const char* const chainOperator : { "+", "&&", "||" }) {
            SCOPED_TRACE(chainOperator);
            std::string chain = "1";
            // The chain starts with one operand and the loop adds 35,467. With "+" the text is
            // 70,935 bytes: too long for a URL, which is why the query is posted, but far below
            // the limit on query texts.
            for (size_t operand = 1; operand < 35468; ++operand)
                chain += std::string(chainOperator) + "1";
            const std::string query = "SELECT ?person WHERE { ?person <http://ex.org/age> ?age FILTER(" + chain + ") }";
            const HTTPResponse response = sendHTTPRequest(port, "POST /sparql?output=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/sparql-query\r\nContent-Length: " + std::to_string(query.size()) + "\r\n\r\n" + query, false);
            EXPECT_EQ(400, response.statusCode);
            EXPECT_EQ(0u, response.body.find("RDFStoreException: Line 1, column ")) << response.body.substr(0, 200);
            // The message has to name the bound on depth; a syntax error found for some other
            // reason would pass the check above but not this one.
            EXPECT_NE(std::string::npos, response.body.find("may nest at most 2000 operations deep")) << response.body.substr(0, 200);
        }
        // The server must still answer after the three tall chains, which shows that none of them
        // exhausted its stack.
        EXPECT_EQ(200, getQuery(port, AGE_QUERY, "csv").statusCode);
        run("endpoint stop");
    }

    // The bytes of a query's parameter that are not UTF-8 read as the
    // Latin-1 characters of their values, each byte of a broken sequence on
    // its own, whether they come percent-encoded in the URL or as they are
    // in a form body; none is dropped.
    TEST_F(SPARQLEndPointTest, BytesOfAQueryThatAreNotUTF8ReadAsLatin1Characters) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        struct BytesCase {
            const char* name;
            std::string bytes;
            std::string answer;
        };
        // A byte such as 0xFC stands for the character U+00FC, whose UTF-8 form is C3 BC. In the
        // overlong pair C0 AF the bytes are taken singly: C0 becomes C3 80, and AF becomes C2 AF.
        // Correct UTF-8 is left as it is. The literals are split before "b" because b is a
        // hexadecimal digit and would otherwise be read as part of the escape.
        const std::vector<BytesCase> cases{
            { "an overlong slash", "a\xC0\xAF", "a\xC3\x80\xC2\xAF" },
            { "Latin-1 text", "M\xFC\xDFig", "M\xC3\xBC\xC3\x9Fig" },
            { "two lead bytes", "\xE9\xE8", "\xC3\xA9\xC3\xA8" },
            { "bytes that never lead", "a\xFF\xFE" "b", "a\xC3\xBF\xC3\xBE" "b" },
            { "UTF-8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9" },
        };
        for (const BytesCase& bytesCase : cases) {
            SCOPED_TRACE(bytesCase.name);
            // BIND returns the text unchanged, so the CSV body shows exactly which characters the
            // endpoint read from the bytes.
            const std::string query = "SELECT ?x WHERE { BIND(\"" + bytesCase.bytes + "\" AS ?x) }";
            const std::string expected = "x\r\n" + bytesCase.answer + "\r\n";
            const HTTPResponse encoded = getQuery(port, query, "csv");
            EXPECT_EQ(200, encoded.statusCode) << encoded.body;
            EXPECT_EQ(expected, encoded.body);
            // The form is put together by hand so that the bytes under test go out as they are.
            // Just the blank and the question mark are encoded. The query contains no "&", "+" or
            // "%", which would be read as form syntax; a new query text with one of these would
            // need it encoded here too.
            std::string form = "output=csv&query=";
            for (const char character : query)
                form += character == ' ' ? std::string("+") : character == '?' ? std::string("%3F") : std::string(1, character);
            // The length counts the bytes of the finished form, after "?" has grown to three
            // characters, so it has to be taken from form and not from query.
            const HTTPResponse raw = sendHTTPRequest(port, "POST /sparql HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form, false);
            EXPECT_EQ(200, raw.statusCode) << raw.body;
            EXPECT_EQ(expected, raw.body);
        }
        run("endpoint stop");
    }

    TEST_F(SPARQLEndPointTest, APostOfTypeSPARQLQueryCarriesTheQueryText) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        // A charset parameter after the media type must not keep the body from being recognized as
        // a query.
        for (const std::string contentType : { "application/sparql-query", "application/sparql-query; charset=UTF-8" }) {
            SCOPED_TRACE(contentType);
            // The query stands in the body without percent-encoding, and the format comes from the
            // URL, so the two sources are combined in one request.
            const HTTPResponse response = sendHTTPRequest(port, "POST /sparql?output=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(AGE_QUERY.size()) + "\r\n\r\n" + AGE_QUERY, false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("person,age\r\nhttp://ex.org/a,42\r\n", response.body);
        }
        run("endpoint stop");
    }

    TEST_F(SPARQLEndPointTest, ServesTheStoreThatIsActiveWhenTheRequestArrives) {
        addPeople();
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        EXPECT_EQ("person,age\r\nhttp://ex.org/a,42\r\n", getQuery(port, AGE_QUERY, "csv").body);
        // Making another name active first lets "init seq" create a second, empty store beside the
        // first, where it would otherwise have replaced it. The running endpoint is not told of
        // the change.
        runAll({ "set active other", "init seq" });
        // The header line alone shows that the new store was asked; the old one would have given
        // the row for ex:a.
        EXPECT_EQ("person,age\r\n", getQuery(port, AGE_QUERY, "csv").body);
        // Drops the active store, "other", and leaves the default one alone, so a request now
        // finds no store until the next command makes the default one active again.
        run("drop");
        EXPECT_EQ("No data store is active at present.", getQuery(port, AGE_QUERY, "csv").body);
        run("set active default");
        EXPECT_EQ("person,age\r\nhttp://ex.org/a,42\r\n", getQuery(port, AGE_QUERY, "csv").body);
        // The served store may be replaced and dropped while the endpoint runs.
        EXPECT_EQ("The data store of type \"seq\" that held 3 stored triples was dropped.\nA data store of type \"seq\" was created and initialized.\n", run("init seq"));
        EXPECT_EQ("person,age\r\n", getQuery(port, AGE_QUERY, "csv").body);
        EXPECT_EQ("The current data store has been dropped.\n", run("drop"));
        run("endpoint stop");
    }

    // ---- The command

    TEST_F(SPARQLEndPointTest, TheCommandStartsOneEndPointAndStopsIt) {
        // No store has been set up here, so the endpoint answers a correct query with 400. For
        // this test that is enough: it proves that somebody is listening, while a status of 0
        // means that no answer came.
        const uint16_t port = startEndPoint();
        ASSERT_NE(0, port);
        EXPECT_EQ("A SPARQL end point is already running.\n", run("endpoint start 0"));
        EXPECT_EQ(400, getQuery(port, AGE_QUERY, "xml").statusCode);
        EXPECT_EQ("The SPARQL end point was successfully stopped.\n", run("endpoint stop"));
        // The same request to the same port gets no response, so the command really closed the
        // port and did not merely print its message.
        EXPECT_EQ(0, getQuery(port, AGE_QUERY, "xml").statusCode);
        EXPECT_EQ("The SPARQL end point is not running.\n", run("endpoint stop"));
        // A port in use leaves no endpoint behind.
        const uint16_t usedPort = startEndPoint();
        std::istringstream otherInput;
        std::ostringstream otherOutput;
        {
            // A second shell with its own streams stands in for another user of the same port. The
            // block ends its life before the last request, so its end is part of what the first
            // endpoint must survive.
            Shell otherShell(otherInput, otherOutput);
            otherShell.executeCommand("endpoint start " + std::to_string(usedPort));
            // The rest of the message comes from the system and differs between platforms, so just
            // its beginning is compared.
            EXPECT_EQ(0u, otherOutput.str().find("Error starting the SPARQL end point: ")) << otherOutput.str();
            // Empties the stream, so the comparison below sees the output of "endpoint stop"
            // alone.
            otherOutput.str(std::string());
            otherShell.executeCommand("endpoint stop");
            EXPECT_EQ("The SPARQL end point is not running.\n", otherOutput.str());
        }
        // The first endpoint goes on serving after the other shell failed to take its port, tried
        // to stop an endpoint and was destroyed.
        EXPECT_EQ(400, getQuery(usedPort, AGE_QUERY, "xml").statusCode);
        // The shell stops a running endpoint when it ends.
    }

    TEST_F(SPARQLEndPointTest, TheCommandReportsWhatIsWrongWithItsArguments) {
        struct CommandCase {
            const char* command;
            const char* output;
        };
        // Columns are counted from 1: in 'endpoint stop now' the unexpected word follows 14
        // characters and is reported at column 15. Command words are compared with their case, so
        // "Stop" is not "stop". An address has to be quoted and numeric, and 'localhost' is
        // refused, not looked up.
        const std::vector<CommandCase> cases{
            { "endpoint", "A server command is missing.\n" },
            { "endpoint 8080", "The end point command comes before the port: 'endpoint start 8080' starts the SPARQL end point on port 8080, and 'endpoint stop' stops it.\n" },
            { "endpoint 8080 start", "The end point command comes before the port: 'endpoint start 8080' starts the SPARQL end point on port 8080, and 'endpoint stop' stops it.\n" },
            // A port is what was written up to the next blank, and one that
            // is none is named as it was written.
            { "endpoint 0x10 start", "The port number '0x10' is not an integer between 0 and 65535.\n" },
            { "endpoint -1 start", "The port number '-1' is not an integer between 0 and 65535.\n" },
            { "endpoint start 0x73C0", "The port number '0x73C0' is not an integer between 0 and 65535.\n" },
            { "endpoint \"start\"", "A server command is missing.\nCommand 'endpoint \"start\"' contains an error at column 10.\n" },
            { "endpoint start", "A port number for the end point is missing.\n" },
            { "endpoint start now", "The port number 'now' is not an integer between 0 and 65535.\n" },
            { "endpoint start -1", "The port number '-1' is not an integer between 0 and 65535.\n" },
            { "endpoint start 0 127.0.0.2", "The address for the end point is written in double quotes, as in: endpoint start 8080 \"127.0.0.1\".\n" },
            { "endpoint start 0 \"::1\"", "The address '::1' for the end point is an IPv6 address; the end point supports IPv4 addresses only.\n" },
            { "endpoint start 0 \"127.0.0.1\" 5", "Command 'endpoint start 0 \"127.0.0.1\" 5' contains an error at column 30.\n" },
            { "endpoint stop now", "Command 'endpoint stop now' contains an error at column 15.\n" },
            { "endpoint start 70000", "The port number '70000' is not an integer between 0 and 65535.\n" },
            { "endpoint start 80.5", "The port number '80.5' is not an integer between 0 and 65535.\n" },
            { "endpoint start 0 \"localhost\"", "The address 'localhost' for the end point is not an IP address.\n" },
            { "endpoint restart", "Invalid command 'restart'.\n" },
            { "endpoint Stop", "Invalid command 'Stop'.\n" },
            // None of the lines above started anything.
            { "endpoint stop", "The SPARQL end point is not running.\n" },
        };
        // The commands run one after another in the same shell, so the last row, which reports
        // that no endpoint is running, speaks for the rows before it. New cases belong above that
        // row.
        for (const CommandCase& commandCase : cases)
            EXPECT_EQ(commandCase.output, run(commandCase.command)) << commandCase.command;
    }

    TEST_F(SPARQLEndPointTest, TheEndPointListensOnTheNamedAddressOnly) {
        addPeople();
        // 127.0.0.2 is a loopback address too, but not the one the client uses.
        const std::string output = run("endpoint start 0 \"127.0.0.2\"");
        const std::string prefix = "The SPARQL end point was successfully started at port ";
        ASSERT_EQ(0u, output.find(prefix)) << output;
        const uint16_t port = static_cast<uint16_t>(std::atoi(output.c_str() + prefix.size()));
        // The port is right but the address is not, so the client reaches nothing and the status
        // is 0. An endpoint listening on every address would have answered 200.
        EXPECT_EQ(0, getQuery(port, AGE_QUERY, "csv").statusCode);
        run("endpoint stop");
        // Without an address the endpoint is reachable where the client looks for it, so the
        // failure above was due to the address and not to the store or the query.
        const uint16_t defaultPort = startEndPoint();
        EXPECT_EQ(200, getQuery(defaultPort, AGE_QUERY, "csv").statusCode);
    }

}
