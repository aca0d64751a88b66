/*
 * Checks the static registry of datatype factories that Dictionary keeps: which factory, canonical
 * IRI and accepted IRIs belong to which datatype ID. The expectations come from one hand-written
 * table, from which the list of accepted IRIs is derived by adding the aliases. Further tests put
 * an artificial family on IDs 200 and 201 into the registry and follow calls from Dictionary
 * through that factory to the datatype it creates. The registry is shared by the tests in the
 * process and some compare its complete contents, so a test that registers a factory must remove
 * it again before it ends.
 */
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/DatatypeFactory.h"
#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/MemoryManager.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

// The datatype IDs with their canonical IRIs and the factory class that
// must serve them.
struct RegisteredDatatype {
    DatatypeID datatypeID;
    std::string canonicalIRI;
    // The plain class name, without the length that mangling puts in front; isOfClass adds that
    // part.
    const char* factoryClass;
};

// The table is built on the first call and lives until the program ends, so callers may keep the
// returned reference or pointers into it.
const std::vector<RegisteredDatatype>& getExpectedDatatypes() {
    // The IDs are written as numbers and not as D_ constants, so the table does not move along
    // when one of those constants changes.
    static const std::vector<RegisteredDatatype> s_expected = {
        { 1, "internal:iri-reference", "IRIReferenceDatatypeFactory" },
        { 2, "internal:blank-node", "BlankNodeDatatypeFactory" },
        { 3, XSD_STRING, "StringDatatypeFactory" },
        { 4, RDF_PLAIN_LITERAL, "StringDatatypeFactory" },
        { 5, XSD_INTEGER, "NumberDatatypeFactory" },
        { 6, XSD_FLOAT, "FloatDatatypeFactory" },
        { 7, XSD_DOUBLE, "DoubleDatatypeFactory" },
        { 8, XSD_BOOLEAN, "BooleanDatatypeFactory" },
        { 9, XSD_DATE_TIME, "DateTimeDatatypeFactory" },
        { 10, XSD_TIME, "DateTimeDatatypeFactory" },
        { 11, XSD_DATE, "DateTimeDatatypeFactory" },
        { 12, XSD_G_YEAR_MONTH, "DateTimeDatatypeFactory" },
        { 13, XSD_G_YEAR, "DateTimeDatatypeFactory" },
        { 14, XSD_G_MONTH_DAY, "DateTimeDatatypeFactory" },
        { 15, XSD_G_DAY, "DateTimeDatatypeFactory" },
        { 16, XSD_G_MONTH, "DateTimeDatatypeFactory" },
        { 17, XSD_DURATION, "DurationDatatypeFactory" },
    };
    return s_expected;
}

// Every IRI the registry must accept, with its datatype ID.
std::map<std::string, DatatypeID> getExpectedIRIs() {
    // Starts from the canonical IRIs and then adds the aliases, which map to the ID of the family
    // that stores them. An alias therefore has an entry here but no row in the table above.
    std::map<std::string, DatatypeID> expected;
    for (const RegisteredDatatype& datatype : getExpectedDatatypes())
        expected[datatype.canonicalIRI] = datatype.datatypeID;
    // The twelve types derived from xsd:integer share its ID: an xsd:byte literal gets ID 5, and
    // its narrower type is not kept in the ID.
    for (const char* iri : { XSD_LONG, XSD_INT, XSD_SHORT, XSD_BYTE, XSD_NON_NEGATIVE_INTEGER, XSD_NON_POSITIVE_INTEGER, XSD_NEGATIVE_INTEGER,
                             XSD_POSITIVE_INTEGER, XSD_UNSIGNED_LONG, XSD_UNSIGNED_INT, XSD_UNSIGNED_SHORT, XSD_UNSIGNED_BYTE })
        expected[iri] = D_XSD_INTEGER;
    expected[XSD_DATE_TIME_STAMP] = D_XSD_DATE_TIME;
    expected[XSD_DAY_TIME_DURATION] = D_XSD_DURATION;
    expected[XSD_YEAR_MONTH_DURATION] = D_XSD_DURATION;
    return expected;
}

// Applied to a reference to a polymorphic class, typeid yields the class of the object itself, so
// this names the concrete factory and not DatatypeFactory. The text of name() depends on the
// compiler; the comparisons here expect the Itanium form.
std::string getClassName(const DatatypeFactory& datatypeFactory) {
    return typeid(datatypeFactory).name();
}

