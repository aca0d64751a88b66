// The SPARQL reader: query texts and the logic objects they become, the
// expression grammar, the exact messages and positions of malformed texts,
// the nesting bound, and reuse of a parser.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "formats/LogicHeightMeter.h"
#include "formats/SPARQLParser.h"
#include "util/RDFStoreException.h"

// Feeds query texts to one SPARQL parser and compares the resulting logic objects, expression
// trees or exception messages with expected ones. Tables of cases drive the larger tests: a helper
// parses the text and turns a tree or an error into a string, so a wrong outcome is an ordinary
// mismatch and the loop goes on. Within a test the parser, its prefix table and the factory are
// shared by the cases, so each case also runs on what earlier ones left behind, including failed
// parses and declared prefixes. Other tests compare interned query pointers, measure the nesting
// and height bounds at their edges, and read benchmark queries from disk.
class SPARQLParserTest : public ::testing::Test {

protected:

    // The members are initialized in the order of their declaration, so prefixes exists before the
    // parser is given it. The ex: prefix is declared after the parser is built and is still known
    // to the queries, because the parser works on this table and not on a snapshot taken at
    // construction.
    SPARQLParserTest() :
        factory(new _LogicFactory()),
        display(makeDisplayPrefixes()),
        prefixes(Prefixes::StandardPrefixesTag{}),
        parser(prefixes)
    {
        (void)prefixes.declarePrefix("ex:", "http://e/");
    }

    // Syntax errors leave this method as RDFStoreException. Callers that expect one go through
    // errorOf() or catch it themselves; elsewhere an exception ends the test as a failure.
    SmartPointer<const _Query> parse(const std::string& text) {
        return parser.parse(factory, text.data(), text.size());
    }

    // The message of the exception the text raises, or a note that it parsed.
    std::string errorOf(const std::string& text) {
        // The parsed query is dropped, as the message is all that matters here. Exceptions of
        // other types are not caught, so they fail the test instead of passing for a syntax error.
        try {
            parse(text);
        }
        catch (const RDFStoreException& exception) {
            return exception.getMessage();
        }
        // An expected message never equals this text, so a malformed query that is accepted shows
        // up as a mismatch. Tests that expect success compare with it directly.
        return "no error";
    }

    // The condition of the query's only FILTER, as a call tree.
    std::string filterTree(const std::string& condition) {
        // No brackets are put around the condition, so a case like "1 - 2 - 3" reaches the
        // expression grammar bare. The FILTER is the sole element of the group, and such a group
        // becomes the element itself rather than a conjunction of one, which is why the query
        // formula can be the filter.
        const SmartPointer<const _Query> query = parse("SELECT * { FILTER " + condition + " }");
        // static_pointer_cast checks nothing at run time, so the type has to be tested first. The
        // returned note includes the printed query, which shows in the failed comparison what the
        // text became.
        if (query->getQueryFormula()->getType() != FORMULA_FILTER)
            return "not a filter: " + query->toString(display);
        // A call tree spells out the nesting that infix text leaves to precedence: "2 + 3 * 4" is
        // shown as add(2, multiply(3, 4)).
        return showTree(*static_pointer_cast<const _Filter>(query->getQueryFormula())->getBuiltinExpression(), display);
    }

    // Queries are interned here, so tests may compare two parse results by pointer as long as both
    // came from this factory.
    SmartPointer<_LogicFactory> factory;
    // Used for printing expected texts and kept apart from the table the parser changes: a PREFIX
    // line in a query cannot alter how later results are printed.
    const Prefixes display;
    // The parser reads and extends this table. Prefixes declared in a query stay in it for later
    // queries of the same test, even when that query fails afterwards.
    Prefixes prefixes;
    // Has to be declared after prefixes, since it is constructed with it.
    SPARQLParser parser;

};

