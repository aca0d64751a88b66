// The Datalog reader: the three atom notations, FILTER and BIND bodies,
// prefix declarations, the messages of faulty rules with their positions,
// and recovery rule by rule.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "RecordingConsumer.h"
#include "formats/DatalogParser.h"
#include "formats/LogicHeightMeter.h"
#include "formats/sources/MemorySource.h"

// Feeds small programs to DatalogParser and compares what a RecordingConsumer received, as
// strings, with the expected list. The parse() helper replaces the recorder, runs a new parser
// over the text and returns the events; the rules themselves stay in consumer.m_rules for tests
// that look at atoms and expressions. The prefixes are not reset, so a declaration made in one
// parse is still known to the next one in the same test. After a faulty statement the parser skips
// to a full stop and goes on, so the lists often hold an error followed by a good rule.
class DatalogParserTest : public ::testing::Test {

protected:

    // The parser resolves names with these prefixes, but the recorder shortens IRIs on its own:
    // ex: appears even where a rule spells its IRIs out, while the names under d: stay in full in
    // PrefixDeclarations although d: was declared.
    DatalogParserTest() :
        factory(new _LogicFactory()),
        prefixes(Prefixes::StandardPrefixesTag{})
    {
        (void)prefixes.declarePrefix("ex:", "http://e/");
    }

    // The consumer's events for the program.
    std::vector<std::string> parse(const std::string& text) {
        // Drops the events and rules of an earlier call, so a test that parses twice finds only
        // the latest program in the consumer.
        consumer = RecordingConsumer();
        MemorySource source(text.data(), text.size());
        DatalogParser parser(prefixes);
        parser.parse(source, factory, consumer);
        return consumer.m_events;
    }

    SmartPointer<_LogicFactory> factory;
    Prefixes prefixes;
    RecordingConsumer consumer;

};

using Events = std::vector<std::string>;

TEST_F(DatalogParserTest, RulesOfTheThreeAtomNotations) {
    EXPECT_EQ((Events{
        "start",
        "prefix ex: <http://e/>",
        "rule 2:5 ex:p(?x) :- ex:q(?x,?y) .",
        "rule 3:2 ex:r(?x,?y) :- [?x,?p,?y], rdf:type(?y,?c) .",
        "rule 4:5 ex:s(_:b,\"v\"@en) :- rdf:type(?x,?c), ex:t(?x,\"1.5e0\"^^xsd:double) .",
        "finish" }),
        parse("PREFIX ex: <http://e/>\n"
              "ex:p(?x) :- ex:q(?x, ?y) .\n"
              "[?x, ex:r, ?y] :- [?x, ?p, ?y], [?y, a, ?c] .\n"
              "ex:s(_:b, \"v\"@en) :- rdf:type(?x, ?c) & ex:t(?x, 1.5e0) .\n"));
    ASSERT_EQ(3u, consumer.m_rules.size());
    // ASSERT ends the test before getBody(1) below could go past the end of the body.
    ASSERT_EQ(2u, consumer.m_rules[2]->getNumberOfBodyAtoms());
    // The unary form is the rdf:type triple; the bracket and binary forms are one atom.
    const SmartPointer<const _Atom> head = consumer.m_rules[0]->getHead();
    // Arguments stand in the order subject, predicate, object: ex:p(?x) becomes ?x rdf:type ex:p,
    // with the class in the object place.
    EXPECT_EQ(factory->getRDFAtom(factory->getVariable("x"), factory->getIRIReference(RDF_TYPE), factory->getIRIReference("http://e/p")), head);
    EXPECT_EQ(factory->getRDFAtom(factory->getVariable("x"), factory->getIRIReference("http://e/r"), factory->getVariable("y")), consumer.m_rules[1]->getHead());
    // Argument 2 is the object. The literal keeps its spelling 1.5e0, and the exponent form makes
    // it an xsd:double.
    EXPECT_EQ(factory->getLiteral("1.5e0", XSD_DOUBLE), consumer.m_rules[2]->getBody(1)->getArgument(2));
    EXPECT_EQ(factory->getBlankNode("b"), consumer.m_rules[2]->getHead()->getArgument(0));
}

