#ifndef ZARVO_TESTS_DICTIONARY_DICTIONARYTESTSUPPORT_H
#define ZARVO_TESTS_DICTIONARY_DICTIONARYTESTSUPPORT_H

// Helpers shared by the dictionary tests: streams over byte vectors, readers
// of saved sections, a check that a call throws one exact message, the two
// dictionary variants as types for typed tests, and the objects that a
// Dictionary shares with its datatypes, set up by hand so that one family
// can be driven on its own.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/Dictionary.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/ShortageText.h"

namespace {

inline void appendTag(std::vector<uint8_t>& bytes, std::string_view tag) {
    appendString(bytes, tag);
}

// The offset of the first saved tag (its length word) at or after from, or
// SIZE_MAX when there is none.
inline size_t findTag(const std::vector<uint8_t>& bytes, std::string_view tag, size_t from = 0) {
    std::vector<uint8_t> pattern;
    appendTag(pattern, tag);
    if (bytes.size() < pattern.size())
        return SIZE_MAX;
    for (size_t offset = from; offset + pattern.size() <= bytes.size(); ++offset)
        if (std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0)
            return offset;
    return SIZE_MAX;
}

// The message of the RDFStoreException that the call throws; fails the test
// when it throws nothing.
inline std::string getExceptionMessage(const std::function<void()>& call) {
    try {
        call();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    ADD_FAILURE() << "No RDFStoreException was thrown.";
    return std::string();
}

// The same, a failure for lack of memory described as describeShortage
// does ("Memory exhausted. / <what ran out>").
inline std::string getShortageMessage(const std::function<void()>& call) {
    try {
        call();
    }
    catch (const RDFStoreException& exception) {
        return describeShortage(exception);
    }
    ADD_FAILURE() << "No RDFStoreException was thrown.";
    return std::string();
}

// Where two sections first differ, with the last tag before that place.
inline std::string describeDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    size_t offset = 0;
    while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset])
        ++offset;
    std::ostringstream description;
    description << "sizes " << expected.size() << " and " << actual.size() << "; first difference at byte " << offset;
    for (const char* tag : { "Dictionary", "DataPool", "IRIReferenceDatatype", "PrefixManager", "BlankNodeDatatype", "StringDatatype",
                             "NumberDatatype", "FloatDatatype", "DoubleDatatype", "BooleanDatatype", "DateTimeDatatype", "DurationDatatype",
                             "SequentialHashTable", "ParallelHashTable" }) {
        size_t at = SIZE_MAX;
        for (size_t found = findTag(expected, tag); found != SIZE_MAX && found <= offset; found = findTag(expected, tag, found + 1))
            at = found;
        if (at != SIZE_MAX)
            description << "; " << offset - at << " bytes after the last " << tag;
    }
    return description.str();
}

// The saved section of the dictionary.
inline std::vector<uint8_t> saveDictionary(const Dictionary& dictionary) {
    ByteOutputStream output;
    dictionary.save(output);
    return output.m_bytes;
}

// The dictionary variants, for typed tests over both.
struct SequentialVariant {
    static constexpr bool PARALLEL = false;
    static constexpr size_t BUCKET_SIZE = 6;
    static constexpr const char* TABLE_TAG = "SequentialHashTable";
    static constexpr const char* OTHER_TABLE_TAG = "ParallelHashTable";
};

struct ParallelVariant {
    static constexpr bool PARALLEL = true;
    static constexpr size_t BUCKET_SIZE = 8;
    static constexpr const char* TABLE_TAG = "ParallelHashTable";
    static constexpr const char* OTHER_TABLE_TAG = "SequentialHashTable";
};

class VariantNames {
public:
    template<typename T>
    static std::string GetName(int) { return T::PARALLEL ? "Parallel" : "Sequential"; }
};

// A dictionary of the variant, initialised with capacity 0, over a budget of
// its own.
template<class Variant>
class DictionaryFixture : public ::testing::Test {

protected:

    static constexpr uint64_t BUDGET = static_cast<uint64_t>(64) << 20;