// For "StringDatatypeFactory", 21 characters long, the expected name is "21StringDatatypeFactory".
// A class inside a namespace is mangled differently and would not match.
bool isOfClass(const DatatypeFactory& datatypeFactory, const std::string& className) {
    // The mangled name of a class at global scope is its length and its name.
    return getClassName(datatypeFactory) == std::to_string(className.size()) + className;
}

// A family that exists only in these tests, on datatype IDs that no real
// family uses.
class TestDatatype : public Datatype {
public:
    // Passes the references to the dictionary's shared storage on to the base class; the family
    // itself adds just its name, which shows up in the statistics.
    TestDatatype(std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, std::string name) :
        Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool), m_name(std::move(name)) { }
    void initialize(size_t) override { }
    void setNumberOfThreads(size_t numberOfThreads) override { m_numberOfThreads = numberOfThreads; }
    // The getResource overloads leave their output arguments untouched, so a caller sees whatever
    // it passed in.
    void getResource(LexicalFormHandle, DatatypeID, ResourceValue&) const override { }
    void getResource(LexicalFormHandle, DatatypeID, std::string&, std::string&) const override { }
    void getResource(LexicalFormHandle, DatatypeID, std::string&) const override { }
    // The six lookup and resolve overloads return different constants, 77 to 82. A test can thus
    // read from the result which overload the dictionary chose. Nothing is interned, and the
    // arguments have no influence.
    ResourceID tryResolveResource(ThreadContext&, const ResourceValue&) const override { return 77; }
    ResourceID tryResolveResource(ThreadContext&, const std::string&, const std::string&) const override { return 78; }
    ResourceID tryResolveResource(ThreadContext&, const std::string&, DatatypeID) const override { return 79; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const ResourceValue&) override { return 80; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const std::string&, const std::string&) override { return 81; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const std::string&, DatatypeID) override { return 82; }
    void save(OutputStream&) const override { }
    void load(InputStream&) override { }
    // The component carries the name given to the constructor, which is how the ordering test
    // recognises this family among the subcomponents.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override {
        std::unique_ptr<ComponentStatistics> result(new ComponentStatistics(m_name));
        result->addIntegerItem("Aggregate size", 1000);
        return result;
    }
    size_t m_numberOfThreads = 99;
private:
    std::string m_name;
};

// A factory whose IDs and IRIs come from its constructor arguments. With two empty maps it stands
// for a family that serves no datatype ID at all.
class TestDatatypeFactory : public DatatypeFactory {
public:
    TestDatatypeFactory(std::string name, std::unordered_map<DatatypeID, std::string> iris, std::unordered_map<std::string, DatatypeID> ids) :
        m_name(std::move(name)), m_datatypeIRIsByID(std::move(iris)), m_datatypeIDsByAllIRIs(std::move(ids)) { }
    // Returns a reference to the member, so it is valid only as long as the factory lives.
    const std::unordered_map<DatatypeID, std::string>& getDatatypeIRIsByID() const override { return m_datatypeIRIsByID; }
    const std::unordered_map<std::string, DatatypeID>& getDatatypeIDsByAllIRIs() const override { return m_datatypeIDsByAllIRIs; }
    // Ownership of the new datatype goes to the caller. The name is copied, not moved, so one
    // factory can create datatypes for several dictionaries. The memory manager and the flag are
    // ignored.
    std::unique_ptr<Datatype> createDatatype(MemoryManager&, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool) const override {
        return std::unique_ptr<Datatype>(new TestDatatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool, m_name));
    }
    // The overload taking an IRI ignores it and stores ID 200, which fits the IRIs ending in a and
    // c. The overload below takes the ID from the caller instead.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string&) const override { resourceValue.setString(200, lexicalForm); }
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override { resourceValue.setString(datatypeID, lexicalForm); }
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override { lexicalForm = resourceValue.getStringView(); }
    // The angle brackets form a marker no real literal form has to share: the value "x" becomes
    // <<x>>, which shows that the call reached this factory.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes&, std::string& literalText) const override { literalText = "<<" + std::string(resourceValue.getStringView()) + ">>"; }
    uint8_t getEffectiveBooleanValue(const ResourceValue&) const override { return EBV_TRUE; }
private:
    std::string m_name;
    std::unordered_map<DatatypeID, std::string> m_datatypeIRIsByID;
    std::unordered_map<std::string, DatatypeID> m_datatypeIDsByAllIRIs;
};