TEST_F(SPARQLParserTest, QueriesBecomeLogicObjects) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // The printed forms pin structure as well as wording. For SELECT * the variables come in the
    // order of their first occurrence: "?y ex:p ?x . ?x ex:q ?z" gives ?y ?x ?z. An UNDEF in
    // VALUES is shown as |0|. Generated variables are numbered through the whole text, in reading
    // order: in the last case the outer projection is read before the nested query, so the outer
    // STR(?x) gets $0 and the inner one $1.
    const Case cases[] = {
        { "SELECT ?x WHERE { ?x a ex:C }", "SELECT ?x WHERE { ex:C(?x) }" },
        { "select ?x ?y { ?x ex:p ?y . ?y ex:q ?x . }", "SELECT ?x ?y WHERE { (and ex:p(?x,?y) ex:q(?y,?x)) }" },
        { "SELECT ?x { ?x ex:p ?y , ?z ; ex:q 1 ; . }", "SELECT ?x WHERE { (and ex:p(?x,?y) ex:p(?x,?z) ex:q(?x,1)) }" },
        { "SELECT DISTINCT ?x { ?x ?p \"v\"@en }", "SELECT DISTINCT ?x WHERE { [?x,?p,\"v\"@en] }" },
        { "SELECT REDUCED ?x { ?x ex:p _:b }", "SELECT ?x WHERE { ex:p(?x,_:b) }" },
        { "SELECT ex:a 5 \"s\" ?x { ?x ?p ?o }", "SELECT ex:a 5 \"s\" ?x WHERE { [?x,?p,?o] }" },
        { "SELECT WHERE { }", "SELECT WHERE { (and) }" },
        { "SELECT {}", "SELECT WHERE { (and) }" },
        { "SELECT * { ?y ex:p ?x . ?x ex:q ?z }", "SELECT ?y ?x ?z WHERE { (and ex:p(?y,?x) ex:q(?x,?z)) }" },
        { "SELECT * WHERE { ?x ex:p 1.5, true, -7 }", "SELECT ?x WHERE { (and ex:p(?x,\"1.5\"^^xsd:double) ex:p(?x,\"true\"^^xsd:boolean) ex:p(?x,-7)) }" },
        // A sign before a number is no property path, nor a variable that
        // follows a predicate at once.
        { "SELECT ?x { ?x ex:p +5 . ?x ex:q?y . ?x ?p+1.5 }", "SELECT ?x WHERE { (and ex:p(?x,+5) ex:q(?x,?y) [?x,?p,\"+1.5\"^^xsd:double]) }" },
        // A prefix name alone is the prefix's IRI, as a term and as a class.
        { "SELECT ?x { ?x ex: ex: . ?x a ex: }", "SELECT ?x WHERE { (and <http://e/>(?x,<http://e/>) <http://e/>(?x)) }" },
        // OPTIONAL and MINUS fold the elements before them; FILTERs go last
        // and do not separate pending patterns.
        { "SELECT * { ?x ex:p ?y OPTIONAL { ?y ex:q ?z } FILTER (?x) OPTIONAL { ?z ex:r ?w } }",
            "SELECT ?x ?y ?z ?w WHERE { (and (optional ex:p(?x,?y) ex:q(?y,?z) ex:r(?z,?w)) FILTER (?x)) }" },
        { "SELECT ?x { ?x ex:p ?y MINUS { ?y ex:q ?z } OPTIONAL { ?y ex:r ?w } }",
            "SELECT ?x WHERE { (optional (minus ex:p(?x,?y) ex:q(?y,?z)) ex:r(?y,?w)) }" },
        { "SELECT ?x { ?a ex:p ?x . ?b ex:p ?x OPTIONAL { ?x ex:q ?y } ?x ex:r ?z }",
            "SELECT ?x WHERE { (and (optional (and ex:p(?a,?x) ex:p(?b,?x)) ex:q(?x,?y)) ex:r(?x,?z)) }" },
        { "SELECT ?x { OPTIONAL { ?x ex:q ?y } }", "SELECT ?x WHERE { (optional (and) ex:q(?x,?y)) }" },
        { "SELECT ?x { FILTER (?x > 1) ?x ex:p ?y }", "SELECT ?x WHERE { (and ex:p(?x,?y) FILTER (?x > 1)) }" },
        { "SELECT ?x { FILTER (?x) }", "SELECT ?x WHERE { FILTER (?x) }" },
        { "SELECT ?x { { ?x ex:p ?y } UNION { ?x ex:q ?y } union { ?x ex:r ?y } }",
            "SELECT ?x WHERE { (or ex:p(?x,?y) ex:q(?x,?y) ex:r(?x,?y)) }" },
        { "SELECT ?x { { ?x ex:p ?y } ?x ex:q ?z }", "SELECT ?x WHERE { (and ex:p(?x,?y) ex:q(?x,?z)) }" },
        { "SELECT ?z { ?x ex:p ?y BIND (?y + 1 as ?z) }", "SELECT ?z WHERE { (and ex:p(?x,?y) BIND (?y + 1 AS ?z)) }" },
        { "SELECT ?x { VALUES ?x { 1 UNDEF ex:a } }", "SELECT ?x WHERE { (values (?x) (1) (|0|) (ex:a)) }" },
        { "SELECT ?x { VALUES (?x ?y) { (1 \"a\") (undef ex:b) } }", "SELECT ?x WHERE { (values (?x ?y) (1 \"a\") (|0| ex:b)) }" },
        { "SELECT ?x { VALUES () { () () } }", "SELECT ?x WHERE { (values () () ()) }" },
        { "SELECT ?x { { SELECT ?x { ?x ex:p ?y } } ?x ex:q ?z }", "SELECT ?x WHERE { (and SELECT ?x WHERE { ex:p(?x,?y) } ex:q(?x,?z)) }" },
        { "SELECT ?x { { SELECT DISTINCT * { ?x ex:p ?y } } }", "SELECT ?x WHERE { SELECT DISTINCT ?x ?y WHERE { ex:p(?x,?y) } }" },
        { "SELECT ?x { ?x ex:p ?y FILTER NOT EXISTS { ?y ex:q ?x } }", "SELECT ?x WHERE { (and ex:p(?x,?y) FILTER (NOT EXISTS { ex:q(?y,?x) })) }" },
        // SELECT * leaves out what only a FILTER, EXISTS or BIND expression mentions.
        { "SELECT * { ?x ex:p ?y FILTER EXISTS { ?y ex:q ?z } BIND (?w AS ?v) }",
            "SELECT ?x ?y ?v WHERE { (and ex:p(?x,?y) BIND (?w AS ?v) FILTER (EXISTS { ex:q(?y,?z) })) }" },
        { "SELECT ?x { ?x ex:p ?y FILTER exists { ?y ex:q ?x } }", "SELECT ?x WHERE { (and ex:p(?x,?y) FILTER (EXISTS { ex:q(?y,?x) })) }" },
        // ... and the local variables of MINUS parts and subqueries.
        { "SELECT * { ?x ex:p ?y MINUS { ?y ex:q ?z } }", "SELECT ?x ?y WHERE { (minus ex:p(?x,?y) ex:q(?y,?z)) }" },
        { "SELECT * { ?x ex:p ?y { SELECT ?y { ?y ex:q ?z } } }", "SELECT ?x ?y WHERE { (and ex:p(?x,?y) SELECT ?y WHERE { ex:q(?y,?z) }) }" },
        // A nested group of one FILTER or BIND stays a group: its expression
        // sees only the group's variables.
        { "SELECT ?x { ?x ex:p ?y { FILTER (?y > 1) } }", "SELECT ?x WHERE { (and ex:p(?x,?y) (and FILTER (?y > 1))) }" },
        { "SELECT ?x { ?x ex:p ?y { BIND (?y AS ?z) } UNION { ?x ex:q ?z } }", "SELECT ?x WHERE { (and ex:p(?x,?y) (or BIND (?y AS ?z) ex:q(?x,?z))) }" },
        // Select expressions bind after the pattern, in projection order.
        { "SELECT ?x STR(?y) (?y + 1 AS ?n) ?x + 2 { ?x ex:p ?y }",
            "SELECT ?x ?anonymous_var$0 ?n ?anonymous_var$1 WHERE { (and ex:p(?x,?y) BIND (<STR>(?y) AS ?anonymous_var$0) BIND (?y + 1 AS ?n) BIND (?x + 2 AS ?anonymous_var$1)) }" },
        { "SELECT (1 AS ?a) (?a AS ?b) { ?x ex:p ?y . ?y ex:q ?z }",
            "SELECT ?a ?b WHERE { (and ex:p(?x,?y) ex:q(?y,?z) BIND (1 AS ?a) BIND (?a AS ?b)) }" },
        { "SELECT (1 AS ?a) { ?x ex:p ?y }", "SELECT ?a WHERE { (and ex:p(?x,?y) BIND (1 AS ?a)) }" },
        { "SELECT STR(?x) { { SELECT STR(?x) { ?x ?p ?o } } }",
            "SELECT ?anonymous_var$0 WHERE { (and SELECT ?anonymous_var$1 WHERE { (and [?x,?p,?o] BIND (<STR>(?x) AS ?anonymous_var$1)) } BIND (<STR>(?x) AS ?anonymous_var$0)) }" },
    };
    for (const Case& testCase : cases) {
        std::string printed;
        // Catching per case turns an unexpected syntax error into a mismatch that shows its
        // message. Uncaught, the first one would end the test and hide the remaining cases.
        try {
            printed = parse(testCase.text)->toString(display);
        }
        catch (const RDFStoreException& exception) {
            printed = exception.getMessage();
        }
        // The expected value is a C string and the actual one a std::string, so the comparison is
        // by content. The query text is added because the printed form alone may not identify the
        // case.
        EXPECT_EQ(testCase.printed, printed) << testCase.text;
    }
}