// The keywords bind and as are accepted in lower case, and FILTER needs no parentheses around its
// expression. In the second rule ex:filter is an ordinary predicate, because the prefix makes it a
// name instead of a keyword.
TEST_F(DatalogParserTest, FilterAndBindInBodies) {
    EXPECT_EQ((Events{
        "start",
        "rule 1:5 ex:p(?x,?z) :- ex:q(?x,?y), BIND (?y * 2 AS ?z), FILTER (?z > 10 && <STRSTARTS>(?x, \"a\")) .",
        "rule 2:5 ex:p(?x,?x) :- ex:q(?x,?y), ex:filter(?x,?y) .",
        "finish" }),
        parse("ex:p(?x, ?z) :- ex:q(?x, ?y), bind(?y * 2 as ?z), FILTER ?z > 10 && STRSTARTS(?x, \"a\") .\n"
              "ex:p(?x, ?x) :- ex:q(?x, ?y), ex:filter(?x, ?y) .\n"));
    ASSERT_EQ(2u, consumer.m_rules.size());
    EXPECT_EQ(FORMULA_BIND, consumer.m_rules[0]->getBody(1)->getType());
    EXPECT_EQ(FORMULA_FILTER, consumer.m_rules[0]->getBody(2)->getType());
    // The tree makes the precedence visible: '>' binds tighter than '&&', so the comparison is one
    // operand of the conjunction.
    EXPECT_EQ("logical-and(greater-than(?z, 10), STRSTARTS(?x, \"a\"))", showTree(*static_pointer_cast<const _Filter>(consumer.m_rules[0]->getBody(2))->getBuiltinExpression(), makeDisplayPrefixes()));
}

// The tokenizer makes a lone '&' an error token; in a body it is the
// separator, also right after a FILTER or BIND expression, and inside an
// expression it is no operator.
TEST_F(DatalogParserTest, AmpersandSeparatesBodyFormulas) {
    EXPECT_EQ((Events{
        "start",
        "rule 1:5 ex:p(?x,?z) :- ex:q(?x,?y), FILTER (?y > 1), BIND (?y AS ?z), ex:r(?z), [?z,?p,?x] .",
        "error 2:23 Unbalanced parentheses in a built-in expression.",
        "rule 3:5 ex:s(?x) :- ex:q(?x) .",
        "finish" }),
        parse("ex:p(?x, ?z) :- ex:q(?x, ?y) & FILTER ?y > 1 &BIND(?y AS ?z)& ex:r(?z) & [?z, ?p, ?x] .\n"
              "ex:p(?x) :- FILTER(?x & ?y) .\n"
              "ex:s(?x) :- ex:q(?x) ."));
}

// The parser passes on rules with an empty body, with or without ':-'; refusing them is left to
// the handler, as RulesThatCannotFireAreRefused shows.
TEST_F(DatalogParserTest, EmptyBodiesAreReadAsWritten) {
    EXPECT_EQ((Events{ "start", "rule 1:5 ex:p(ex:a) :-  .", "rule 2:5 ex:p(ex:b) :-  .", "finish" }),
        parse("ex:p(ex:a) .\nex:p(ex:b) :- .\n"));
}

TEST_F(DatalogParserTest, PrefixNamesWithoutLocalPartDenoteThePrefixIRI) {
    // As a predicate, as an argument and as the class of the unary form;
    // a lone colon before a '-' is still the rule arrow.
    EXPECT_EQ((Events{ "start", "prefix : <http://c/>", "rule 2:4 <http://e/>(?x,<http://c/>) :- <http://c/>(?x) .", "finish" }),
        parse("PREFIX : <http://c/>\nex:(?x, :) :- :(?x) .\n"));
    // No blanks surround the arrow here: it has to be recognised right after ']' and directly
    // before a name.
    EXPECT_EQ((Events{ "start", "rule 1:2 <http://e/>(?x,?y) :- ex:q(?x,?y) .", "finish" }),
        parse("[?x, ex:, ?y]:-ex:q(?x, ?y) .\n"));
}

