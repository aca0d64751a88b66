// The W3C RDF 1.1 Turtle and N-Triples test suites (data/w3c), run from
// their manifests with our own parser: evaluation tests compare the parsed
// graph with the expected N-Triples up to blank-node renaming, positive
// syntax tests must parse without an error, negative syntax tests must
// report one. Every file is read with its retrieval IRI in the suite's home
// as its base, as the suites prescribe.
// Tests where the system differs by design are listed, each with its reason,
// in the skip table below; a listed test that starts to pass fails the run,
// so the table stays true.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "formats/InputOutput.h"
#include "formats/sources/InputSource.h"
#include "formats/turtle/TurtleParser.h"
#include "util/File.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

namespace {

// ---- Skip table ----

const char* const NO_DECIMAL = "an unquoted number with '.' is an xsd:double; the system has no xsd:decimal";
// These texts are printed by runSuite when a listed test passes, so each must explain the
// difference on its own.
const char* const RELATIVE_IRIS_RESOLVED = "one grammar reads the union of the formats, so a relative IRI in N-Triples is resolved against the base as in Turtle";
const char* const TERMS_UNCHECKED = "the parser passes every term in every position (the words a and true included); the importer decides what a subject or predicate may be";
const char* const IRI_ESCAPES_UNCHECKED = "an IRI escape is decoded without a check of the character it gives (the writers escape such characters again)";
const char* const UNION_GRAMMAR = "one grammar reads the union of Turtle, TriG, N-Triples and N-Quads";
const char* const SEMICOLON_RUNS = "a ';' must be followed by a predicate or by the statement's '.'";
const char* const NUMBER_DOT = "the '.' in a number must be followed by a digit";

// Both suites share this table, which is built on the first call. Keys are the names that
// readManifest takes from the manifest, and they must match exactly for an entry to have an
// effect.
const std::map<std::string, const char*>& skipTable() {
    static const std::map<std::string, const char*> s_skipTable = {
        // Turtle, evaluation
        { "bareword_decimal", NO_DECIMAL },
        { "turtle-subm-17", NO_DECIMAL },
        { "turtle-subm-19", NO_DECIMAL },
        { "turtle-subm-20", NO_DECIMAL },
        { "repeated_semis_at_end", SEMICOLON_RUNS },
        { "repeated_semis_not_at_end", SEMICOLON_RUNS },
        // Turtle, positive syntax
        { "turtle-syntax-struct-04", SEMICOLON_RUNS },
        { "turtle-syntax-struct-05", SEMICOLON_RUNS },
        { "turtle-syntax-number-11", NUMBER_DOT },
        // Turtle, negative syntax
        { "turtle-syntax-bad-uri-escape-01", IRI_ESCAPES_UNCHECKED },
        { "turtle-syntax-bad-uri-escape-02", IRI_ESCAPES_UNCHECKED },
        { "turtle-syntax-bad-uri-escape-03", IRI_ESCAPES_UNCHECKED },
        { "turtle-syntax-bad-struct-01", UNION_GRAMMAR },
        { "turtle-syntax-bad-struct-03", UNION_GRAMMAR },
        { "turtle-syntax-bad-struct-04", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-05", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-06", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-07", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-14", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-15", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-16", TERMS_UNCHECKED },
        { "turtle-syntax-bad-struct-17", TERMS_UNCHECKED },
        { "turtle-syntax-bad-kw-02", TERMS_UNCHECKED },
        { "turtle-syntax-bad-kw-03", TERMS_UNCHECKED },
        { "turtle-syntax-bad-kw-04", TERMS_UNCHECKED },
        { "turtle-syntax-bad-kw-05", TERMS_UNCHECKED },
        // N-Triples, negative syntax
        { "nt-syntax-bad-uri-06", RELATIVE_IRIS_RESOLVED },
        { "nt-syntax-bad-uri-07", RELATIVE_IRIS_RESOLVED },
        { "nt-syntax-bad-uri-08", RELATIVE_IRIS_RESOLVED },
        { "nt-syntax-bad-uri-09", RELATIVE_IRIS_RESOLVED },
        { "nt-syntax-bad-prefix-01", UNION_GRAMMAR },
        { "nt-syntax-bad-base-01", UNION_GRAMMAR },
        { "nt-syntax-bad-struct-01", UNION_GRAMMAR },
        { "nt-syntax-bad-string-02", UNION_GRAMMAR },
        { "nt-syntax-bad-string-03", UNION_GRAMMAR },
        { "nt-syntax-bad-string-04", UNION_GRAMMAR },
        { "nt-syntax-bad-string-05", UNION_GRAMMAR },
        { "nt-syntax-bad-num-01", UNION_GRAMMAR },
        { "nt-syntax-bad-num-02", UNION_GRAMMAR },
        { "nt-syntax-bad-num-03", UNION_GRAMMAR },
    };
    return s_skipTable;
}

// ---- Triples as text ----

// A term as one string: kind, lexical form and, for literals, datatype.
std::string termKey(const ResourceText& resource) {
    // The first letter tags the kind of term, so an IRI and a literal with the same text get
    // different keys. isBlank tests this letter, and the manifest code strips it to get the plain
    // text back.
    switch (resource.m_resourceType) {
    case IRI_REFERENCE:
        return "I" + resource.m_lexicalForm;
    case BLANK_NODE:
        return "B" + resource.m_lexicalForm;
    case LITERAL:
        return "L" + resource.m_lexicalForm + "^^" + resource.m_datatypeIRI;
    default:
        return "U";
    }
}

struct Triple {
    std::string subject;
    std::string predicate;
    std::string object;

