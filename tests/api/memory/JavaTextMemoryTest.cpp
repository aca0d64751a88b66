// The texts that the Java bridge reads, in a budget that a small memory
// cgroup would leave: a query of many prefix declarations or of a long IN
// list, and data of many prefix declarations, fail with "Memory exhausted."
// and the line that the parse reached; a Java string or a prefix array
// larger than what is left fails while it is converted; the store is
// unchanged, and with the memory back the same texts are read. Under an
// address-space limit, a materialisation whose derivation counts cannot be
// set up throws saying why. The natives run in a virtual machine started in
// this process, so that the test can squeeze the budget that they charge.

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api/memory/TextMemoryInputs.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/MemoryLimits.h"

extern "C" {
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nCreate(JNIEnv*, jclass, jstring, jboolean, jlongArray);
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nInitialize(JNIEnv*, jclass, jlong);
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nDispose(JNIEnv*, jclass, jlong);
JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nGetTriplesCount(JNIEnv*, jclass, jlong);
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nImportText(JNIEnv*, jclass, jlong, jstring, jint, jboolean, jobjectArray);
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_DataStore_nApplyRules(JNIEnv*, jclass, jlong);
JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nCompileQuery(JNIEnv*, jclass, jlong, jstring, jobjectArray, jboolean, jboolean, jboolean, jboolean, jboolean, jint, jint, jintArray);
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_TupleIterator_nDispose(JNIEnv*, jclass, jlong);
}

namespace {

    // The one virtual machine of the process, with the bridge's classes.
    JNIEnv* getJavaEnvironment() {
        static JNIEnv* const s_environment = []() -> JNIEnv* {
            std::string classPath = "-Djava.class.path=" ZARVO_BRIDGE_JAR;
            std::string reducedSignals = "-Xrs";
            JavaVMOption options[2];
            options[0].optionString = classPath.data();
            options[1].optionString = reducedSignals.data();
            JavaVMInitArgs arguments;
            arguments.version = JNI_VERSION_1_8;
            arguments.nOptions = 2;
            arguments.options = options;
            arguments.ignoreUnrecognized = JNI_FALSE;
            JavaVM* virtualMachine = nullptr;
            JNIEnv* environment = nullptr;
            if (JNI_CreateJavaVM(&virtualMachine, reinterpret_cast<void**>(&environment), &arguments) != JNI_OK)
                return nullptr;
            return environment;
        }();
        return s_environment;
    }

