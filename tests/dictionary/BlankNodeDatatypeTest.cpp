/*
 * Follows blank node labels through parsing, printing and storage. The first tests need no
 * dictionary: they parse a label into a ResourceValue with the static functions of Dictionary and
 * print it back. The typed tests run once for each dictionary variant and use the fixture to
 * resolve labels to resource IDs, watching the ID counter and the pool size to see what was
 * stored. Their exact numbers hold only for a freshly set up dictionary, so the order of the calls
 * within a test matters.
 */
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/BlankNodeDatatype.h"
#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

// A label that Turtle can carry is written as it is; any other becomes a fixed prefix followed by
// two lower-case hex digits per byte, so "a b" (61 20 62) ends in 612062. Invalid UTF-8 can be
// written this way too, as the encoding works on bytes.
TEST(BlankNodeDatatypeFactoryTest, TurtleFormIsAlwaysALabelThatParsesBack) {
    const struct {
        std::string label;
        std::string turtle;
    } cases[] = {
        { "b1", "_:b1" },
        { "1a", "_:1a" },
        { "_x", "_:_x" },
        { "a.b", "_:a.b" },
        { "a-b", "_:a-b" },
        { "a\xC2\xB7" "b", "_:a\xC2\xB7" "b" },
        { "caf\xC3\xA9", "_:caf\xC3\xA9" },
        { "\xF0\x9F\x98\x80", "_:\xF0\x9F\x98\x80" },
        // Labels that a Turtle reader would refuse or read differently.
        { "", "_:zarvo-hex-" },
        { "a b", "_:zarvo-hex-612062" },
        { "a.", "_:zarvo-hex-612e" },
        { "-a", "_:zarvo-hex-2d61" },
        { ".a", "_:zarvo-hex-2e61" },
        { "a:b", "_:zarvo-hex-613a62" },
        { "\xFF", "_:zarvo-hex-ff" },
        { "\xC3", "_:zarvo-hex-c3" },
        { "a\xC0\xAF", "_:zarvo-hex-61c0af" },
        // A label that looks like an encoded one is encoded too, so two
        // labels are never written alike.
        { "zarvo-hex-61", "_:zarvo-hex-7a6172766f2d6865782d3631" },
    };
    // Gathers the printed forms so that two labels written alike would show up as a missing entry.
    std::set<std::string> forms;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ResourceValue value;
        Dictionary::parseResourceValue(value, BLANK_NODE, testCase.label, std::string());
        EXPECT_EQ(D_BLANK_NODE, value.getDatatypeID());
        std::string text;
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        EXPECT_EQ(testCase.turtle, text);
        // The check takes the label alone, so the leading "_:" is cut off.
        EXPECT_TRUE(isValidTurtleBlankNodeLabel(text.substr(2))) << text;
        forms.insert(text);
        // The lexical form is the original label, not the encoded one, and it replaces what text
        // held before.
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.label, text);
    }
    EXPECT_EQ(std::size(cases), forms.size());
    EXPECT_TRUE(isValidTurtleBlankNodeLabel("a"));
    EXPECT_FALSE(isValidTurtleBlankNodeLabel(""));
    // The final dot must be refused after a multi-byte character as well as after an ASCII one.
    EXPECT_FALSE(isValidTurtleBlankNodeLabel("a\xC2\xB7."));
}

// The labels "false" and "0" would have a boolean value as xsd:boolean literals; as blank nodes
// they are an error like the rest.
TEST(BlankNodeDatatypeFactoryTest, NoBlankNodeHasAnEffectiveBooleanValue) {
    ResourceValue value;
    for (const char* label : { "", "b", "false", "0" }) {
        Dictionary::parseResourceValue(value, BLANK_NODE, label, std::string());
        EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value)) << label;
    }
}

