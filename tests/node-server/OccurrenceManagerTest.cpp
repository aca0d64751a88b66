// The occurrence rows of resources and their text form: how bits sit in a
// row, when rows are committed, what the reader accepts and refuses (with
// the position of the fault), and that every file the writers produce reads
// back to the same rows, literals with quotes, backslashes and line breaks
// included.

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "formats/sources/MemorySource.h"
#include "node-server/OccurrenceManager.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "tests/support/ExceptionMessage.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

// Checks OccurrenceManager from three sides: marks set directly, marks read from text and marks
// taken from a store's facts. The fixture holds one budget and one dictionary, and a test resolves
// names there first, because rows are addressed by resource ID and text is matched against the
// names the dictionary holds. Tests then build their own managers on top, with the number of nodes
// that the case needs. Results are compared through rowOf, which copies a row, or through the text
// that save writes.
class OccurrenceManagerTest : public ::testing::Test {

protected:

    // The budget is 1 GiB (1 << 30 bytes). The dictionary is built from memoryManager, so
    // memoryManager has to stay declared before it: members are constructed in declaration order,
    // whatever this list says.
    OccurrenceManagerTest() : memoryManager(1ull << 30), dictionary(memoryManager, false) {
        dictionary.initialize(0);
    }

    ResourceID resolve(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI = std::string()) {
        return dictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resourceType, lexicalForm, datatypeIRI);
    }

    ResourceID iri(const std::string& localName) {
        return resolve(IRI_REFERENCE, "http://e/" + localName);
    }

    // A resource with no committed row gives null, which is turned into a row of zeros here.
    // Comparisons through this helper therefore can't tell an uncommitted row from a committed one
    // without marks; a test that cares has to call getOccurrenceRow itself.
    std::vector<uint8_t> rowOf(const OccurrenceManager& occurrenceManager, ResourceID resourceID) {
        const uint8_t* const row = occurrenceManager.getOccurrenceRow(resourceID);
        if (row == nullptr)
            return std::vector<uint8_t>(occurrenceManager.getRowWidth(), 0);
        return std::vector<uint8_t>(row, row + occurrenceManager.getRowWidth());
    }

    // The source is built over the characters of text, which outlive it because the reading ends
    // within this call. Declarations in the text end up in the caller's prefixes, also when the
    // reading throws.
    void load(OccurrenceManager& occurrenceManager, const std::string& text, Prefixes& prefixes) {
        MemorySource source(text.data(), text.size());
        occurrenceManager.loadFromInputSource(prefixes, source, dictionary);
    }

    MemoryManager memoryManager;
    Dictionary dictionary;

};

TEST_F(OccurrenceManagerTest, NodesAreBitsOfRowsAsWideAsTheNumberOfNodes) {
    OccurrenceManager occurrenceManager(memoryManager, 4);
    occurrenceManager.initialize();
    const ResourceID resource = iri("a");
    EXPECT_EQ(nullptr, occurrenceManager.getOccurrenceRow(resource));
    occurrenceManager.markOccurrence(resource, 0);
    occurrenceManager.markOccurrence(resource, 3);
    occurrenceManager.markOccurrence(resource, 3);
    // Nodes 0 and 3 give 1 + 8 = 0x09, and marking node 3 twice changes nothing. The row has four
    // bytes for four nodes, one byte a node, although the bits fill just half of the first.
    EXPECT_EQ((std::vector<uint8_t>{ 0x09, 0x00, 0x00, 0x00 }), rowOf(occurrenceManager, resource));
    std::ostringstream output;
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", "http://e/");
    occurrenceManager.save(prefixes, dictionary, output);
    EXPECT_NE(std::string::npos, output.str().find("ex:a 0 3 .\n"));
    // Ten nodes: node 9 is bit 1 of byte 1.
    OccurrenceManager wide(memoryManager, 10);
    wide.initialize();
    wide.markOccurrence(resource, 9);
    EXPECT_EQ((std::vector<uint8_t>{ 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0 }), rowOf(wide, resource));
}

TEST_F(OccurrenceManagerTest, AFreshManagerWritesNoResourceLines) {
    OccurrenceManager occurrenceManager(memoryManager, 2);
    occurrenceManager.initialize();
    std::ostringstream lines;
    occurrenceManager.save(Prefixes(), dictionary, lines);
    // The overload that takes prefixes writes no declarations, so without marks its output is
    // empty. The overload without them puts its own declarations in front, which is why the next
    // check looks for one at position 0.
    EXPECT_EQ("", lines.str());
    std::ostringstream selfContained;
    occurrenceManager.save(dictionary, selfContained);
    EXPECT_EQ(0u, selfContained.str().find("@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"));
    EXPECT_EQ(std::string::npos, selfContained.str().find(" 0 ."));
}

