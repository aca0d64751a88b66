// The values that a query's expressions make: each is charged to the
// store's budget as it is made, so that one the budget cannot hold fails
// the query with "Memory exhausted." and the store goes on; what the
// dictionary lacks gets an ID of the query's own and goes with the plan, so
// that read-only queries leave the store's room to its imports; and the
// answers that name such values read as the dictionary would read them.

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QueryTestSupport.h"
#include "querying/CompiledQuery.h"
#include "querying/MadeValues.h"
#include "querying/PlanValues.h"
#include "querying/QueryIterator.h"
#include "tests/support/BuildStoreTypeNames.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/ShortageText.h"
#include "util/MemoryManager.h"
#include "util/ValueMemory.h"
#include "util/Vocabulary.h"

namespace {

constexpr uint64_t MEBIBYTE = 1 << 20;

// BINDs that make ?big, a string of 1 MiB of the fill character, from a
// constant of 16 bytes (prefixed with seed, so that every seed makes a
// value of its own).
std::string bindBigString(const std::string& seed = std::string(), char fill = 'a') {
    const std::string constant = seed + std::string(16 - seed.size(), fill);
    return "BIND (\"" + constant + "\" AS ?c) BIND (CONCAT(" + copiesOf("?c", 256) + ") AS ?kilo) BIND (CONCAT(" + copiesOf("?kilo", 256) + ") AS ?big) ";
}

class MadeValuesTest : public QueryTest {

protected:

    static constexpr const char* DATA = ":a :knows :b , :c .\n:b :knows :c .\n:a :name \"Ann\" .\n";

    MadeValuesTest() {
        load(DATA);
    }

    static QueryOptions withConstants(ConstantResolution constantResolution) {
        QueryOptions options;
        options.m_constantResolution = constantResolution;
        return options;
    }

    // The answers, or the failure as describeShortage gives it.
    std::string outcomeOf(const std::string& text, const QueryOptions& options = QueryOptions()) {
        try {
            std::string answers;
            for (const auto& [row, multiplicity] : answersOf(text, options))
                answers += row + (multiplicity == 1 ? std::string() : " # " + std::to_string(multiplicity)) + "\n";
            return answers;
        }
        catch (const RDFStoreException& exception) {
            return describeShortage(exception);
        }
    }

