// The tuple iterator functions in every order of calls: GetNext before
// Open, past the end, Open again, a call with a wrong arity, calls on
// threads that end after them, and the store materialised, initialised or
// disposed of between two calls. Each order gives an answer that holds or
// fails with a message, on every store type; none crashes or hangs.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CAPITestSupport.h"
#include "../support/Waiting.h"

namespace {

    const char DATA[] = "<http://e/a> <http://e/p> <http://e/b> .";
    const char RULE[] = "<http://e/q>(?x, ?y) :- <http://e/p>(?x, ?y) .";
    // Four answers of a join of ?x p ?y with ?y p ?x, which a plain plan
    // finds by opening its second step again on every advance.
    const char CYCLES[] = "<http://e/a> <http://e/p> <http://e/b> . <http://e/b> <http://e/p> <http://e/a> .\n"
        "<http://e/c> <http://e/p> <http://e/d> . <http://e/d> <http://e/p> <http://e/c> .";
    const char CYCLE_QUERY[] = "SELECT ?x ?y WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?x }";
    // Seven answers: the join's less the one of d, then the join's four
    // again; the difference opens its second part on every advance, and
    // the union its second branch on the fourth.
    const char CYCLE_UNION_QUERY[] = "SELECT ?x ?y WHERE { { ?x <http://e/p> ?y . ?y <http://e/p> ?x MINUS { ?x <http://e/p> <http://e/c> } } UNION { ?y <http://e/p> ?x . ?x <http://e/p> ?y } }";

    const char NOT_OPEN[] = "The iterator is not open: call ZarvoDataStoreTupleIterator_Open first.";
    const char RULES_APPLIED[] = "The store's rules have been applied since the iterator was opened: call ZarvoDataStoreTupleIterator_Open again.";
    const char INITIALIZED[] = "The store has been initialised since the query was compiled: compile the query again.";
    const char STORE_GONE[] = "The store of the iterator has been disposed of.";
    const char WRONG_ARITY[] = "Mismatch between the provided arity and the iterator's arity.";

    enum class Call {
        OPEN,
        GET_NEXT,
        OPEN_WITH_WRONG_ARITY,
        GET_NEXT_WITH_WRONG_ARITY,
        GET_ARITY,
        APPLY_RULES,
        INITIALIZE,
        DISPOSE_STORE
    };

    // A call with what it must give: the result, the message of the last
    // error ("" for none) and, for Open and GetNext, the multiplicity that
    // it writes (a failure writes none). A call on an ended thread runs on
    // a thread of its own, which ends before the next call.
    struct Step {
        Call call;
        bool expectedResult;
        std::string expectedMessage;
        uint64_t expectedMultiplicity;
        bool onEndedThread = false;
    };

    constexpr uint64_t UNWRITTEN = 77;

    Step succeeds(Call call, uint64_t multiplicity) {
        return Step{ call, true, "", multiplicity };
    }

    Step fails(Call call, const std::string& message) {
        return Step{ call, false, message, UNWRITTEN };
    }

    Step onEndedThread(Step step) {
        step.onEndedThread = true;
        return step;
    }

    struct CallOrder {
        const char* name;
        const char* data;   // added at once, with RULE scheduled; null for an empty store
        const char* query;
        std::vector<Step> steps;
        bool distinct = true;   // false: a plain plan, whose advances open its inner steps
    };

    // What a call gave, read on the thread that made it.
    struct Outcome {
        bool result = false;
        std::string message;
        uint64_t multiplicity = UNWRITTEN;
    };

    Outcome makeCall(Call call, ZarvoDataStore*& dataStore, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity) {
        Outcome outcome;
        std::vector<ZarvoResourceID> answer(arity + 1, 0);
        switch (call) {
        case Call::OPEN:
            outcome.result = ZarvoDataStoreTupleIterator_Open(&outcome.multiplicity, tupleIterator, arity, answer.data());
            break;
        case Call::GET_NEXT:
            outcome.result = ZarvoDataStoreTupleIterator_GetNext(&outcome.multiplicity, tupleIterator, arity, answer.data());
            break;
        case Call::OPEN_WITH_WRONG_ARITY:
            outcome.result = ZarvoDataStoreTupleIterator_Open(&outcome.multiplicity, tupleIterator, arity + 1, answer.data());
            break;
        case Call::GET_NEXT_WITH_WRONG_ARITY:
            outcome.result = ZarvoDataStoreTupleIterator_GetNext(&outcome.multiplicity, tupleIterator, arity + 1, answer.data());
            break;
        case Call::GET_ARITY:
            outcome.result = ZarvoDataStoreTupleIterator_GetArity(&outcome.multiplicity, tupleIterator) && outcome.multiplicity == arity;
            outcome.multiplicity = UNWRITTEN;
            break;
        case Call::APPLY_RULES:
            outcome.result = ZarvoDataStore_ApplyRules(dataStore);
            break;
        case Call::INITIALIZE:
            outcome.result = ZarvoDataStore_Initialize(dataStore);
            break;
        case Call::DISPOSE_STORE:
            ZarvoDataStore_Dispose(dataStore);
            dataStore = nullptr;
            outcome.result = true;
            break;
        }
        outcome.message = getLastErrorMessage();
        return outcome;
    }

