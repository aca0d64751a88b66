#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "tests/support/StoreFamilyMessage.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

const std::string INVALID_DICTIONARY = "Invalid input file: cannot load Dictionary.";

template<class Variant>
class DictionaryTest : public DictionaryFixture<Variant> {

protected:

    // A few resources of every family built so far.
    std::vector<ResourceID> addSampleResources() {
        return {
            this->resolve(IRI_REFERENCE, "http://example.org/a"),
            this->resolve(IRI_REFERENCE, "http://example.org/b"),
            this->resolve(IRI_REFERENCE, "urn:x"),
            this->resolve(BLANK_NODE, "b1"),
            this->resolve(LITERAL, "s", XSD_STRING),
            this->resolve(LITERAL, "t@en", RDF_PLAIN_LITERAL),
            this->resolve(LITERAL, "true", XSD_BOOLEAN),
            this->resolve(LITERAL, "42", XSD_INTEGER),
            this->resolve(LITERAL, "2004-04-12T13:20:00Z", XSD_DATE_TIME),
            this->resolve(LITERAL, "P1D", XSD_DURATION),
            this->resolve(LITERAL, "2.5", XSD_DOUBLE),
            this->resolve(LITERAL, "1.5", XSD_FLOAT),
        };
    }

    // The printed form of every resource below the counter.
    std::vector<std::string> describeAll(const Dictionary& dictionary) const {
        std::vector<std::string> descriptions;
        for (ResourceID resourceID = 0; resourceID < dictionary.getNextResourceID(); ++resourceID) {
            ResourceType resourceType;
            std::string lexicalForm;
            std::string datatypeIRI;
            EXPECT_TRUE(dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI));
            descriptions.push_back(std::to_string(resourceType) + " " + lexicalForm + " " + datatypeIRI);
        }
        return descriptions;
    }

    void expectFresh(Dictionary& dictionary) {
        EXPECT_EQ(5u, dictionary.getNextResourceID());
        std::string lexicalForm;
        DatatypeID datatypeID;
        ASSERT_TRUE(dictionary.getResource(1, lexicalForm, datatypeID));
        EXPECT_EQ(OWL_SAME_AS, lexicalForm);
        EXPECT_EQ(INVALID_RESOURCE_ID, dictionary.tryResolveResource(this->m_threadContext, IRI_REFERENCE, "http://example.org/a", std::string()));
        EXPECT_EQ(5u, dictionary.resolveResource(this->m_threadContext, nullptr, IRI_REFERENCE, "http://example.org/new", std::string()));
    }

};

TYPED_TEST_SUITE(DictionaryTest, DictionaryVariants, VariantNames);

TYPED_TEST(DictionaryTest, FreshDictionaryHoldsTheFourReservedResources) {
    EXPECT_EQ(5u, this->m_dictionary.getNextResourceID());
    EXPECT_EQ(TypeParam::PARALLEL, this->m_dictionary.isParallel());
    const struct {
        ResourceID resourceID;
        ResourceType resourceType;
        std::string lexicalForm;
        std::string datatypeIRI;
        DatatypeID datatypeID;
    } cases[] = {
        { 1, IRI_REFERENCE, OWL_SAME_AS, "", D_IRI_REFERENCE },
        { 2, IRI_REFERENCE, OWL_DIFFERENT_FROM, "", D_IRI_REFERENCE },
        { 3, LITERAL, "false", XSD_BOOLEAN, D_XSD_BOOLEAN },
        { 4, LITERAL, "true", XSD_BOOLEAN, D_XSD_BOOLEAN },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.resourceID);
        ResourceType resourceType;
        std::string lexicalForm;
        std::string datatypeIRI;
        ASSERT_TRUE(this->m_dictionary.getResource(testCase.resourceID, resourceType, lexicalForm, datatypeIRI));
        EXPECT_EQ(testCase.resourceType, resourceType);
        EXPECT_EQ(testCase.lexicalForm, lexicalForm);
        EXPECT_EQ(testCase.datatypeIRI, datatypeIRI);
        EXPECT_EQ(testCase.datatypeID, this->m_dictionary.getResourceDatatypeID(testCase.resourceID));
    }
    EXPECT_EQ(1u, this->tryResolve(IRI_REFERENCE, OWL_SAME_AS));
    EXPECT_EQ(3u, this->resolve(LITERAL, "0", XSD_BOOLEAN));
    EXPECT_EQ(4u, this->tryResolve(LITERAL, "1", XSD_BOOLEAN));
    EXPECT_EQ(4, this->statisticsItem("", "Number of resources"));
    EXPECT_EQ(40, this->statisticsItem("", "Resource mapping size"));
    EXPECT_EQ(5u, this->resolve(LITERAL, "first", XSD_STRING));
}

