// The tuple iterator functions of the C interface: compiling, the arity,
// stepping through the answers, and their failures.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CAPITestSupport.h"

namespace {

    // Owns a compiled query; empty when compilation failed.
    class CompiledQuery {

    public:

        // The iterator pointer gets its null from the member initialiser before this body runs,
        // and a failed compile leaves the output as it was. So after a failure get() returns null
        // and compiled() is false; a test must check compiled() before it steps through the
        // answers.
        CompiledQuery(ZarvoDataStore* dataStore, const char* queryText, bool distinct = true) {
            m_compiled = ZarvoDataStoreTupleIterator_CompileQuery(&m_tupleIterator, dataStore, queryText, true, distinct, true, true);
        }

        // Also runs after a failed compile, when the pointer is still null; disposing of null does
        // nothing. The tests declare the query after its fixture, so reverse destruction order
        // disposes the iterator before the fixture goes.
        ~CompiledQuery() {
            ZarvoDataStoreTupleIterator_Dispose(m_tupleIterator);
        }

        bool compiled() const noexcept { return m_compiled; }

        ZarvoDataStoreTupleIterator* get() const noexcept { return m_tupleIterator; }

        // Every answer with its multiplicity.
        std::map<std::vector<ZarvoResourceID>, uint64_t> answers() const {
            uint64_t arity = 0;
            EXPECT_TRUE(ZarvoDataStoreTupleIterator_GetArity(&arity, m_tupleIterator));
            std::map<std::vector<ZarvoResourceID>, uint64_t> result;
            // Sized from the iterator's own arity, since Open and GetNext refuse any other. The
            // one buffer is overwritten at each step, and the map keeps its own copy as the key.
            std::vector<ZarvoResourceID> answer(arity);
            uint64_t multiplicity = 0;
            // Open already delivers the first answer, so the loop records before it calls GetNext.
            // A multiplicity of 0 means that no answer was written, which covers both an empty
            // result and the end.
            EXPECT_TRUE(ZarvoDataStoreTupleIterator_Open(&multiplicity, m_tupleIterator, arity, answer.data()));
            while (multiplicity != 0) {
                // Adding rather than assigning makes the result independent of how duplicates
                // arrive: an answer handed out twice with multiplicity 1 and one handed out once
                // with multiplicity 2 both end as 2.
                result[answer] += multiplicity;
                EXPECT_TRUE(ZarvoDataStoreTupleIterator_GetNext(&multiplicity, m_tupleIterator, arity, answer.data()));
            }
            return result;
        }

    private:

        ZarvoDataStoreTupleIterator* m_tupleIterator = nullptr;
        bool m_compiled;

    };

}

TEST(CAPIQuery, Answers) {
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        FixtureStore fixture(typeName);
        // Looked up again for each store type, because the expected answers are compared as IDs
        // from this fixture's own dictionary.
        const ZarvoResourceID a = fixture.iri("http://ex.org/a");
        const ZarvoResourceID b = fixture.iri("http://ex.org/b");
        const ZarvoResourceID c = fixture.iri("http://ex.org/c");
        using Answers = std::map<std::vector<ZarvoResourceID>, uint64_t>;
        struct Case {
            const char* query;
            bool distinct;
            Answers expectedAnswers;
        };
        // The table is built inside the loop as its IDs depend on the fixture. With distinct off,
        // the ?p case counts triples: 2 + 1 + 1 + 1 = 5, the whole fixture. The owl:Thing case
        // uses prefixes that it doesn't declare and must still compile, with no answers. In the
        // OPTIONAL case b has no age, so ?n is unbound and reads as ID 0, while c gives 7.
        for (const Case& testCase : std::vector<Case>{
            { "SELECT ?x ?z WHERE { ?x <http://ex.org/grandparentOf> ?z }", true, Answers{ { { a, c }, 1 } } },
            { "PREFIX ex: <http://ex.org/> SELECT ?x WHERE { ?x ex:parentOf ?y }", true, Answers{ { { a }, 1 }, { { b }, 1 } } },
            { "SELECT ?p WHERE { ?x ?p ?y }", false, Answers{ { { fixture.iri("http://ex.org/parentOf") }, 2 }, { { fixture.iri("http://ex.org/name") }, 1 }, { { fixture.iri("http://ex.org/age") }, 1 }, { { fixture.iri("http://ex.org/grandparentOf") }, 1 } } },
            { "SELECT ?x WHERE { ?x rdf:type owl:Thing }", true, Answers{} },
            { "SELECT ?y ?n WHERE { ?x <http://ex.org/parentOf> ?y OPTIONAL { ?y <http://ex.org/age> ?n } }", true, Answers{ { { b, 0 }, 1 }, { { c, fixture.integer("7") }, 1 } } } })
        {
            SCOPED_TRACE(testCase.query);
            CompiledQuery query(fixture.store(), testCase.query, testCase.distinct);
            // Must stop the test on failure: answers() would otherwise work on a null iterator.
            ASSERT_TRUE(query.compiled()) << getLastErrorText();
            EXPECT_EQ(testCase.expectedAnswers, query.answers());
        }
    }
}