    // The most that the plan's values held while it gave every answer.
    uint64_t peakValueBytesOf(const std::string& text) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, QueryOptions(), termArray);
        run(*root);
        const PlanValues* const planValues = getPlanValues(*root);
        EXPECT_NE(nullptr, planValues);
        return planValues == nullptr ? 0 : planValues->getPeakBytes();
    }

    uint64_t usedBytes() const { return dataStore->getMemoryManager().getUsedBytes(); }

    // Queries whose answers name made values, under both constant
    // resolutions, over DATA.
    void checkAnswersThatNameMadeValues() {
        struct AnswerCase {
            const char* name;
            const char* query;
            const char* answers;
        };
        const std::vector<AnswerCase> cases{
            { "strings", "SELECT ?v WHERE { ?x :knows ?y BIND (CONCAT(\"to \", STR(?y)) AS ?v) }", "\"to http://e/b\"\n\"to http://e/c\" # 2\n" },
            { "distinct", "SELECT DISTINCT ?v WHERE { ?x :knows ?y BIND (CONCAT(\"to \", STR(?y)) AS ?v) }", "\"to http://e/b\"\n\"to http://e/c\"\n" },
            { "a tag", "SELECT ?v WHERE { :a :name ?n BIND (STRLANG(CONCAT(?n, \"e\"), \"fr\") AS ?v) }", "\"Anne\"@fr\n" },
            { "numbers", "SELECT ?v ?w WHERE { :a :name ?n BIND (STRLEN(?n) * 1000 AS ?v) BIND (?v / 8 AS ?w) }", "3000 375\n" },
            { "a date", "SELECT ?v WHERE { :a :name ?n BIND (STRDT(\"2004-04-12T13:20:00Z\", xsd:dateTime) AS ?v) }", "\"2004-04-12T13:20:00Z\"^^xsd:dateTime\n" },
            { "every NaN is one", "SELECT DISTINCT ?v WHERE { ?x :knows ?y BIND (IF(?y = :b, 0E0 / 0E0, -(0E0 / 0E0)) AS ?v) }", "\"NaN\"^^xsd:double\n" },
            { "an IRI the store holds", "SELECT ?y WHERE { BIND (IRI(CONCAT(\"http://e/\", \"a\")) AS ?x) ?x :knows ?y }", ":b\n:c\n" },
            { "an IRI the store lacks", "SELECT ?y WHERE { BIND (IRI(CONCAT(\"http://e/\", \"z\")) AS ?x) ?x :knows ?y }", "" },
            { "two BINDs of one value", "SELECT ?v WHERE { BIND (CONCAT(\"p\", \"q\") AS ?v) BIND (CONCAT(\"pq\", \"\") AS ?v) }", "\"pq\"\n" },
            { "two BINDs of two values", "SELECT ?v WHERE { BIND (CONCAT(\"p\", \"q\") AS ?v) BIND (CONCAT(\"q\", \"p\") AS ?v) }", "" },
            { "a join of groups", "SELECT ?v WHERE { { BIND (CONCAT(\"p\", \"q\") AS ?v) } { BIND (CONCAT(\"pq\", \"\") AS ?v) } }", "\"pq\"\n" },
            { "a VALUES row", "SELECT ?v WHERE { VALUES ?v { \"new\" \"other\" } BIND (CONCAT(\"ne\", \"w\") AS ?v) }", "\"new\"\n" },
            { "a FILTER", "SELECT ?y WHERE { ?x :knows ?y BIND (CONCAT(STR(?x), STR(?y)) AS ?v) FILTER (?v = \"http://e/ahttp://e/c\") }", ":c\n" },
            { "MINUS", "SELECT ?y WHERE { :a :knows ?y BIND (CONCAT(\"v\", STR(?y)) AS ?v) MINUS { BIND (\"vhttp://e/b\" AS ?v) } }", ":c\n" },
        };
        for (const ConstantResolution constantResolution : { ConstantResolution::INTERN_CONSTANTS, ConstantResolution::LOOK_UP_MATCHED_CONSTANTS })
            for (const AnswerCase& answerCase : cases) {
                SCOPED_TRACE(std::string(answerCase.name) + (constantResolution == ConstantResolution::INTERN_CONSTANTS ? ", interned" : ", looked up"));
                EXPECT_EQ(answerCase.answers, outcomeOf(answerCase.query, withConstants(constantResolution)));
            }
    }

};

TEST_F(MadeValuesTest, EveryStringFunctionChargesTheValueItMakes) {
    struct FunctionCase {
        const char* expression;         // over ?big, 1 MiB of the fill character
        char fill;
        uint64_t resultLength;          // of the value's text
    };
    const uint64_t size = MEBIBYTE;
    const std::vector<FunctionCase> cases{
        { "CONCAT(?big, ?big)", 'a', 2 * size },
        { "SUBSTR(?big, 2)", 'a', size - 1 },
        { "UCASE(?big)", 'a', size },
        { "LCASE(?big)", 'a', size },
        { "STRBEFORE(CONCAT(?big, \"b\"), \"b\")", 'a', size },
        { "STRAFTER(?big, \"a\")", 'a', size - 1 },
        { "ENCODE_FOR_URI(?big)", 'a', size },
        { "ENCODE_FOR_URI(?big)", ' ', 3 * size },
        { "STR(IRI(?big))", 'a', size },
        { "STRDT(?big, xsd:string)", 'a', size },
        { "STRLANG(?big, \"en\")", 'a', size },
        { "xsd:string(?big)", 'a', size },
        { "STR(?big)", 'a', size },
    };
    // The same query over ?big itself holds the 1 MiB that STRLEN reads;
    // each function holds its value besides.
    const uint64_t basePeak = peakValueBytesOf("SELECT ?n WHERE { " + bindBigString() + "BIND (STRLEN(?big) AS ?n) }");
    EXPECT_GE(basePeak, 4 * size) << "?kilo's 256 copies, ?big, the BIND's value and STRLEN's copy";
    for (const FunctionCase& functionCase : cases) {
        SCOPED_TRACE(std::string(functionCase.expression) + " over '" + functionCase.fill + "'");
        const std::string text = "SELECT ?n WHERE { " + bindBigString(std::string(), functionCase.fill) + "BIND (STRLEN(" + functionCase.expression + ") AS ?n) }";
        EXPECT_EQ(std::to_string(functionCase.resultLength) + "\n", outcomeOf(text));
        EXPECT_GE(peakValueBytesOf(text), basePeak + functionCase.resultLength);
    }
}

