// Writing a store's facts as Turtle and N-Triples: which facts, the layout,
// owl:sameAs classes, prefixes, refused formats, failing streams, and round
// trips through an import.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "equality/EqualityManager.h"
#include "formats/InputOutput.h"
#include "logic/LogicFactory.h"
#include "tasks/Tasks.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

#include "ImportTestSupport.h"
#include "tests/support/StandardPrefixes.h"

namespace {

// Fills small stores through importText, importEDB or addTuple, saves them into string streams and
// compares the text with literals or with the export of a second store. Most tests run importInto
// and then saveStore; normalise is needed only where blank-node labels or triple order may differ
// between two stores. The prefix table used for an import is dropped with it, so an export sees
// only the table its own caller passes. A fatal failure inside importInto ends that helper alone,
// and the calling test then goes on with whatever was loaded.
void importInto(DataStore& dataStore, const std::string& text, UpdateType updateType = ADD_FACTS_AT_ONCE) {
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    ASSERT_TRUE(importText(dataStore, text.data(), text.size(), 0, updateType, false, prefixes, factory, output, errors, processed, changed)) << errors.str();
}

// Hands the caller's table to save, which may add to it: after a Turtle export the test can look
// up the automatic prefix a1: there.
std::string saveStore(DataStore& dataStore, const std::string& formatName, Prefixes& prefixes) {
    std::ostringstream output;
    save(dataStore, prefixes, output, formatName);
    return output.str();
}

// Starts from an empty table and throws it away, for tests that look at the text only.
std::string saveStore(DataStore& dataStore, const std::string& formatName) {
    Prefixes prefixes;
    return saveStore(dataStore, formatName, prefixes);
}

// The lines, sorted, with every blank-node label replaced by _:B.
std::vector<std::string> normalise(const std::string& text) {
    // The result is a sorted list and not a set, so a line written twice still shows up as a
    // difference.
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        // A label runs up to the next space, and the search resumes 3 characters on, the length of
        // "_:B", so a replaced label is not found again. In "_:b12 <p> _:x ." the first 5
        // characters become "_:B", the search goes on at position 3, and the result is "_:B <p>
        // _:B .".
        for (size_t position = line.find("_:"); position != std::string::npos; position = line.find("_:", position + 3))
            line.replace(position, line.find(' ', position) - position, "_:B");
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(StoreExportTest, EmptyStoreGivesTheStandardPrefixesOrNothing) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    // Turtle declares its standard prefixes even without a fact, while N-Triples has no prefix
    // lines and so gives an empty text.
    EXPECT_EQ(STANDARD_PREFIX_LINES, saveStore(*dataStore, "Turtle"));
    EXPECT_EQ("", saveStore(*dataStore, "N-Triples"));
}

TEST(StoreExportTest, SubjectsComeInIDOrderWithTheirTriplesJoined) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    // The triple of t stands between those of s, so writing in import order would split s in two;
    // the expected texts have the three triples of s together and t last.
    importInto(*dataStore, "<http://e/s> <http://e/p1> <http://e/o1> .\n<http://e/t> <http://e/p1> \"x\" .\n<http://e/s> <http://e/p2> <http://e/o2> .\n<http://e/s> <http://e/p2> <http://e/o3> .\n");
    Prefixes prefixes;
    const std::string turtle = saveStore(*dataStore, "Turtle", prefixes);
    // One automatic prefix for the namespace; the S-list of s holds its
    // newest predicate group first, a group its head and then its newer
    // members.
    EXPECT_EQ("@prefix a1: <http://e/> .\n" + std::string(STANDARD_PREFIX_LINES) +
        "\n"
        "a1:s a1:p2 a1:o2 , a1:o3 ;\n"
        "    a1:p1 a1:o1 .\n"
        "\n"
        "a1:t a1:p1 \"x\" .\n", turtle);
    std::string iri;
    EXPECT_TRUE(prefixes.getPrefixIRI("a1:", iri));
    EXPECT_EQ("http://e/", iri);
    // N-Triples walks the facts in the same order as Turtle, p2 before p1, but repeats the subject
    // and predicate on each line and uses no prefixes.
    EXPECT_EQ("<http://e/s> <http://e/p2> <http://e/o2> .\n"
        "<http://e/s> <http://e/p2> <http://e/o3> .\n"
        "<http://e/s> <http://e/p1> <http://e/o1> .\n"
        "<http://e/t> <http://e/p1> \"x\" .\n", saveStore(*dataStore, "N-Triples"));
}