    // The order lets triples be kept in a std::set, which drops repeated triples and gives the
    // matcher its lookup by value.
    bool operator<(const Triple& other) const {
        return std::tie(subject, predicate, object) < std::tie(other.subject, other.predicate, other.object);
    }

    bool operator==(const Triple& other) const {
        return subject == other.subject && predicate == other.predicate && object == other.object;
    }
};

// Errors are stored, not thrown, so a parse that met a syntax error can still return normally.
// Callers must look at m_errors before they use the triples.
class CollectingConsumer : public InputConsumer {

public:

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        m_errors.push_back(std::to_string(line) + ":" + std::to_string(column) + ": " + errorDescription);
    }

    // Each triple is kept twice: as keys for comparing graphs, and as resources for readManifest,
    // which needs the predicate's IRI without a tag.
    void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_triples.push_back(Triple{ termKey(subject), termKey(predicate), termKey(object) });
        m_resources.push_back({ subject, predicate, object });
    }

    std::vector<std::string> m_errors;
    std::vector<Triple> m_triples;
    // One row for each triple, in the order of m_triples, with subject, predicate and object at
    // index 0, 1 and 2.
    std::vector<std::vector<ResourceText>> m_resources;

};

bool fileExists(const std::string& fileName) {
    struct stat status;
    return ::stat(fileName.c_str(), &status) == 0;
}

// Parses the file with the Turtle-family parser, relative IRIs resolved
// against the document IRI. Returns false when the file cannot be read at
// all (the reason in error).
bool parseFile(const std::string& fileName, const std::string& documentIRI, CollectingConsumer& consumer, std::string& error) {
    // Only a thrown RDFStoreException gives false. Syntax errors go to the consumer, so true does
    // not mean that the file was well formed.
    try {
        File file;
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        // The source is made from the file and declared after it, so it is destroyed first.
        std::unique_ptr<InputSource> source = createInputSource(file);
        // Must come before parse, which resolves relative IRIs while it reads.
        source->setDocumentIRI(documentIRI);
        // A new table for each file, so prefixes declared in one test cannot make a name valid in
        // another.
        Prefixes prefixes;
        TurtleParser parser(prefixes);
        bool usesTurtleSyntax, usesGraphs, usesQuads;
        parser.parse(*source, consumer, usesTurtleSyntax, usesGraphs, usesQuads);
        return true;
    }
    catch (const RDFStoreException& exception) {
        error = exception.toString();
        return false;
    }
}