TEST_F(SPARQLParserTest, ExpressionGrammar) {
    struct Case {
        const char* condition;
        const char* tree;
    };
    // Each tree fixes precedence and associativity. "1 - 2 - 3" must group to the left, giving -4;
    // grouped to the right it would be 2. In "?x = 1 || ?y = 2 && ?z" the && binds tighter than
    // the ||, and the comparisons tighter than both. A leading minus is an operator, so "-5"
    // negates the constant 5, while in "--5" the second minus belongs to the number and the
    // operand is -5. The exception is 2^63, which exceeds the largest signed 64-bit integer by one
    // and therefore keeps its minus.
    const Case cases[] = {
        { "?x = 1 || ?y = 2 && ?z", "logical-or(equal(?x, 1), logical-and(equal(?y, 2), ?z))" },
        { "?a || ?b || ?c", "logical-or(logical-or(?a, ?b), ?c)" },
        { "?a && ?b && ?c", "logical-and(logical-and(?a, ?b), ?c)" },
        { "1 - 2 - 3", "subtract(subtract(1, 2), 3)" },
        { "1 - 2 + 3", "add(subtract(1, 2), 3)" },
        { "2 * 3 + 4", "add(multiply(2, 3), 4)" },
        { "2 + 3 * 4", "add(2, multiply(3, 4))" },
        { "8 / 4 / 2 * 1", "multiply(divide(divide(8, 4), 2), 1)" },
        { "(1 - 2) * (3 + ?x)", "multiply(subtract(1, 2), add(3, ?x))" },
        { "((?x))", "?x" },
        { "?a != ?b", "not-equal(?a, ?b)" },
        { "?a < ?b + 1", "less-than(?a, add(?b, 1))" },
        { "?a <= ?b", "less-equal-than(?a, ?b)" },
        { "?a > ?b", "greater-than(?a, ?b)" },
        { "?a >= ?b", "greater-equal-than(?a, ?b)" },
        { "?a < ?b && ?c > ?d", "logical-and(less-than(?a, ?b), greater-than(?c, ?d))" },
        { "?x NOT IN (1, 2)", "not-in(?x, 1, 2)" },
        { "?x not in (1)", "not-in(?x, 1)" },
        { "?x IN ()", "in(?x)" },
        { "?x + 1 In (?y, 2 * 3)", "in(add(?x, 1), ?y, multiply(2, 3))" },
        { "!BOUND(?x)", "logical-not(BOUND(?x))" },
        { "!(?x = 1)", "logical-not(equal(?x, 1))" },
        { "-?x * 2", "multiply(numeric-unary-minus(?x), 2)" },
        { "+?x", "numeric-unary-plus(?x)" },
        { "-5", "numeric-unary-minus(5)" },
        { "--5", "numeric-unary-minus(-5)" },
        { "1 - -5", "subtract(1, numeric-unary-minus(5))" },
        // The smallest integer is written with a minus, which cannot stand
        // for a negation of 2^63; the largest integer can be negated.
        { "-9223372036854775808", "-9223372036854775808" },
        { "- 09223372036854775808", "-09223372036854775808" },
        { "1 - -9223372036854775808", "subtract(1, -9223372036854775808)" },
        { "-9223372036854775807", "numeric-unary-minus(9223372036854775807)" },
        { "-9223372036854775808.0", "numeric-unary-minus(\"9223372036854775808.0\"^^xsd:double)" },
        { "+9223372036854775808", "numeric-unary-plus(9223372036854775808)" },
        // Function names are kept as written; keywords of the grammar are
        // compared ignoring case, and only "a" in lower case is rdf:type.
        { "str(?x)", "str(?x)" },
        { "STR(?x)", "STR(?x)" },
        { "langMatches(LANG(?x), \"en\")", "langMatches(LANG(?x), \"en\")" },
        { "A(?x)", "A(?x)" },
        { "?x = a", "equal(?x, rdf:type)" },
        { "TRUE", "\"true\"^^xsd:boolean" },
        { "True || false", "logical-or(\"true\"^^xsd:boolean, \"false\"^^xsd:boolean)" },
        { "COALESCE()", "COALESCE()" },
        { "IF(?x, 1, \"no\")", "IF(?x, 1, \"no\")" },
        // An IRI before "(" names a function; elsewhere it is a constant.
        { "ex:f(?x, <http://e/g>(1))", "http://e/f(?x, http://e/g(1))" },
        { "?x = ex:f", "equal(?x, ex:f)" },
        { "xsd:integer(?x) = 1.0e0", "equal(http://www.w3.org/2001/XMLSchema#integer(?x), \"1.0e0\"^^xsd:double)" },
        { "?x = \"a\"@en-GB || ?x = \"b\"^^xsd:string || ?x = _:n", "logical-or(logical-or(equal(?x, \"a\"@en-GB), equal(?x, \"b\")), equal(?x, _:n))" },
        { "?x > 3", "greater-than(?x, 3)" },
        { "NOT EXISTS { ?x ex:p ?y } && EXISTS { }", "logical-and(NOT EXISTS { ex:p(?x,?y) }, EXISTS { (and) })" },
    };
    for (const Case& testCase : cases) {
        std::string tree;
        try {
            // filterTree() can end in three ways: the tree, its "not a filter" note or an
            // exception. The last is caught here, so all three reach the comparison as text.
            tree = filterTree(testCase.condition);
        }
        catch (const RDFStoreException& exception) {
            tree = exception.getMessage();
        }
        EXPECT_EQ(testCase.tree, tree) << testCase.condition;
    }
}