TEST(StoreExportTest, OnlyFactsThatHoldAndAreNotSkippedAreWritten) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    importInto(*dataStore, makeTriples(0, 1));
    // This fact is only scheduled and not yet added, so its subject s1 must be absent from the
    // export.
    importInto(*dataStore, makeTriples(1, 2), SCHEDULE_FOR_ADDITION);
    TupleTable& table = dataStore->getTupleTable("internal$rdf");
    // Maps the three places of each value vector to subject, predicate and object. The two tuples
    // added with it differ only in subject and status: 0x0E00 includes the 0x0400 of the derived
    // fact, so that bit alone does not get a fact written.
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    (void)table.addTuple(std::vector<ResourceID>{ resolveIRI(*dataStore, "http://e/derived"), resolveIRI(*dataStore, "http://e/p"), resolveIRI(*dataStore, "http://e/o") }, argumentIndexes, 0, 0x0400);
    (void)table.addTuple(std::vector<ResourceID>{ resolveIRI(*dataStore, "http://e/skipped"), resolveIRI(*dataStore, "http://e/p"), resolveIRI(*dataStore, "http://e/o") }, argumentIndexes, 0, 0x0E00);
    EXPECT_EQ("<http://e/s0> <http://e/p> <http://e/o0> .\n<http://e/derived> <http://e/p> <http://e/o> .\n", saveStore(*dataStore, "N-Triples"));
}

TEST(StoreExportTest, SameAsFactIsFollowedByTheLaterMembersOfTheClassWithOptimisedEquality) {
    // The same merges and the same stored fact are exported with and without optimised equality;
    // only the first may add lines that no stored tuple stands for.
    for (const bool equality : { true, false }) {
        const std::unique_ptr<DataStore> dataStore = newSeqStore(equality);
        const ResourceID a = resolveIRI(*dataStore, "http://e/a");
        const ResourceID x = resolveIRI(*dataStore, "http://e/x");
        const ResourceID m = resolveIRI(*dataStore, "http://e/m");
        EqualityManager& equalityManager = dataStore->getEqualityManager();
        // Both merges name a as the second argument, which puts a, x and m into one class whose
        // list is walked from a below.
        ASSERT_TRUE(equalityManager.merge(x, a));
        ASSERT_TRUE(equalityManager.merge(m, a));
        (void)dataStore->getTupleTable("internal$rdf").addTuple(std::vector<ResourceID>{ a, 1, x }, std::vector<uint32_t>{ 0, 1, 2 }, 0, 0x0600);
        std::string expected = "<http://e/a> <http://www.w3.org/2002/07/owl#sameAs> <http://e/x> .\n";
        if (equality) {
            // The members after a, in the order of its class list.
            std::vector<std::string> names{ "", "", "", "", "", "a", "x", "m" };
            // Word 2 * ID + 1 holds the next member of the class, and 0 ends the list. The names
            // table expects a, x and m to have the IDs 5, 6 and 7, so the walk begins at word 11.
            // The stored fact about x is expected again here, because the class is written in
            // addition to it.
            for (ResourceID member = equalityManager.getWord(2 * a + 1); member != 0; member = equalityManager.getWord(2 * member + 1))
                expected += "<http://e/a> <http://www.w3.org/2002/07/owl#sameAs> <http://e/" + names[member] + "> .\n";
        }
        EXPECT_EQ(expected, saveStore(*dataStore, "N-Triples")) << equality;
        if (equality) {
            // Checks the expectation itself: one stored fact and two later members make 3 lines.
            // Without this, a class list that ended too early would shorten the expected and the
            // exported text alike.
            EXPECT_EQ(3, std::count(expected.begin(), expected.end(), '\n'));
        }
    }
}

