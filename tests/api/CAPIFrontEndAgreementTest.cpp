// The C interface answers the queries every front end answers alike, with
// the same scoping, and reports the same failures with the same messages
// (tests/support/FrontEndCases.h). Its medium is the last error, whatever
// the kind of the failure.

#include "../support/FrontEndCases.h"
#include "CAPITestSupport.h"

namespace {

    // A store of data.ttl or memory.ttl, imported and materialised.
    class CaseStore {

    public:

        explicit CaseStore(const std::string& dataFileName) {
            const std::string fileName = getFrontEndCasesFolder() + dataFileName;
            if (!ZarvoDataStore_Create(&m_dataStore, "seq", false) || !ZarvoDataStore_Initialize(m_dataStore)
                || !ZarvoDataStore_ImportFile(m_dataStore, fileName.c_str(), ZARVO_SCHEDULE_FOR_ADDITION, false)
                || !ZarvoDataStore_ApplyRules(m_dataStore) || !ZarvoDataStore_GetDictionary(&m_dictionary, m_dataStore))
                throw std::runtime_error("Cannot build the store: " + getLastErrorText());
        }

        ~CaseStore() {
            ZarvoDataStore_Dispose(m_dataStore);
        }

        ZarvoDataStore* store() const noexcept { return m_dataStore; }

        // A value written canonically.
        std::string getValue(ZarvoResourceID resourceID) const {
            if (resourceID == 0)
                return "UNDEF";
            bool fits = false;
            uint8_t resourceType = 0;
            char lexicalForm[256];
            char datatypeIRI[256];
            size_t lexicalFormSize = 0;
            size_t datatypeIRISize = 0;
            if (!ZarvoDataStoreDictionary_GetResource(&fits, m_dictionary, resourceID, &resourceType, sizeof(lexicalForm), lexicalForm, &lexicalFormSize, sizeof(datatypeIRI), datatypeIRI, &datatypeIRISize) || !fits)
                return "?" + std::to_string(resourceID);
            return getCanonicalValue(lexicalForm, resourceType == ZARVO_IRI_REFERENCE ? std::string() : std::string(datatypeIRI));
        }

        // Compiles with the options that the shell's variables and the
        // endpoint give by default, and counts the answers. False with the
        // last error set when compiling or stepping failed.
        // Without a tally the answers are read and dropped.
        bool answer(const std::string& queryText, AnswerTally* tally) const {
            ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
            if (!ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, m_dataStore, queryText.c_str(), true, true, true, true))
                return false;
            uint64_t arity = 0;
            bool succeeded = ZarvoDataStoreTupleIterator_GetArity(&arity, tupleIterator);
            std::vector<ZarvoResourceID> resourceIDs(arity);
            uint64_t multiplicity = 0;
            succeeded = succeeded && ZarvoDataStoreTupleIterator_Open(&multiplicity, tupleIterator, arity, resourceIDs.data());
            while (succeeded && multiplicity != 0) {
                if (tally != nullptr) {
                    std::vector<std::string> values;
                    for (const ZarvoResourceID resourceID : resourceIDs)
                        values.push_back(getValue(resourceID));
                    tally->add(values, multiplicity);
                }
                succeeded = ZarvoDataStoreTupleIterator_GetNext(&multiplicity, tupleIterator, arity, resourceIDs.data());
            }
            // The last error survives the dispose.
            ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
            return succeeded;
        }

    private:

        ZarvoDataStore* m_dataStore = nullptr;
        ZarvoDataStoreDictionary* m_dictionary = nullptr;

    };

}

TEST(CAPIFrontEndAgreement, TheQueriesOfEveryFrontEndGetTheSameAnswers) {
    const CaseStore caseStore("data.ttl");
    const std::map<std::string, std::vector<std::string>> answers = getFrontEndAnswers();
    for (const FrontEndQuery& query : getFrontEndQueries()) {
        SCOPED_TRACE(query.m_name);
        AnswerTally tally;
        ASSERT_TRUE(caseStore.answer(query.m_text, &tally)) << getLastErrorText();
        EXPECT_EQ(answers.at(query.m_name), tally.getRows());
    }
}

TEST(CAPIFrontEndAgreement, TheFailuresOfEveryFrontEndGetTheSameMessages) {
    const std::map<std::string, FrontEndFailure> failures = getFrontEndFailures();
    {
        const CaseStore caseStore("data.ttl");
        for (const FrontEndFailure& failure : getFrontEndParseFailures()) {
            SCOPED_TRACE(failure.m_name);
            AnswerTally tally;
            EXPECT_FALSE(caseStore.answer(failure.m_subject, &tally));
            EXPECT_EQ(failure.m_message, getLastErrorMessage());
        }
    }
    {
        const FrontEndFailure& failure = failures.at("memory-exhausted");
        const CaseStore caseStore("memory.ttl");
        bool answered;
        {
            const AddressSpaceLimit limit(MEMORY_CASE_HEADROOM);
            ASSERT_TRUE(limit.isSet());
            // The answers before the failure are not kept: under the limit
            // the cache takes nearly all the room that it leaves.
            answered = caseStore.answer(failure.m_subject, nullptr);
        }
        EXPECT_FALSE(answered);
        EXPECT_EQ(failure.m_message, getLastErrorMessage());
        EXPECT_NE(std::string::npos, getLastErrorText().find("\n    RDFStoreException: " + std::string(DUPLICATE_CACHE_SHORTAGE) + " (file: ")) << getLastErrorText();
        EXPECT_NE(std::string::npos, getLastErrorText().find("\n    RDFStoreException: " + std::string(ADDRESS_SPACE_SHORTAGE_START))) << getLastErrorText();
        // The store stays usable.
        AnswerTally tally;
        EXPECT_TRUE(caseStore.answer("SELECT ?a WHERE { ?a <http://e/p> <http://e/o7> }", &tally)) << getLastErrorText();
        EXPECT_EQ(std::vector<std::string>{ "<http://e/s7> x1" }, tally.getRows());
    }
    {
        const FrontEndFailure& failure = failures.at("missing-file");
        ScratchFolder folder;
        const std::string fileName = folder / failure.m_subject;
        ZarvoDataStore* dataStore = nullptr;
        ASSERT_TRUE(ZarvoDataStore_Create(&dataStore, "seq", false));
        ASSERT_TRUE(ZarvoDataStore_Initialize(dataStore));
        EXPECT_FALSE(ZarvoDataStore_ImportFile(dataStore, fileName.c_str(), ZARVO_SCHEDULE_FOR_ADDITION, false));
        EXPECT_NE(std::string::npos, getLastErrorText().find("RDFStoreException: " + failure.getMessage(fileName) + " (file: ")) << getLastErrorText();
        ZarvoDataStore_Dispose(dataStore);
        ZarvoDataStore* loaded = nullptr;
        EXPECT_FALSE(ZarvoDataStore_Load(&loaded, fileName.c_str()));
        EXPECT_EQ(failure.getMessage(fileName), getLastErrorMessage());
    }
}