TEST_F(SPARQLParserTest, MalformedTextsReportTheMessageAtTheToken) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        // Prologue and query frame.
        { "", "Line 0, column 0: SELECT expected." },
        { "PREFIX p: <http://p/>", "Line 1, column 11: SELECT expected." },
        { "BASE <http://e/> SELECT * {}", "Line 1, column 1: The 'BASE' directive is not supported yet." },
        { "ASK { ?x ?p ?o }", "Line 1, column 1: ASK is not supported." },
        { "PREFIX p: <http://p/> construct { ?x ?p ?o } { ?x ?p ?o }", "Line 1, column 23: CONSTRUCT is not supported." },
        { "DESCRIBE <http://p/a>", "Line 1, column 1: DESCRIBE is not supported." },
        { "GET ?x", "Line 1, column 1: Unknown token 'GET'." },
        // Updates are named by their keywords, and the word after them.
        { "INSERT DATA { <http://e/a> <http://e/b> <http://e/c> }", "Line 1, column 1: INSERT DATA is not supported." },
        { "PREFIX p: <http://p/>\ndelete where { ?x ?p ?o }", "Line 2, column 1: DELETE WHERE is not supported." },
        { "DELETE DATA { <http://e/a> <http://e/b> <http://e/c> }", "Line 1, column 1: DELETE DATA is not supported." },
        { "DELETE { ?x ?p ?o } WHERE { ?x ?p ?o }", "Line 1, column 1: DELETE is not supported." },
        { "INSERT & x", "Line 1, column 1: INSERT is not supported." },
        { "WITH <http://g/> DELETE { ?x ?p ?o } WHERE { ?x ?p ?o }", "Line 1, column 1: WITH is not supported." },
        { "LOAD <http://d/>", "Line 1, column 1: LOAD is not supported." },
        { "CLEAR ALL", "Line 1, column 1: CLEAR is not supported." },
        { "PREFIX p <http://p/> SELECT * {}", "Line 1, column 8: Prefix name expected." },
        { "PREFIX p: \"x\" SELECT * {}", "Line 1, column 11: Prefix IRI of the form <IRI> expected." },
        { "SELECT ?x { ?x ?p ?o } LIMIT 1", "Line 1, column 24: LIMIT is not supported." },
        { "SELECT ?x { ?x ?p ?o } offset 1", "Line 1, column 24: OFFSET is not supported." },
        { "SELECT ?x { ?x ?p ?o } ORDER BY ?x", "Line 1, column 24: ORDER BY is not supported." },
        { "SELECT ?x { ?x ?p ?o } GROUP BY ?x", "Line 1, column 24: GROUP BY is not supported." },
        { "SELECT ?x { ?x ?p ?o } HAVING (?x)", "Line 1, column 24: HAVING is not supported." },
        { "SELECT ?x { ?x ?p ?o } VALUES ?x { 1 }", "Line 1, column 24: A VALUES block after the WHERE clause is not supported; write it inside the group." },
        // As rdflib's initBindings sends it.
        { "SELECT ?x WHERE { ?x ?p ?o }\nVALUES ( ?x )\n{ ( <http://a> ) }\n", "Line 2, column 1: A VALUES block after the WHERE clause is not supported; write it inside the group." },
        { "SELECT ?x FROM <http://g/> { ?x ?p ?o }", "Line 1, column 11: FROM is not supported." },
        { "SELECT * FROM <http://g/> { ?x ?p ?o }", "Line 1, column 10: FROM is not supported." },
        { "SELECT ?x FROM NAMED <http://g/> { ?x ?p ?o }", "Line 1, column 11: FROM NAMED is not supported." },
        { "SELECT DISTINCT *\nfrom named <http://g/> { }", "Line 2, column 1: FROM NAMED is not supported." },
        { "SELECT ?x { GRAPH ?g { ?x ?p ?o } }", "Line 1, column 13: GRAPH is not supported." },
        { "SELECT ?x { ?x ?p ?o SERVICE <http://s/> { ?x ?p ?o } }", "Line 1, column 22: SERVICE is not supported." },
        { "SELECT ?x { { SELECT ?x { ?x ?p ?o } LIMIT 1 } }", "Line 1, column 38: LIMIT is not supported." },
        { "SELECT ?x { ?x ?p ?o } }", "Line 1, column 24: Unexpected characters after the end of query." },
        { "SELECT ?x ?x ?p ?o", "Line 1, column 17: '{' expected." },
        { "SELECT ?x WHERE ?x", "Line 1, column 17: '{' expected." },
        { "SELECT (STR(?y) ?z) { }", "Line 1, column 17: 'AS' expected in the (<function> AS <var>) expression." },
        { "SELECT (STR(?y) AS ?z { }", "Line 1, column 23: ')' expected in the (<function> AS <var>) expression." },
        { "SELECT (STR(?y) AS 1) { }", "Line 1, column 20: Variable expected." },
        { "SELECT (?y AS ?z) {\n ?z ex:p ?y }", "Line 2, column 13: Variable '?z' occurs in a (<function> AS <var>) expression, as well as in the group graph pattern of the query." },
        // Aggregates, wherever a call may stand.
        { "SELECT (COUNT(*) AS ?c) { ?x ?p ?o }", "Line 1, column 9: COUNT is not supported." },
        { "SELECT (count(DISTINCT ?x) AS ?c) { ?x ?p ?o }", "Line 1, column 9: COUNT is not supported." },
        { "SELECT ?x (SUM(?y) AS ?s) { ?x ?p ?y }", "Line 1, column 12: SUM is not supported." },
        { "SELECT MAX(?y) { ?x ?p ?y }", "Line 1, column 8: MAX is not supported." },
        { "SELECT ?x { ?x ?p ?y FILTER (Avg(?y) > 1) }", "Line 1, column 30: AVG is not supported." },
        { "SELECT (GROUP_CONCAT(?y) AS ?s) { ?x ?p ?y }", "Line 1, column 9: GROUP_CONCAT is not supported." },
        // A "$" starts a new variable, so no written name meets an anonymous one.
        { "SELECT STR(?y) ?x { ?x ex:p ?anonymous_var$0 }", "Line 1, column 43: A triple pattern must be terminated by '.' before another triple pattern can be started." },
        // Groups.
        { "SELECT ?x { { SELECT ?x { ?x ?p ?o } ?x ?p ?o } }", "Line 1, column 38: '}' expected after a nested SELECT query." },
        { "SELECT ?x { ?x ?p ?o", "Line 1, column 19: '}' expected at the end of a basic graph pattern." },
        { "SELECT ?x { ?x ?p ?o . . }", "Line 1, column 24: Two consecutive '.' were encountered." },
        { "SELECT ?x { ?x ?p ?o ?x ?p ?o }", "Line 1, column 22: A triple pattern must be terminated by '.' before another triple pattern can be started." },
        { "SELECT ?x { ?x ?p ?o ; }", "Line 1, column 24: Resource expected." },
        { "SELECT ?x\nWHERE {\n  ?x ?p\n}", "Line 4, column 1: Resource expected." },
        { "SELECT ?x { ?x nope:p ?o }", "Line 1, column 23: The prefix name in the local IRI 'nope:p' has not been bound." },
        // Property paths, at the operator that makes them one.
        { "SELECT ?x { ?x ex:p+ ?y }", "Line 1, column 20: Property paths are not supported." },
        { "SELECT ?x { ?x ex:p* ?y }", "Line 1, column 20: Property paths are not supported." },
        { "SELECT ?x { ?x ex:p? ?y }", "Line 1, column 20: Property paths are not supported." },
        { "SELECT ?x { ?x ex:a/ex:b ?y }", "Line 1, column 20: Property paths are not supported." },
        { "SELECT ?x { ?x a/ex:b ?y }", "Line 1, column 17: Property paths are not supported." },
        { "SELECT ?x { ?x ex:a|ex:b ?y }", "Line 1, column 20: Property paths are not supported." },
        { "SELECT ?x { ?x ^ex:p ?y }", "Line 1, column 16: Property paths are not supported." },
        { "SELECT ?x { ?x !ex:p ?y }", "Line 1, column 16: Property paths are not supported." },
        { "SELECT ?x { ?x (ex:p) ?y }", "Line 1, column 16: Property paths are not supported." },
        { "SELECT ?x { ?x ex:p ?y ; ex:q+ ?z }", "Line 1, column 30: Property paths are not supported." },
        { "SELECT ?x { [] ?p ?o }", "Line 1, column 13: Anonymous blank nodes '[ ]' are not supported; write a variable instead." },
        { "SELECT ?x { ?x ?p [ ex:q ?o ] }", "Line 1, column 19: Anonymous blank nodes '[ ]' are not supported; write a variable instead." },
        { "SELECT ?x { ?x ?p (1 2) }", "Line 1, column 19: Collections '( )' are not supported." },
        { "SELECT ?x { (?x) ?p ?o }", "Line 1, column 13: Collections '( )' are not supported." },
        { "SELECT ?x { ?x ?p ?o } UNION { }", "Line 1, column 24: Unexpected characters after the end of query." },
        { "SELECT ?x { OPTIONAL ?x }", "Line 1, column 22: '{' expected." },
        // VALUES.
        { "SELECT ?x { VALUES (?x ?y) 1 }", "Line 1, column 28: '{' expected in the 'VALUES' pattern." },
        { "SELECT ?x { VALUES ?x ( 1 ) }", "Line 1, column 23: '{' expected in the 'VALUES' pattern." },
        { "SELECT ?x { VALUES (?x) { 1 } }", "Line 1, column 27: '(' must be used to start a 'VALUES' tuple." },
        { "SELECT ?x { VALUES (?x) { (1", "Line 1, column 28: ')' must be used to end a 'VALUES' tuple." },
        { "SELECT ?x { VALUES (?x ?y) { (1 2 3) }", "Line 1, column 38: The number of values in a tuple differs from the number of variables." },
        { "SELECT ?x { VALUES (?x ?y) { (1) } }", "Line 1, column 34: The number of values in a tuple differs from the number of variables." },
        { "SELECT ?x { VALUES ?x { 1", "Line 1, column 25: '}' expected at the end of a 'VALUES' pattern." },
        { "SELECT ?x { VALUES (?x) {", "Line 1, column 25: '}' expected at the end of a 'VALUES' pattern." },
        { "SELECT ?x { VALUES ?x { ?y } }", "Line 1, column 25: Resource expected." },
        { "SELECT ?x { VALUES (?x 1) { } }", "Line 1, column 24: Variable expected." },
        // Expressions.
        { "SELECT * { FILTER (?x }", "Line 1, column 23: Unbalanced parentheses in a built-in expression." },
        { "SELECT * { FILTER (?x = ?y = ?z) }", "Line 1, column 28: Unbalanced parentheses in a built-in expression." },
        { "SELECT * { FILTER (?x NOT 3) }", "Line 1, column 27: Expected 'IN' after 'NOT'." },
        { "SELECT * { FILTER (?x IN 3) }", "Line 1, column 26: Expected '('." },
        { "SELECT * { FILTER NOT ?x }", "Line 1, column 23: 'EXISTS' expected." },
        { "SELECT * { FILTER EXISTS ?x }", "Line 1, column 26: '{' expected." },
        { "SELECT * { FILTER STR ?x }", "Line 1, column 23: Expected '('." },
        { "SELECT * { FILTER ex:f ?x }", "Line 1, column 27: Resource expected." },
        { "SELECT * { FILTER STR(?x ?y) }", "Line 1, column 26: Expression list should be terminated by ')'." },
        { "SELECT * { FILTER STR(?x,) }", "Line 1, column 26: Resource expected." },
        { "SELECT * { FILTER !!?x }", "Line 1, column 20: Resource expected." },
        { "SELECT * { FILTER - ex }", "Line 1, column 24: Expected '('." },
        { "SELECT * { FILTER ?x = - - ?y }", "Line 1, column 28: Number expected after - or +." },
        { "SELECT * { FILTER (?x = \"abc) }", "Line 1, column 25: Invalid token: unterminated string." },
                { "SELECT * { ?x ex:p \"v\"@en--us }", "Line 1, column 23: The language tag '@en--us' is malformed: every '-' is followed by letters or digits." },
        { "SELECT * { ?x ex:p \"w\"@e1 }", "Line 1, column 23: The language tag '@e1' is malformed: its first part holds letters only." },
        { "SELECT * { ?x ex:p \"\\uD800\" }", "Line 1, column 20: The escape '\\uD800' is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character." },
        { "SELECT * { FILTER (?x = \"\\uDFFF\\uD800\") }", "Line 1, column 25: The escape '\\uDFFF' is the second half of a surrogate pair, and no first half comes before it: alone it names no character." },
        { "SELECT * { ?x <\\U00110000> ?y }", "Line 1, column 15: The escape '\\U00110000' names no character: code points end at U+10FFFF." },
        { "SELECT * { BIND ?x }", "Line 1, column 17: Expected '(' after BIND." },
        { "SELECT * { BIND (?x ?y) }", "Line 1, column 21: Expected 'AS' after a bind expression." },
        { "SELECT * { BIND (?x AS ?y }", "Line 1, column 27: Expected ')' at the end of BIND." },
        { "SELECT * { BIND (?x AS 1) }", "Line 1, column 24: Variable expected." },
        { "SELECT * { FILTER }", "Line 1, column 19: Resource expected." },
        // A bare word where a keyword, a variable or a term would stand:
        // the keyword it may be a slip of, or how a variable is written.
        { "SELECT ?x WHER { ?x ?p ?o }", "Line 1, column 11: Unknown keyword 'WHER'; did you mean 'WHERE'?" },
        { "SELECT DISTINC ?x WHERE { ?x ?p ?o }", "Line 1, column 8: Unknown keyword 'DISTINC'; did you mean 'DISTINCT'?" },
        { "select ?x reduce { ?x ?p ?o }", "Line 1, column 11: Unknown keyword 'reduce'; did you mean 'REDUCED'?" },
        { "SELECT x WHERE { x ?p ?o }", "Line 1, column 8: 'x' cannot stand in the projection: a variable is written '?x', and an expression as '(<expression> AS ?<name>)'." },
        { "SELECT ?x (STR(y) AS ?s) { ?x ?p ?o }", "Line 1, column 17: Expected '('." },
        { "SELECT ?x { ?x ?p ?o OPTINAL { ?x ?p ?o } }", "Line 1, column 22: Unknown keyword 'OPTINAL'; did you mean 'OPTIONAL'?" },
        { "SELECT ?x { ?x ?p ?o FILTR(?x) }", "Line 1, column 22: Unknown keyword 'FILTR'; did you mean 'FILTER'?" },
        { "SELECT ?x { minis { ?x ?p ?o } }", "Line 1, column 13: Unknown keyword 'minis'; did you mean 'MINUS'?" },
        { "SELECT ?x { { ?x ?p ?o } UNIN { ?x ?p ?o } }", "Line 1, column 26: Unknown keyword 'UNIN'; did you mean 'UNION'?" },
        { "SELECT ?x { ?x ?p ?o UNION { ?x ?p ?o } }", "Line 1, column 22: 'UNION' cannot stand here: it joins two groups, as in '{ ... } UNION { ... }'." },
        { "SELECT ?x { ?x ?p ?o . SELECT ?x { ?x ?p ?o } }", "Line 1, column 24: A nested SELECT query is written as a group of its own: '{ SELECT ... }'." },
        { "SELECT ?x WHERE { x ?p ?o }", "Line 1, column 19: 'x' cannot start a triple pattern: a variable is written '?x', an IRI as '<...>' or with a prefix, as in 'ex:x'." },
    };
    // The cases share one parser, so each message also shows that the failure before it left no
    // state behind. Declared prefixes do stay: p: is bound by some of the early cases, so a case
    // about an unbound prefix needs a name that no other case declares, here nope:.
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.message, errorOf(testCase.text)) << testCase.text;
}