template<class Variant>
class BlankNodeDatatypeTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(BlankNodeDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(BlankNodeDatatypeTest, LabelsAreResourcesOfTheirOwn) {
    const ResourceID b1 = this->resolve(BLANK_NODE, "b1");
    // The two booleans hold IDs 3 and 4, so the first resource added gets 5.
    EXPECT_EQ(5u, b1);
    const int64_t poolSize = this->poolSize();
    // Resolving a known label again must return the old ID and take no pool space.
    EXPECT_EQ(b1, this->resolve(BLANK_NODE, "b1"));
    EXPECT_EQ(poolSize, this->poolSize());
    EXPECT_EQ(b1, this->tryResolve(BLANK_NODE, "b1"));
    // The datatype IRI of a blank node is not looked at; a literal typed
    // with the internal IRI is the blank node.
    EXPECT_EQ(b1, this->resolve(BLANK_NODE, "b1", XSD_STRING));
    EXPECT_EQ(b1, this->resolve(LITERAL, "b1", BLANK_NODE_DATATYPE_IRI));
    // A string with the same text is another resource.
    const ResourceID string = this->resolve(LITERAL, "b1", XSD_STRING);
    EXPECT_NE(b1, string);
    const ResourceID empty = this->resolve(BLANK_NODE, "");
    EXPECT_NE(b1, empty);
    // Each new entry takes its text length plus 9 bytes: 2 + 9 for the string "b1" and 0 + 9 for
    // the empty label.
    EXPECT_EQ(poolSize + 11 + 9, this->poolSize());
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(BLANK_NODE, "b2"));

    ResourceType resourceType;
    std::string lexicalForm;
    // The starting text proves that getResource empties the datatype IRI of a blank node and does
    // not just leave the argument alone.
    std::string datatypeIRI = "unchanged";
    ASSERT_TRUE(this->m_dictionary.getResource(b1, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(BLANK_NODE, resourceType);
    EXPECT_EQ("b1", lexicalForm);
    EXPECT_EQ("", datatypeIRI);
    EXPECT_EQ("_:b1", this->turtleOf(b1));
    EXPECT_EQ("_:zarvo-hex-", this->turtleOf(empty));
    // Label bytes from 0x80 up are labels like any other.
    const std::string high = "\x80\xFF";
    const ResourceID highID = this->resolve(BLANK_NODE, high);
    EXPECT_EQ(high, this->lexicalFormOf(highID));
    EXPECT_EQ(highID, this->tryResolve(BLANK_NODE, high));
}

TYPED_TEST(BlankNodeDatatypeTest, LabelsWithNulBytesAreRefused) {
    // With "a" stored, a lookup that stopped at the NUL byte would wrongly find this resource.
    this->resolve(BLANK_NODE, "a");
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    const int64_t poolSize = this->poolSize();
    // The explicit length is needed because the constructor would otherwise stop at the NUL byte.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ("The label of blank node 'a\\u0000b' is incorrect because it contains a NUL character.",
        getExceptionMessage([&] { this->resolve(BLANK_NODE, withNul); }));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(BLANK_NODE, withNul));
    // The refusal must come before an ID or pool space is taken, so both counters stand still.
    EXPECT_EQ(counter, this->m_dictionary.getNextResourceID());
    EXPECT_EQ(poolSize, this->poolSize());
}

// The requested capacity must not change the size of this table, whose bytes are simply the bucket
// count times the variant's bucket size.
TYPED_TEST(BlankNodeDatatypeTest, TableHas32768BucketsWhateverTheCapacity) {
    for (const size_t capacity : { static_cast<size_t>(0), static_cast<size_t>(3000000) }) {
        // A budget of 512 MiB and a separate dictionary for each round, because the capacity is
        // passed to initialize.
        MemoryManager memoryManager(static_cast<uint64_t>(512) << 20);
        Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
        dictionary.initialize(capacity);
        std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
        for (const auto& subcomponent : statistics->m_subcomponents)
            if (subcomponent->getName() == "BlankNodeDatatype") {
                EXPECT_EQ(32768u, subcomponent->getItemIntegerValue("Total number of buckets")) << capacity;
                EXPECT_EQ(32768u * TypeParam::BUCKET_SIZE, subcomponent->getItemIntegerValue("Size")) << capacity;
                EXPECT_EQ(32768u * TypeParam::BUCKET_SIZE, subcomponent->getItemIntegerValue("Aggregate size")) << capacity;
            }
    }
}

}