TEST_F(OccurrenceManagerTest, ARowAtAPageBoundaryIsCommittedWhole) {
    OccurrenceManager occurrenceManager(memoryManager, 4);
    occurrenceManager.initialize();
    // With 4096-byte pages and four-byte rows this is 1024; counting rows from resource ID 0, row
    // 1024 starts at byte 4096, the first of the second page.
    const size_t rowsPerPage = getVMPageSize() / 4;
    // Each new name carries the ID that it is about to receive, so the resource with ID 1024 is
    // called r1024 and the saved line can be predicted. The loop must run past rowsPerPage, as
    // save needs a name for that ID.
    while (dictionary.getNextResourceID() <= rowsPerPage)
        iri("r" + std::to_string(dictionary.getNextResourceID()));
    // No row before this one has been marked, so no earlier call can have committed the memory
    // that it needs.
    occurrenceManager.markOccurrence(rowsPerPage, 2);
    EXPECT_EQ((std::vector<uint8_t>{ 0x04, 0, 0, 0 }), rowOf(occurrenceManager, rowsPerPage));
    std::ostringstream output;
    occurrenceManager.save(Prefixes(), dictionary, output);
    EXPECT_NE(std::string::npos, output.str().find("<http://e/r" + std::to_string(rowsPerPage) + "> 2 .\n"));
}

TEST_F(OccurrenceManagerTest, MarkingRefusesNodesOutsideTheRowAndRowsOutsideTheBudget) {
    MemoryManager smallBudget(8192);
    OccurrenceManager occurrenceManager(smallBudget, 4);
    occurrenceManager.initialize();
    occurrenceManager.markOccurrence(5, 1);
    EXPECT_EQ("Node ID '4' is not smaller than the number of nodes '4'.", messageOf([&]() { occurrenceManager.markOccurrence(5, 4); }));
    // Row 4000 would start at byte 16000, beyond the budget of 8192 bytes, while row 5 ends at
    // byte 24.
    EXPECT_EQ("Cannot extend the occurrence set.", messageOf([&]() { occurrenceManager.markOccurrence(4000, 0); }));
    // In 64 bits the end of this row, UINT64_MAX * 4 + 4, wraps around to 0, so a bound checked on
    // the wrapped value would let it through.
    EXPECT_EQ("Cannot extend the occurrence set.", messageOf([&]() { occurrenceManager.markOccurrence(UINT64_MAX, 0); }));
    // The refused calls leave the earlier mark as it was: node 1 alone, 0x02.
    EXPECT_EQ((std::vector<uint8_t>{ 0x02, 0, 0, 0 }), rowOf(occurrenceManager, 5));
    MemoryManager noBudget(0);
    OccurrenceManager noRegion(noBudget, 4);
    EXPECT_EQ("Cannot initialize OccuerenceManager.", messageOf([&]() { noRegion.initialize(); }));
}

// An occurrence text, read with four nodes over a dictionary holding
// http://e/a and http://e/b; the expected rows of a and b (first row byte),
// or the reader's message.
struct ReadingCase {
    // Becomes part of the test's name, so two cases must still differ after their punctuation and
    // spaces have turned into underscores.
    const char* name;
    const char* text;
    // One byte is enough here, as four nodes use bits 0 to 3 of the first byte.
    uint8_t rowOfA;
    uint8_t rowOfB;
    // Empty when the text must be accepted. Otherwise the message must match in full and the two
    // row values are not looked at.
    const char* error;
};