    // Runs the steps on a new store of the type; the iterator is disposed
    // of last, after its store when a step disposed of that.
    void runCallOrder(const std::string& typeName, const CallOrder& callOrder) {
        SCOPED_TRACE(typeName);
        SCOPED_TRACE(callOrder.name);
        ZarvoDataStore* dataStore = nullptr;
        ASSERT_TRUE(ZarvoDataStore_Create(&dataStore, typeName.c_str(), false) && ZarvoDataStore_Initialize(dataStore)) << getLastErrorText();
        if (callOrder.data != nullptr) {
            ASSERT_TRUE(ZarvoDataStore_ImportText(dataStore, callOrder.data, ZARVO_ADD_AT_ONCE, false)) << getLastErrorText();
            ASSERT_TRUE(ZarvoDataStore_ImportText(dataStore, RULE, ZARVO_SCHEDULE_FOR_ADDITION, false)) << getLastErrorText();
        }
        ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
        ASSERT_TRUE(ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, dataStore, callOrder.query, true, callOrder.distinct, true, true)) << getLastErrorText();
        uint64_t arity = 0;
        ASSERT_TRUE(ZarvoDataStoreTupleIterator_GetArity(&arity, tupleIterator));
        for (size_t index = 0; index < callOrder.steps.size(); ++index) {
            const Step& step = callOrder.steps[index];
            SCOPED_TRACE("step " + std::to_string(index));
            Outcome outcome;
            if (step.onEndedThread)
                std::thread([&]() { outcome = makeCall(step.call, dataStore, tupleIterator, arity); }).join();
            else
                outcome = makeCall(step.call, dataStore, tupleIterator, arity);
            EXPECT_EQ(step.expectedResult, outcome.result);
            EXPECT_EQ(step.expectedMessage, outcome.message);
            EXPECT_EQ(step.expectedMultiplicity, outcome.multiplicity);
        }
        ZarvoDataStore_Dispose(dataStore);
        ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
    }

    // Runs the order on a thread of its own, so that a call that never
    // returns fails the test, which then ends at once (the call still runs
    // on the store), instead of hanging it.
    void runCallOrderWithinBound(const std::string& typeName, const CallOrder& callOrder) {
        std::atomic<bool> finished{ false };
        std::thread program([&]() {
            runCallOrder(typeName, callOrder);
            finished.store(true);
        });
        if (!waitUntil([&]() { return finished.load(); })) {
            ADD_FAILURE() << "The calls of '" << callOrder.name << "' on a store of type " << typeName << " did not end within " << GENEROUS_WAIT.count() << " s.";
            std::fflush(stdout);
            std::_Exit(1);
        }
        program.join();
    }

    // Memory that is freed is filled with a pattern while the scope lasts,
    // so that a call that uses what an earlier one freed (the context of a
    // thread that has ended) reads the pattern instead of what was there.
    class FreedMemoryPattern {

    public:

        FreedMemoryPattern() { ::mallopt(M_PERTURB, 0x55); }

        ~FreedMemoryPattern() { ::mallopt(M_PERTURB, 0); }

    };

}