TEST(CAPIQuery, CompilingInternsUnknownConstants) {
    FixtureStore fixture;
    ZarvoResourceID probe = 0;
    // Interning a fresh IRI shows where the dictionary stands. The query's one unknown constant
    // should then get the following ID, probe + 1, so nothing else may be interned between this
    // call and the compile.
    ASSERT_TRUE(ZarvoDataStoreDictionary_ResolveResourceValue(&probe, fixture.dictionary(), "http://ex.org/probe", 1));
    CompiledQuery query(fixture.store(), "SELECT ?x WHERE { ?x <http://ex.org/never-seen> ?y }");
    ASSERT_TRUE(query.compiled()) << getLastErrorText();
    bool fits = false;
    char buffer[64];
    size_t required = 0;
    ASSERT_TRUE(ZarvoDataStoreDictionary_GetLexicalForm(&fits, fixture.dictionary(), probe + 1, sizeof(buffer), buffer, &required)) << getLastErrorText();
    EXPECT_STREQ("http://ex.org/never-seen", buffer);
}

TEST(CAPIQuery, ValuesThatTheQueryMadeStayReadableAfterTheIterator) {
    // The caller reads answer IDs through the dictionary, also once the
    // iterator is gone: a value that the query made is in the dictionary
    // once it is handed out.
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        FixtureStore fixture(typeName);
        std::map<std::vector<ZarvoResourceID>, uint64_t> answers;
        {
            CompiledQuery query(fixture.store(), "SELECT ?v WHERE { ?x <http://ex.org/parentOf> ?y BIND (CONCAT(\"child \", STR(?y)) AS ?v) }");
            ASSERT_TRUE(query.compiled()) << getLastErrorText();
            answers = query.answers();
        }
        std::vector<std::string> lexicalForms;
        for (const auto& answer : answers) {
            bool fits = false;
            char buffer[64];
            size_t required = 0;
            ASSERT_EQ(1u, answer.first.size());
            ASSERT_TRUE(ZarvoDataStoreDictionary_GetLexicalForm(&fits, fixture.dictionary(), answer.first[0], sizeof(buffer), buffer, &required)) << getLastErrorText();
            ASSERT_TRUE(fits);
            lexicalForms.push_back(buffer);
            ZarvoDatatypeID datatypeID = 0;
            ASSERT_TRUE(ZarvoDataStoreDictionary_GetDatatypeID(&datatypeID, fixture.dictionary(), answer.first[0]));
            EXPECT_EQ(3, datatypeID);
        }
        // The map is ordered by resource ID, which follows the order in which the values were
        // made. Sorting the texts keeps the comparison free of that order.
        std::sort(lexicalForms.begin(), lexicalForms.end());
        EXPECT_EQ((std::vector<std::string>{ "child http://ex.org/b", "child http://ex.org/c" }), lexicalForms);
    }
}