TEST_F(SPARQLParserTest, ReducedIsIgnoredAndDistinctIsKept) {
    const SmartPointer<const _Query> plain = parse("SELECT ?x { ?x ex:p ?y }");
    // Pointer equality is enough to show that REDUCED leaves no trace: had the query stored it,
    // interning would have produced another object. The next check does the same for the optional
    // WHERE and the final dot.
    EXPECT_EQ(plain, parse("SELECT REDUCED ?x { ?x ex:p ?y }"));
    EXPECT_EQ(plain, parse("SELECT ?x WHERE { ?x ex:p ?y . }"));
    const SmartPointer<const _Query> distinct = parse("SELECT distinct ?x { ?x ex:p ?y }");
    // DISTINCT must be part of what the factory interns by. If it were left out, both texts would
    // yield one object and one of the two isDistinct() checks below would fail.
    EXPECT_NE(plain, distinct);
    EXPECT_TRUE(distinct->isDistinct());
    EXPECT_FALSE(plain->isDistinct());
}

TEST_F(SPARQLParserTest, PrefixesStayDeclaredAfterSuccessAndFailure) {
    // The result is printed with the parser's own table rather than with display, so the short
    // name p:C shows that the declaration reached the table.
    EXPECT_EQ("SELECT ?x WHERE { p:C(?x) }", parse("PREFIX p: <http://p/> SELECT ?x { ?x a p:C }")->toString(prefixes));
    // The declaration of q: is complete before the parser meets ?x at column 23, where it wants
    // SELECT. The error does not undo it, as the lookups below confirm.
    EXPECT_EQ("Line 1, column 23: Unknown token '?x'.", errorOf("prefix q: <http://q/> ?x"));
    std::string iri;
    // The lookup returns whether the name is bound and writes the IRI into its second argument.
    // The string is reused by the later lookups, so each is followed by a comparison with a
    // different IRI than the one before.
    EXPECT_TRUE(prefixes.getPrefixIRI("p:", iri));
    EXPECT_EQ("http://p/", iri);
    EXPECT_TRUE(prefixes.getPrefixIRI("q:", iri));
    EXPECT_EQ("http://q/", iri);
    // A later query uses the earlier declarations; a new one replaces them.
    EXPECT_EQ("SELECT ?x WHERE { q:C(?x) }", parse("SELECT ?x { ?x a q:C }")->toString(prefixes));
    // Redeclaring q: replaces its IRI without an error. The class is written as a full IRI and
    // printed with the empty table, so this comparison does not depend on either prefix; the new
    // binding is checked separately below.
    EXPECT_EQ("SELECT ?x WHERE { <http://p/C>(?x) }", parse("PREFIX q: <http://z/> SELECT ?x { ?x a <http://p/C> }")->toString(Prefixes::s_emptyPrefixes));
    EXPECT_TRUE(prefixes.getPrefixIRI("q:", iri));
    EXPECT_EQ("http://z/", iri);
}