TEST_F(MadeValuesTest, AValueTheBudgetCannotHoldFailsTheQueryAndTheStoreGoesOn) {
    // 64 MiB made from a query of a few kilobytes, where 16 MiB are left.
    const std::string text = "SELECT ?n WHERE { " + bindBigString() + "BIND (STRLEN(CONCAT(" + copiesOf("?big", 64) + ")) AS ?n) }";
    const uint64_t usedBefore = usedBytes();
    for (const ConstantResolution constantResolution : { ConstantResolution::INTERN_CONSTANTS, ConstantResolution::LOOK_UP_MATCHED_CONSTANTS }) {
        std::string outcome;
        {
            const ProcessBudgetSqueeze squeeze(16 * MEBIBYTE);
            outcome = outcomeOf(text, withConstants(constantResolution));
        }
        EXPECT_EQ(0u, outcome.find("Memory exhausted. / A value of ")) << outcome;
        EXPECT_NE(std::string::npos, outcome.find(" bytes that an expression makes does not fit, as ")) << outcome;
        // What the query made went with it, and the store answers.
        EXPECT_EQ(usedBefore, usedBytes());
        EXPECT_EQ(":b\n:c\n", outcomeOf("SELECT ?y WHERE { :a :knows ?y }"));
    }
    // With the memory, the same query is answered.
    EXPECT_EQ(std::to_string(64 * MEBIBYTE) + "\n", outcomeOf(text));
}

TEST_F(MadeValuesTest, AnswersThatNameMadeValuesReadAsTheDictionaryWouldReadThem) {
    checkAnswersThatNameMadeValues();
}

TEST_F(MadeValuesTest, WhatAQueryMakesStaysOutOfTheDictionary) {
    const ResourceID nextResourceID = dataStore->getDictionary().getNextResourceID();
    const uint64_t usedBefore = usedBytes();
    EXPECT_EQ(std::to_string(MEBIBYTE) + "\n", outcomeOf("SELECT ?n WHERE { :a :name ?m " + bindBigString("n") + "BIND (STRLEN(?big) AS ?n) }", withConstants(ConstantResolution::LOOK_UP_MATCHED_CONSTANTS)));
    EXPECT_EQ(nextResourceID, dataStore->getDictionary().getNextResourceID());
    EXPECT_EQ(usedBefore, usedBytes());
    // Interned, the query's constants are added, but not what it made.
    EXPECT_EQ(std::to_string(MEBIBYTE) + "\n", outcomeOf("SELECT ?n WHERE { :a :name ?m " + bindBigString("n") + "BIND (STRLEN(?big) AS ?n) }"));
    EXPECT_EQ(nextResourceID + 1, dataStore->getDictionary().getNextResourceID());
}

TEST_F(MadeValuesTest, AClonedPlanAnswersFromValuesOfItsOwn) {
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = compile("SELECT ?y ?v WHERE { VALUES ?w { \"new\" } :a :knows ?y BIND (CONCAT(?w, STR(?y)) AS ?v) }", withConstants(ConstantResolution::LOOK_UP_MATCHED_CONSTANTS), termArray);
    const Answers answers{ { ":b \"newhttp://e/b\"", 1 }, { ":c \"newhttp://e/c\"", 1 } };
    EXPECT_EQ(answers, run(*root));
    std::unique_ptr<TupleIterator> clone = root->clone(CloneReplacements());
    ASSERT_NE(nullptr, getPlanValues(*clone));
    EXPECT_NE(getPlanValues(*root), getPlanValues(*clone));
    EXPECT_EQ(getPlanMadeValues(*root)->getNumberOfValues(), getPlanMadeValues(*clone)->getNumberOfValues());
    root.reset();
    EXPECT_EQ(answers, run(*clone));
}

