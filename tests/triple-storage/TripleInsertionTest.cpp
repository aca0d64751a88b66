// The two insertion protocols, step by step, over recording stand-ins for
// the list and the managers: what comes before the (S,P,O) index publishes
// a new tuple, what after, and what a failure at each step leaves behind.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "triple-storage/TripleInsertion.h"
#include "tests/support/ExceptionMessage.h"

namespace {

using Log = std::vector<std::string>;

// Throws "Memory exhausted." at the step named fail.
struct Steps {
    Log log;
    std::string fail;

    void step(const std::string& name) {
        if (name == fail)
            THROW_RDF_STORE_EXCEPTION("Memory exhausted.");
        log.push_back(name);
    }
};

struct RecordingList {
    Steps& steps;
    TupleIndex firstFree = 1;

    bool canAddTuple() {
        if (steps.fail == "room")
            return false;
        steps.log.push_back("room");
        return true;
    }

    TupleIndex addTuple(ResourceID, ResourceID, ResourceID) {
        steps.log.push_back("write");
        return firstFree++;
    }

    TupleIndex reserveTuple(ThreadContext&, ResourceID, ResourceID, ResourceID) {
        // As the concurrent list: no index is taken unless its record can
        // be committed.
        steps.step("reserve");
        return firstFree++;
    }
};

struct RecordingManager {
    Steps& steps;
    std::string name;

    void prepareInsertion(ThreadContext&, const ResourceID (&)[3]) { steps.step("prepare " + name); }

    void insertTuple(ThreadContext&, TupleIndex tupleIndex, const ResourceID (&)[3]) { steps.step("link " + name + " " + std::to_string(tupleIndex)); }
};

// The (S,P,O) index: a new entry is published only once makeTuple returns.
struct RecordingThreeKeysManager {
    Steps& steps;
    std::map<std::tuple<ResourceID, ResourceID, ResourceID>, TupleIndex> published;

    template<class MakeTuple>
    std::pair<bool, TupleIndex> findOrInsertTuple(ThreadContext&, const ThreeKeys& key, MakeTuple&& makeTuple) {
        const auto triple = std::make_tuple(key.first, key.second, key.third);
        const auto found = published.find(triple);
        if (found != published.end())
            return std::make_pair(false, found->second);
        steps.log.push_back("claim");
        const TupleIndex tupleIndex = makeTuple();
        published[triple] = tupleIndex;
        steps.log.push_back("publish " + std::to_string(tupleIndex));
        return std::make_pair(true, tupleIndex);
    }
};

template<class Insertion>
struct Parts {
    Steps steps;
    RecordingList list{ steps };
    RecordingManager subjects{ steps, "S" };
    RecordingManager predicates{ steps, "P" };
    RecordingManager objects{ steps, "O" };
    RecordingThreeKeysManager triples{ steps, {} };

    std::pair<bool, TupleIndex> insert(const ResourceID (&triple)[3]) {
        return Insertion::findOrCreateTuple(ThreadContext::getCurrentThreadContext(), list, subjects, predicates, objects, triples, triple);
    }
};

constexpr ResourceID TRIPLE[3] = { 5, 6, 7 };

TEST(TripleInsertionTest, TheSequentialProtocolDoesEveryFailingStepBeforeItWrites) {
    Parts<SequentialTripleInsertion> parts;
    EXPECT_EQ(std::make_pair(true, TupleIndex(1)), parts.insert(TRIPLE));
    EXPECT_EQ((Log{ "claim", "room", "prepare S", "prepare P", "prepare O", "write", "link S 1", "link P 1", "link O 1", "publish 1" }), parts.steps.log);
    parts.steps.log.clear();
    EXPECT_EQ(std::make_pair(false, TupleIndex(1)), parts.insert(TRIPLE));
    EXPECT_TRUE(parts.steps.log.empty());
}

TEST(TripleInsertionTest, TheConcurrentProtocolCommitsEntriesBeforeItPublishesAndLinksAfter) {
    Parts<ConcurrentTripleInsertion> parts;
    EXPECT_EQ(std::make_pair(true, TupleIndex(1)), parts.insert(TRIPLE));
    EXPECT_EQ((Log{ "prepare S", "prepare P", "prepare O", "claim", "reserve", "publish 1", "link S 1", "link P 1", "link O 1" }), parts.steps.log);
    // A stored triple: the entries are there, nothing is reserved or linked.
    parts.steps.log.clear();
    EXPECT_EQ(std::make_pair(false, TupleIndex(1)), parts.insert(TRIPLE));
    EXPECT_EQ((Log{ "prepare S", "prepare P", "prepare O" }), parts.steps.log);
}

// What each failure leaves: nothing published that is not linked, and no
// index handed out twice.
TEST(TripleInsertionTest, AFailedStepLeavesNothingPublished) {
    struct Case { const char* fail; bool concurrent; Log log; };
    const Case cases[] = {
        { "room", false, { "claim" } },
        { "prepare P", false, { "claim", "room", "prepare S" } },
        { "prepare O", true, { "prepare S", "prepare P" } },
        { "reserve", true, { "prepare S", "prepare P", "prepare O", "claim" } },
    };
    for (const Case& c : cases) {
        const auto run = [&](auto& parts) {
            parts.steps.fail = c.fail;
            EXPECT_EQ("Memory exhausted.", getExceptionMessage([&]() { parts.insert(TRIPLE); })) << c.fail;
            EXPECT_EQ(c.log, parts.steps.log) << c.fail;
            EXPECT_TRUE(parts.triples.published.empty()) << c.fail;
            // Once memory is there again the triple is stored whole, under
            // an index not handed out before.
            parts.steps.fail.clear();
            parts.steps.log.clear();
            const std::pair<bool, TupleIndex> result = parts.insert(TRIPLE);
            EXPECT_TRUE(result.first) << c.fail;
            EXPECT_EQ(1u, result.second) << c.fail;
        };
        if (c.concurrent) {
            Parts<ConcurrentTripleInsertion> parts;
            run(parts);
        }
        else {
            Parts<SequentialTripleInsertion> parts;
            run(parts);
        }
    }
}

}