TEST(CAPICallOrder, EveryOrderOfCallsAnswersOrFailsWithAMessage) {
    using enum Call;
    const std::vector<CallOrder> callOrders{
        { "GetNext before Open, one pattern", DATA, "SELECT ?x WHERE { ?x ?p ?o }",
            { fails(GET_NEXT, NOT_OPEN), succeeds(OPEN, 1), succeeds(GET_NEXT, 0) } },
        { "GetNext before Open, an empty store", nullptr, "SELECT ?x WHERE { ?x ?p ?o }",
            { fails(GET_NEXT, NOT_OPEN), fails(GET_NEXT, NOT_OPEN), succeeds(OPEN, 0), succeeds(GET_NEXT, 0) } },
        { "GetNext before Open, a join under DISTINCT", DATA, "SELECT DISTINCT ?x WHERE { ?x ?p ?o . ?o ?q ?r }",
            { fails(GET_NEXT, NOT_OPEN), succeeds(OPEN, 0) } },
        { "GetNext before Open does not hide the answer", DATA, "SELECT ?x ?y WHERE { ?x <http://e/p> ?y }",
            { fails(GET_NEXT, NOT_OPEN), succeeds(OPEN, 1), succeeds(GET_NEXT, 0) } },
        { "GetNext past the end", DATA, "SELECT ?x ?y WHERE { ?x <http://e/p> ?y }",
            { succeeds(OPEN, 1), succeeds(GET_NEXT, 0), succeeds(GET_NEXT, 0), succeeds(GET_NEXT, 0) } },
        { "Open again, before and after the end", DATA, "SELECT ?x WHERE { ?x ?p ?o }",
            { succeeds(OPEN, 1), succeeds(OPEN, 1), succeeds(GET_NEXT, 0), succeeds(OPEN, 1), succeeds(GET_NEXT, 0) } },
        // A call whose arity is wrong leaves the iterator as it was.
        { "a wrong arity between the steps", CYCLES, CYCLE_QUERY,
            { fails(GET_NEXT_WITH_WRONG_ARITY, WRONG_ARITY), fails(GET_NEXT, NOT_OPEN), succeeds(OPEN, 1), fails(OPEN_WITH_WRONG_ARITY, WRONG_ARITY),
              succeeds(GET_NEXT, 1), fails(GET_NEXT_WITH_WRONG_ARITY, WRONG_ARITY), succeeds(GET_NEXT, 1), succeeds(GET_NEXT, 1), succeeds(GET_NEXT, 0),
              fails(GET_NEXT_WITH_WRONG_ARITY, WRONG_ARITY), succeeds(GET_NEXT, 0) }, false },
        // Each thread ends before the next call, and its context with it.
        { "Open and GetNext on threads that end", CYCLES, CYCLE_QUERY,
            { onEndedThread(succeeds(OPEN, 1)), succeeds(GET_NEXT, 1), onEndedThread(succeeds(GET_NEXT, 1)), onEndedThread(succeeds(GET_NEXT, 1)),
              succeeds(GET_NEXT, 0), onEndedThread(succeeds(OPEN, 1)), onEndedThread(succeeds(GET_NEXT, 1)) }, false },
        { "a union and a difference on threads that end", CYCLES, CYCLE_UNION_QUERY,
            { onEndedThread(succeeds(OPEN, 1)), succeeds(GET_NEXT, 1), onEndedThread(succeeds(GET_NEXT, 1)), succeeds(GET_NEXT, 1),
              onEndedThread(succeeds(GET_NEXT, 1)), succeeds(GET_NEXT, 1), onEndedThread(succeeds(GET_NEXT, 1)), succeeds(GET_NEXT, 0) }, false },
        { "rules applied between Open and GetNext", DATA, "SELECT ?p WHERE { ?x ?p ?y }",
            { succeeds(OPEN, 1), succeeds(APPLY_RULES, UNWRITTEN), fails(GET_NEXT, RULES_APPLIED), fails(GET_NEXT, RULES_APPLIED),
              succeeds(OPEN, 1), succeeds(GET_NEXT, 1), succeeds(GET_NEXT, 0) } },
        { "the store initialised after the compilation", DATA, "SELECT ?x ?y WHERE { ?x <http://e/p> ?y }",
            { succeeds(OPEN, 1), succeeds(INITIALIZE, UNWRITTEN), fails(GET_NEXT, INITIALIZED), fails(OPEN, INITIALIZED), succeeds(GET_ARITY, UNWRITTEN) } },
        { "the store initialised before the first Open", DATA, "SELECT ?x WHERE { ?x ?p ?o }",
            { succeeds(INITIALIZE, UNWRITTEN), fails(OPEN, INITIALIZED), fails(GET_NEXT, INITIALIZED) } },
        { "the store disposed of before the iterator", DATA, "SELECT ?x WHERE { ?x ?p ?o }",
            { succeeds(OPEN, 1), succeeds(DISPOSE_STORE, UNWRITTEN), fails(GET_NEXT, STORE_GONE), fails(OPEN, STORE_GONE), succeeds(GET_ARITY, UNWRITTEN) } },
    };
    const FreedMemoryPattern pattern;
    for (const std::string& typeName : getStoreTypeNames())
        for (const CallOrder& callOrder : callOrders)
            runCallOrderWithinBound(typeName, callOrder);
}