// ---- Graph comparison up to blank-node renaming ----

bool isBlank(const std::string& key) {
    // Relies on the tag from termKey: an IRI that begins with B has a key that begins with IB and
    // is not taken for a blank node.
    return !key.empty() && key[0] == 'B';
}

// Looks for a one-to-one mapping of the first graph's blank nodes to the second's that turns one
// graph into the other. Colours narrow the candidates and backtracking settles the rest. The sets
// are held by reference and must outlive the matcher. Use an object for one call of isomorphic,
// since a successful search leaves the mapping filled.
class GraphMatcher {

public:

    GraphMatcher(const std::set<Triple>& first, const std::set<Triple>& second) : m_first(first), m_second(second) {
    }

    bool isomorphic() {
        // The equal sizes are needed for the result, not just for speed. The mapping is
        // one-to-one, so different triples have different images; if all n images lie in a second
        // graph of n triples, they cover it, and no check in the other direction is needed.
        if (m_first.size() != m_second.size())
            return false;
        std::vector<std::string> firstNodes = blankNodes(m_first);
        const std::vector<std::string> secondNodes = blankNodes(m_second);
        if (firstNodes.size() != secondNodes.size())
            return false;
        const std::map<std::string, size_t> firstColors = refineColors(m_first);
        const std::map<std::string, size_t> secondColors = refineColors(m_second);
        m_firstColors = firstColors;
        m_secondColors = secondColors;
        // Triples without blank nodes do not depend on the mapping, so a missing one rules out a
        // match before any search.
        for (const Triple& triple : m_first)
            if (!isBlank(triple.subject) && !isBlank(triple.predicate) && !isBlank(triple.object) && m_second.count(triple) == 0)
                return false;
        // Try the most constrained nodes first.
        std::map<size_t, size_t> colorSizes;
        // Counts the candidates for each colour. If the second graph's nodes have the colours 7, 7
        // and 9, the node with colour 9 has one candidate and is placed before the two with colour
        // 7.
        for (const auto& entry : secondColors)
            ++colorSizes[entry.second];
        // A colour that the second graph lacks gets size 0 here, so its node sorts first and the
        // search fails at once.
        std::sort(firstNodes.begin(), firstNodes.end(), [&](const std::string& a, const std::string& b) {
            return colorSizes[firstColors.at(a)] < colorSizes[firstColors.at(b)];
        });
        m_order = firstNodes;
        // Without blank nodes the order is empty, and extend goes straight to the final check.
        return extend(0);
    }

private:

    // Predicates are searched too, since the parser passes any term in any position. The set makes
    // a node that occurs in several triples count once.
    static std::vector<std::string> blankNodes(const std::set<Triple>& triples) {
        std::set<std::string> nodes;
        for (const Triple& triple : triples)
            for (const std::string* term : { &triple.subject, &triple.predicate, &triple.object })
                if (isBlank(*term))
                    nodes.insert(*term);
        return std::vector<std::string>(nodes.begin(), nodes.end());
    }