const ReadingCase READING_CASES[] = {
    { "resource lines", "<http://e/a> 0 2 .\n<http://e/b> 1 .", 0x05, 0x02, "" },
    { "prefixed names", "@prefix ex: <http://e/> .\nex:a 3 .", 0x08, 0x00, "" },
    { "lower-case PREFIX without a full stop", "prefix ex: <http://e/>\nex:b 0 .", 0x00, 0x01, "" },
    { "only prefix declarations", "@prefix ex: <http://e/> .\nPREFIX p: <http://p/>", 0x00, 0x00, "" },
    { "a resource without node IDs", "<http://e/a> .", 0x00, 0x00, "" },
    { "a node ID given twice", "<http://e/a> 1 1 .", 0x02, 0x00, "" },
    { "a resource the dictionary lacks", "<http://e/zzz> 0 1 2 3 .\n<http://e/b> 2 .", 0x00, 0x04, "" },
    { "comments between lines", "# rows\n<http://e/a> 0 . # node 0\n", 0x01, 0x00, "" },
    { "upper-case @PREFIX is no declaration", "@PREFIX ex: <http://e/> .", 0, 0, "Error in the occurrence text at line = 1, column = 1: Resource expected." },
    { "a sign before a node ID", "<http://e/a>\n  -1 .", 0, 0, "Error in the occurrence text at line = 2, column = 3: Node ID expected" },
    { "a missing full stop", "<http://e/a> 1 <http://e/b> 2 .", 0, 0, "Error in the occurrence text at line = 1, column = 16: Node ID expected" },
    { "a decimal node ID", "<http://e/a> 1.5 .", 0, 0, "Error in the occurrence text at line = 1, column = 14: Node ID expected" },
    { "a node ID beyond the nodes", "<http://e/a> 4 .", 0, 0, "Error in the occurrence text at line = 1, column = 14: Node ID '4' is not smaller than the number of nodes '4'." },
    { "a node ID beyond 32 bits", "<http://e/a> 4294967296 .", 0, 0, "Error in the occurrence text at line = 1, column = 14: Node ID '4294967296' is not smaller than the number of nodes '4'." },
    { "an invalid token", "<http://e/a> 0 .\n  & .", 0, 0, "Error in the occurrence text at line = 2, column = 3: Invalid token." },
    { "an unbound prefix", "ex:a 0 .", 0, 0, "Error in the occurrence text at line = 1, column = 6: The prefix name in the local IRI 'ex:a' has not been bound." },
    { "@prefix without its full stop", "@prefix ex: <http://e/>\nex:a 0 .", 0, 0, "Error in the occurrence text at line = 2, column = 1: Punctuation character '.' expected after '@prefix'." },
    { "a prefix without its IRI", "PREFIX ex: ex:a", 0, 0, "Error in the occurrence text at line = 1, column = 12: Prefix IRI of the form <IRI> expected." },
};

class OccurrenceReadingTest : public OccurrenceManagerTest, public ::testing::WithParamInterface<ReadingCase> {
};