TEST(StoreExportTest, QuadFormatsAndUnknownNamesAreRefusedBeforeAnythingIsWritten) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    importInto(*dataStore, makeTriples(0, 2));
    // Names must match exactly: a lower-case letter or a trailing space is enough for a refusal,
    // just as a quad format is.
    for (const char* formatName : { "TriG", "N-Quads", "turtle", "Turtle " }) {
        Prefixes prefixes;
        std::ostringstream output;
        EXPECT_THROW(save(*dataStore, prefixes, output, formatName), RDFStoreException) << formatName;
        EXPECT_EQ("", output.str()) << formatName;
        // The refusal comes before save touches its arguments, so neither the stream nor the
        // prefix table carries traces of the failed call.
        EXPECT_TRUE(prefixes.getPrefixIRIsByPrefixNames().empty()) << formatName;
    }
    Prefixes prefixes;
    std::ostringstream output;
    // Only the message is checked here. That the call throws at all was already required by the
    // loop, which includes TriG.
    try {
        save(*dataStore, prefixes, output, "TriG");
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Zarvo does not support quads and thus cannot save data in format 'TriG'.", exception.getMessage());
    }
}

// Accepts a limited number of bytes, then fails.
class LimitedBuffer : public std::stringbuf {

public:

    explicit LimitedBuffer(size_t limit) : m_limit(limit) {
    }

protected:

    // The limit is compared with the bytes held so far, and end-of-file is how a stream buffer
    // reports that it took nothing. Since str() copies the content at every call, the limit should
    // stay small.
    int_type overflow(int_type character) override {
        if (str().size() >= m_limit)
            return traits_type::eof();
        return std::stringbuf::overflow(character);
    }

    // Sends each byte of a bulk write through overflow, so that the limit also applies in the
    // middle of a block. With 990 bytes held and a limit of 1000, a write of 30 returns 10, and
    // the short count makes the stream set its bad bit.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::streamsize written = 0;
        while (written < count && overflow(traits_type::to_int_type(data[written])) != traits_type::eof())
            ++written;
        return written;
    }

private:

    size_t m_limit;

};

TEST(StoreExportTest, FailingStreamIsReported) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    // The export has to be longer than the limit: the N-Triples line of s0 takes 43 characters
    // with its newline, so 100 facts go far beyond 1000.
    importInto(*dataStore, makeTriples(0, 100));
    for (const char* formatName : { "Turtle", "N-Triples" }) {
        LimitedBuffer buffer(1000);
        std::ostream output(&buffer);
        Prefixes prefixes;
        EXPECT_THROW(save(*dataStore, prefixes, output, formatName), RDFStoreException) << formatName;
    }
}

TEST(StoreExportTest, ExportsReadBackAsTheSameFacts) {
    const std::string text =
        "@prefix ex: <http://e/> .\n"
        "ex:s ex:p \"say \\\"hi\\\"\" , \"it's\" , 'q\"uote' , \"\"\"two\nlines\"\"\" , \"chat\"@fr , \"a@b\"@en-GB .\n"
        "ex:s ex:q 42 , -7 , 1.5e3 , true , false , \"2020-01-02\"^^<http://www.w3.org/2001/XMLSchema#date> .\n"
        "_:b ex:r ex:s ; ex:t \"tab\\there\" .\n"
        "<http://other.org/x#y> a ex:C .\n";
    const std::unique_ptr<DataStore> original = newSeqStore();
    // Turns a parse error into a test failure that shows the exception's text, and ends the test,
    // since nothing below makes sense without the facts.
    try {
        importInto(*original, text);
    }
    catch (const RDFStoreException& exception) {
        FAIL() << exception;
    }
    const uint64_t count = countTriples(*original, 0x8600, 0x8600);
    // Six strings for ex:p, six values for ex:q, two facts of the blank node and one type make 15.
    // A literal lost by the import would otherwise be missing from both sides of the comparison.
    ASSERT_EQ(15u, count);
    const std::string nTriples = saveStore(*original, "N-Triples");
    for (const char* formatName : { "Turtle", "N-Triples" }) {
        const std::unique_ptr<DataStore> copy = newSeqStore();
        // Whichever format carries the facts, the copy is judged by its N-Triples export, so the
        // layout of Turtle plays no part in the comparison.
        importInto(*copy, saveStore(*original, formatName));
        EXPECT_EQ(count, countTriples(*copy, 0x8600, 0x8600)) << formatName;
        // The blank node gets a new label in the copy, and the triples of a
        // subject may come in another order; everything else is alike.
        const std::vector<std::string> copied = normalise(saveStore(*copy, "N-Triples"));
        const std::vector<std::string> expected = normalise(nTriples);
        EXPECT_EQ(expected, copied) << formatName << "\n" << saveStore(*original, formatName);
    }
}