// Two IDs but three accepted IRIs: the one ending in c is an alias of ID 200, whose canonical IRI
// ends in a. This covers the difference between the map by ID and the map by IRI.
TestDatatypeFactory makeTestFactory() {
    return TestDatatypeFactory("TestDatatype",
        { { 200, "urn:zarvo-test:a" }, { 201, "urn:zarvo-test:b" } },
        { { "urn:zarvo-test:a", 200 }, { "urn:zarvo-test:b", 201 }, { "urn:zarvo-test:c", 200 } });
}

// Registers a factory for the duration of one test.
class ScopedRegistration {
public:
    // Only a reference is kept, so the factory must be declared before this object and outlive it.
    explicit ScopedRegistration(DatatypeFactory& datatypeFactory) : m_datatypeFactory(datatypeFactory) { m_datatypeFactory.registerFactory(); }
    // Runs on an early return from a failed ASSERT or on an exception as well, so the registry
    // does not keep a pointer to a destroyed local factory.
    ~ScopedRegistration() { m_datatypeFactory.unregisterFactory(); }
private:
    DatatypeFactory& m_datatypeFactory;
};

}

// The multiset ignores the order of registration but keeps duplicates, so a family registered
// twice fails the comparison just as a missing one does.
TEST(DatatypeRegistryTest, EveryFamilyIsRegisteredOnce) {
    const std::vector<DatatypeFactory*>& factories = Dictionary::getRegisteredDatatypeFactories();
    std::multiset<std::string> classes;
    for (const DatatypeFactory* datatypeFactory : factories)
        classes.insert(getClassName(*datatypeFactory));
    const std::multiset<std::string> expected = {
        "27IRIReferenceDatatypeFactory", "24BlankNodeDatatypeFactory", "21StringDatatypeFactory", "21NumberDatatypeFactory",
        "20FloatDatatypeFactory", "21DoubleDatatypeFactory", "22BooleanDatatypeFactory", "23DateTimeDatatypeFactory", "23DurationDatatypeFactory"
    };
    EXPECT_EQ(expected, classes);
}

TEST(DatatypeRegistryTest, EveryDatatypeIDHasItsCanonicalIRIAndFactory) {
    const auto& iris = Dictionary::getDatatypeIRIsByID();
    const auto& factories = Dictionary::getDatatypeFactoriesByID();
    for (const RegisteredDatatype& datatype : getExpectedDatatypes()) {
        // The cast makes the trace print a number even where the ID type is as small as a
        // character.
        SCOPED_TRACE(static_cast<int>(datatype.datatypeID));
        EXPECT_EQ(datatype.canonicalIRI, iris[datatype.datatypeID]);
        // An ASSERT, because the lines after it dereference the pointer; a null entry ends the
        // test here.
        ASSERT_NE(nullptr, factories[datatype.datatypeID]);
        EXPECT_TRUE(isOfClass(*factories[datatype.datatypeID], datatype.factoryClass)) << getClassName(*factories[datatype.datatypeID]);
        // The factory's own map agrees with the registry.
        const auto& ownIRIs = factories[datatype.datatypeID]->getDatatypeIRIsByID();
        auto iterator = ownIRIs.find(datatype.datatypeID);
        // Again an ASSERT, since iterator->second must not be read when the factory's own map
        // lacks the ID.
        ASSERT_NE(ownIRIs.end(), iterator);
        EXPECT_EQ(datatype.canonicalIRI, iterator->second);
    }
    // Pointer equality: one factory object serves both IDs, not two objects of the same class.
    EXPECT_EQ(factories[D_XSD_STRING], factories[D_RDF_PLAIN_LITERAL]);
    // Relies on the date/time IDs being consecutive, 10 to 16 in the table above, with
    // xsd:dateTime itself at 9.
    for (DatatypeID datatypeID = D_XSD_TIME; datatypeID <= D_XSD_G_MONTH; ++datatypeID)
        EXPECT_EQ(factories[D_XSD_DATE_TIME], factories[datatypeID]);
    // IDs without a family: 0, the first one after xsd:duration at 17, one in the middle and 255.
    // They must give an empty IRI and a null factory, not a failure.
    for (size_t datatypeID : { size_t(0), size_t(18), size_t(100), size_t(255) }) {
        SCOPED_TRACE(datatypeID);
        EXPECT_EQ("", iris[datatypeID]);
        EXPECT_EQ(nullptr, factories[datatypeID]);
    }
    // The counter is a size_t and not a DatatypeID, so it can reach the bound even if that is one
    // more than a DatatypeID can hold.
    for (size_t datatypeID = NUMBER_OF_DATATYPE_IDS_IN_USE; datatypeID < NUMBER_OF_DATATYPE_IDS; ++datatypeID) {
        EXPECT_EQ("", iris[datatypeID]);
        EXPECT_EQ(nullptr, factories[datatypeID]);
    }
}