TYPED_TEST(DictionaryTest, ReadingBackChecksTheID) {
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    std::string lexicalForm = "untouched";
    DatatypeID datatypeID = 77;
    EXPECT_FALSE(this->m_dictionary.getResource(counter, lexicalForm, datatypeID));
    EXPECT_EQ("untouched", lexicalForm);
    EXPECT_EQ(77, datatypeID);
    ResourceValue value;
    value.setString(D_XSD_STRING, "kept");
    EXPECT_FALSE(this->m_dictionary.getResource(counter + 1000, value));
    EXPECT_EQ(D_XSD_STRING, value.getDatatypeID());
    // ID 0 is the undefined resource.
    EXPECT_TRUE(this->m_dictionary.getResource(0, value));
    EXPECT_EQ(D_INVALID_DATATYPE_ID, value.getDatatypeID());
    EXPECT_TRUE(this->m_dictionary.getResource(0, lexicalForm, datatypeID));
    EXPECT_EQ("", lexicalForm);
    EXPECT_EQ(0, datatypeID);
    ResourceType resourceType;
    std::string datatypeIRI = "x";
    EXPECT_TRUE(this->m_dictionary.getResource(0, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(UNDEFINED_RESOURCE, resourceType);
    EXPECT_EQ("", datatypeIRI);
    std::string text;
    Dictionary::toLexicalForm(value, text);
    EXPECT_EQ("UNDEF", text);
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("UNDEF", text);
    EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value));
}

TYPED_TEST(DictionaryTest, RoutingErrorsNameWhatWasWrong) {
    const std::string decimal = std::string(XSD_NS) + "decimal";
    const std::string unknownIRI = "Datatype IRI '" + decimal + "' is unknown.";
    EXPECT_EQ(unknownIRI, getExceptionMessage([&] { this->resolve(LITERAL, "1.5", decimal); }));
    EXPECT_EQ(unknownIRI, getExceptionMessage([&] { this->tryResolve(LITERAL, "1.5", decimal); }));
    ResourceValue value;
    EXPECT_EQ(unknownIRI, getExceptionMessage([&] { Dictionary::parseResourceValue(value, LITERAL, "1.5", decimal); }));
    EXPECT_EQ("Unknown resource type.", getExceptionMessage([&] { this->resolve(static_cast<ResourceType>(7), "x"); }));
    EXPECT_EQ("Unknown resource type.", getExceptionMessage([&] { this->tryResolve(static_cast<ResourceType>(4), "x"); }));
    EXPECT_EQ("Unknown resource type.", getExceptionMessage([&] { Dictionary::parseResourceValue(value, static_cast<ResourceType>(9), "x", ""); }));
    // Datatype IDs without a family.
    EXPECT_EQ("Datatype ID '200' is unknown.", getExceptionMessage([&] { this->m_dictionary.resolveResource(this->m_threadContext, nullptr, std::string("x"), 200); }));
    EXPECT_EQ("Datatype ID '18' is unknown.", getExceptionMessage([&] { this->m_dictionary.tryResolveResource(this->m_threadContext, std::string("x"), 18); }));
    value.setString(255, "x");
    EXPECT_EQ("Datatype ID '255' is unknown.", getExceptionMessage([&] { this->m_dictionary.tryResolveResource(this->m_threadContext, value); }));
    EXPECT_EQ("Datatype ID '255' is unknown.", getExceptionMessage([&] { Dictionary::parseResourceValue(value, "x", 255); }));
    EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value));
    // The undefined resource is never interned.
    EXPECT_EQ(INVALID_RESOURCE_ID, this->resolve(UNDEFINED_RESOURCE, "x"));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, std::string("x"), D_INVALID_DATATYPE_ID));
    value.setUndefined();
    EXPECT_EQ(INVALID_RESOURCE_ID, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value));
    EXPECT_EQ(5u, this->m_dictionary.getNextResourceID());
}