TEST(StoreExportTest, StoreCopiedByTheTasksExportsTheSameFacts) {
    const std::unique_ptr<DataStore> source = newSeqStore();
    importInto(*source, makeTriples(0, 20));
    const std::unique_ptr<DataStore> target = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    ASSERT_TRUE(importEDB(*target, *source, 0, ADD_FACTS_AT_ONCE, false, output, errors, processed, changed));
    // The target starts empty, so each processed fact is also a change.
    EXPECT_EQ(20u, processed);
    EXPECT_EQ(20u, changed);
    // Compared without normalise: these facts have no blank nodes, and the copy must keep their
    // order as well.
    EXPECT_EQ(saveStore(*source, "N-Triples"), saveStore(*target, "N-Triples"));
}

TEST(StoreExportTest, RulesAreWrittenAsDatalogThatReadsBackAsTheSameRules) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    // An empty rule set gives the PREFIX lines of the table alone.
    Prefixes examplePrefixes;
    ASSERT_TRUE(examplePrefixes.declarePrefix("ex:", "http://e/"));
    // Each export gets its own copy of the table, because save may add prefixes to the one it is
    // given and the expected text depends on ex: being the only entry.
    Prefixes noRulesPrefixes(examplePrefixes);
    EXPECT_EQ("PREFIX ex: <http://e/>\n", saveStore(*dataStore, "Datalog", noRulesPrefixes));
    const std::string program =
        "PREFIX ex: <http://e/>\n"
        "ex:p(?x, ?z) :- ex:q(?x, ?y), ex:q(?y, ?z) .\n"
        "ex:r(?x) :- ex:p(?x, ?y), FILTER(?y != ex:a) .\n";
    importInto(*dataStore, program);
    Prefixes prefixes(examplePrefixes);
    const std::string exported = saveStore(*dataStore, "Datalog", prefixes);
    // Position 0 and the blank line right after it show that no other prefix line was written.
    EXPECT_EQ(0u, exported.find("PREFIX ex: <http://e/>\n\n")) << exported;
    // The rules keep their program order but come out in the writer's own spacing: no space
    // between an atom's arguments, and one after FILTER.
    EXPECT_NE(std::string::npos, exported.find("\nex:p(?x,?z) :- ex:q(?x,?y), ex:q(?y,?z) .\nex:r(?x) :- ex:p(?x,?y), FILTER (?y != ex:a) .\n")) << exported;
    // Read into another store, the rules export to the same text.
    const std::unique_ptr<DataStore> copy = newSeqStore();
    importInto(*copy, exported);
    Prefixes copyPrefixes(examplePrefixes);
    EXPECT_EQ(exported, saveStore(*copy, "Datalog", copyPrefixes));
    std::vector<SmartPointer<const _Rule>> rules;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    // Counts the rules in the copy itself, so that the test does not rest on text alone.
    copy->getRules(rules, factory);
    EXPECT_EQ(2u, rules.size());
}

}