TEST(CAPIQuery, StepsAndArity) {
    FixtureStore fixture;
    const ZarvoResourceID a = fixture.iri("http://ex.org/a");
    const ZarvoResourceID c = fixture.iri("http://ex.org/c");
    // The fixture has one grandparentOf triple, from a to c. This query therefore has exactly one
    // answer, and the next one, which asks for a grandparent of a, has none.
    CompiledQuery twoVariables(fixture.store(), "SELECT ?x ?z WHERE { ?x <http://ex.org/grandparentOf> ?z }");
    CompiledQuery noAnswers(fixture.store(), "SELECT ?x WHERE { ?x <http://ex.org/grandparentOf> <http://ex.org/a> }");
    ASSERT_TRUE(twoVariables.compiled() && noAnswers.compiled()) << getLastErrorText();
    uint64_t arity = 0;
    uint64_t multiplicity = 77;
    // The odd starting values show which slots a call wrote. Three slots leave room for the call
    // with arity 3, and the last one must still hold 13 after an Open with arity 2.
    ZarvoResourceID answer[3] = { 11, 12, 13 };
    // The cases share the iterator and the outputs, so their order counts: the accepted Open comes
    // last, and the checks below see the first answer that it delivered.
    runCallCases({
        { "arity", [&]() { return ZarvoDataStoreTupleIterator_GetArity(&arity, twoVariables.get()); }, true, "" },
        { "open with one less", [&]() { return ZarvoDataStoreTupleIterator_Open(&multiplicity, twoVariables.get(), 1, answer); }, false, "Mismatch between the provided arity and the iterator's arity." },
        { "open with one more", [&]() { return ZarvoDataStoreTupleIterator_Open(&multiplicity, twoVariables.get(), 3, answer); }, false, "Mismatch between the provided arity and the iterator's arity." },
        { "open", [&]() { return ZarvoDataStoreTupleIterator_Open(&multiplicity, twoVariables.get(), 2, answer); }, true, "" },
    });
    EXPECT_EQ(2u, arity);
    EXPECT_EQ(1u, multiplicity);
    EXPECT_EQ(a, answer[0]);
    EXPECT_EQ(c, answer[1]);
    EXPECT_EQ(13u, answer[2]);
    // The refused call comes while the iterator is still on its single answer; the accepted one
    // then steps past it. Reaching the end is a success with multiplicity 0, not a failure.
    runCallCases({
        { "next with a wrong arity", [&]() { return ZarvoDataStoreTupleIterator_GetNext(&multiplicity, twoVariables.get(), 1, answer); }, false, "Mismatch between the provided arity and the iterator's arity." },
        { "next, past the last answer", [&]() { return ZarvoDataStoreTupleIterator_GetNext(&multiplicity, twoVariables.get(), 2, answer); }, true, "" },
    });
    // The array keeps the last answer.
    EXPECT_EQ(0u, multiplicity);
    EXPECT_EQ(a, answer[0]);
    EXPECT_EQ(c, answer[1]);
    // Opening again starts over.
    ASSERT_TRUE(ZarvoDataStoreTupleIterator_Open(&multiplicity, twoVariables.get(), 2, answer));
    EXPECT_EQ(1u, multiplicity);

    // Fresh markers for the empty query. Its Open succeeds too, so a caller learns of the missing
    // answer from the multiplicity and not from the return value; the array stays as it was.
    answer[0] = 11;
    multiplicity = 77;
    ASSERT_TRUE(ZarvoDataStoreTupleIterator_Open(&multiplicity, noAnswers.get(), 1, answer));
    EXPECT_EQ(0u, multiplicity);
    EXPECT_EQ(11u, answer[0]);
}

TEST(CAPIQuery, Failures) {
    FixtureStore fixture;
    // A marker that is never dereferenced. A null start value could not tell an untouched output
    // from one that a failed compile had set to null.
    ZarvoDataStoreTupleIterator* tupleIterator = reinterpret_cast<ZarvoDataStoreTupleIterator*>(0x1);
    uint64_t value = 0;
    ZarvoResourceID answer[1];
    // A valid iterator of arity 1, so that in the cases that use it the null argument is the one
    // thing wrong and the message names it.
    CompiledQuery query(fixture.store(), "SELECT ?x WHERE { ?x ?p ?y }");
    runCallCases({
        { "a null text", [&]() { return ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, fixture.store(), nullptr, true, true, true, true); }, false, "The query text is null." },
        { "a null store", [&]() { return ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, nullptr, "SELECT ?x WHERE { ?x ?p ?y }", true, true, true, true); }, false, "The store handle is null." },
        { "no output", [&]() { return ZarvoDataStoreTupleIterator_CompileQuery(nullptr, fixture.store(), "SELECT ?x WHERE { ?x ?p ?y }", true, true, true, true); }, false, "The tuple iterator handle output is null." },
        { "arity of null", [&]() { return ZarvoDataStoreTupleIterator_GetArity(&value, nullptr); }, false, "The tuple iterator handle is null." },
        { "arity without output", [&]() { return ZarvoDataStoreTupleIterator_GetArity(nullptr, query.get()); }, false, "The arity output is null." },
        { "open without array", [&]() { return ZarvoDataStoreTupleIterator_Open(&value, query.get(), 1, nullptr); }, false, "The resource-ID array is null." },
        { "next without multiplicity output", [&]() { return ZarvoDataStoreTupleIterator_GetNext(nullptr, query.get(), 1, answer); }, false, "The multiplicity output is null." },
    });
    EXPECT_EQ(reinterpret_cast<ZarvoDataStoreTupleIterator*>(0x1), tupleIterator);
    // The parser's message names the position of the error; no iterator is made.
    EXPECT_FALSE(ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, fixture.store(), "SELECT ?x WHERE {\n ?x ", true, true, true, true));
    // The second line of the text is " ?x ", so column 2, counted from 1, is where ?x begins.
    EXPECT_NE(std::string::npos, getLastErrorMessage().find("Line 2, column 2:")) << getLastErrorText();
    EXPECT_EQ(reinterpret_cast<ZarvoDataStoreTupleIterator*>(0x1), tupleIterator);
}