    // The message of the pending exception, which is cleared; "" for none.
    std::string takeExceptionMessage(JNIEnv* env) {
        const jthrowable exception = env->ExceptionOccurred();
        if (exception == nullptr)
            return "";
        env->ExceptionClear();
        const jclass throwable = env->FindClass("java/lang/Throwable");
        const jstring message = static_cast<jstring>(env->CallObjectMethod(exception, env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
        std::string text = "<no message>";
        if (message != nullptr) {
            const char* const characters = env->GetStringUTFChars(message, nullptr);
            text = characters;
            env->ReleaseStringUTFChars(message, characters);
            env->DeleteLocalRef(message);
        }
        env->DeleteLocalRef(throwable);
        env->DeleteLocalRef(exception);
        return text;
    }

    class JavaTextMemoryTest : public ::testing::Test {

    protected:

        void SetUp() override {
            m_env = getJavaEnvironment();
            ASSERT_NE(nullptr, m_env) << "The Java virtual machine cannot be started.";
            m_dataStore = newStore();
            ASSERT_NE(0, m_dataStore);
            ASSERT_EQ("", importText("<http://e/a> <http://e/p> <http://e/b> .", 0));
        }

        // A new initialised "seq" store; 0 when it cannot be made.
        jlong newStore() {
            const jlongArray handles = m_env->NewLongArray(2);
            const jstring typeName = m_env->NewStringUTF("seq");
            Java_tech_zarvo_JZarvo_store_DataStore_nCreate(m_env, nullptr, typeName, JNI_FALSE, handles);
            jlong dataStore = 0;
            const std::string failure = takeExceptionMessage(m_env);
            EXPECT_EQ("", failure);
            if (failure.empty())
                m_env->GetLongArrayRegion(handles, 0, 1, &dataStore);
            m_env->DeleteLocalRef(handles);
            m_env->DeleteLocalRef(typeName);
            if (dataStore != 0)
                Java_tech_zarvo_JZarvo_store_DataStore_nInitialize(m_env, nullptr, dataStore);
            EXPECT_EQ("", takeExceptionMessage(m_env));
            return dataStore;
        }

        void TearDown() override {
            Java_tech_zarvo_JZarvo_store_DataStore_nDispose(m_env, nullptr, m_dataStore);
        }

        // The prefix array of the pairs (name, IRI) p<n>: to http://x/<n>/.
        jobjectArray newPrefixArray(int numberOfPairs) {
            const jclass stringClass = m_env->FindClass("java/lang/String");
            const jobjectArray array = m_env->NewObjectArray(2 * numberOfPairs, stringClass, nullptr);
            m_env->DeleteLocalRef(stringClass);
            for (int index = 0; index < numberOfPairs; ++index) {
                const jstring name = m_env->NewStringUTF(("p" + std::to_string(index) + ":").c_str());
                const jstring iri = m_env->NewStringUTF(("http://x/" + std::to_string(index) + "/").c_str());
                m_env->SetObjectArrayElement(array, 2 * index, name);
                m_env->SetObjectArrayElement(array, 2 * index + 1, iri);
                m_env->DeleteLocalRef(name);
                m_env->DeleteLocalRef(iri);
            }
            return array;
        }

        // Compiles the query and disposes of its iterator; the message of
        // the exception it threw, "" for none.
        std::string compile(const std::string& query, int numberOfPrefixPairs = 0) {
            const jstring text = m_env->NewStringUTF(query.c_str());
            const jobjectArray prefixes = newPrefixArray(numberOfPrefixPairs);
            const jintArray arity = m_env->NewIntArray(1);
            const jlong tupleIterator = Java_tech_zarvo_JZarvo_store_TupleIterator_nCompileQuery(m_env, nullptr, m_dataStore, text, prefixes, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE, 0x8C00, 0x8400, arity);
            const std::string message = takeExceptionMessage(m_env);
            Java_tech_zarvo_JZarvo_store_TupleIterator_nDispose(m_env, nullptr, tupleIterator);
            m_env->DeleteLocalRef(arity);
            m_env->DeleteLocalRef(prefixes);
            m_env->DeleteLocalRef(text);
            return message;
        }

        std::string importText(const std::string& data, jint updateType) {
            return importText(m_dataStore, data, updateType);
        }

        std::string importText(jlong dataStore, const std::string& data, jint updateType) {
            const jstring text = m_env->NewStringUTF(data.c_str());
            const jobjectArray prefixes = newPrefixArray(0);
            Java_tech_zarvo_JZarvo_store_DataStore_nImportText(m_env, nullptr, dataStore, text, updateType, JNI_FALSE, prefixes);
            m_env->DeleteLocalRef(prefixes);
            m_env->DeleteLocalRef(text);
            return takeExceptionMessage(m_env);
        }

        void expectUnchanged() {
            EXPECT_EQ(1, Java_tech_zarvo_JZarvo_store_DataStore_nGetTriplesCount(m_env, nullptr, m_dataStore));
            EXPECT_EQ("", takeExceptionMessage(m_env));
            EXPECT_EQ("", compile("SELECT ?x WHERE { ?x <http://e/p> ?y }"));
        }

        JNIEnv* m_env = nullptr;
        jlong m_dataStore = 0;

    };

}

TEST_F(JavaTextMemoryTest, QueriesThatDoNotFitFailWhereTheirReadingStopped) {
    struct Case {
        const char* name;
        std::string query;
        int numberOfPrefixPairs;
        uint64_t bytesLeft;
        std::string shortage;
    };
    const std::string query = manyPrefixes(100000, "SELECT ?s WHERE { ?s ?p ?o }");
    for (const Case& testCase : std::vector<Case>{
        { "prefix declarations", query, 0, 8u << 20, "RDFStoreException: The prefix declaration at line " },
        { "an IN list", longINList(200000), 0, 1u << 20, "RDFStoreException: The query read up to line 1, column " },
        { "a text longer than what is left", query, 0, 1u << 20, "RDFStoreException: The query text from Java does not fit in memory while it is converted to UTF-8: read up to line 1, it holds 0 bytes, and " },
        { "a prefix array larger than what is left", "SELECT ?s WHERE { ?s ?p ?o }", 100000, 1u << 20, "RDFStoreException: The prefix pair at index " } })
    {
        SCOPED_TRACE(testCase.name);
        std::string message;
        {
            const ProcessBudgetSqueeze squeeze(testCase.bytesLeft);
            message = compile(testCase.query, testCase.numberOfPrefixPairs);
        }
        const std::string shortage = getShortageLines(message);
        EXPECT_EQ(0u, shortage.find("RDFStoreException: Memory exhausted.\n    " + testCase.shortage)) << shortage;
        expectUnchanged();
        EXPECT_EQ("", compile(testCase.query, testCase.numberOfPrefixPairs));
    }
}

TEST_F(JavaTextMemoryTest, DataOfManyPrefixesEndsItsImportAtTheLineItReached) {
    const std::string data = manyPrefixes(100000, "<http://e/c> <http://e/p> <http://e/d> .");
    std::string message;
    {
        const ProcessBudgetSqueeze squeeze(8u << 20);
        message = importText(data, 0);
    }
    EXPECT_EQ(0u, message.find("RDFStoreException: Memory exhausted. The prefix declaration at line ")) << getShortageLines(message);
    expectUnchanged();
    EXPECT_EQ("", importText(data, 0));
}

// 80 strata, each of which maps address space for its derivation counts
// and its rule indexes, in a store whose limit leaves little more than the
// room that regions leave free: their run cannot be set up. applyRules
// throws saying that the address space ran out instead of returning, the
// store holds nothing it did not derive, and once the later rules are
// removed the next call materialises.
TEST_F(JavaTextMemoryTest, AMaterializationThatDidNotRunThrowsSayingWhy) {
    uint64_t addressSpace = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(addressSpace, privateWritable);
    const AddressSpaceLimit limit(addressSpace + (uint64_t(1024) << 20));
    if (addressSpace == 0 || !limit.isSet())
        GTEST_SKIP() << "The address space in use is unknown, or cannot be limited.";
    const jlong dataStore = newStore();
    ASSERT_NE(0, dataStore);
    EXPECT_EQ("", importText(dataStore, "<http://x/a> <http://x/p0> <http://x/b> .", 1));
    EXPECT_EQ("", importText(dataStore, chainRules(0, 3) + chainRules(3, 80), 1));
    std::string message;
    {
        AddressSpaceFiller filler(uint64_t(16) << 20);
        ASSERT_TRUE(filler.isSet());
        Java_tech_zarvo_JZarvo_store_DataStore_nApplyRules(m_env, nullptr, dataStore);
        message = takeExceptionMessage(m_env);
    }
    EXPECT_EQ(0u, getShortageLines(message).find("RDFStoreException: Memory exhausted.\n    RDFStoreException: ")) << message;
    EXPECT_NE(std::string::npos, message.find("RDFStoreException: Memory exhausted: the address space of the process ran out. ")) << message;
    EXPECT_EQ(0, Java_tech_zarvo_JZarvo_store_DataStore_nGetTriplesCount(m_env, nullptr, dataStore));
    EXPECT_EQ("", importText(dataStore, chainRules(3, 80), 2));
    Java_tech_zarvo_JZarvo_store_DataStore_nApplyRules(m_env, nullptr, dataStore);
    EXPECT_EQ("", takeExceptionMessage(m_env));
    EXPECT_EQ(4, Java_tech_zarvo_JZarvo_store_DataStore_nGetTriplesCount(m_env, nullptr, dataStore));
    Java_tech_zarvo_JZarvo_store_DataStore_nDispose(m_env, nullptr, dataStore);
}
