// decompose and owlim-rules, the two commands that turn a Datalog file into
// another file: the exact layouts, the prefix handling, the body order by
// cost, write failures reported as errors, and decomposed programs that
// read back and materialise to the facts of the originals.

#include <regex>
#include <set>

#include "logic/LogicFactory.h"
#include "shell/BodyAtomOrdering.h"
#include "ShellTestSupport.h"

namespace {

// The shell tests write their input files under m_root, run commands given as strings and compare
// the printed text, or the file left on disk, with expected literals. withoutTimes replaces
// measured times by fixed text so that whole messages can be compared. The two getters of the
// fixture read the active data store directly, so that the outcome of two programs can be compared
// as sets. OWLimRulesTest adds a small data set, and the costs and body orders its tests expect
// follow from the triple counts in it. The last test needs no shell: it calls orderBodyAtoms and
// getPowerCost with estimates given by hand.
std::string withoutTimes(const std::string& text) {
    // The inner replacement handles the parse message, the outer one the message that ends with
    // the output file name, hence the quote at the start of its pattern. For example, "parsed in
    // 0.01 s." becomes "parsed in T s." and "' in 2e-05s." becomes "' in Ts."; the character class
    // admits exponents because very short times can be printed that way.
    return std::regex_replace(std::regex_replace(text, std::regex("parsed in [0-9.e+-]+ s\\."), "parsed in T s."), std::regex("' in [0-9.e+-]+s\\."), "' in Ts.");
}

// Both helpers print with an empty Prefixes object, so IRIs appear in full. That makes the search
// for the namespace text independent of the prefixes a program declares, and makes sets from two
// different programs comparable.
class RuleFileCommandsTest : public ShellTest {

protected:

    // The facts that hold, printed without prefixes, except those of the
    // auxiliary predicates and classes of decomposed rules.
    std::set<std::string> getHoldingFactsOutsideTheSystemNamespace() {
        // Looked up on each call, because a test runs init a second time and then asks for the
        // facts of the store that is active at that point.
        DataStore& dataStore = *m_shell.getActiveDataStore();
        std::vector<ResourceID> buffer(3, INVALID_RESOURCE_ID);
        // Both argument index sets are empty, so no position is bound and the whole table is
        // scanned. The mask names three status bits but the expected value only two: a tuple with
        // TUPLE_STATUS_SKIPPED set does not match, even if it is complete and holds.
        const std::unique_ptr<TupleIterator> iterator = dataStore.getTupleTable("internal$rdf").createTupleIterator(buffer, { 0, 1, 2 }, ArgumentIndexSet(), ArgumentIndexSet(),
            TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        std::set<std::string> facts;
        // open moves to the first tuple and advance to the next, each filling buffer; a
        // multiplicity of zero means that there is no further tuple and that buffer must not be
        // read.
        for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance()) {
            std::string fact;
            for (const ResourceID resourceID : buffer) {
                ResourceText resourceText;
                dataStore.getDictionary().getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                fact += resourceText.toString(Prefixes()) + " ";
            }
            // The text of the whole triple is searched, because the auxiliary name can stand in
            // different positions: as predicate for a binary zarvo:replace1(?x,?z), but as object
            // of a type triple for a unary zarvo:replace0(?y).
            if (fact.find("http://zarvo.tech/ns#") == std::string::npos)
                facts.insert(fact);
        }
        return facts;
    }