TEST_F(DatalogParserTest, PrefixDeclarations) {
    // PREFIX in any case, no "."; @prefix needs its "." and is reported
    // before that is checked. A PREFIX with a "." starts a statement at it.
    EXPECT_EQ((Events{
        "start",
        "prefix a: <http://a/>",
        "prefix b: <http://b/>",
        "prefix c: <http://c/>",
        "error 3:24 Prefix definition after '@prefix' should be followed by '.'.",
        "prefix d: <http://d/>",
        "error 4:23 The predicate of an atom is missing.",
        "rule 5:4 <http://d/p>(?x) :- <http://a/q>(?x), <http://b/q>(?x), <http://c/q>(?x) .",
        "finish" }),
        parse("prefix a: <http://a/>\n"
              "@prefix b: <http://b/> .\n"
              "@prefix c: <http://c/> ex:p(?x) :- ex:q(?x) .\n"
              "PREFIX d: <http://d/> .\n"
              "d:p(?x) :- a:q(?x), b:q(?x), c:q(?x) .\n"));
    std::string iri;
    EXPECT_TRUE(prefixes.getPrefixIRI("c:", iri));
    EXPECT_EQ("http://c/", iri);
}

TEST_F(DatalogParserTest, FaultyRulesAreReportedAndSkipped) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A position is that of the token at which reading fails. With three arguments that is the
    // second comma, at column 12, since an atom takes two at most. '&&' is a token of its own and
    // does not pass as a separator the way '&' does.
    const Case cases[] = {
        { "ex:p(?x) ex:q(?x) .", "error 1:10 A non-empty rule body must be preceded by ':-'." },
        { "ex:p(?x) :- ex:q(?x) ; ex:r(?x) .", "error 1:22 Atoms in a rule should be separated by ',' or by '&'." },
        { "[?x ex:p ?y] :- ex:q(?x) .", "error 1:5 Terms in an RDF atom should be separated by ','." },
        { "[?x, ex:p ?y] :- ex:q(?x) .", "error 1:11 Terms in an RDF atom should be separated by ','." },
        { "[?x, ex:p, ?y :- ex:q(?x) .", "error 1:15 An RDF atom should be terminated with ']'." },
        { "?x(?y) :- ex:q(?x) .", "error 1:1 The predicate of an atom is missing." },
        { "FILTER(?x) :- ex:q(?x) .", "error 1:1 The predicate of an atom is missing." },
        { "BIND(1 AS ?x) :- ex:q(?x) .", "error 1:1 The predicate of an atom is missing." },
        { "ex:p ?x :- ex:q(?x) .", "error 1:6 The predicate of an atom must be followed by '('." },
        { "ex:p(?x ?y) :- ex:q(?x) .", "error 1:9 Unexpected symbol while reading the list of terms of an atom: expected ',' or ')'." },
        { "ex:p(?x, ?y, ?z) :- ex:q(?x) .", "error 1:12 Expected ')': only unary and binary atoms are supported." },
        { "ex:p() :- ex:q(?x) .", "error 1:6 Resource expected." },
        { "ex:p(?x) :- nope:q(?x) .", "error 1:19 The prefix name in the local IRI 'nope:q' has not been bound." },
        { "ex:p(?x) :- ex:q(?x), FILTER NOT EXISTS { ex:r(?x) } .", "error 1:41 'EXISTS' and 'NOT EXISTS' cannot be used in a datalog program because they could create a program that is not stratefied." },
        { "ex:p(?x) :- ex:q(?x), FILTER exists ?x .", "error 1:37 'EXISTS' and 'NOT EXISTS' cannot be used in a datalog program because they could create a program that is not stratefied." },
        { "ex:p(?x) :- ex:q(?x), FILTER (?x = ) .", "error 1:36 Resource expected." },
        { "ex:p(?x) :- ex:q(?x), BIND(?x + 1 ?y) .", "error 1:35 Expected 'AS' after a bind expression." },
        { "ex:p(?x) :- ex:q(?x), FILTER(STR(?x) .", "error 1:38 Unbalanced parentheses in a built-in expression." },
        { "ex:p(?x) :- ex:q(?x, ?) .", "error 1:22 Invalid token." },
        { "ex:p(?x) :- ex:q(?x) && ex:r(?x) .", "error 1:22 Atoms in a rule should be separated by ',' or by '&'." },
        { "ex:p(?x) & ex:q(?x) .", "error 1:10 A non-empty rule body must be preceded by ':-'." },
        { "ex:p(?x) :- ex:q(?x, - ex:a) .", "error 1:24 Number expected after - or +." },
        // Negation is named, wherever in the body it stands.
        { "ex:p(?x) :- ex:q(?x), NOT ex:r(?x) .", "error 1:23 Negation ('NOT') is not supported: a rule body holds atoms, FILTER and BIND only." },
        { "ex:p(?x) :- not ex:q(?x) .", "error 1:13 Negation ('NOT') is not supported: a rule body holds atoms, FILTER and BIND only." },
        { "ex:p(?x) :- ex:q(?x, \"v\"@en-) .", "error 1:25 The language tag '@en-' is malformed: every '-' is followed by letters or digits." },
        { "ex:p(\"\\uD800\") :- ex:q(?x) .", "error 1:6 The escape '\\uD800' is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character." },
        { "ex:p(?x) :- ex:q(?x), FILTER(?x = \"\\U00110000\") .", "error 1:35 The escape '\\U00110000' names no character: code points end at U+10FFFF." },
    };
    for (const Case& testCase : cases) {
        // The faulty rule is dropped, and the rule after it is read.
        const std::string text = std::string("PREFIX ex: <http://e/>\n") + testCase.text + "\nex:good(?x) :- ex:q(?x) .\n";
        const Events events = parse(text);
        std::string error = testCase.error;
        error.replace(error.find(' ') + 1, 1, "2");
        // One error per faulty rule: the tokens skipped after it must not cause further ones.
        const Events expected{ "start", "prefix ex: <http://e/>", error, "rule 3:8 ex:good(?x) :- ex:q(?x) .", "finish" };
        EXPECT_EQ(expected, events) << testCase.text;
    }
}