// Over the dictionary of one store a made value reads as the value that the
// dictionary of another interned reads.
TEST(MadeValuesReadBackTest, AMadeValueReadsAsTheInternedValue) {
    MemoryManager memoryManager(64 * MEBIBYTE);
    Dictionary interning(memoryManager, false);
    interning.initialize(0);
    Dictionary lacking(memoryManager, false);
    lacking.initialize(0);
    ValueMemory valueMemory(memoryManager);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    struct Resource {
        ResourceType resourceType;
        const char* lexicalForm;
        const char* datatypeIRI;
    };
    const std::vector<Resource> resources{
        { IRI_REFERENCE, "http://e/a", "" }, { BLANK_NODE, "b1", "" }, { LITERAL, "s", XSD_STRING }, { LITERAL, "s@en", RDF_PLAIN_LITERAL },
        { LITERAL, "042", XSD_INTEGER }, { LITERAL, "-7", XSD_LONG }, { LITERAL, "1.50", XSD_FLOAT }, { LITERAL, "-0", XSD_DOUBLE }, { LITERAL, "NaN", XSD_DOUBLE },
        { LITERAL, "1E300", XSD_DOUBLE }, { LITERAL, "2004-04-12T13:20:00.5+01:00", XSD_DATE_TIME }, { LITERAL, "2004-04-12Z", XSD_DATE }, { LITERAL, "--12-31", XSD_G_MONTH_DAY },
        { LITERAL, "13:20:00", XSD_TIME }, { LITERAL, "P1Y2M3DT4H5M6.7S", XSD_DURATION }, { LITERAL, "-PT36H", XSD_DAY_TIME_DURATION },
    };
    MadeValues madeValues(lacking, valueMemory);
    uint64_t valueBytes = 0;
    for (const Resource& resource : resources) {
        SCOPED_TRACE(resource.lexicalForm);
        ResourceValue value;
        Dictionary::parseResourceValue(value, resource.resourceType, resource.lexicalForm, resource.datatypeIRI);
        valueBytes += value.getDataSize();
        const ResourceID internedID = interning.resolveResource(threadContext, nullptr, value);
        const ResourceID madeID = madeValues.resolveResource(threadContext, value);
        ASSERT_TRUE(MadeValues::isMadeValueID(madeID));
        EXPECT_EQ(madeID, madeValues.resolveResource(threadContext, value));
        EXPECT_EQ(madeID, madeValues.tryResolveResource(threadContext, value));
        ResourceText interned;
        ResourceText made;
        ASSERT_TRUE(interning.getResource(internedID, interned.m_resourceType, interned.m_lexicalForm, interned.m_datatypeIRI));
        ASSERT_TRUE(madeValues.getResource(madeID, made.m_resourceType, made.m_lexicalForm, made.m_datatypeIRI));
        EXPECT_EQ(interned.m_resourceType, made.m_resourceType);
        EXPECT_EQ(interned.m_lexicalForm, made.m_lexicalForm);
        EXPECT_EQ(interned.m_datatypeIRI, made.m_datatypeIRI);
        std::string lexicalForm;
        DatatypeID datatypeID;
        ASSERT_TRUE(madeValues.getResource(madeID, lexicalForm, datatypeID));
        EXPECT_EQ(interned.m_lexicalForm, lexicalForm);
        EXPECT_EQ(interning.getResourceDatatypeID(internedID), datatypeID);
    }
    // The lacking dictionary got none of them, and an ID no value has reads
    // as nothing.
    EXPECT_EQ(5u, lacking.getNextResourceID());
    ResourceValue value;
    EXPECT_FALSE(madeValues.getResource(MadeValues::FIRST_MADE_VALUE_ID + resources.size(), value));
    EXPECT_GE(valueMemory.getChargedBytes(), valueBytes + resources.size() * sizeof(uint64_t));
}

// ---- Over every store type.

class MadeValuesStoreTest : public MadeValuesTest, public ::testing::WithParamInterface<std::string> {

protected:

    MadeValuesStoreTest() {
        dataStore = newDataStore(GetParam().c_str(), true);
        dataStore->initialize(0, 0);
        load(DATA);
    }

};

TEST_P(MadeValuesStoreTest, AnswersThatNameMadeValuesReadAsTheDictionaryWouldReadThem) {
    // Made IDs lie above every ID of 32 bits or 64: they match nothing in
    // any table, where the tables' own IDs are narrower too.
    checkAnswersThatNameMadeValues();
}