TEST_P(OccurrenceReadingTest, TextMarksRowsOrFailsWithItsPosition) {
    const ReadingCase& readingCase = GetParam();
    // Both names must be in the dictionary before the text is loaded, or their lines would be
    // skipped as unknown.
    const ResourceID a = iri("a");
    const ResourceID b = iri("b");
    OccurrenceManager occurrenceManager(memoryManager, 4);
    occurrenceManager.initialize();
    Prefixes prefixes;
    // An empty string means that nothing was thrown, so a case that should fail but loads shows up
    // in the comparison below.
    const std::string error = getExceptionMessage([&]() { load(occurrenceManager, readingCase.text, prefixes); });
    EXPECT_EQ(readingCase.error, error);
    if (error.empty()) {
        EXPECT_EQ(readingCase.rowOfA, rowOf(occurrenceManager, a)[0]);
        EXPECT_EQ(readingCase.rowOfB, rowOf(occurrenceManager, b)[0]);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "a sign before a node
// ID" becomes "a_sign_before_a_node_ID". The cast matters because isalnum is undefined for
// negative char values.
INSTANTIATE_TEST_SUITE_P(Texts, OccurrenceReadingTest, ::testing::ValuesIn(READING_CASES), [](const ::testing::TestParamInfo<ReadingCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(OccurrenceManagerTest, ReadingDeclaresTheFilesPrefixesAndKeepsWhatWasReadBeforeAnError) {
    const ResourceID a = iri("a");
    OccurrenceManager occurrenceManager(memoryManager, 2);
    occurrenceManager.initialize();
    Prefixes prefixes;
    // The first two lines are good and the third fails at x. Loading is not undone on an error:
    // the prefix stays declared and the mark for node 1 (0x02) stays in the row.
    EXPECT_NE("", getExceptionMessage([&]() { load(occurrenceManager, "@prefix ex: <http://e/> .\nex:a 1 .\nex:a x", prefixes); }));
    std::string prefixIRI;
    EXPECT_TRUE(prefixes.getPrefixIRI("ex:", prefixIRI));
    EXPECT_EQ("http://e/", prefixIRI);
    EXPECT_EQ(0x02, rowOf(occurrenceManager, a)[0]);
}

TEST_F(OccurrenceManagerTest, EveryWrittenFileReadsBackToTheSameRows) {
    const std::vector<ResourceID> resources = {
        iri("plain"),
        resolve(IRI_REFERENCE, "http://other.example/x#y"),
        resolve(BLANK_NODE, "b1"),
        resolve(LITERAL, "with \"double\" quotes", XSD_STRING),
        resolve(LITERAL, "it's \"both\"", XSD_STRING),
        resolve(LITERAL, "back\\slash\\", XSD_STRING),
        resolve(LITERAL, "two\nlines\r\n", XSD_STRING),
        resolve(LITERAL, "tab\tand \"quote\"\n", XSD_STRING),
        resolve(LITERAL, "chat@fr", RDF_PLAIN_LITERAL),
        resolve(LITERAL, "-42", XSD_INTEGER),
        resolve(LITERAL, "true", XSD_BOOLEAN),
        resolve(LITERAL, "2.5", XSD_DOUBLE),
        resolve(LITERAL, "2020-01-02", "http://www.w3.org/2001/XMLSchema#date"),
    };
    OccurrenceManager written(memoryManager, 3);
    written.initialize();
    // Spreads the marks over the three nodes, so that neighbouring resources differ: index 4 goes
    // to node 1, index 5 to node 2. A line read back to the wrong resource would then show.
    for (size_t index = 0; index < resources.size(); ++index)
        written.markOccurrence(resources[index], static_cast<uint32_t>(index % 3));
    written.markOccurrence(resources.back(), 0);
    // The self-contained form, and the lines with a table's declarations in
    // front, as the partition command writes them.
    Prefixes tablePrefixes(Prefixes::StandardPrefixesTag{});
    (void)tablePrefixes.declarePrefix("ex:", "http://e/");
    std::ostringstream selfContained;
    written.save(dictionary, selfContained);
    std::ostringstream withTable;
    // The declarations have to come before the lines, since the reader resolves a prefixed name
    // against what has been declared so far.
    OccurrenceManager::savePrefixes(tablePrefixes, withTable);
    written.save(tablePrefixes, dictionary, withTable);
    for (const std::string& text : { selfContained.str(), withTable.str() }) {
        SCOPED_TRACE(text);
        // Shares the dictionary with the written manager, so the same ID means the same resource
        // in both, and has the same row width, without which the rows could not be equal.
        OccurrenceManager read(memoryManager, 3);
        read.initialize();
        // Starts without the table's own declarations, so a text that uses one it does not declare
        // itself fails to load.
        Prefixes prefixes;
        load(read, text, prefixes);
        for (const ResourceID resource : resources)
            EXPECT_EQ(rowOf(written, resource), rowOf(read, resource)) << resource;
    }
}

TEST_F(OccurrenceManagerTest, LoadingFromAStoreMarksTheResourcesOfItsFacts) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    // The resource IDs below belong to the store's dictionary, not to the fixture's, which this
    // test leaves alone.
    Dictionary& storeDictionary = dataStore->getDictionary();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    std::vector<ResourceID> buffer;
    for (const char* localName : { "s", "p", "o" })
        buffer.push_back(storeDictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, std::string("http://e/") + localName, std::string()));
    // Known to the dictionary but used in no fact: its empty row shows that loading goes by the
    // facts and not by the dictionary's content.
    const ResourceID unused = storeDictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "http://e/unused", std::string());
    dataStore->getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, 0x0600);
    OccurrenceManager occurrenceManager(dataStore->getMemoryManager(), 2);
    occurrenceManager.initialize();
    occurrenceManager.loadFromDataStore(*dataStore, 1);
    for (const ResourceID resource : buffer)
        EXPECT_EQ(0x02, rowOf(occurrenceManager, resource)[0]);
    EXPECT_EQ(0x00, rowOf(occurrenceManager, unused)[0]);
    // Two nodes allow the IDs 0 and 1, so 2 is the first one refused.
    EXPECT_EQ("Node ID '2' is not smaller than the number of nodes '2'.", messageOf([&]() { occurrenceManager.loadFromDataStore(*dataStore, 2); }));
}

}