TEST_F(SPARQLParserTest, AParserIsReusedAfterErrorsAndNumbersAnonymousVariablesAfresh) {
    const std::string text = "SELECT STR(?y) { ?x ex:p ?y }";
    // Kept as the reference for the comparison after the failures. STR(?y) has no name of its own
    // in the projection, so the parser generates a variable for it.
    const SmartPointer<const _Query> first = parse(text);
    // The two failures stop the parser in different places: here in the middle of a triple
    // pattern, when the text runs out, and in the next line inside a token that is never closed.
    EXPECT_EQ("Line 1, column 12: Resource expected.", errorOf("SELECT * { ?x"));
    EXPECT_EQ("Line 1, column 15: Invalid token: unterminated string.", errorOf("SELECT * { ?x \"open"));
    // The same pointer is possible only if the generated variable has the same name again. A
    // counter that ran on from the first parse would give another name, hence another variable and
    // another query.
    EXPECT_EQ(first, parse(text));
    // Pins the number itself: equality with the first result would also hold if both parses
    // started from some other number.
    EXPECT_EQ("anonymous_var$0", static_pointer_cast<const _Variable>(first->getAnswerTerms()[0])->getName());
}

TEST_F(SPARQLParserTest, OnlyTheGivenBytesAreRead) {
    const std::string text = "SELECT ?x { ?x ?p ?o } # a comment\n  garbage";
    // The length ends just before "garbage", although the buffer goes on. A parser that looked for
    // a terminator or read ahead past the length would meet that word and fail. The comment and
    // the indentation after it are still inside the range and must be skipped.
    const SmartPointer<const _Query> query = parser.parse(factory, text.data(), text.find("garbage"));
    EXPECT_EQ("SELECT ?x WHERE { [?x,?p,?o] }", query->toString(display));
    EXPECT_EQ("Line 2, column 3: Unexpected characters after the end of query.", errorOf(text));
}