TEST(DatatypeRegistryTest, ExactlyTheAcceptedIRIsAreMapped) {
    const std::map<std::string, DatatypeID> expected = getExpectedIRIs();
    // 17 canonical IRIs, 12 integer types and 3 date/time and duration aliases make 32. Two
    // constants with the same text would collapse into one map entry and lower the count.
    EXPECT_EQ(32u, expected.size());
    // Whole maps are compared, so an IRI accepted in excess fails as well as a missing one.
    EXPECT_EQ(expected, Dictionary::getDatatypeIDsByIRI());
    EXPECT_EQ(D_XSD_INTEGER, Dictionary::getDatatypeIDsByIRI().at(XSD_UNSIGNED_BYTE));
    EXPECT_EQ(D_XSD_DATE_TIME, Dictionary::getDatatypeIDsByIRI().at(XSD_DATE_TIME_STAMP));
    EXPECT_EQ(D_XSD_DURATION, Dictionary::getDatatypeIDsByIRI().at(XSD_YEAR_MONTH_DURATION));
    EXPECT_EQ(0u, Dictionary::getDatatypeIDsByIRI().count(std::string(XSD_NS) + "decimal"));
    // Each factory accepts exactly its share of them.
    std::map<std::string, DatatypeID> union_;
    // emplace reports false for an IRI that is already present, which exposes two factories
    // claiming the same IRI. The second check ties the factory's own claim to the registry's
    // pointer for that ID.
    for (const DatatypeFactory* datatypeFactory : Dictionary::getRegisteredDatatypeFactories())
        for (const auto& [iri, datatypeID] : datatypeFactory->getDatatypeIDsByAllIRIs()) {
            EXPECT_TRUE(union_.emplace(iri, datatypeID).second) << iri << " is accepted twice";
            EXPECT_EQ(datatypeFactory, Dictionary::getDatatypeFactoriesByID()[datatypeID]) << iri;
        }
    EXPECT_EQ(expected, union_);
}

TEST(DatatypeRegistryTest, UnregisteringAnUnknownFactoryChangesNothing) {
    // auto without a reference takes a copy, a snapshot that later registry changes cannot alter.
    const auto factoriesBefore = Dictionary::getRegisteredDatatypeFactories();
    const auto irisBefore = Dictionary::getDatatypeIDsByIRI();
    TestDatatypeFactory datatypeFactory = makeTestFactory();
    // This factory was never registered, so neither its pointer nor its IRIs can be found; the
    // call has to tolerate that.
    datatypeFactory.unregisterFactory();
    EXPECT_EQ(factoriesBefore, Dictionary::getRegisteredDatatypeFactories());
    EXPECT_EQ(irisBefore, Dictionary::getDatatypeIDsByIRI());
    EXPECT_EQ(nullptr, Dictionary::getDatatypeFactoriesByID()[200]);
}