    // Colours that two isomorphic graphs give corresponding nodes alike:
    // each round combines a node's colour with its triples, blank neighbours
    // by colour.
    static std::map<std::string, size_t> refineColors(const std::set<Triple>& triples) {
        std::map<std::string, size_t> colors;
        for (const std::string& node : blankNodes(triples))
            colors[node] = 0;
        std::hash<std::string> hasher;
        // Each round lets a node's colour depend on nodes one triple further away. Four rounds
        // need not tell all nodes apart: colours only exclude candidates, and nodes that share a
        // colour, even through a hash collision, are told apart by the search.
        for (int round = 0; round < 4; ++round) {
            std::map<std::string, std::vector<std::string>> signatures;
            for (const Triple& triple : triples) {
                const std::string* terms[3] = { &triple.subject, &triple.predicate, &triple.object };
                // A node that fills two positions of one triple adds a signature for each of them.
                for (int position = 0; position < 3; ++position) {
                    if (!isBlank(*terms[position]))
                        continue;
                    std::string signature = std::to_string(position);
                    for (int other = 0; other < 3; ++other)
                        signature += "|" + (other == position ? std::string("*") : isBlank(*terms[other]) ? "B" + std::to_string(colors[*terms[other]]) : *terms[other]);
                    signatures[*terms[position]].push_back(signature);
                }
            }
            std::map<std::string, size_t> next;
            for (auto& entry : signatures) {
                // The triples are visited in an order that depends on the labels. Sorting removes
                // that influence, without which matching nodes could get different hashes.
                std::sort(entry.second.begin(), entry.second.end());
                // Including the old colour carries the differences found in earlier rounds into
                // the new one.
                std::string all = std::to_string(colors[entry.first]);
                for (const std::string& signature : entry.second)
                    all += "#" + signature;
                // New colours go to a separate map, so that every signature of a round is built
                // from the colours of the round before.
                next[entry.first] = hasher(all);
            }
            // No node is lost by the swap: the nodes were taken from these triples, so each has at
            // least one signature.
            colors.swap(next);
        }
        return colors;
    }

    // An empty result means that the blank node has no partner yet. It cannot be confused with a
    // term, as every key has at least its tag letter.
    std::string mapped(const std::string& term) const {
        if (!isBlank(term))
            return term;
        const auto iterator = m_mapping.find(term);
        return iterator == m_mapping.end() ? std::string() : iterator->second;
    }

    // Every triple of the first graph whose blank nodes are all mapped is
    // in the second graph.
    bool consistent() const {
        for (const Triple& triple : m_first) {
            const Triple image{ mapped(triple.subject), mapped(triple.predicate), mapped(triple.object) };
            // A triple with an unmapped node cannot be judged yet and is passed over. It is
            // checked once its last node gets a partner.
            if (image.subject.empty() || image.predicate.empty() || image.object.empty())
                continue;
            if (m_second.count(image) == 0)
                return false;
        }
        return true;
    }

    // On entry the nodes before index are mapped and the mapping is consistent so far. Returns
    // true with the full mapping in place, or false with m_mapping and m_used as they were on
    // entry.
    bool extend(size_t index) {
        if (index == m_order.size())
            return consistent();
        const std::string& node = m_order[index];
        for (const auto& candidate : m_secondColors) {
            // A candidate needs the same colour and must not be in use already, which keeps the
            // mapping one-to-one.
            if (candidate.second != m_firstColors.at(node) || m_used.count(candidate.first) != 0)
                continue;
            // The pair is entered before the check, because consistent reads m_mapping. A
            // contradiction then cuts off this branch before deeper nodes are tried.
            m_mapping[node] = candidate.first;
            m_used.insert(candidate.first);
            if (consistent() && extend(index + 1))
                return true;
            // Both entries are undone together, so the next candidate starts from the same state.
            m_mapping.erase(node);
            m_used.erase(candidate.first);
        }
        return false;
    }

    const std::set<Triple>& m_first;
    const std::set<Triple>& m_second;
    std::map<std::string, size_t> m_firstColors;
    std::map<std::string, size_t> m_secondColors;
    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_mapping;
    // Holds exactly the values of m_mapping, so that a used partner is found without a search
    // through the map.
    std::set<std::string> m_used;

};

// ---- Manifests ----

struct ManifestEntry {
    std::string name;
    std::string type;     // the local name of the test type
    std::string action;   // file name relative to the suite
    // Empty when the manifest gives no result. runEntry reads it only for evaluation tests that
    // are not negative.
    std::string result;
};

// A suite: its folder under data/w3c and its home, the IRI of that folder
// on the web, which the files' IRIs resolve against.
struct Suite {
    // Has no slash at the end, while home has one. Removing home from a file's IRI therefore
    // leaves a bare relative name, which is joined to the directory with a slash.
    std::string directory;
    std::string home;
};