// Query text comes from remote clients: every kind of nest is bounded by a
// normal syntax error, and a nest at the bound still parses.
TEST_F(SPARQLParserTest, NestingIsBoundedWithASyntaxError) {
    // Taken from the parser rather than written as a number, so the texts below move with the
    // constant. They use limit - 2 as a repeat count, so the constant has to be at least 2.
    const size_t limit = SPARQLParser::MAXIMUM_EXPRESSION_NESTING_DEPTH;
    // Joins count copies of the piece; a count of zero gives the empty string.
    const auto repeat = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t index = 0; index < count; ++index)
            text += piece;
        return text;
    };
    const std::string tooDeep = "Expressions and patterns are nested more than " + std::to_string(limit) + " levels deep.";
    // Groups: the outermost group is the first level.
    EXPECT_NO_THROW(parse("SELECT * " + repeat("{", limit) + repeat("}", limit)));
    // "SELECT * " is 9 characters long, so the first brace is at column 10 and brace number limit
    // + 1 at column 10 + limit. That brace opens the first level too many; with a limit of 100 it
    // would be at column 110.
    EXPECT_EQ("Line 1, column " + std::to_string(10 + limit) + ": " + tooDeep, errorOf("SELECT * " + repeat("{", limit + 1) + repeat("}", limit + 1)));
    // Parentheses inside a FILTER count on top of the group.
    EXPECT_NO_THROW(parse("SELECT * { FILTER " + repeat("(", limit - 2) + "1" + repeat(")", limit - 2) + " }"));
    // The group is the first level, so parenthesis number n opens level n + 1. The text before the
    // parentheses has 18 characters, which puts parenthesis number limit, the first beyond the
    // bound, at column 18 + limit.
    EXPECT_EQ("Line 1, column " + std::to_string(19 + limit - 1) + ": " + tooDeep, errorOf("SELECT * { FILTER " + repeat("(", limit) + "1" + repeat(")", limit) + " }"));
    // Calls, unary operators, OPTIONAL, UNION, EXISTS and subqueries all count.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { FILTER " + repeat("STR(", limit) + "1" + repeat(")", limit) + " }").find(tooDeep));
    // From the function calls onward just the message is looked for, not the column, because a
    // repetition may take up more than one level and the exact place is not the point. The minus
    // alternates with a parenthesis because "--(" is not accepted by the grammar: a second sign
    // must belong to a number.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { FILTER " + repeat("-(", limit) + "1" + repeat(")", limit) + " }").find(tooDeep));
    // One brace more than there are repetitions is closed, for the outer group. The same holds for
    // the UNION and EXISTS texts that follow.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { " + repeat("?x ?p ?o OPTIONAL { ", limit) + repeat("}", limit + 1)).find(tooDeep));
    EXPECT_NE(std::string::npos, errorOf("SELECT * { " + repeat("{ } UNION { ", limit) + repeat("}", limit + 1)).find(tooDeep));
    EXPECT_NE(std::string::npos, errorOf("SELECT * { " + repeat("FILTER EXISTS { ", limit) + repeat("}", limit + 1)).find(tooDeep));
    // A subquery opens two braces per repetition, the group around it and its own pattern, so the
    // bound is reached well before the repetitions run out.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { " + repeat("{ SELECT * { ", limit) + repeat("} }", limit)).find(tooDeep));
    // Long flat lists are loops, not nests (operator chains are not flat:
    // see the next test).
    EXPECT_NO_THROW(parse("SELECT * { {}" + repeat(" UNION {}", 10 * limit) + " }"));
    // Ten times the limit would be refused if a triple, a UNION branch or a list member raised the
    // depth and did not lower it again.
    EXPECT_NO_THROW(parse("SELECT * { " + repeat("?x ?p ?o . ", 10 * limit) + "}"));
    EXPECT_NO_THROW(parse("SELECT * { FILTER (1 IN (" + repeat("1, ", 10 * limit) + "1)) }"));
    // The depth is left on every way out: the parser works on afterwards.
    EXPECT_NO_THROW(parse("SELECT * " + repeat("{", limit) + repeat("}", limit)));
}