TYPED_TEST(DictionaryTest, InitialCapacityIsCommittedAtOnce) {
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
    dictionary.initialize(0);
    const uint64_t usedWithoutCapacity = memoryManager.getUsedBytes();
    dictionary.initialize(100000);
    EXPECT_LE(usedWithoutCapacity + 100001 * 9, memoryManager.getUsedBytes());
    // Room for more resources than a region can reserve cannot be had.
    const size_t tooMany = static_cast<size_t>(memoryManager.getRegionReservationSize() / 8);
    EXPECT_EQ("Memory exhausted. / Cannot reserve a sufficient amount of memory for the resources in the dictionary.", getShortageMessage([&] { dictionary.initialize(tooMany); }));
    dictionary.initialize(0);
    EXPECT_EQ(usedWithoutCapacity, memoryManager.getUsedBytes());
    this->expectFresh(dictionary);
}

TYPED_TEST(DictionaryTest, AggregateSizeAddsTheComponents) {
    this->addSampleResources();
    std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
    EXPECT_EQ("Dictionary", statistics->getName());
    uint64_t expected = this->m_dictionary.getNextResourceID() * 8;
    ASSERT_FALSE(statistics->m_subcomponents.empty());
    EXPECT_EQ("DataPool", statistics->m_subcomponents.front()->getName());
    expected += statistics->m_subcomponents.front()->getItemIntegerValue("Size");
    for (size_t index = 1; index < statistics->m_subcomponents.size(); ++index)
        expected += statistics->m_subcomponents[index]->getItemIntegerValue("Aggregate size");
    EXPECT_EQ(expected, statistics->getItemIntegerValue("Aggregate size"));
    EXPECT_EQ(this->m_dictionary.getNextResourceID() - 1, statistics->getItemIntegerValue("Number of resources"));
}

TYPED_TEST(DictionaryTest, SavedAndLoadedDictionaryAnswersAlike) {
    const std::vector<ResourceID> resourceIDs = this->addSampleResources();
    const std::vector<uint8_t> bytes = saveDictionary(this->m_dictionary);
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary loaded(memoryManager, TypeParam::PARALLEL);
    ByteInputStream input(bytes);
    loaded.load(input);
    EXPECT_EQ(bytes.size(), input.getPosition());
    EXPECT_EQ(this->m_dictionary.getNextResourceID(), loaded.getNextResourceID());
    EXPECT_EQ(this->describeAll(this->m_dictionary), this->describeAll(loaded));
    EXPECT_EQ(resourceIDs[0], loaded.tryResolveResource(this->m_threadContext, IRI_REFERENCE, "http://example.org/a", std::string()));
    EXPECT_EQ(resourceIDs[2], loaded.tryResolveResource(this->m_threadContext, IRI_REFERENCE, "urn:x", std::string()));
    EXPECT_EQ(resourceIDs[3], loaded.tryResolveResource(this->m_threadContext, BLANK_NODE, "b1", std::string()));
    EXPECT_EQ(resourceIDs[5], loaded.tryResolveResource(this->m_threadContext, LITERAL, "t@en", RDF_PLAIN_LITERAL));
    EXPECT_EQ(4u, loaded.tryResolveResource(this->m_threadContext, LITERAL, "true", XSD_BOOLEAN));
    // New resources continue from the loaded counter, in known namespaces
    // and new ones.
    const ResourceID next = loaded.getNextResourceID();
    EXPECT_EQ(next, loaded.resolveResource(this->m_threadContext, nullptr, IRI_REFERENCE, "http://example.org/c", std::string()));
    EXPECT_EQ(next + 1, loaded.resolveResource(this->m_threadContext, nullptr, IRI_REFERENCE, "http://other.org/c", std::string()));
    EXPECT_EQ(next + 2, loaded.resolveResource(this->m_threadContext, nullptr, LITERAL, "t", XSD_STRING));
    EXPECT_EQ(saveDictionary(loaded).size(), bytes.size());
}