TEST_F(DatalogParserTest, InputEndingInsideARuleIsReportedAndFinishes) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The end of the input stands where the last token starts.
    const Case cases[] = {
        { "ex:p(?x)", "error 1:8 Unexpected end of input while reading a rule." },
        { "ex:p(?x) :-", "error 1:10 Unexpected end of program while reading a rule body." },
        { "ex:p(?x) :- ex:q(?x)", "error 1:20 Unexpected end of program while reading a rule body." },
        { "ex:p(", "error 1:5 Unexpected end of program while reading the terms of an atom." },
        { "ex:p(?x", "error 1:6 Unexpected end of program while reading the terms of an atom: expected ')' or ','." },
        { "ex:p(?x,", "error 1:8 Unexpected end of program while reading the terms of an atom: expected a resource." },
        { "ex:p(?x, ?y", "error 1:10 Unexpected end of program while reading the terms of an atom: expected ')'." },
        { "ex:p(?x) :- FILTER(?x", "error 1:20 Unbalanced parentheses in a built-in expression." },
    };
    // These texts have no PREFIX line and rely on the ex: of the fixture. In 'ex:p(?x, ?y' the
    // last token, ?y, starts at column 10, and that is where the error stands.
    for (const Case& testCase : cases)
        EXPECT_EQ((Events{ "start", testCase.error, "finish" }), parse(testCase.text)) << testCase.text;
}

TEST_F(DatalogParserTest, RecoveryResumesAfterTheNextFullStop) {
    // A "." inside an IRI, a string or a number does not end the skipping.
    EXPECT_EQ((Events{
        "start",
        "error 1:11 A non-empty rule body must be preceded by ':-'.",
        "rule 2:13 ex:p(?x) :- ex:q(?x,\"a.b\") .",
        "finish" }),
        parse("<e:p>(?x) <q.r>(\"a.b\", 1.5) .\n<http://e/p>(?x) :- <http://e/q>(?x, \"a.b\") .\n"));
    // An invalid first token is reported, and the parse goes on after it.
    EXPECT_EQ((Events{ "start", "error 1:1 Invalid token.", "rule 2:13 ex:p(?x) :- ex:q(?x) .", "finish" }),
        parse("? .\n<http://e/p>(?x) :- <http://e/q>(?x) ."));
    // The input may end inside a rule; the parse still finishes.
    EXPECT_EQ((Events{ "start", "error 1:18 Unexpected end of program while reading a rule body.", "finish" }),
        parse("<http://e/p>(?x) :-"));
    // Empty input, like the input below that holds nothing but a comment, is a valid program
    // without rules.
    EXPECT_EQ((Events{ "start", "finish" }), parse(""));
    EXPECT_EQ((Events{ "start", "finish" }), parse("  # only a comment\n"));
}

