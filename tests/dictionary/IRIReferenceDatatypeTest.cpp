/*
 * Checks how IRIs are hashed, split, stored and found again: first through static Dictionary
 * calls, then on a bare datatype over a DictionaryParts, and last through a whole dictionary. The
 * typed suites run for the variants in DictionaryVariants, and IRIDatatypeOf gives the concrete
 * class for a variant. IRIReferenceDatatypeTest initialises its datatype in the constructor, so
 * its tests start with two resources and one prefix present. They compare the resource counter,
 * the end of the data pool and the next prefix ID before and after a call to see what it added.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "dictionary/IRIReferenceDatatype.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

// The primary template has no definition, so using it with a variant that has no specialisation
// below fails to compile.
template<class Variant>
struct IRIDatatypeOf;

template<>
struct IRIDatatypeOf<SequentialVariant> {
    using Type = SequentialIRIReferenceDatatype;
};

template<>
struct IRIDatatypeOf<ParallelVariant> {
    using Type = ParallelIRIReferenceDatatype;
};

TEST(IRIReferenceDatatypeFactoryTest, ValuesPrintAbbreviatedAndHaveNoEffectiveBooleanValue) {
    ResourceValue value;
    // The datatype argument has no effect on an IRI_REFERENCE: despite XSD_STRING the value gets
    // D_IRI_REFERENCE.
    Dictionary::parseResourceValue(value, IRI_REFERENCE, OWL_SAME_AS, XSD_STRING);
    EXPECT_EQ(D_IRI_REFERENCE, value.getDatatypeID());
    std::string text;
    // One string takes the three results in turn without being cleared, so the comparisons also
    // require each call to replace the old text, not append to it.
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("owl:sameAs", text);
    Dictionary::toTurtleLiteral(value, Prefixes::s_emptyPrefixes, text);
    EXPECT_EQ(std::string("<") + OWL_SAME_AS + ">", text);
    Dictionary::toLexicalForm(value, text);
    EXPECT_EQ(OWL_SAME_AS, text);
    EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value));
}

TEST(IRIReferenceDatatypeFactoryTest, IRIHashContinuesThePrefixHash) {
    // For ASCII the two halves hash as the whole text.
    const std::string iri = "http://example.org/ns#name";
    const size_t prefixLength = getIRIPrefixLength(iri.data(), iri.size());
    ASSERT_EQ(22u, prefixLength);
    EXPECT_EQ(fnv1a(iri), continueIRIHashCode(getPrefixHashCode(iri.data(), prefixLength), iri.data() + prefixLength, iri.size() - prefixLength));
    // From 0x80 up the prefix takes bytes sign-widened, the local name
    // unsigned.
    const std::string prefix = "http://\xC3\xA9/";
    // Both halves hold the same two high bytes, so a hash that treated them alike would miss the
    // expected value. Sign-widened, 0xC3 counts as -61; unsigned, it is 195.
    const std::string localName = "\xC3\xA9";
    EXPECT_EQ(fnv1a(localName, fnv1aSignWidened(prefix)), continueIRIHashCode(getPrefixHashCode(prefix.data(), prefix.size()), localName.data(), localName.size()));
}

template<class Variant>
class IRIReferenceDatatypeTest : public ::testing::Test {

protected:

    using DatatypeType = typename IRIDatatypeOf<Variant>::Type;

    // The cast by reference throws std::bad_cast if the factory made another class than the one
    // mapped to the variant. Members are initialised in declaration order, so the parts exist
    // before the datatype that is created from them.
    IRIReferenceDatatypeTest() :
        m_parts(static_cast<size_t>(1) << 20, 1),
        m_datatypeOwner(m_parts.createDatatype(*Dictionary::getDatatypeFactoriesByID()[D_IRI_REFERENCE], Variant::PARALLEL)),
        m_datatype(dynamic_cast<DatatypeType&>(*m_datatypeOwner)),
        m_threadContext(ThreadContext::getCurrentThreadContext())
    {
        m_datatype.initialize(0);
    }

    // Without a usage context, IDs and pool space are taken request by request and not in blocks.
    // That lets the tests predict the counter and the pool's end exactly, for the parallel variant
    // too.
    ResourceID resolve(const std::string& iri) {
        return m_datatype.resolveResource(m_threadContext, nullptr, iri, D_IRI_REFERENCE);
    }

    ResourceID tryResolve(const std::string& iri) const {
        return m_datatype.tryResolveResource(m_threadContext, iri, D_IRI_REFERENCE);
    }

    uint64_t poolEnd() const { return m_parts.m_dataPool.getNextFreeOffset(); }

    // The prefix and the local name that the entry of the resource keeps.
    std::pair<std::string, std::string> splitOf(ResourceID resourceID) const {
        // The handle of an IRI is the pool offset of its entry: an 8-byte resource ID, a 4-byte
        // prefix ID at offset 8, and the NUL-terminated local name from offset 12. With an empty
        // local name that is 8 + 4 + 1 = 13 bytes.
        const uint64_t entry = m_parts.m_lexicalFormHandles[resourceID];
        EXPECT_EQ(resourceID, m_parts.m_dataPool.template getValue<uint64_t>(entry));
        const uint32_t prefixID = m_parts.m_dataPool.template getValue<uint32_t>(entry + 8);
        const auto& prefixManager = m_datatype.getPrefixManager();
        return { std::string(prefixManager.getPrefix(prefixID), prefixManager.getPrefixLength(prefixID)),
                 std::string(reinterpret_cast<const char*>(m_parts.m_dataPool.getDataFor(entry + 12))) };
    }

    DictionaryParts m_parts;
    std::unique_ptr<Datatype> m_datatypeOwner;
    DatatypeType& m_datatype;
    ThreadContext& m_threadContext;

};

TYPED_TEST_SUITE(IRIReferenceDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(IRIReferenceDatatypeTest, InitialisationInternsTheTwoReservedIRIs) {
    EXPECT_EQ(3u, this->m_parts.m_nextResourceID.load());
    EXPECT_EQ(1u, this->tryResolve(OWL_SAME_AS));
    EXPECT_EQ(2u, this->tryResolve(OWL_DIFFERENT_FROM));
    EXPECT_EQ(std::make_pair(std::string(OWL_NS), std::string("sameAs")), this->splitOf(1));
    EXPECT_EQ(std::make_pair(std::string(OWL_NS), std::string("differentFrom")), this->splitOf(2));
    // Both reserved IRIs lie in the OWL namespace, so they share prefix 1 and the next free prefix
    // ID is 2.
    EXPECT_EQ(2u, this->m_datatype.getPrefixManager().getNextPrefixID());
    EXPECT_EQ(D_IRI_REFERENCE, this->m_parts.m_datatypeIDs[1]);
    std::string lexicalForm;
    std::string datatypeIRI;
    this->m_datatype.getResource(this->m_parts.m_lexicalFormHandles[2], D_IRI_REFERENCE, lexicalForm, datatypeIRI);
    EXPECT_EQ(OWL_DIFFERENT_FROM, lexicalForm);
    EXPECT_EQ("internal:iri-reference", datatypeIRI);
    // Another initialisation starts again from an empty table.
    this->m_parts.m_nextResourceID = 1;
    // The counter has to be back at 1 here, because initialisation insists that the reserved IRIs
    // get IDs 1 and 2.
    this->m_datatype.initialize(0);
    EXPECT_EQ(3u, this->m_parts.m_nextResourceID.load());
}

TYPED_TEST(IRIReferenceDatatypeTest, ReservedIRIsOutOfOrderAreAnInternalError) {
    this->m_parts.m_nextResourceID = 7;
    // With the counter at 7, owl:sameAs cannot get ID 1, so initialisation throws and names the
    // IRI concerned.
    const std::string message = getExceptionMessage([&] { this->m_datatype.initialize(0); });
    EXPECT_NE(std::string::npos, message.find("Internal error")) << message;
    EXPECT_NE(std::string::npos, message.find(OWL_SAME_AS)) << message;
}

TYPED_TEST(IRIReferenceDatatypeTest, IRIsAreCutAfterTheirLastHashOrSlash) {
    const struct {
        std::string iri;
        std::string prefix;
        std::string localName;
    } cases[] = {
        { "http://example.org/ns#name", "http://example.org/ns#", "name" },
        { "http://example.org/a#b/c", "http://example.org/a#b/", "c" },
        { "http://example.org/a/b#", "http://example.org/a/b#", "" },
        { "http://example.org/", "http://example.org/", "" },
        { "urn:isbn:123", "", "urn:isbn:123" },
        { "", "", "" },
        { "/", "/", "" },
        { "x/y", "x/", "y" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.iri);
        const ResourceID resourceID = this->resolve(testCase.iri);
        EXPECT_EQ(std::make_pair(testCase.prefix, testCase.localName), this->splitOf(resourceID));
        std::string lexicalForm;
        this->m_datatype.getResource(this->m_parts.m_lexicalFormHandles[resourceID], D_IRI_REFERENCE, lexicalForm);
        EXPECT_EQ(testCase.iri, lexicalForm);
        ResourceValue value;
        this->m_datatype.getResource(this->m_parts.m_lexicalFormHandles[resourceID], D_IRI_REFERENCE, value);
        EXPECT_EQ(testCase.iri, value.getStringView());
        // The data size counts the terminating NUL, so the empty IRI has size 1.
        EXPECT_EQ(testCase.iri.size() + 1, value.getDataSize());
        EXPECT_EQ(resourceID, this->m_datatype.tryResolveResource(this->m_threadContext, value));
    }
}

TYPED_TEST(IRIReferenceDatatypeTest, NamespacesAreStoredOnce) {
    const uint64_t start = this->poolEnd();
    const ResourceID first = this->resolve("http://example.org/first");
    // A new prefix's chunk (20 + 19 bytes), then the entry (13 + 5 bytes).
    EXPECT_EQ(start + 20 + 19 + 13 + 5, this->poolEnd());
    // The prefix is known by now, so "second" costs just its own entry of 13 + 6 = 19 bytes,
    // against 57 for the first IRI with its prefix chunk.
    const ResourceID second = this->resolve("http://example.org/second");
    EXPECT_EQ(start + 20 + 19 + 13 + 5 + 13 + 6, this->poolEnd());
    EXPECT_NE(first, second);
    // An IRI ending in the separator has an entry of 13 bytes.
    const uint64_t before = this->poolEnd();
    this->resolve("http://example.org/");
    EXPECT_EQ(before + 13, this->poolEnd());
    // Interning again adds nothing.
    const uint64_t end = this->poolEnd();
    const ResourceID counter = this->m_parts.m_nextResourceID.load();
    EXPECT_EQ(second, this->resolve("http://example.org/second"));
    EXPECT_EQ(end, this->poolEnd());
    EXPECT_EQ(counter, this->m_parts.m_nextResourceID.load());
    // Lookups of absent IRIs add nothing, whether their prefix is known or not.
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve("http://example.org/third"));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve("http://elsewhere.org/first"));
    EXPECT_EQ(end, this->poolEnd());
    EXPECT_EQ(3u, this->m_datatype.getPrefixManager().getNextPrefixID());
}

TYPED_TEST(IRIReferenceDatatypeTest, IRIsWithNulBytesAreNeverInterned) {
    // The length must be passed, as construction from the bare literal would stop at the NUL: 20
    // characters, the NUL and "b" make 22.
    const std::string withNul("http://example.org/a\0b", 22);
    const uint64_t end = this->poolEnd();
    const ResourceID counter = this->m_parts.m_nextResourceID.load();
    EXPECT_EQ("The IRI 'http://example.org/a\\u0000b' contains a NUL character.", getExceptionMessage([&] { this->resolve(withNul); }));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(withNul));
    // Not even the prefix is added.
    EXPECT_EQ(end, this->poolEnd());
    EXPECT_EQ(counter, this->m_parts.m_nextResourceID.load());
    EXPECT_EQ(2u, this->m_datatype.getPrefixManager().getNextPrefixID());
    // The same text up to the NUL is an IRI of its own.
    const ResourceID cut = this->resolve("http://example.org/a");
    // Stored local names end at their NUL, so a lookup that compared this IRI just up to its NUL
    // would wrongly find the entry of "a".
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(withNul));
    EXPECT_EQ(cut, this->tryResolve("http://example.org/a"));
}

TYPED_TEST(IRIReferenceDatatypeTest, TableIsSizedForSixtyPercentOfTheCapacity) {
    // The sizes fit the smallest power of two, from 32768 up, whose 70% load limit covers 60% of
    // the capacity. For 38229 that is 22937.4 entries against a limit of 32768 * 0.7 = 22937.6,
    // which fits; for 38230 it is 22938, so the size doubles.
    const struct {
        size_t capacity;
        uint64_t buckets;
    } cases[] = {
        { 0, 32768 },
        { 38229, 32768 },
        { 38230, 65536 },
        { 1000000, 1048576 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.capacity);
        this->m_parts.m_nextResourceID = 1;
        this->m_datatype.initialize(testCase.capacity);
        EXPECT_EQ(testCase.buckets, this->m_datatype.getIRITable().getBucketCount());
        std::unique_ptr<ComponentStatistics> statistics = this->m_datatype.getComponentStatistics();
        EXPECT_EQ("IRIReferenceDatatype", statistics->getName());
        EXPECT_EQ(testCase.buckets * TypeParam::BUCKET_SIZE, statistics->getItemIntegerValue("Size"));
        EXPECT_EQ(testCase.buckets, statistics->getItemIntegerValue("Total number of buckets"));
        // The two used buckets are the reserved IRIs, interned again by each initialisation.
        EXPECT_EQ(2u, statistics->getItemIntegerValue("Number of used buckets"));
        EXPECT_EQ(testCase.buckets * TypeParam::BUCKET_SIZE, statistics->getItemIntegerValue("Aggregate size"));
    }
}

template<class Variant>
class IRIReferenceDictionaryTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(IRIReferenceDictionaryTest, DictionaryVariants, VariantNames);

TYPED_TEST(IRIReferenceDictionaryTest, BothTablesDoubleAndKeepEveryIRI) {
    // 25000 namespaces of one IRI each, then 25000 IRIs in 50 namespaces.
    std::vector<std::string> iris;
    // The first loop gives the prefix table 25000 new entries. The second reuses 50 prefixes, so
    // it mostly fills the IRI table, with local names that start with bytes above 0x7F.
    for (int number = 0; number < 25000; ++number)
        iris.push_back("http://example.org/space" + std::to_string(number) + "/x");
    for (int number = 0; number < 25000; ++number)
        iris.push_back("http://example.org/common" + std::to_string(number % 50) + "#\xC3\xA9" + std::to_string(number));
    std::vector<ResourceID> resourceIDs;
    for (const std::string& iri : iris)
        resourceIDs.push_back(this->resolve(IRI_REFERENCE, iri));
    // The lookups begin after the last insertion, so IRIs interned before a doubling must still be
    // found in the enlarged tables.
    for (size_t index = 0; index < iris.size(); ++index) {
        ASSERT_EQ(resourceIDs[index], this->tryResolve(IRI_REFERENCE, iris[index])) << iris[index];
        ASSERT_EQ(iris[index], this->lexicalFormOf(resourceIDs[index]));
    }
    // The 50000 IRIs and the two reserved ones exceed 70% of 65536 buckets, which is 45875.2, but
    // not 70% of 131072, which is 91750.4.
    EXPECT_EQ(131072, this->statisticsItem("IRIReferenceDatatype", "Total number of buckets"));
    EXPECT_EQ(50002, this->statisticsItem("IRIReferenceDatatype", "Number of used buckets"));
}

TYPED_TEST(IRIReferenceDictionaryTest, LiteralsOfTheInternalDatatypeAreIRIs) {
    const ResourceID iri = this->resolve(IRI_REFERENCE, "http://example.org/x", "ignored");
    EXPECT_EQ(5u, iri);
    EXPECT_EQ(iri, this->resolve(LITERAL, "http://example.org/x", IRI_REFERENCE_DATATYPE_IRI));
    EXPECT_EQ(iri, this->tryResolve(LITERAL, "http://example.org/x", IRI_REFERENCE_DATATYPE_IRI));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(iri, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(IRI_REFERENCE, resourceType);
    EXPECT_EQ("http://example.org/x", lexicalForm);
    // The dictionary leaves the datatype IRI of an IRI empty, although the datatype's own
    // getResource reports "internal:iri-reference"; callers recognise an IRI by its resource type.
    EXPECT_EQ("", datatypeIRI);
    EXPECT_EQ("<http://example.org/x>", this->turtleOf(iri));
}

}