TEST(CAPICallOrder, TriplesAddedWhileAnIteratorIsOpenLeaveItsAnswersWhole) {
    // Triples added between two steps may or may not be answers, but the
    // answers from before stay, each once, and the end comes.
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        FixtureStore fixture(typeName);
        ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
        ASSERT_TRUE(ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, fixture.store(), "SELECT ?x ?y WHERE { ?x ?p ?y }", true, false, true, true)) << getLastErrorText();
        uint64_t multiplicity = 0;
        ZarvoResourceID answer[2];
        ASSERT_TRUE(ZarvoDataStoreTupleIterator_Open(&multiplicity, tupleIterator, 2, answer)) << getLastErrorText();
        std::string data;
        for (int index = 0; index < 5000; ++index)
            data += "<http://ex.org/s" + std::to_string(index) + "> <http://ex.org/parentOf> <http://ex.org/o" + std::to_string(index) + "> .\n";
        ASSERT_TRUE(ZarvoDataStore_ImportText(fixture.store(), data.c_str(), ZARVO_ADD_AT_ONCE, false)) << getLastErrorText();
        std::set<std::pair<ZarvoResourceID, ZarvoResourceID>> answers;
        size_t steps = 0;
        while (multiplicity != 0 && steps++ <= 5005 + 5) {
            answers.emplace(answer[0], answer[1]);
            ASSERT_TRUE(ZarvoDataStoreTupleIterator_GetNext(&multiplicity, tupleIterator, 2, answer)) << getLastErrorText();
        }
        EXPECT_EQ(0u, multiplicity);
        EXPECT_EQ(answers.size(), steps);
        for (const auto& [subject, object] : std::vector<std::pair<const char*, const char*>>{ { "http://ex.org/a", "http://ex.org/b" }, { "http://ex.org/b", "http://ex.org/c" }, { "http://ex.org/a", "http://ex.org/c" } })
            EXPECT_EQ(1u, answers.count({ fixture.iri(subject), fixture.iri(object) })) << subject << " " << object;
        ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
    }
}

TEST(CAPICallOrder, IteratorsOfOneStoreAreMadeSteppedAndDisposedOfOnThreadsAtOnce) {
    // The iterators of one store join and leave its list from several
    // threads at once; those left when the store goes lose their plans and
    // fail, and are then disposed of.
    constexpr int NUMBER_OF_THREADS = 4;
    constexpr int ROUNDS = 50;
    const auto parallel = std::find_if(getStoreTypeNames().begin(), getStoreTypeNames().end(), [](const std::string& name) { return name.rfind("par-", 0) == 0; });
    ASSERT_NE(getStoreTypeNames().end(), parallel);
    FixtureStore* fixture = new FixtureStore(*parallel);
    std::vector<ZarvoDataStoreTupleIterator*> kept(NUMBER_OF_THREADS, nullptr);
    std::vector<std::string> failures(NUMBER_OF_THREADS);
    std::vector<std::thread> threads;
    for (int threadIndex = 0; threadIndex < NUMBER_OF_THREADS; ++threadIndex)
        threads.emplace_back([&, threadIndex]() {
            for (int round = 0; round < ROUNDS && failures[threadIndex].empty(); ++round) {
                ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
                uint64_t multiplicity = 0;
                ZarvoResourceID answer[2];
                size_t answers = 0;
                if (!ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, fixture->store(), "SELECT ?x ?y WHERE { ?x <http://ex.org/parentOf> ?y }", true, true, true, true)
                    || !ZarvoDataStoreTupleIterator_Open(&multiplicity, tupleIterator, 2, answer))
                    failures[threadIndex] = getLastErrorText();
                while (failures[threadIndex].empty() && multiplicity != 0) {
                    ++answers;
                    if (!ZarvoDataStoreTupleIterator_GetNext(&multiplicity, tupleIterator, 2, answer))
                        failures[threadIndex] = getLastErrorText();
                }
                if (failures[threadIndex].empty() && answers != 2)
                    failures[threadIndex] = std::to_string(answers) + " answers";
                if (round == ROUNDS - 1)
                    kept[threadIndex] = tupleIterator;
                else
                    ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ("", failure);
    delete fixture;
    for (ZarvoDataStoreTupleIterator* tupleIterator : kept) {
        uint64_t multiplicity = 77;
        ZarvoResourceID answer[2];
        EXPECT_FALSE(ZarvoDataStoreTupleIterator_Open(&multiplicity, tupleIterator, 2, answer));
        EXPECT_EQ("The store of the iterator has been disposed of.", getLastErrorMessage());
        ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
    }
}