// A consumer may end the parse by throwing from reportError; the parser is
// then free of the source and serves the next parse.
TEST_F(DatalogParserTest, AConsumerMayEndTheParse) {
    struct ThrowingConsumer : public InputConsumer {
        void reportError(uint64_t, uint64_t, const char* errorDescription) override {
            // A std::string is not derived from std::exception, so the parser has to let through
            // even a type that a handler for standard exceptions would not catch.
            throw std::string(errorDescription);
        }
    };
    DatalogParser parser(prefixes);
    ThrowingConsumer throwing;
    const std::string faulty = "<http://e/p>(?x) ex:q .";
    MemorySource faultySource(faulty.data(), faulty.size());
    EXPECT_THROW(parser.parse(faultySource, factory, throwing), std::string);
    const std::string good = "<http://e/p>(?x) :- <http://e/q>(?x) .";
    MemorySource goodSource(good.data(), good.size());
    RecordingConsumer recorder;
    parser.parse(goodSource, factory, recorder);
    EXPECT_EQ((Events{ "start", "rule 1:13 ex:p(?x) :- ex:q(?x) .", "finish" }), recorder.m_events);
}

TEST_F(DatalogParserTest, ExpressionNestingIsBounded) {
    const size_t limit = DatalogParser::MAXIMUM_EXPRESSION_NESTING_DEPTH;
    std::string deep = "<http://e/p>(?x) :- <http://e/q>(?x), FILTER ";
    // Column of the first '(', counted from 1: it follows the deep.size() characters written so
    // far.
    const size_t filterColumn = deep.size() + 1;
    // With '<=' the loop writes limit + 1 parentheses, one more than permitted. Were the limit 3,
    // four of them would stand at filterColumn to filterColumn + 3, and the error falls on the
    // last one, at filterColumn + limit.
    for (size_t level = 0; level <= limit; ++level)
        deep += "(";
    deep += "1";
    for (size_t level = 0; level <= limit; ++level)
        deep += ")";
    deep += " .\n<http://e/r>(?x) :- <http://e/q>(?x) .";
    EXPECT_EQ((Events{
        "start",
        "error 1:" + std::to_string(filterColumn + limit) + " Expressions and patterns are nested more than " + std::to_string(limit) + " levels deep.",
        "rule 2:13 ex:r(?x) :- ex:q(?x) .",
        "finish" }), parse(deep));
}