// The file name of a test file's IRI in the suite's home.
std::string getSuiteFileName(const Suite& suite, const std::string& iriKey) {
    // Drops the tag letter of the key, which is expected to be that of an IRI.
    const std::string iri = iriKey.substr(1);
    // An IRI outside the home is reported as a failure, but the entry is kept with the full IRI as
    // its file name.
    if (iri.compare(0, suite.home.size(), suite.home) != 0) {
        ADD_FAILURE() << "the test file " << iri << " is not in " << suite.home;
        return iri;
    }
    return iri.substr(suite.home.size());
}

// Reads the manifest's tests in the order of its mf:entries list.
std::vector<ManifestEntry> readManifest(const Suite& suite) {
    const std::string& directory = suite.directory;
    CollectingConsumer consumer;
    std::string error;
    // The manifest is itself Turtle and is read with the parser under test. On failure the empty
    // list makes runSuite stop at its check for entries.
    if (!parseFile(directory + "/manifest.ttl", suite.home + "manifest.ttl", consumer, error) || !consumer.m_errors.empty()) {
        ADD_FAILURE() << "cannot read the manifest in " << directory << ": " << error << (consumer.m_errors.empty() ? "" : consumer.m_errors[0]);
        return {};
    }
    const std::string MF = "http://www.w3.org/2001/sw/DataAccess/tests/test-manifest#";
    const std::string RDFT = "http://www.w3.org/ns/rdftest#";
    // Subject key to predicate IRI to object key. There is one object for each predicate, so a
    // later triple with the same subject and predicate replaces the earlier one.
    std::map<std::string, std::map<std::string, std::string>> properties;
    for (const std::vector<ResourceText>& triple : consumer.m_resources)
        properties[termKey(triple[0])][triple[1].m_lexicalForm] = termKey(triple[2]);
    std::vector<std::string> order;
    for (const auto& subject : properties) {
        const auto entries = subject.second.find(MF + "entries");
        if (entries == subject.second.end())
            continue;
        // Follows the RDF list: rdf:first of a cell is a test, rdf:rest is the next cell, and
        // rdf:nil ends it. The list is needed for the order, since the map sorts subjects by key.
        for (std::string cell = entries->second; cell != "I" + std::string(RDF_NIL);) {
            // The lookup may insert an empty entry while the outer loop runs over the same map,
            // which leaves the iterators of a std::map valid. A cell without rdf:first or rdf:rest
            // makes at throw.
            const std::map<std::string, std::string>& cellProperties = properties[cell];
            order.push_back(cellProperties.at(RDF_FIRST));
            cell = cellProperties.at(RDF_REST);
        }
    }
    std::vector<ManifestEntry> entries;
    for (const std::string& test : order) {
        const std::map<std::string, std::string>& testProperties = properties[test];
        ManifestEntry entry;
        const auto name = testProperties.find(MF + "name");
        // Cuts the name out of a literal's key. In Lnt-01^^ followed by the datatype, ^^ is at
        // index 6, so 5 characters from index 1 give nt-01. A test without a name goes by its
        // subject's key.
        entry.name = name == testProperties.end() ? test : name->second.substr(1, name->second.find("^^") - 1);
        const std::string type = testProperties.at(RDF_TYPE);
        // Removes the tag letter and the namespace, which leaves a local name such as
        // TestTurtleEval.
        entry.type = type.substr(1 + RDFT.size());
        entry.action = getSuiteFileName(suite, testProperties.at(MF + "action"));
        // Optional, unlike the type and the action, whose lookups throw when they are absent.
        const auto result = testProperties.find(MF + "result");
        if (result != testProperties.end())
            entry.result = getSuiteFileName(suite, result->second);
        entries.push_back(entry);
    }
    return entries;
}