// What a failed materialisation's rules made goes again, in every family:
// the dictionary saves byte for byte as before them, charges what it did,
// and hands out their IDs again. Enough of each that the tables double.
TYPED_TEST(DictionaryTest, ResourcesMadeSinceAMarkAreForgottenWhole) {
    const std::vector<ResourceID> resourceIDs = this->addSampleResources();
    const std::vector<uint8_t> before = saveDictionary(this->m_dictionary);
    const std::vector<std::string> describedBefore = this->describeAll(this->m_dictionary);
    const uint64_t chargedBefore = this->m_memoryManager.getUsedBytes();
    const DictionaryMark mark = this->m_dictionary.getMark();
    for (int index = 0; index < 25000; ++index) {
        const std::string number = std::to_string(index);
        this->resolve(IRI_REFERENCE, "http://made.org/" + number + "/x");
        this->resolve(IRI_REFERENCE, "http://example.org/made" + number);
        this->resolve(BLANK_NODE, "made" + number);
        this->resolve(LITERAL, "made " + number, XSD_STRING);
        this->resolve(LITERAL, "made " + number + "@en", RDF_PLAIN_LITERAL);
        this->resolve(LITERAL, std::to_string(1000 + index), XSD_INTEGER);
        this->resolve(LITERAL, number + ".25", XSD_DOUBLE);
        this->resolve(LITERAL, number + ".75", XSD_FLOAT);
        this->resolve(LITERAL, "P" + std::to_string(index + 2) + "D", XSD_DURATION);
        if (index < 9000)
            this->resolve(LITERAL, "2004-04-12T13:20:00." + std::to_string(1000 + index / 9) + "Z", XSD_DATE_TIME);
    }
    ASSERT_LT(chargedBefore, this->m_memoryManager.getUsedBytes());
    this->m_dictionary.discardResourcesSince(mark);
    EXPECT_EQ(mark.m_nextResourceID, this->m_dictionary.getNextResourceID());
    EXPECT_EQ(chargedBefore, this->m_memoryManager.getUsedBytes());
    // Byte for byte where the counts have one place; a parallel table
    // keeps part of its count in per-thread slots, which it now flushed.
    const std::vector<uint8_t> after = saveDictionary(this->m_dictionary);
    if constexpr (!TypeParam::PARALLEL) {
        EXPECT_TRUE(before == after) << describeDifference(before, after);
    }
    EXPECT_EQ(before.size(), after.size());
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary loaded(memoryManager, TypeParam::PARALLEL);
    ByteInputStream input(after);
    loaded.load(input);
    EXPECT_EQ(describedBefore, this->describeAll(loaded));
    EXPECT_EQ(describedBefore, this->describeAll(this->m_dictionary));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(IRI_REFERENCE, "http://made.org/7/x"));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "made 7", XSD_STRING));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "1007", XSD_INTEGER));
    EXPECT_EQ(resourceIDs[0], this->tryResolve(IRI_REFERENCE, "http://example.org/a"));
    EXPECT_EQ(resourceIDs[4], this->tryResolve(LITERAL, "s", XSD_STRING));
    EXPECT_EQ(resourceIDs[10], this->tryResolve(LITERAL, "2.5", XSD_DOUBLE));
    // The next resource takes the first ID given back, and reads back.
    EXPECT_EQ(mark.m_nextResourceID, this->resolve(IRI_REFERENCE, "http://made.org/7/x"));
    EXPECT_EQ("http://made.org/7/x", this->lexicalFormOf(mark.m_nextResourceID));
}

// The offset of the first byte of the datatype-ID array's items in a saved
// dictionary.
size_t datatypeIDItemsAt(const std::vector<uint8_t>& bytes) {
    const size_t handlesAt = 8 + 10;
    const size_t handleItems = static_cast<size_t>(readU64At(bytes, handlesAt + 16) - readU64At(bytes, handlesAt + 8));
    return handlesAt + 24 + 8 * handleItems + 24;
}

size_t counterAt(const std::vector<uint8_t>& bytes) {
    const size_t datatypeIDsAt = datatypeIDItemsAt(bytes) - 24;
    return datatypeIDsAt + 24 + static_cast<size_t>(readU64At(bytes, datatypeIDsAt + 16) - readU64At(bytes, datatypeIDsAt + 8));
}

// Replaces the first occurrence of the tag at or after from by another one.
void replaceTag(std::vector<uint8_t>& bytes, std::string_view tag, std::string_view replacement, size_t from = 0) {
    const size_t at = findTag(bytes, tag, from);
    ASSERT_NE(SIZE_MAX, at) << tag;
    std::vector<uint8_t> encoded;
    appendTag(encoded, replacement);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + tag.size()));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), encoded.begin(), encoded.end());
}