// A long operator chain is as tall as it is long: beyond the bound it is an
// error just after the operand that makes it too tall, and the next rule is
// read as usual.
TEST_F(DatalogParserTest, OperatorChainsAreBoundedByTheHeightTheyBuild) {
    const size_t limit = LogicHeightMeter::MAXIMUM_HEIGHT;
    // Gives the first operand followed by numberOfOperators copies of next: chain("1", " + 1", 2)
    // is "1 + 1 + 1".
    const auto chain = [](const char* first, const char* next, size_t numberOfOperators) {
        std::string text(first);
        for (size_t index = 0; index < numberOfOperators; ++index)
            text += next;
        return text;
    };
    const std::string tooTall = "Expressions and patterns may nest at most " + std::to_string(limit) + " operations deep; each operator of a chain such as 1+1+...+1 is one level.";
    const std::string head = "<http://e/p>(?x) :- <http://e/q>(?x), ";
    const std::string next = "\n<http://e/r>(?x) :- <http://e/q>(?x) .";
    struct Case {
        const char* atom;
        const char* first;
        const char* operand;
        // This text occurs once in the program, so find() can locate the end of the chain by it.
        const char* tail;
        const char* end;
    };
    const Case cases[] = {
        { "BIND (", "1", " + 1", " + ?tail", " AS ?y) ." },
        { "FILTER (", "true", " && true", " && ?tail", ") ." },
    };
    for (const Case& testCase : cases) {
        const Events fits = parse(head + testCase.atom + chain(testCase.first, testCase.operand, limit - 2) + testCase.end + next);
        // The four events are start, two rules and finish; the ASSERT keeps fits[1] in range.
        ASSERT_EQ(4u, fits.size()) << testCase.atom;
        EXPECT_EQ(0u, fits[1].find("rule 1:13 ")) << testCase.atom;
        const std::string tooLong = head + testCase.atom + chain(testCase.first, testCase.operand, limit) + testCase.tail + testCase.end;
        // find() gives the 0-based index of the blank before the operator, and adding 2 turns that
        // into the 1-based column of the operator itself. This is the first token after the
        // operand that made the chain too tall. The faulty rule has no line break before this
        // point, so index and column match.
        const size_t errorColumn = tooLong.find(testCase.tail) + 2;
        EXPECT_EQ((Events{ "start", "error 1:" + std::to_string(errorColumn) + " " + tooTall, "rule 2:13 ex:r(?x) :- ex:q(?x) .", "finish" }), parse(tooLong + next)) << testCase.atom;
    }
    // Far beyond any stack: one error, and no crash.
    EXPECT_EQ(4u, parse(head + "BIND (" + chain("1", "+1", 1000000) + " AS ?y) ." + next).size());
}

TEST_F(DatalogParserTest, RuleBodiesAreBounded) {
    const size_t limit = DatalogParser::MAXIMUM_RULE_BODY_LENGTH;
    const auto rule = [](size_t length) {
        std::string text = "<http://e/p>(?x) :- <http://e/q>(?x)";
        // Starts at 1 because the text already holds the first atom, so rule(n) has n body atoms.
        for (size_t atom = 1; atom < length; ++atom)
            text += ", <http://e/q>(?x)";
        return text + " .\n";
    };
    // The longest body reads, one atom more is an error at that atom.
    const std::string longest = rule(limit);
    const std::string tooLong = rule(limit + 1);
    // The text ends with the last atom and its full stop, so subtracting their length gives the
    // 0-based start of that atom, and adding 1 makes it a column. For a body of two atoms this
    // would be 57 - 19 + 1 = 39.
    const size_t errorColumn = tooLong.size() - std::string("<http://e/q>(?x) .\n").size() + 1;
    const Events events = parse(longest + tooLong + "<http://e/r>(?x) :- <http://e/q>(?x) .");
    ASSERT_EQ(5u, events.size());
    EXPECT_EQ(0u, events[1].rfind("rule 1:13 ", 0)) << events[1];
    EXPECT_EQ("error 2:" + std::to_string(errorColumn) + " A rule body may have at most " + std::to_string(limit) + " atoms.", events[2]);
    EXPECT_EQ("rule 3:13 ex:r(?x) :- ex:q(?x) .", events[3]);
    // The overlong rule is dropped whole, not cut to the limit: the longest permitted rule and the
    // short last one remain.
    ASSERT_EQ(2u, consumer.m_rules.size());
    EXPECT_EQ(limit, consumer.m_rules.front()->getNumberOfBodyAtoms());
}

TEST_F(DatalogParserTest, BenchmarkProgramReadsWithoutErrors) {
    const std::string path = std::string(ZARVO_DATA_DIR) + "/lubm/lubm.dlog";
    // Binary mode hands the parser the bytes of the file without line-end translation.
    std::ifstream input(path, std::ios::binary);
    ASSERT_TRUE(input) << "The benchmark rules are not at " << path << ".";
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function named text.
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const Events events = parse(text);
    for (const std::string& event : events)
        EXPECT_NE(0u, event.rfind("error", 0)) << event;
    // The count belongs to the data file and has to change with it. It also catches rules that are
    // lost without an error event.
    EXPECT_EQ(100u, consumer.m_rules.size());
}