    DictionaryFixture() :
        m_memoryManager(BUDGET),
        m_dictionary(m_memoryManager, Variant::PARALLEL),
        m_threadContext(ThreadContext::getCurrentThreadContext())
    {
        m_dictionary.initialize(0);
    }

    ResourceID resolve(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI = std::string()) {
        return m_dictionary.resolveResource(m_threadContext, nullptr, resourceType, lexicalForm, datatypeIRI);
    }

    ResourceID tryResolve(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI = std::string()) const {
        return m_dictionary.tryResolveResource(m_threadContext, resourceType, lexicalForm, datatypeIRI);
    }

    // The lexical form of the resource, failing the test when it is unknown.
    std::string lexicalFormOf(ResourceID resourceID) const {
        std::string lexicalForm;
        DatatypeID datatypeID;
        EXPECT_TRUE(m_dictionary.getResource(resourceID, lexicalForm, datatypeID)) << resourceID;
        return lexicalForm;
    }

    // The Turtle form of the resource with the default prefixes.
    std::string turtleOf(ResourceID resourceID) const {
        ResourceValue value;
        EXPECT_TRUE(m_dictionary.getResource(resourceID, value)) << resourceID;
        std::string text;
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        return text;
    }

    // An item of the component with the given name among the dictionary's
    // subcomponents (or the dictionary's own when the name is empty).
    int64_t statisticsItem(const std::string& componentName, const std::string& itemName) const {
        std::unique_ptr<ComponentStatistics> statistics = m_dictionary.getComponentStatistics();
        if (componentName.empty())
            return static_cast<int64_t>(statistics->getItemIntegerValue(itemName));
        for (const auto& subcomponent : statistics->m_subcomponents)
            if (subcomponent->getName() == componentName)
                return static_cast<int64_t>(subcomponent->getItemIntegerValue(itemName));
        ADD_FAILURE() << "No component " << componentName;
        return -1;
    }

    int64_t poolSize() const { return statisticsItem("DataPool", "Size"); }

    MemoryManager m_memoryManager;
    Dictionary m_dictionary;
    ThreadContext& m_threadContext;

};

using DictionaryVariants = ::testing::Types<SequentialVariant, ParallelVariant>;

// What a Dictionary shares with its datatypes (the counter, both ID arrays,
// the pool), set up by hand so that a test can drive one Datatype directly,
// damage the arrays a section is checked against, and run out of IDs or
// array room on purpose.
struct DictionaryParts {

    // maximumResources bounds both arrays, so IDs from it on do not fit.
    explicit DictionaryParts(size_t maximumResources = static_cast<size_t>(1) << 22, ResourceID firstResourceID = 5, uint64_t budget = static_cast<uint64_t>(1) << 32) :
        m_memoryManager(budget),
        m_nextResourceID(firstResourceID),
        m_lexicalFormHandles(m_memoryManager),
        m_datatypeIDs(m_memoryManager),
        m_dataPool(m_memoryManager)
    {
        if (!m_lexicalFormHandles.initialize(maximumResources) || !m_datatypeIDs.initialize(maximumResources))
            throw std::bad_alloc();
        m_dataPool.initialize();
    }

    std::unique_ptr<Datatype> createDatatype(const DatatypeFactory& factory, bool parallel) {
        return factory.createDatatype(m_memoryManager, m_nextResourceID, m_lexicalFormHandles, m_datatypeIDs, m_dataPool, parallel);
    }

    MemoryManager m_memoryManager;
    std::atomic<ResourceID> m_nextResourceID;
    MemoryRegion<LexicalFormHandle> m_lexicalFormHandles;
    MemoryRegion<DatatypeID> m_datatypeIDs;
    DataPool m_dataPool;

};

// 64-bit FNV-1a over the bytes taken unsigned, written out here so that the
// tests check the stored hash against an independent copy.
inline uint64_t fnv1a(std::string_view text, uint64_t hash = 0xcbf29ce484222325ULL) {
    for (const char character : text) {
        hash ^= static_cast<uint8_t>(character);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The same with every byte sign-widened, as prefixes are hashed.
inline uint64_t fnv1aSignWidened(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char character : text) {
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(character)));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}

#endif // ZARVO_TESTS_DICTIONARY_DICTIONARYTESTSUPPORT_H