TEST_P(MadeValuesStoreTest, ReadOnlyQueriesThatMakeValuesLeaveTheRoomOfAnImport) {
    // 48 MiB left, of which the store's data may take 16 (it leaves the
    // store's reserve of 32 MiB): a hundred queries that each make a new
    // value of 1 MiB, and then an import of 4 MiB.
    const ProcessBudgetSqueeze squeeze(48 * MEBIBYTE);
    const ResourceID nextResourceID = dataStore->getDictionary().getNextResourceID();
    const uint64_t usedBefore = usedBytes();
    for (size_t round = 0; round < 100; ++round) {
        const std::string text = "SELECT ?n WHERE { :a :name ?m " + bindBigString(std::to_string(round)) + "BIND (STRLEN(CONCAT(?big, ?m)) AS ?n) }";
        ASSERT_EQ(std::to_string(MEBIBYTE + 3) + "\n", outcomeOf(text, withConstants(ConstantResolution::LOOK_UP_MATCHED_CONSTANTS))) << "round " << round;
    }
    EXPECT_EQ(nextResourceID, dataStore->getDictionary().getNextResourceID());
    EXPECT_EQ(usedBefore, usedBytes());
    EXPECT_EQ(1u, loadTurtle(*dataStore, "<http://e/d> <http://e/name> \"" + std::string(4 * MEBIBYTE, 'd') + "\" .\n"));
    EXPECT_EQ(std::to_string(4 * MEBIBYTE) + "\n", outcomeOf("SELECT ?n WHERE { :d :name ?m BIND (STRLEN(?m) AS ?n) }"));
}

// The store types that serve queries at once.
std::vector<std::string> getParallelStoreTypeNames() {
    std::vector<std::string> names;
    for (const std::string& name : getBuildStoreTypeNames())
        if (newDataStore(name.c_str(), true)->getDictionary().isParallel())
            names.push_back(name);
    return names;
}

using MadeValuesParallelStoreTest = MadeValuesStoreTest;

TEST_P(MadeValuesParallelStoreTest, ConcurrentQueriesMakeValuesOfTheirOwn) {
    // Each thread's queries make values of their own, some the same as the
    // others' (the texts of the store's IRIs), and charge the one budget.
    const ResourceID nextResourceID = dataStore->getDictionary().getNextResourceID();
    const uint64_t usedBefore = usedBytes();
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t threadIndex = 0; threadIndex < failures.size(); ++threadIndex)
        threads.emplace_back([this, threadIndex, &failures]() {
            QueryOptions options;
            options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
            for (size_t round = 0; round < 20 && failures[threadIndex].empty(); ++round) {
                const std::string nonce = std::to_string(threadIndex) + "-" + std::to_string(round);
                const std::string text = "PREFIX : <http://e/> SELECT ?v ?w WHERE { ?x :knows ?y BIND (CONCAT(STR(?y), \"" + nonce + "\") AS ?v) BIND (STR(?x) AS ?w) }";
                try {
                    Prefixes queryPrefixes;
                    CompiledQuery compiledQuery = compileSPARQLQuery(*dataStore, queryPrefixes, text.data(), text.size(), options);
                    TupleIterator& iterator = compiledQuery.getIterator();
                    const PlanResources planResources(dataStore->getDictionary(), iterator);
                    std::multiset<std::string> answers;
                    for (size_t multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.advance()) {
                        std::string row;
                        for (const uint32_t argumentIndex : iterator.getArgumentIndexes()) {
                            std::string lexicalForm;
                            DatatypeID datatypeID;
                            if (!planResources.getResource(iterator.getArgumentsBuffer()[argumentIndex], lexicalForm, datatypeID))
                                lexicalForm = "?";
                            row += lexicalForm + " ";
                        }
                        answers.insert(row);
                    }
                    const std::multiset<std::string> expected{ "http://e/b" + nonce + " http://e/a ", "http://e/c" + nonce + " http://e/a ", "http://e/c" + nonce + " http://e/b " };
                    if (answers != expected)
                        failures[threadIndex] = "wrong answers in round " + nonce;
                }
                catch (const RDFStoreException& exception) {
                    failures[threadIndex] = exception.getMessage();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ("", failure);
    EXPECT_EQ(nextResourceID, dataStore->getDictionary().getNextResourceID());
    EXPECT_EQ(usedBefore, usedBytes());
}

std::string getStoreTypeTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, MadeValuesStoreTest, ::testing::ValuesIn(getBuildStoreTypeNames()), getStoreTypeTestName);

INSTANTIATE_TEST_SUITE_P(StoreTypes, MadeValuesParallelStoreTest, ::testing::ValuesIn(getParallelStoreTypeNames()), getStoreTypeTestName);

}