// Returns an empty text when the test passes, else what went wrong.
std::string runEntry(const Suite& suite, const ManifestEntry& entry) {
    CollectingConsumer actual;
    std::string error;
    // An unreadable file fails the test before its kind is looked at, so a negative test cannot
    // pass merely because its input is missing.
    if (!parseFile(suite.directory + "/" + entry.action, suite.home + entry.action, actual, error))
        return "cannot read the input: " + error;
    const bool isNegative = entry.type.find("Negative") != std::string::npos;
    // Has to come before the test for Eval: a type such as TestTurtleNegativeEval contains both
    // words and has no graph to compare.
    if (isNegative)
        return actual.m_errors.empty() ? "no error was reported" : std::string();
    if (!actual.m_errors.empty())
        return "error " + actual.m_errors[0];
    // For a positive syntax test, parsing without an error is all that is asked.
    if (entry.type.find("Eval") == std::string::npos)
        return std::string();
    CollectingConsumer expected;
    if (!parseFile(suite.directory + "/" + entry.result, suite.home + entry.result, expected, error))
        return "cannot read the expected result: " + error;
    if (!expected.m_errors.empty())
        return "error in the expected result " + expected.m_errors[0];
    // An RDF graph is a set of triples, so a triple that the input states twice must count once.
    // The sets are named locals because the matcher only refers to them.
    const std::set<Triple> actualTriples(actual.m_triples.begin(), actual.m_triples.end());
    const std::set<Triple> expectedTriples(expected.m_triples.begin(), expected.m_triples.end());
    if (GraphMatcher(actualTriples, expectedTriples).isomorphic())
        return std::string();
    // The listing shows keys, so each term begins with its tag letter, and blank nodes have the
    // labels of their own parse, which need not agree between the two lists.
    std::string difference = "the graphs differ; parsed:";
    for (const Triple& triple : actualTriples)
        difference += "\n    " + triple.subject + " " + triple.predicate + " " + triple.object;
    difference += "\n  expected:";
    for (const Triple& triple : expectedTriples)
        difference += "\n    " + triple.subject + " " + triple.predicate + " " + triple.object;
    return difference;
}

// The folder name selects both the local directory and the home IRI. The function returns void
// because a failing ASSERT leaves it with a plain return, so a missing manifest ends the run here.
void runSuite(const std::string& suiteName, const std::string& folder) {
    const Suite suite{ std::string(ZARVO_DATA_DIR) + "/w3c/" + folder, "https://w3c.github.io/rdf-tests/rdf/rdf11/" + folder + "/" };
    ASSERT_TRUE(fileExists(suite.directory + "/manifest.ttl")) << "The W3C " << suiteName << " suite is not at " << suite.directory << ".";
    const std::vector<ManifestEntry> entries = readManifest(suite);
    ASSERT_FALSE(entries.empty());
    size_t passed = 0;
    size_t skipped = 0;
    std::map<std::string, size_t> passedByType;
    for (const ManifestEntry& entry : entries) {
        // Listed tests are run as well, since only their result can show that a skip entry is out
        // of date.
        const std::string failure = runEntry(suite, entry);
        const auto skip = skipTable().find(entry.name);
        if (skip != skipTable().end()) {
            ++skipped;
            // For a listed test the expectation is reversed: an empty text means that it passed,
            // and that is the failure. Its own failure text is not printed.
            EXPECT_FALSE(failure.empty()) << entry.name << " passes: remove it from the skip table (" << skip->second << ")";
            continue;
        }
        if (failure.empty()) {
            ++passed;
            ++passedByType[entry.type];
        }
        else
            ADD_FAILURE() << entry.name << " (" << entry.type << "): " << failure;
    }
    // Tests that failed without being listed appear in neither number, so passed and skipped add
    // up to the total only when there are none.
    std::cout << "W3C " << suiteName << " suite: " << passed << " of " << entries.size() << " tests passed, " << skipped << " skipped by design";
    for (const auto& byType : passedByType)
        std::cout << "; " << byType.first << " " << byType.second;
    std::cout << std::endl;
}

} // namespace

TEST(W3CSuiteTest, Turtle) {
    runSuite("Turtle", "rdf-turtle");
}

TEST(W3CSuiteTest, NTriples) {
    runSuite("N-Triples", "rdf-n-triples");
}