TEST(DatatypeRegistryTest, RegisteringAndUnregisteringTouchOnlyTheFactorysEntries) {
    const auto factoriesBefore = Dictionary::getRegisteredDatatypeFactories();
    const auto irisBefore = Dictionary::getDatatypeIDsByIRI();
    const auto idsBefore = Dictionary::getDatatypeIRIsByID();
    TestDatatypeFactory datatypeFactory = makeTestFactory();
    // Registered by hand, not through ScopedRegistration, because the state after removal is
    // checked in the same test. The checks in between are EXPECTs, so a failed one still lets the
    // removal below run.
    datatypeFactory.registerFactory();
    EXPECT_EQ(factoriesBefore.size() + 1, Dictionary::getRegisteredDatatypeFactories().size());
    // New factories go to the end of the list.
    EXPECT_EQ(&datatypeFactory, Dictionary::getRegisteredDatatypeFactories().back());
    EXPECT_EQ(&datatypeFactory, Dictionary::getDatatypeFactoriesByID()[200]);
    EXPECT_EQ(&datatypeFactory, Dictionary::getDatatypeFactoriesByID()[201]);
    EXPECT_EQ("urn:zarvo-test:b", Dictionary::getDatatypeIRIsByID()[201]);
    EXPECT_EQ(200, Dictionary::getDatatypeIDsByIRI().at("urn:zarvo-test:c"));
    // Three more IRIs, although there are only two new IDs, because the alias counts too.
    EXPECT_EQ(irisBefore.size() + 3, Dictionary::getDatatypeIDsByIRI().size());

    // The static operations dispatch to it.
    ResourceValue value;
    // The alias leads to ID 200, and from then on the value's ID, not the IRI, selects the factory
    // for the following calls.
    Dictionary::parseResourceValue(value, LITERAL, "x", "urn:zarvo-test:c");
    EXPECT_EQ(200, value.getDatatypeID());
    std::string text;
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("<<x>>", text);
    EXPECT_EQ(EBV_TRUE, Dictionary::getEffectiveBooleanValue(value));

    datatypeFactory.unregisterFactory();
    EXPECT_EQ(factoriesBefore, Dictionary::getRegisteredDatatypeFactories());
    EXPECT_EQ(irisBefore, Dictionary::getDatatypeIDsByIRI());
    // Entries 200 and 201 must be empty again, with the rest as before.
    EXPECT_EQ(idsBefore, Dictionary::getDatatypeIRIsByID());
    EXPECT_EQ(nullptr, Dictionary::getDatatypeFactoriesByID()[200]);
    // A second unregistration finds nothing to remove.
    datatypeFactory.unregisterFactory();
    EXPECT_EQ(factoriesBefore, Dictionary::getRegisteredDatatypeFactories());
}

TEST(DatatypeRegistryTest, DictionaryOrdersDatatypesBySmallestID) {
    // One test family on IDs 200/201 and one with no ID (smallest 255):
    // both go behind the real families, in registration order.
    TestDatatypeFactory lastFactory("LastDatatype", {}, {});
    TestDatatypeFactory testFactory = makeTestFactory();
    // Registered first, yet its datatype is expected last: without an ID it counts as 255, which
    // sorts after the 200 of the test family.
    ScopedRegistration lastRegistration(lastFactory);
    ScopedRegistration testRegistration(testFactory);
    MemoryManager memoryManager(64 << 20);
    // Constructed while both factories are registered, so its datatypes include theirs. Locals are
    // destroyed in reverse order, hence the dictionary goes first, then the registrations, then
    // the factories.
    Dictionary dictionary(memoryManager, false);
    dictionary.initialize(0);
    std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
    std::vector<std::string> names;
    for (const auto& subcomponent : statistics->m_subcomponents)
        names.push_back(subcomponent->getName());
    // After the data pool the families follow their smallest IDs: 1, 2, 3, 5, 6, 7, 8, 9, 17, then
    // 200 and 255. StringDatatype covers 3 and 4, DateTimeDatatype 9 to 16, so they appear once.
    const std::vector<std::string> expected = {
        "DataPool", "IRIReferenceDatatype", "BlankNodeDatatype", "StringDatatype", "NumberDatatype", "FloatDatatype",
        "DoubleDatatype", "BooleanDatatype", "DateTimeDatatype", "DurationDatatype", "TestDatatype", "LastDatatype"
    };
    EXPECT_EQ(expected, names);
    // Routing by IRI and by ID reaches the test family.
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    // The number returned tells the overload: 81 and 78 for text with an IRI, 82 and 79 for text
    // with an ID, 80 and 77 for a parsed value; the higher of the two is the one that may intern.
    EXPECT_EQ(81u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "x", "urn:zarvo-test:c"));
    EXPECT_EQ(78u, dictionary.tryResolveResource(threadContext, LITERAL, "x", "urn:zarvo-test:b"));
    EXPECT_EQ(82u, dictionary.resolveResource(threadContext, nullptr, "x", 201));
    EXPECT_EQ(79u, dictionary.tryResolveResource(threadContext, "x", 200));
    ResourceValue value;
    value.setString(200, "x");
    EXPECT_EQ(80u, dictionary.resolveResource(threadContext, nullptr, value));
    EXPECT_EQ(77u, dictionary.tryResolveResource(threadContext, value));
}