// A chain of binary operators builds a tree as tall as the chain is long,
// and every walk over the query recurses once per level: beyond the bound
// the chain is a syntax error at the operand that makes it too tall, and
// the parts that grow without brackets count as well.
TEST_F(SPARQLParserTest, OperatorChainsAreBoundedByTheHeightTheyBuild) {
    // This bound is about the height of the finished formula, not about how deeply the parser has
    // recursed, so a text without any nested brackets can exceed it.
    const size_t limit = LogicHeightMeter::MAXIMUM_HEIGHT;
    const auto repeat = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t index = 0; index < count; ++index)
            text += piece;
        return text;
    };
    const std::string tooTall = "Expressions and patterns may nest at most " + std::to_string(limit) + " operations deep; each operator of a chain such as 1+1+...+1 is one level.";
    // Holds two texts of the same shape, the first to be accepted and the second to be refused.
    // The texts are built from the limit at run time, hence std::string where the other tables use
    // C strings.
    struct Case {
        const char* what;
        std::string parses;         // just within the bound
        std::string refused;        // one level more
    };
    // A FILTER over 1 followed by n additions is n + 2 levels high: the constant, the n operators
    // and the filter. So limit - 2 additions just fit and limit - 1 do not. The disjunction allows
    // one operator less because its operands are comparisons, which are a level higher than a
    // constant. Each repetition of the folded OPTIONAL text adds two levels, the optional and the
    // conjunction with the triple after it, so its counts are near half the limit.
    const Case cases[] = {
        { "a sum in a FILTER", "SELECT * { FILTER (1" + repeat(" + 1", limit - 2) + ") }", "SELECT * { FILTER (1" + repeat(" + 1", limit - 1) + ") }" },
        { "a conjunction", "SELECT * { FILTER (true" + repeat(" && true", limit - 2) + ") }", "SELECT * { FILTER (true" + repeat(" && true", limit - 1) + ") }" },
        { "a disjunction", "SELECT * { FILTER (?x = 1" + repeat(" || ?x = 1", limit - 3) + ") }", "SELECT * { FILTER (?x = 1" + repeat(" || ?x = 1", limit - 2) + ") }" },
        { "a product in a BIND", "SELECT * { BIND (2" + repeat(" * 2", limit - 2) + " AS ?y) }", "SELECT * { BIND (2" + repeat(" * 2", limit - 1) + " AS ?y) }" },
        { "a select expression", "SELECT ((1" + repeat(" - 1", limit - 2) + ") AS ?y) { }", "SELECT ((1" + repeat(" - 1", limit - 1) + ") AS ?y) { }" },
        // EXISTS holds a pattern, whose height adds to the chain around it.
        { "a chain inside EXISTS inside a chain",
          "SELECT * { FILTER (EXISTS { FILTER (1" + repeat(" + 1", limit / 2) + ") }" + repeat(" && true", limit / 2 - 7) + ") }",
          "SELECT * { FILTER (EXISTS { FILTER (1" + repeat(" + 1", limit / 2) + ") }" + repeat(" && true", limit / 2) + ") }" },
        // Each OPTIONAL after a pattern folds what came before one level deeper.
        { "folded OPTIONAL blocks", "SELECT * { ?x ?p ?o" + repeat(" OPTIONAL { ?x ?p ?o } ?x ?p ?o", limit / 2 - 1) + " }", "SELECT * { ?x ?p ?o" + repeat(" OPTIONAL { ?x ?p ?o } ?x ?p ?o", limit / 2) + " }" },
        { "alternating OPTIONAL and MINUS", "SELECT * { ?x ?p ?o" + repeat(" OPTIONAL { ?x ?p ?o } MINUS { ?x ?p ?o }", limit / 2 - 2) + " }", "SELECT * { ?x ?p ?o" + repeat(" OPTIONAL { ?x ?p ?o } MINUS { ?x ?p ?o }", limit / 2) + " }" },
    };
    for (const Case& testCase : cases) {
        // Comparing with the note from errorOf() instead of expecting no exception makes a failure
        // show the parser's message.
        EXPECT_EQ("no error", errorOf(testCase.parses)) << testCase.what;
        const std::string message = errorOf(testCase.refused);
        // A find result of 0 means that the message starts with a position. The column differs
        // between the shapes, so it is left open here and checked for one chain below.
        EXPECT_EQ(0u, message.find("Line 1, column ")) << testCase.what << ": " << message;
        EXPECT_NE(std::string::npos, message.find(tooTall)) << testCase.what << ": " << message;
    }
    // The error stands just after the operand that makes the chain too tall.
    const std::string chain = "SELECT * {\n  FILTER (1" + repeat(" + 1", limit) + " + ?tail) }";
    EXPECT_EQ("Line 2, column " + std::to_string(chain.find(" + ?tail") - chain.find('\n') + 1) + ": " + tooTall, errorOf(chain));
    // A million operands, far beyond any stack, are refused just as quickly.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { FILTER (1" + repeat("+1", 1000000) + ") }").find(tooTall));
    // The second operator matters because || is handled at another level of the grammar than +, so
    // a bound kept for sums alone would not stop this chain.
    EXPECT_NE(std::string::npos, errorOf("SELECT * { FILTER (1" + repeat("||1", 1000000) + ") }").find(tooTall));
    // The parser serves the next query.
    EXPECT_EQ("no error", errorOf(cases[0].parses));
}

TEST_F(SPARQLParserTest, BenchmarkQueriesParse) {
    // ZARVO_DATA_DIR has to be defined as a string by the build; the query files are expected in
    // its lubm directory.
    const std::string directory = std::string(ZARVO_DATA_DIR) + "/lubm/";
    for (int number = 1; number <= 14; ++number) {
        // Numbers below 10 are padded, so 1 gives lubm-q01.sparql and 14 gives lubm-q14.sparql.
        const std::string name = std::string("lubm-q") + (number < 10 ? "0" : "") + std::to_string(number) + ".sparql";
        // Binary mode hands the parser the bytes as they are stored, without newline translation
        // on platforms that do it.
        std::ifstream input(directory + name, std::ios::binary);
        // Stops the whole test at the first file that cannot be opened; reading on would pass an
        // empty text to the parser and blame the syntax.
        ASSERT_TRUE(input) << "The benchmark query " << name << " is not in " << directory << ".";
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function named text instead of a string.
        const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        // A new table for each query keeps the ub: check below honest: a declaration from an
        // earlier file cannot stand in for one that this file lacks.
        Prefixes queryPrefixes;
        SPARQLParser queryParser(queryPrefixes);
        const SmartPointer<const _Query> query = queryParser.parse(factory, text.data(), text.size());
        // A query file with a syntax error throws in the parse above and ends the test, so from
        // here on the text is known to have parsed. What is left to check is that it projects
        // something and that its prefix was recorded.
        EXPECT_FALSE(query->getAnswerTerms().empty()) << name;
        std::string iri;
        EXPECT_TRUE(queryPrefixes.getPrefixIRI("ub:", iri)) << name;
    }
}