TYPED_TEST(DictionaryTest, DamagedOrForeignSectionsAreRefusedAndLeaveAnEmptyDictionary) {
    const std::vector<ResourceID> resourceIDs = this->addSampleResources();
    const std::vector<uint8_t> valid = saveDictionary(this->m_dictionary);
    const ResourceID stringID = resourceIDs[4];
    const ResourceID blankID = resourceIDs[3];
    const ResourceID integerID = resourceIDs[7];
    const ResourceID dateTimeID = resourceIDs[8];
    const ResourceID floatID = resourceIDs[11];
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    } cases[] = {
        { "a tag of length 11", [](std::vector<uint8_t>& bytes) { writeU64At(bytes, 0, 11); }, INVALID_DICTIONARY },
        { "a tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[8] = 'd'; }, INVALID_DICTIONARY },
        { "a counter beyond the arrays", [](std::vector<uint8_t>& bytes) { writeU64At(bytes, counterAt(bytes), UINT64_MAX - 5); }, INVALID_DICTIONARY },
        { "a counter of 0", [](std::vector<uint8_t>& bytes) { writeU64At(bytes, counterAt(bytes), 0); }, INVALID_DICTIONARY },
        { "a datatype ID without a family", [=](std::vector<uint8_t>& bytes) { bytes[datatypeIDItemsAt(bytes) + stringID] = 200; }, INVALID_DICTIONARY },
        { "a datatype ID for resource 0", [](std::vector<uint8_t>& bytes) { bytes[datatypeIDItemsAt(bytes)] = D_XSD_STRING; }, INVALID_DICTIONARY },
        { "a handle outside the pool", [=](std::vector<uint8_t>& bytes) { writeU64At(bytes, 8 + 10 + 24 + 8 * stringID, 1 << 30); }, INVALID_DICTIONARY },
        { "a boolean handle above 1", [](std::vector<uint8_t>& bytes) { writeU64At(bytes, 8 + 10 + 24 + 8 * 4, 2); }, INVALID_DICTIONARY },
        { "a string's slot naming a blank node", [=](std::vector<uint8_t>& bytes) { bytes[datatypeIDItemsAt(bytes) + stringID] = D_BLANK_NODE; }, "Invalid input file: cannot load BlankNodeDatatype." },
        { "a blank node's handle naming the string", [=](std::vector<uint8_t>& bytes) {
            writeU64At(bytes, 8 + 10 + 24 + 8 * blankID, readU64At(bytes, 8 + 10 + 24 + 8 * stringID));
        }, "Invalid input file: cannot load BlankNodeDatatype." },
        { "swapped boolean IDs", [](std::vector<uint8_t>& bytes) {
            const size_t at = findTag(bytes, "BooleanDatatype") + 8 + 15;
            writeU64At(bytes, at, 4);
            writeU64At(bytes, at + 8, 3);
        }, "Invalid input file: cannot load BooleanDatatype." },
        { "a boolean ID beyond the counter", [](std::vector<uint8_t>& bytes) { writeU64At(bytes, findTag(bytes, "BooleanDatatype") + 8 + 15 + 8, 1 << 20); }, "Invalid input file: cannot load BooleanDatatype." },
        { "an integer's slot naming a double", [=](std::vector<uint8_t>& bytes) { bytes[datatypeIDItemsAt(bytes) + integerID] = D_XSD_DOUBLE; }, "Invalid input file: cannot load NumberDatatype." },
        { "a float's handle that is not its value", [=](std::vector<uint8_t>& bytes) { writeU64At(bytes, 8 + 10 + 24 + 8 * floatID, 0x3F800000); }, "Invalid input file: cannot load FloatDatatype." },
        { "a date/time entry with month 13", [=](std::vector<uint8_t>& bytes) {
            const size_t poolBytesAt = findTag(bytes, "DataPool") + 8 + 8 + 24;
            bytes[poolBytesAt + readU64At(bytes, 8 + 10 + 24 + 8 * dateTimeID) + 8 + 16] = 13;
        }, "Invalid input file: cannot load DateTimeDatatype." },
        { "a duration section tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[findTag(bytes, "DurationDatatype") + 9] = 'U'; }, "Invalid input file: cannot load DurationDatatype." },
        { "a pool tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[findTag(bytes, "DataPool") + 8] = 'd'; }, "Invalid input file: cannot load DataPool." },
        { "an IRI section tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[findTag(bytes, "IRIReferenceDatatype") + 8] = 'i'; }, "Invalid input file: cannot load IRIReferenceDatatype." },
        { "a string section tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[findTag(bytes, "StringDatatype") + 8] = 's'; }, "Invalid input file: cannot load StringDatatype." },
        { "tables of the other variant", [](std::vector<uint8_t>& bytes) {
            replaceTag(bytes, TypeParam::TABLE_TAG, TypeParam::OTHER_TABLE_TAG);
        }, getOtherFamilySectionMessage(TypeParam::PARALLEL) },
        { "a cut-off section", [](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() - 9); }, "Premature end of file." },
        { "a cut-off pool", [](std::vector<uint8_t>& bytes) { bytes.resize(findTag(bytes, "DataPool") + 100); }, "Premature end of file." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<uint8_t> bytes = valid;
        testCase.damage(bytes);
        MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
        Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
        dictionary.initialize(0);
        dictionary.resolveResource(this->m_threadContext, nullptr, LITERAL, "before", XSD_STRING);
        ByteInputStream input(bytes);
        EXPECT_EQ(testCase.message, getExceptionMessage([&] { dictionary.load(input); }));
        this->expectFresh(dictionary);
        EXPECT_EQ(INVALID_RESOURCE_ID, dictionary.tryResolveResource(this->m_threadContext, LITERAL, "before", XSD_STRING));
        // The valid section loads into it afterwards.
        ByteInputStream again(valid);
        dictionary.load(again);
        EXPECT_EQ(stringID, dictionary.tryResolveResource(this->m_threadContext, LITERAL, "s", XSD_STRING));
    }
}

TEST(ParallelDictionaryGapTest, IDsOfAReservedBlockAreGapsUntilUsed) {
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary dictionary(memoryManager, true);
    dictionary.initialize(0);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    DictionaryUsageContext usageContext;
    EXPECT_EQ(5u, dictionary.resolveResource(threadContext, &usageContext, IRI_REFERENCE, "http://example.org/a", ""));
    EXPECT_EQ(5u + 1024, dictionary.getNextResourceID());
    // The rest of the block names nothing yet.
    std::string lexicalForm;
    DatatypeID datatypeID;
    EXPECT_EQ("Datatype ID '0' is unknown.", getExceptionMessage([&] { dictionary.getResource(6, lexicalForm, datatypeID); }));
    EXPECT_EQ(0, dictionary.getResourceDatatypeID(1000));
    EXPECT_EQ(6u, dictionary.resolveResource(threadContext, &usageContext, BLANK_NODE, "b", ""));
    EXPECT_TRUE(dictionary.getResource(6, lexicalForm, datatypeID));
    EXPECT_EQ(D_BLANK_NODE, datatypeID);
    // Without the context the next ID follows the block.
    EXPECT_EQ(5u + 1024, dictionary.resolveResource(threadContext, nullptr, BLANK_NODE, "c", ""));
    // Gaps survive saving and loading.
    const std::vector<uint8_t> bytes = saveDictionary(dictionary);
    Dictionary loaded(memoryManager, true);
    ByteInputStream input(bytes);
    loaded.load(input);
    EXPECT_EQ(dictionary.getNextResourceID(), loaded.getNextResourceID());
    EXPECT_EQ("Datatype ID '0' is unknown.", getExceptionMessage([&] { loaded.getResource(7, lexicalForm, datatypeID); }));
    EXPECT_EQ(6u, loaded.tryResolveResource(threadContext, BLANK_NODE, "b", ""));
}

TYPED_TEST(DictionaryTest, ThreadCountOfZeroIsTakenAsOne) {
    this->m_dictionary.setNumberOfThreads(0);
    this->m_dictionary.setNumberOfThreads(1000);
    this->m_dictionary.setNumberOfThreads(0);
    std::vector<ResourceID> resourceIDs;
    for (int number = 0; number < 100; ++number)
        resourceIDs.push_back(this->resolve(LITERAL, std::to_string(number), XSD_STRING));
    for (int number = 0; number < 100; ++number)
        EXPECT_EQ(resourceIDs[static_cast<size_t>(number)], this->tryResolve(LITERAL, std::to_string(number), XSD_STRING));
    std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
    for (const auto& subcomponent : statistics->m_subcomponents) {
        if (subcomponent->getName() == "StringDatatype") {
            EXPECT_EQ(100u, subcomponent->getItemIntegerValue("Number of used buckets (xsd:string)"));
        }
    }
}

}