    // A rule is dropped if the namespace occurs anywhere in it, so besides the auxiliary rules
    // this also removes rewritten rules that use them in the body. What remains are the rules
    // decomposition left alone. Equal rules collapse into one entry of the set.
    std::set<std::string> getRulesOutsideTheSystemNamespace() {
        std::vector<SmartPointer<const _Rule>> rules;
        SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
        m_shell.getActiveDataStore()->getRules(rules, logicFactory);
        std::set<std::string> printed;
        for (const SmartPointer<const _Rule>& rule : rules) {
            const std::string text = rule->toString(Prefixes());
            if (text.find("http://zarvo.tech/ns#") == std::string::npos)
                printed.insert(text);
        }
        return printed;
    }

};

// ---- decompose

TEST_F(RuleFileCommandsTest, DecomposeWritesBlocksForRewrittenRulesAndLinesForTheOthers) {
    // The rules cover the different outcomes. In f:s, ?z occurs in the last two atoms only, so
    // they are joined into a unary replace0(?y). In f:u, replace1 keeps ?x for the head and ?z for
    // the remaining atom and drops ?y. In f:v the atoms share no variable, so each is projected to
    // its head variable. The atoms of f:t use the same two variables, so nothing can be dropped
    // and the rule stays one line.
    writeFile(m_root / "dlog/in.dlog",
        "PREFIX f: <http://f/>\n"
        "PREFIX b: <http://b/>\n"
        "f:s(?x) :- f:p(?x, ?y), f:p(?y, ?z), b:B(?z) .\n"
        "f:q(?x) :- f:p(?x, ?y) .\n"
        "f:t(?x, ?y) :- f:p(?x, ?y), f:p(?y, ?x) .\n"
        "f:u(?x, ?w) :- f:p(?x, ?y), f:p(?y, ?z), f:p(?z, ?w) .\n"
        "f:v(?a, ?d) :- f:p(?a, ?b), f:p(?c, ?d) .\n"
        "f:q(?x) :- f:p(?x, ?y) .\n");
    run("init seq");
    const std::string dlog = m_root / "dlog/";
    // The command gets bare file names; the messages show that both are resolved against the dlog
    // folder below the root.
    EXPECT_EQ(
        "Loading datalog file " + dlog + "in.dlog.\n"
        "The file was parsed in T s.\n"
        "The program was decomposed and written to file '" + dlog + "out.dlog' in Ts.\n", withoutTimes(run("decompose in.dlog out.dlog")));
    // The PREFIX lines sorted, zarvo: among them; a rewritten first rule
    // right after the empty line; one counter over the file; a rule that
    // occurs twice is written twice.
    EXPECT_EQ(
        "PREFIX b: <http://b/>\n"
        "PREFIX f: <http://f/>\n"
        "PREFIX zarvo: <http://zarvo.tech/ns#>\n"
        "\n"
        "#   f:s(?x) :- f:p(?x,?y), f:p(?y,?z), b:B(?z) .\n"
        "zarvo:replace0(?y) :- f:p(?y,?z), b:B(?z) .\n"
        "f:s(?x) :- f:p(?x,?y), zarvo:replace0(?y) .\n"
        "\n"
        "f:q(?x) :- f:p(?x,?y) .\n"
        "f:t(?x,?y) :- f:p(?x,?y), f:p(?y,?x) .\n"
        "\n"
        "#   f:u(?x,?w) :- f:p(?x,?y), f:p(?y,?z), f:p(?z,?w) .\n"
        "zarvo:replace1(?x,?z) :- f:p(?x,?y), f:p(?y,?z) .\n"
        "f:u(?x,?w) :- f:p(?z,?w), zarvo:replace1(?x,?z) .\n"
        "\n"
        "#   f:v(?a,?d) :- f:p(?a,?b), f:p(?c,?d) .\n"
        "zarvo:replace2(?a) :- f:p(?a,?b) .\n"
        "zarvo:replace3(?d) :- f:p(?c,?d) .\n"
        "f:v(?a,?d) :- zarvo:replace2(?a), zarvo:replace3(?d) .\n"
        "\n"
        "f:q(?x) :- f:p(?x,?y) .\n", readFile(m_root / "dlog/out.dlog"));
}

TEST_F(RuleFileCommandsTest, DecomposeKeepsAnotherBindingOfTheSystemPrefix) {
    // The program binds zarvo: to a different IRI, so the auxiliary predicates need another prefix
    // name. Taking over zarvo: would change the meaning of every atom in the copied rule; the new
    // name a1 leaves them as they were written. The last block ends with an empty line even though
    // no rule follows.
    writeFile(m_root / "dlog/in.dlog",
        "PREFIX zarvo: <http://other/>\n"
        "zarvo:s(?x) :- zarvo:p(?x, ?y), zarvo:p(?y, ?z), zarvo:B(?z) .\n");
    run("init seq");
    run("decompose in.dlog out.dlog");
    EXPECT_EQ(
        "PREFIX a1: <http://zarvo.tech/ns#>\n"
        "PREFIX zarvo: <http://other/>\n"
        "\n"
        "#   zarvo:s(?x) :- zarvo:p(?x,?y), zarvo:p(?y,?z), zarvo:B(?z) .\n"
        "a1:replace0(?y) :- zarvo:p(?y,?z), zarvo:B(?z) .\n"
        "zarvo:s(?x) :- zarvo:p(?x,?y), a1:replace0(?y) .\n"
        "\n", readFile(m_root / "dlog/out.dlog"));
}

TEST_F(RuleFileCommandsTest, DecomposeReportsAFileItCannotWriteInsteadOfSuccess) {
    writeFile(m_root / "dlog/in.dlog", "PREFIX f: <http://f/>\nf:q(?x) :- f:p(?x, ?y) .\n");
    run("init seq");
    // The message is a std::string and not a literal because the second case builds it from m_root
    // at run time.
    struct Case {
        const char* m_output;
        std::string m_message;
    };
    // The two cases fail at different moments. /dev/full can be opened but refuses data with error
    // 28, so the error appears only when content is written out; the path in the missing folder
    // already fails on opening.
    const Case cases[] = {
        { "\"/dev/full\"", "RDFStoreException: Cannot write the file '/dev/full'.\n    RDFStoreException: I/O error 28: No space left on device\n" },
        { "\"missing/out.dlog\"", "RDFStoreException: Cannot open the file '" + (m_root / "dlog/missing/out.dlog") + "' for writing.\n"
            "    RDFStoreException: The file '" + (m_root / "dlog/missing/out.dlog") + "' cannot be written because the folder '" + (m_root / "dlog/missing") + "' does not exist.\n" },
    };
    for (const Case& testCase : cases) {
        const std::string printed = withoutThrowLocations(withoutTimes(run(std::string("decompose in.dlog ") + testCase.m_output)));
        // The whole output is compared, which also proves that no line claiming a written file
        // follows the error. The input has been loaded and parsed by the time the failure is
        // printed.
        EXPECT_EQ("Loading datalog file " + (m_root / "dlog/in.dlog") + ".\nThe file was parsed in T s.\nErrors were encountered while decomposing the program.\n" + testCase.m_message, printed) << testCase.m_output;
    }
}

TEST_F(RuleFileCommandsTest, DecomposeReportsBadStatementsAndConvertsTheOtherRules) {
    // The bad statement stands between two good rules, so the presence of f:r in the output shows
    // that parsing resumes after the error and does not stop there.
    writeFile(m_root / "dlog/in.dlog", "PREFIX f: <http://f/>\nf:q(?x) :- f:p(?x, ?y) .\nthis is not a rule .\nf:r(?x) :- f:p(?y, ?x) .\n");
    writeFile(m_root / "dlog/garbage.dlog", "garbage garbage\n");
    run("init seq");
    const std::string printed = withoutTimes(run("decompose in.dlog out.dlog"));
    EXPECT_NE(std::string::npos, printed.find("Error in file '" + (m_root / "dlog/in.dlog") + "' at line = 3, column = 1: ")) << printed;
    EXPECT_NE(std::string::npos, printed.find("The program was decomposed and written to file")) << printed;
    // Neither rule is rewritten, although ?y is missing from both heads: a single atom offers
    // nothing to split. The zarvo: prefix is declared all the same.
    EXPECT_EQ("PREFIX f: <http://f/>\nPREFIX zarvo: <http://zarvo.tech/ns#>\n\nf:q(?x) :- f:p(?x,?y) .\nf:r(?x) :- f:p(?y,?x) .\n", readFile(m_root / "dlog/out.dlog"));
    // Input that is no rule program at all writes nothing.
    const std::string refused = run("decompose garbage.dlog garbage-out.dlog");
    // This is a different failure from the one above: there the file was recognised as Datalog and
    // one statement was bad, here no format handler accepts the input, so there is no program to
    // convert.
    EXPECT_NE(std::string::npos, refused.find("Error while parsing the file.\nRDFStoreException: Could not find a format handler that can parse the input.")) << refused;
    EXPECT_FALSE(std::filesystem::exists(m_root / "dlog/garbage-out.dlog"));
}

// A round trip in two stores: the original program is materialised and its facts and rules are
// recorded, then the decomposed file is imported with the same data after a second init. The
// recording has to come before that init, since the getters read whichever store is active.
TEST_F(RuleFileCommandsTest, DecomposedProgramsReadBackAndDeriveTheSameFacts) {
    // Literals with quotes, a backslash and control characters must survive
    // the written file.
    const std::string rules =
        "PREFIX f: <http://f/>\n"
        "f:q(?x) :- f:p(?x, ?y) .\n"
        "f:r(?x, ?w) :- f:p(?x, ?y), f:p(?y, ?z), f:p(?z, ?w), f:A(?x), f:A(?w) .\n"
        "f:s(?x) :- f:p(?x, ?y), f:p(?y, ?z), f:label(?z, \"say \\\"hi\\\" \\\\ now\\n\\tthen\") .\n"
        "f:t(?x, ?y) :- f:p(?x, ?y), f:p(?y, ?x) .\n"
        "f:u(?x, ?w) :- f:p(?x, ?y), f:p(?y, ?z), f:p(?z, ?w) .\n"
        "f:v(?a, ?d) :- f:u(?a, ?b), f:u(?c, ?d), f:A(?b), f:A(?c) .\n"
        "f:reach(?x, ?y) :- f:p(?x, ?y) .\n"
        "f:reach(?x, ?z) :- f:reach(?x, ?y), f:p(?y, ?z) .\n"
        "f:tagged(?x) :- f:label(?x, \"say \\\"hi\\\" \\\\ now\\n\\tthen\") .\n";
    std::string facts = "@prefix f: <http://f/> .\n";
    // Node n points to 3n + 1 and n + 2, both modulo 7. This gives the rules something to match:
    // nodes 0 and 2 point to each other, and node 3 points to itself (10 mod 7 = 3), which yields
    // facts for f:t. Node 4 names n6 twice, which is one fact.
    for (int node = 0; node < 7; ++node)
        facts += "f:n" + std::to_string(node) + " f:p f:n" + std::to_string((node * 3 + 1) % 7) + " , f:n" + std::to_string((node + 2) % 7) + " .\n";
    // The members are chosen so that f:r has an answer: 1 to 4 to 6 to 1 is a path of three steps
    // that starts and ends in f:A.
    facts += "f:n1 a f:A . f:n4 a f:A . f:n6 a f:A .\n";
    // The label has to be the same literal as in the rules after both parsers have undone the
    // escapes. Nodes 1 and 3 point to n3, so f:s holds for the nodes pointing to those two: 0, 1,
    // 3 and 6.
    facts += "f:n3 f:label \"say \\\"hi\\\" \\\\ now\\n\\tthen\" .\n";
    writeFile(m_root / "dlog/rules.dlog", rules);
    writeFile(m_root / "facts/data.ttl", facts);
    runAll({ "init seq", "import data.ttl rules.dlog", "mat" });
    const std::set<std::string> originalFacts = getHoldingFactsOutsideTheSystemNamespace();
    const std::set<std::string> originalRules = getRulesOutsideTheSystemNamespace();
    // Guards against a comparison of two nearly empty sets, which would succeed without proving
    // much. The graph is strongly connected, so f:reach alone contributes 7 * 7 = 49 facts.
    ASSERT_GT(originalFacts.size(), 40u);
    run("decompose rules.dlog decomposed.dlog");
    const std::string decomposed = readFile(m_root / "dlog/decomposed.dlog");
    // Without at least one rewritten rule, the rest of the test would compare the program with
    // itself.
    ASSERT_NE(std::string::npos, decomposed.find("zarvo:replace")) << decomposed;
    const std::string printed = runAll({ "init seq", "import data.ttl decomposed.dlog", "mat" });
    EXPECT_EQ(std::string::npos, printed.find("Error")) << printed;
    EXPECT_EQ(originalFacts, getHoldingFactsOutsideTheSystemNamespace());
    // The rules left as they are read back as the same rules.
    const std::set<std::string> readBack = getRulesOutsideTheSystemNamespace();
    // The expected texts carry full IRIs because the getter prints without prefixes. Each is
    // looked up in the original rules first, so a mistake in the expected spelling is told apart
    // from a rule that changed on the way through the file.
    for (const char* unchanged : { "<http://f/q>(?x) :- <http://f/p>(?x,?y) .", "<http://f/tagged>(?x) :- <http://f/label>(?x,\"say \\\"hi\\\" \\\\ now\\n\\tthen\") ." }) {
        EXPECT_EQ(1u, originalRules.count(unchanged)) << unchanged;
        EXPECT_EQ(1u, readBack.count(unchanged)) << unchanged;
    }
}

// ---- owlim-rules

class OWLimRulesTest : public RuleFileCommandsTest {

protected:

    // p has 5 triples, q 3, r 2; e:A has one member.
    void loadData() {
        // The estimates in the expected files come from these counts, so changing a loop bound
        // changes the numbers in the "//" lines and possibly the order of the atoms.
        std::string facts = "@prefix e: <http://e/> .\n";
        for (int index = 0; index < 5; ++index)
            facts += "e:a" + std::to_string(index) + " e:p e:b" + std::to_string(index) + " .\n";
        for (int index = 0; index < 3; ++index)
            facts += "e:b" + std::to_string(index) + " e:q e:c" + std::to_string(index) + " .\n";
        facts += "e:c0 e:r e:d0 . e:c1 e:r e:d1 .\n";
        facts += "e:a0 a e:A .\n";
        writeFile(m_root / "facts/data.ttl", facts);
        runAll({ "init seq", "import data.ttl", "mat" });
    }

};

// The header stops inside the open brace of the Rules section, so a test appends its rules and the
// closing brace. It lists the prefixes e and rdf, so a program compared with it has to declare
// exactly these two. Spaces at line ends, as after "Rules", count in the comparison.
const char PIE_HEADER[] =
    "Prefices{\n"
    "e: http://e/\n"
    "rdf: http://www.w3.org/1999/02/22-rdf-syntax-ns#\n"
    "}\n"
    "\n"
    "Axioms\n"
    "{\n"
    "    <rdf:type> <rdf:type> <rdf:Property>\n"
    "}\n"
    "\n"
    "Rules \n"
    "{\n"
    "Id: Dummy\n"
    "X <xsd:DUMMY> Y\n"
    "--------------------------------------------------\n"
    "X <rdf:type> Y\n"
    "\n";

TEST_F(OWLimRulesTest, BodiesAreOrderedByCostAndTermsAreMapped) {
    loadData();
    // A class atom becomes a type triple, in heads as well: e:m(?x) is written as x <rdf:type>
    // <e:m>. Variables lose the question mark and keep their case. The first rule is repeated at
    // the end to show that duplicates are numbered and written again.
    writeFile(m_root / "dlog/rules.dlog",
        "PREFIX e: <http://e/>\n"
        "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n"
        // Estimates 5 and 3: q first, then p with one of two variables bound.
        "e:h(?X, ?Z) :- e:p(?X, ?Y), e:q(?Y, ?Z) .\n"
        // Three atoms: the first step weighs each against all of them.
        "e:k(?x, ?w) :- e:p(?x, ?y), e:q(?y, ?z), e:r(?z, ?w) .\n"
        // A type atom, a relative IRI, a full IRI without prefix, a literal.
        "e:m(?x) :- [?x, rdf:type, e:A], [?x, <rel>, <http://other/o>], e:p(?x, 5) .\n"
        "e:h(?X, ?Z) :- e:p(?X, ?Y), e:q(?Y, ?Z) .\n");
    const std::string dlog = m_root / "dlog/";
    // The command takes no output name: it appends .pie to the input name. For k, each product
    // multiplies the estimate of the other atom by the cost of this one once the variables of the
    // other are bound. For q this is p's 5 times 3^(1/2), cut to 1, then 3*1 for itself and 2*1
    // for r. The sum 10 is the lowest and becomes the first number of "//10 1 2"; the next two are
    // single costs, 2^(1/2) cut to 1 and 5^(1/2) cut to 2.
    EXPECT_EQ("Writing results to '" + dlog + "rules.dlog.pie'.\n", run("owlim-rules rules.dlog"));
    // k: pairwise costs p 5*1+3*2+2*5 = 21, q 5*1+3*1+2*1 = 10, r 5*2+3*1+2*1
    // = 15; then r (z bound: 2^(1/2)) before p (y bound: 5^(1/2)).
    EXPECT_EQ(std::string(PIE_HEADER) +
        "\n//3 2 \n"
        "Id: Rule0\n"
        "Y <e:q> Z \n"
        "X <e:p> Y \n"
        "--------------------------------------------------\n"
        "X <e:h> Z \n"
        "\n//10 1 2 \n"
        "Id: Rule1\n"
        "y <e:q> z \n"
        "z <e:r> w \n"
        "x <e:p> y \n"
        "--------------------------------------------------\n"
        "x <e:k> w \n"
        // Estimates 1, 0 and 0 over the one variable: every pairwise cost is
        // 1 (0^0 is 1), so the body order stays.
        "\n//1 1 1 \n"
        "Id: Rule2\n"
        "x <rdf:type> <e:A> \n"
        "x <owl:rel> <http://other/o> \n"
        "x <e:p> <5> \n"
        "--------------------------------------------------\n"
        "x <rdf:type> <e:m> \n"
        "\n//3 2 \n"
        "Id: Rule3\n"
        "Y <e:q> Z \n"
        "X <e:p> Y \n"
        "--------------------------------------------------\n"
        "X <e:h> Z \n"
        "\n"
        "}\n", readFile(m_root / "dlog/rules.dlog.pie"));
}

TEST_F(OWLimRulesTest, AFileWithoutRulesHasTheHeaderAndTheClosingBrace) {
    loadData();
    // PREFIX lines alone still count as a rule program, so the command succeeds and the prefixes
    // reach the header.
    writeFile(m_root / "dlog/empty.dlog", "PREFIX e: <http://e/>\nPREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n");
    run("owlim-rules empty.dlog");
    EXPECT_EQ(std::string(PIE_HEADER) + "\n}\n", readFile(m_root / "dlog/empty.dlog.pie"));
}

TEST_F(OWLimRulesTest, AFileThatCannotBeWrittenIsAnError) {
    loadData();
    writeFile(m_root / "dlog/rules.dlog", "PREFIX e: <http://e/>\ne:h(?x) :- e:p(?x, ?y) .\n");
    writeFile(m_root / "dlog/full.dlog", "PREFIX e: <http://e/>\ne:h(?x) :- e:p(?x, ?y) .\n");
    // The output name follows from the input name, so the obstacles are put in place beforehand. A
    // directory makes opening fail; the link to /dev/full can be opened and fails when data is
    // written.
    std::filesystem::create_directory(m_root / "dlog/rules.dlog.pie");
    std::filesystem::create_symlink("/dev/full", m_root / "dlog/full.dlog.pie");
    const std::string dlog = m_root / "dlog/";
    // "Writing results" is printed before the file is opened, so it appears even though nothing
    // could be written.
    EXPECT_EQ("Writing results to '" + dlog + "rules.dlog.pie'.\nError while executing command.\nRDFStoreException: Cannot open the file '" + dlog + "rules.dlog.pie' for writing.\n"
              "    RDFStoreException: The file '" + dlog + "rules.dlog.pie' is not a regular file, a FIFO or a character device, so it cannot be written.\n", withoutThrowLocations(run("owlim-rules rules.dlog")));
    EXPECT_EQ("Writing results to '" + dlog + "full.dlog.pie'.\nError while executing command.\nRDFStoreException: Cannot write the file '" + dlog + "full.dlog.pie'.\n"
              "    RDFStoreException: I/O error 28: No space left on device\n", withoutThrowLocations(run("owlim-rules full.dlog")));
}

TEST_F(OWLimRulesTest, RulesWithFormulasOtherThanTripleAtomsAreRefused) {
    loadData();
    // Leaving the FILTER out would produce a rule that derives more than the original, so the
    // command has to refuse the program.
    writeFile(m_root / "dlog/rules.dlog", "PREFIX e: <http://e/>\ne:h(?x) :- e:p(?x, ?y), FILTER(?y != e:b0) .\n");
    const std::string printed = withoutThrowLocations(run("owlim-rules rules.dlog"));
    EXPECT_NE(std::string::npos, printed.find("cannot be written in the OWLim format, which has triple atoms only.")) << printed;
}

TEST_F(OWLimRulesTest, ConstantsAreInternedForTheEstimates) {
    loadData();
    writeFile(m_root / "dlog/rules.dlog", "PREFIX e: <http://e/>\ne:h(?x) :- e:unknown(?x, ?y) .\n");
    // Checked before the command runs; otherwise the later check could not show that it was the
    // command that added the IRI.
    EXPECT_FALSE(isKnownIRI("http://e/unknown"));
    run("owlim-rules rules.dlog");
    EXPECT_TRUE(isKnownIRI("http://e/unknown"));
    // No triple has this predicate, so the estimate is 0, and a single atom costs its estimate.
    EXPECT_NE(std::string::npos, readFile(m_root / "dlog/rules.dlog.pie").find("\n//0 \nId: Rule0\nx <e:unknown> y \n")) << readFile(m_root / "dlog/rules.dlog.pie");
}

// ---- The cost order itself

TEST(BodyAtomOrderingTest, CostsAndChoices) {
    // One factory serves all atoms of a case: the sets hold pointers, so two atoms share "x" only
    // if both requests for that name give equal pointers.
    SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    const auto variables = [&](std::initializer_list<const char*> names) {
        std::unordered_set<SmartPointer<const _Variable>> set;
        for (const char* name : names)
            set.insert(logicFactory->getVariable(name));
        return set;
    };
    // The expected pairs are listed in the chosen order; each holds the position of the atom in
    // m_atoms and its cost at the moment it was picked.
    struct Case {
        const char* m_description;
        std::vector<BodyAtomEstimate> m_atoms;
        std::vector<std::pair<size_t, uint64_t>> m_expected;
    };
    // A cost is the estimate raised to the share of variables still unbound, so 1000 with its one
    // variable bound costs 1000^0 = 1. In the clamping case both estimates round to 2^64 as
    // floating-point numbers. They therefore tie, keep the body order, and the second costs
    // UINT64_MAX although its estimate is one less.
    const Case cases[] = {
        { "one atom costs its estimate", { { 7, variables({ "x", "y" }) } }, { { 0, 7 } } },
        { "equal costs keep the body order", { { 4, variables({ "x" }) }, { 4, variables({ "y" }) } }, { { 0, 4 }, { 1, 4 } } },
        { "bound variables cost 1 whatever the estimate", { { 2, variables({ "x" }) }, { 1000, variables({ "x" }) } }, { { 0, 2 }, { 1, 1 } } },
        { "an atom without variables costs its estimate", { { 9, variables({ "x" }) }, { 3, variables({}) } }, { { 1, 3 }, { 0, 9 } } },
        // A power that reaches 2^64 becomes 2^64 - 1, not an undefined conversion.
        { "huge estimates clamp", { { UINT64_MAX, variables({ "x" }) }, { UINT64_MAX - 1, variables({ "y" }) } }, { { 0, UINT64_MAX }, { 1, UINT64_MAX } } },
        // Every pairwise cost saturates: the first atom is taken.
        { "all costs maximal", { { UINT64_MAX, variables({ "x" }) }, { UINT64_MAX, variables({ "y" }) }, { UINT64_MAX, variables({ "z" }) } }, { { 0, UINT64_MAX }, { 1, UINT64_MAX }, { 2, UINT64_MAX } } },
    };
    for (const Case& testCase : cases) {
        const std::vector<OrderedBodyAtom> order = orderBodyAtoms(testCase.m_atoms);
        std::vector<std::pair<size_t, uint64_t>> actual;
        for (const OrderedBodyAtom& orderedAtom : order)
            actual.emplace_back(orderedAtom.m_bodyIndex, orderedAtom.m_cost);
        EXPECT_EQ(testCase.m_expected, actual) << testCase.m_description;
    }
    // 5^(1/2) is about 2.24 and is cut to 2. The two zero cases differ in the last argument: with
    // no variables at all the estimate itself is the cost, 0, while three variables that are all
    // bound give 0^0, which counts as 1.
    EXPECT_EQ(2u, getPowerCost(5, 1, 2));
    EXPECT_EQ(0u, getPowerCost(0, 0, 0));
    EXPECT_EQ(1u, getPowerCost(0, 0, 3));
}

}
