// The iterators that combine children over the shared buffer: the nested
// index loop join, the left join, the union and the difference, over
// scripted children; multiplicities in both cardinality modes, owl:sameAs
// class sizes of projected positions, and what each writes into the buffer.

#include <gtest/gtest.h>

#include "IteratorTestSupport.h"
#include "equality/EqualityManager.h"
#include "querying/DifferenceIterator.h"
#include "querying/LeftJoinIterator.h"
#include "querying/NestedIndexLoopJoinIterator.h"
#include "querying/UnionIterator.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"

namespace {

using Tuples = std::vector<std::string>;

class CombiningIteratorTest : public ::testing::Test {

protected:

    CombiningIteratorTest() : dataStore(newDataStore("seq", true)), buffer(10, 0) {
        dataStore->initialize(0, 0);
    }

    // The class of the representative gets the members, in this order.
    void makeClass(ResourceID representative, std::initializer_list<ResourceID> members) {
        for (ResourceID member : members)
            ASSERT_TRUE(dataStore->getEqualityManager().merge(member, representative));
    }

    template<bool exact>
    std::unique_ptr<TupleIterator> join(const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariables, std::vector<std::unique_ptr<TupleIterator>> childIterators) {
        return std::make_unique<NestedIndexLoopJoinIterator<false, exact>>(nullptr, *dataStore, buffer, ArgumentIndexSet(), ArgumentIndexSet(), allArguments, allArguments, freeVariables, std::move(childIterators));
    }

    template<bool exact>
    std::unique_ptr<TupleIterator> leftJoin(const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariables, std::vector<std::unique_ptr<TupleIterator>> childIterators) {
        return std::make_unique<LeftJoinIterator<false, exact>>(nullptr, *dataStore, buffer, ArgumentIndexSet(), ArgumentIndexSet(), allArguments, ArgumentIndexSet(), freeVariables, std::move(childIterators));
    }

    template<bool exact>
    std::unique_ptr<TupleIterator> unionOf(const ArgumentIndexSet& allInput, const ArgumentIndexSet& surelyInput, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariables, std::vector<std::unique_ptr<TupleIterator>> childIterators) {
        return std::make_unique<UnionIterator<false, exact>>(nullptr, *dataStore, buffer, allInput, surelyInput, allArguments, ArgumentIndexSet(), freeVariables, std::move(childIterators));
    }

    std::unique_ptr<DataStore> dataStore;
    std::vector<ResourceID> buffer;

};

// ---- Nested index loop join

TEST_F(CombiningIteratorTest, JoinWalksBackToTheNearestChildWithMoreTuples) {
    // x from the first child; y depends on x; z independent.
    std::unique_ptr<ScriptedIterator> first = scripted(buffer, { 1 }, { { { 11 } }, { { 12 } }, { { 13 } } });
    std::unique_ptr<ScriptedIterator> second = scripted(buffer, { 1, 2 }, { { { 11, 21 } }, { { 13, 22 } }, { { 13, 23 } } }, argumentSet({ 1 }), argumentSet({ 1 }));
    std::unique_ptr<ScriptedIterator> third = scripted(buffer, { 3 }, { { { 31 } }, { { 32 } } });
    const std::shared_ptr<size_t> thirdOpens = third->getNumberOfOpens();
    std::unique_ptr<TupleIterator> iterator = join<false>(argumentSet({ 1, 2, 3 }), argumentSet({ 1, 2, 3 }), childrenOf(std::move(first), std::move(second), std::move(third)));
    EXPECT_EQ((Tuples{ "11 21 31 x1", "11 21 32 x1", "13 22 31 x1", "13 22 32 x1", "13 23 31 x1", "13 23 32 x1" }), tuplesOf(*iterator, { 1, 2, 3 }));
    EXPECT_EQ(3u, *thirdOpens);
}

TEST_F(CombiningIteratorTest, APositionAStepBindsWhereItWasUnboundIsUnboundAgainWhenTheStepIsExhausted) {
    // w is possibly bound for the third child and unbound here: the third
    // child binds it, and its last value must not stay for the next open.
    std::unique_ptr<ScriptedIterator> first = scripted(buffer, { 1, 4 }, { { { 11, 0 } } });
    std::unique_ptr<ScriptedIterator> second = scripted(buffer, { 2 }, { { { 21 } }, { { 22 } } });
    std::unique_ptr<ScriptedIterator> third = scripted(buffer, { 4 }, { { { 41 } }, { { 42 } } }, argumentSet({ 4 }));
    std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1, 2, 4 }), argumentSet({ 1, 2, 4 }), childrenOf(std::move(first), std::move(second), std::move(third)));
    EXPECT_EQ((Tuples{ "21 41 x1", "21 42 x1", "22 41 x1", "22 42 x1" }), tuplesOf(*iterator, { 2, 4 }));
    EXPECT_EQ(0u, buffer[4]);
    // The same under a left join's optional part.
    std::unique_ptr<ScriptedIterator> mandatory = scripted(buffer, { 2 }, { { { 21 } }, { { 22 } } });
    std::unique_ptr<ScriptedIterator> optional = scripted(buffer, { 4 }, { { { 41 } }, { { 42 } } }, argumentSet({ 4 }));
    std::unique_ptr<TupleIterator> leftJoinIterator = std::make_unique<LeftJoinIterator<false, true>>(nullptr, *dataStore, buffer, argumentSet({ 4 }), ArgumentIndexSet(), argumentSet({ 2, 4 }), argumentSet({ 2 }),
        argumentSet({ 2, 4 }), childrenOf(std::move(mandatory), std::move(optional)));
    EXPECT_EQ((Tuples{ "21 41 x1", "21 42 x1", "22 41 x1", "22 42 x1" }), tuplesOf(*leftJoinIterator, { 2, 4 }));
}

TEST_F(CombiningIteratorTest, JoinWhoseFirstChildIsEmptyOpensNoOtherChild) {
    std::unique_ptr<ScriptedIterator> second = scripted(buffer, { 2 }, { { { 21 } } });
    const std::shared_ptr<size_t> secondOpens = second->getNumberOfOpens();
    std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(scripted(buffer, { 1 }, {}), std::move(second)));
    EXPECT_EQ(0u, iterator->open());
    EXPECT_EQ(0u, *secondOpens);
}

TEST_F(CombiningIteratorTest, JoinMultiplicities) {
    // Exact: the product of the children's; otherwise the last child's.
    auto makeChildren = [&]() { return childrenOf(scripted(buffer, { 1 }, { { { 11 }, 2 } }), scripted(buffer, { 2 }, { { { 21 }, 3 }, { { 22 }, 1 } })); };
    EXPECT_EQ((Tuples{ "11 21 x6", "11 22 x2" }), tuplesOf(*join<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), makeChildren()), { 1, 2 }));
    EXPECT_EQ((Tuples{ "11 21 x3", "11 22 x1" }), tuplesOf(*join<false>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), makeChildren()), { 1, 2 }));
    // One child: its own tuples and multiplicities.
    EXPECT_EQ((Tuples{ "11 x2", "12 x5" }), tuplesOf(*join<true>(argumentSet({ 1 }), argumentSet({ 1 }), childrenOf(scripted(buffer, { 1 }, { { { 11 }, 2 }, { { 12 }, 5 } }))), { 1 }));
}

TEST_F(CombiningIteratorTest, JoinCountsTheClassSizesOfProjectedVariablesOnly) {
    makeClass(7, { 8, 9 });
    // Position 2 holds the representative of a class of three and is
    // projected away; position 1 is passed on; position 3 is no free
    // variable; the value 1000 has no words in the equality manager.
    auto makeChildren = [&](ResourceID projected) { return childrenOf(scripted(buffer, { 1, 2, 3 }, { { { 7, projected, 7 }, 1 } })); };
    EXPECT_EQ((Tuples{ "7 x3" }), tuplesOf(*join<true>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(7)), { 1 }));
    EXPECT_EQ((Tuples{ "7 x1" }), tuplesOf(*join<true>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(1000)), { 1 }));
    EXPECT_EQ((Tuples{ "7 x1" }), tuplesOf(*join<false>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(7)), { 1 }));
    const std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(7));
    EXPECT_EQ(std::vector<uint32_t>{ 2 }, (static_cast<NestedIndexLoopJoinIterator<false, true>&>(*iterator).getCountedArguments()));
}

TEST_F(CombiningIteratorTest, JoinListsEachPositionOnceAtItsFirstOccurrence) {
    const std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1, 2, 3 }), argumentSet({ 1, 2, 3 }),
        childrenOf(scripted(buffer, { 2, 1, 2 }, { { { 5, 6, 5 } } }), scripted(buffer, { 1, 3 }, { { { 6, 7 } } }, argumentSet({ 1 }), argumentSet({ 1 }))));
    EXPECT_EQ((std::vector<uint32_t>{ 2, 1, 3 }), iterator->getArgumentIndexes());
    EXPECT_FALSE(iterator->supportsCurrentTupleIndex());
}

TEST_F(CombiningIteratorTest, MultiplicitiesThatDoNotFitAreAnError) {
    const size_t large = static_cast<size_t>(1) << 40;
    const std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(scripted(buffer, { 1 }, { { { 11 }, large } }), scripted(buffer, { 2 }, { { { 21 }, large } })));
    EXPECT_EQ("The multiplicity of an answer does not fit in 64 bits.", getExceptionMessage([&]() { iterator->open(); }));
    const std::unique_ptr<TupleIterator> leftJoinIterator = leftJoin<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(scripted(buffer, { 1 }, { { { 11 }, large } }), scripted(buffer, { 2 }, { { { 21 }, large } })));
    EXPECT_EQ("The multiplicity of an answer does not fit in 64 bits.", getExceptionMessage([&]() { leftJoinIterator->open(); }));
}

// ---- Left join

TEST_F(CombiningIteratorTest, LeftJoinKeepsEveryMandatoryTuple) {
    // Optional part over (x, y): a match for 11 (three of them), none for 12.
    auto makeChildren = [&]() {
        return childrenOf(scripted(buffer, { 1 }, { { { 11 }, 2 }, { { 12 }, 2 } }),
            scripted(buffer, { 1, 2 }, { { { 11, 21 }, 3 }, { { 11, 22 }, 1 }, { { 11, 23 }, 1 } }, argumentSet({ 1 }), argumentSet({ 1 })));
    };
    buffer[2] = 99;
    EXPECT_EQ((Tuples{ "11 21 x6", "11 22 x2", "11 23 x2", "12 0 x2" }), tuplesOf(*leftJoin<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), makeChildren()), { 1, 2 }));
    EXPECT_EQ((Tuples{ "11 21 x3", "11 22 x1", "11 23 x1", "12 0 x1" }), tuplesOf(*leftJoin<false>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), makeChildren()), { 1, 2 }));
}

TEST_F(CombiningIteratorTest, LeftJoinWithAnEmptyMandatoryPartOpensNoOptionalPart) {
    std::unique_ptr<ScriptedIterator> optional = scripted(buffer, { 2 }, { { { 21 } } });
    const std::shared_ptr<size_t> optionalOpens = optional->getNumberOfOpens();
    EXPECT_EQ(0u, leftJoin<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(scripted(buffer, { 1 }, {}), std::move(optional)))->open());
    EXPECT_EQ(0u, *optionalOpens);
}

TEST_F(CombiningIteratorTest, LaterOptionalPartsSeeAnUnmatchedEarlierPartUnbound) {
    // The first optional part binds y and never matches; the second reads
    // y as a possibly bound input and matches any value of it.
    std::unique_ptr<ScriptedIterator> firstOptional = scripted(buffer, { 1, 2 }, { { { 99, 21 } } }, argumentSet({ 1 }), argumentSet({ 1 }));
    std::unique_ptr<ScriptedIterator> secondOptional = scripted(buffer, { 2, 3 }, { { { 21, 31 } }, { { 0, 32 } } }, argumentSet({ 2 }));
    const std::shared_ptr<size_t> firstAdvances = firstOptional->getNumberOfAdvances();
    std::unique_ptr<TupleIterator> iterator = leftJoin<false>(argumentSet({ 1, 2, 3 }), argumentSet({ 1, 2, 3 }), childrenOf(scripted(buffer, { 1 }, { { { 11 } }, { { 12 } } }), std::move(firstOptional), std::move(secondOptional)));
    buffer[2] = 55;
    EXPECT_EQ((Tuples{ "11 21 31 x1", "11 0 32 x1", "12 21 31 x1", "12 0 32 x1" }), tuplesOf(*iterator, { 1, 2, 3 }));
    // The unmatched first part is never advanced.
    EXPECT_EQ(0u, *firstAdvances);
}

TEST_F(CombiningIteratorTest, AnUnmatchedOptionalPartClearsOnlyWhatItIntroduces) {
    // Position 1 is an input of the optional part; 2 its output.
    std::unique_ptr<TupleIterator> iterator = leftJoin<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(scripted(buffer, { 1 }, { { { 11 } } }), scripted(buffer, { 1, 2 }, { { { 12, 21 } } }, argumentSet({ 1 }), argumentSet({ 1 }))));
    buffer[2] = 77;
    EXPECT_EQ((Tuples{ "11 0 x1" }), tuplesOf(*iterator, { 1, 2 }));
    // Without optional parts, the mandatory part's tuples.
    EXPECT_EQ((Tuples{ "11 x4" }), tuplesOf(*leftJoin<true>(argumentSet({ 1 }), argumentSet({ 1 }), childrenOf(scripted(buffer, { 1 }, { { { 11 }, 4 } }))), { 1 }));
}

TEST_F(CombiningIteratorTest, LeftJoinCountsClassSizesAndIgnoresUnboundPositions) {
    makeClass(7, { 8, 9 });
    // Position 2 is projected away; it is 0 when the optional part misses.
    auto makeChildren = [&](ResourceID key) {
        return childrenOf(scripted(buffer, { 1 }, { { { key }, 2 } }), scripted(buffer, { 1, 2 }, { { { 11, 7 }, 1 } }, argumentSet({ 1 }), argumentSet({ 1 })));
    };
    EXPECT_EQ((Tuples{ "11 x6" }), tuplesOf(*leftJoin<true>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(11)), { 1 }));
    EXPECT_EQ((Tuples{ "12 x2" }), tuplesOf(*leftJoin<true>(argumentSet({ 1 }), argumentSet({ 1, 2 }), makeChildren(12)), { 1 }));
}

// ---- Union

TEST_F(CombiningIteratorTest, UnionReturnsTheBranchesInTurnWithTheirOwnBindings) {
    // Branch 1 binds x and y, branch 2 (empty) y, branch 3 only x.
    std::unique_ptr<TupleIterator> iterator = unionOf<false>(ArgumentIndexSet(), ArgumentIndexSet(), argumentSet({ 1, 2 }), argumentSet({ 1, 2 }),
        childrenOf(scripted(buffer, { 1, 2 }, { { { 11, 21 }, 2 }, { { 11, 21 }, 1 } }), scripted(buffer, { 2 }, {}), scripted(buffer, { 1 }, { { { 11 }, 4 } })));
    EXPECT_EQ((Tuples{ "11 21 x2", "11 21 x1", "11 0 x4" }), tuplesOf(*iterator, { 1, 2 }));
    EXPECT_EQ(0u, unionOf<false>(ArgumentIndexSet(), ArgumentIndexSet(), argumentSet({ 1 }), argumentSet({ 1 }), {})->open());
    EXPECT_EQ(0u, unionOf<false>(ArgumentIndexSet(), ArgumentIndexSet(), argumentSet({ 1 }), argumentSet({ 1 }), childrenOf(scripted(buffer, { 1 }, {})))->open());
}

TEST_F(CombiningIteratorTest, UnionKeepsInputsThatHeldValuesAndResetsThoseThatDidNot) {
    // Position 1 is a surely bound input, 2 a possibly bound one.
    auto makeIterator = [&]() {
        return unionOf<false>(argumentSet({ 1, 2 }), argumentSet({ 1 }), argumentSet({ 1, 2, 3 }), argumentSet({ 1, 2, 3 }),
            childrenOf(scripted(buffer, { 2, 3 }, { { { 21, 31 } } }, argumentSet({ 2 })), scripted(buffer, { 3 }, { { { 32 } } })));
    };
    buffer[1] = 5;
    buffer[2] = 0;
    EXPECT_EQ((Tuples{ "5 21 31 x1", "5 0 32 x1" }), tuplesOf(*makeIterator(), { 1, 2, 3 }));
    buffer[2] = 21;
    EXPECT_EQ((Tuples{ "5 21 31 x1", "5 21 32 x1" }), tuplesOf(*makeIterator(), { 1, 2, 3 }));
}

TEST_F(CombiningIteratorTest, APositionTheBranchDoesNotBindIsUnboundForEveryTupleOfTheBranch) {
    // The union binds x in its first branch only, and y nowhere; the step
    // after it binds y when it finds it unbound. Each tuple of the union
    // must meet y unbound again, or the step reads its own earlier value.
    std::unique_ptr<TupleIterator> unionIterator = unionOf<false>(ArgumentIndexSet(), ArgumentIndexSet(), argumentSet({ 1, 2 }), argumentSet({ 1, 2 }),
        childrenOf(scripted(buffer, { 1 }, { { { 11 } }, { { 12 } } })));
    std::unique_ptr<ScriptedIterator> next = scripted(buffer, { 1, 2 }, { { { 11, 21 } }, { { 12, 22 } } }, argumentSet({ 1, 2 }), argumentSet({ 1 }));
    std::unique_ptr<TupleIterator> iterator = join<false>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }), childrenOf(std::move(unionIterator), std::move(next)));
    EXPECT_EQ((Tuples{ "11 21 x1", "12 22 x1" }), tuplesOf(*iterator, { 1, 2 }));
}

TEST_F(CombiningIteratorTest, UnionCountsTheClassSizesOfWhatABranchProjectsAway) {
    makeClass(7, { 8, 9 });
    std::unique_ptr<TupleIterator> iterator = unionOf<true>(ArgumentIndexSet(), ArgumentIndexSet(), argumentSet({ 1 }), argumentSet({ 1, 2 }),
        childrenOf(scripted(buffer, { 1, 2 }, { { { 11, 7 }, 2 }, { { 12, 1000 }, 2 } }), scripted(buffer, { 1, 2, 2 }, { { { 13, 7, 7 }, 1 } })));
    EXPECT_EQ((Tuples{ "11 x6", "12 x2", "13 x3" }), tuplesOf(*iterator, { 1 }));
    EXPECT_TRUE(iterator->supportsCurrentTupleIndex());
}

// ---- Difference

TEST_F(CombiningIteratorTest, DifferenceRemovesTuplesThatAnySubtrahendMatches) {
    auto makeMain = [&]() { return scripted(buffer, { 1, 2 }, { { { 11, 21 }, 2 }, { { 12, 22 }, 3 }, { { 13, 0 }, 1 } }); };
    // Without subtrahends, the first child's tuples.
    EXPECT_EQ((Tuples{ "11 21 x2", "12 22 x3", "13 0 x1" }), tuplesOf(*std::make_unique<DifferenceIterator<false>>(nullptr, childrenOf(makeMain())), { 1, 2 }));
    // Two subtrahends act as an OR; one without tuples removes nothing.
    std::unique_ptr<TupleIterator> iterator = std::make_unique<DifferenceIterator<false>>(nullptr,
        childrenOf(makeMain(), scripted(buffer, { 1 }, { { { 11 } } }, argumentSet({ 1 }), argumentSet({ 1 })), scripted(buffer, { 1 }, {}, argumentSet({ 1 }), argumentSet({ 1 })), scripted(buffer, { 2 }, { { { 22 } } }, argumentSet({ 2 }))));
    EXPECT_EQ((Tuples{}), tuplesOf(*iterator, { 1, 2 }));
}

TEST_F(CombiningIteratorTest, DifferenceRestoresWhatASubtrahendBinds) {
    // y is possibly bound; the third tuple leaves it unbound and the
    // subtrahend, matching only y = 25, binds it while it is tested.
    std::unique_ptr<TupleIterator> iterator = std::make_unique<DifferenceIterator<false>>(nullptr,
        childrenOf(scripted(buffer, { 1, 2 }, { { { 11, 21 }, 2 }, { { 13, 0 }, 1 } }), scripted(buffer, { 2 }, { { { 25 } } }, argumentSet({ 2 }))));
    const Tuples tuples = tuplesOf(*iterator, { 1, 2 });
    // 13 is removed: an unbound shared position matches any value.
    EXPECT_EQ((Tuples{ "11 21 x2" }), tuples);
    std::unique_ptr<TupleIterator> keeping = std::make_unique<DifferenceIterator<false>>(nullptr,
        childrenOf(scripted(buffer, { 1, 2 }, { { { 13, 0 }, 1 } }), scripted(buffer, { 2, 3 }, { { { 25, 31 } } }, argumentSet({ 2 })), scripted(buffer, { 1 }, {}, argumentSet({ 1 }), argumentSet({ 1 }))));
    // The first subtrahend rejects; built with only the second, the tuple
    // survives with y unbound again.
    EXPECT_EQ(0u, keeping->open());
    // A subtrahend that binds y and then fails leaves y as the first child
    // left it.
    std::unique_ptr<TupleIterator> failingSubtrahend = join<false>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }),
        childrenOf(scripted(buffer, { 2 }, { { { 25 } } }, argumentSet({ 2 })), scripted(buffer, { 1 }, { { { 99 } } }, argumentSet({ 1 }), argumentSet({ 1 }))));
    std::unique_ptr<TupleIterator> surviving = std::make_unique<DifferenceIterator<false>>(nullptr, childrenOf(scripted(buffer, { 1, 2 }, { { { 13, 0 }, 1 } }), std::move(failingSubtrahend)));
    EXPECT_EQ((Tuples{ "13 0 x1" }), tuplesOf(*surviving, { 1, 2 }));
}

TEST_F(CombiningIteratorTest, ASubtrahendSharingNothingRemovesAllOrNothing) {
    auto makeMain = [&]() { return scripted(buffer, { 1 }, { { { 11 } }, { { 12 } } }); };
    EXPECT_EQ((Tuples{}), tuplesOf(*std::make_unique<DifferenceIterator<false>>(nullptr, childrenOf(makeMain(), scripted(buffer, { 5 }, { { { 51 } } }))), { 1 }));
    EXPECT_EQ((Tuples{ "11 x1", "12 x1" }), tuplesOf(*std::make_unique<DifferenceIterator<false>>(nullptr, childrenOf(makeMain(), scripted(buffer, { 5 }, {}))), { 1 }));
}

// ---- Cloning

TEST_F(CombiningIteratorTest, ClonesWorkOverTheBufferTheReplacementsName) {
    std::unique_ptr<TupleIterator> iterator = join<true>(argumentSet({ 1, 2 }), argumentSet({ 1, 2 }),
        childrenOf(scripted(buffer, { 1 }, { { { 11 }, 2 }, { { 12 }, 1 } }),
            std::make_unique<UnionIterator<false, true>>(nullptr, *dataStore, buffer, argumentSet({ 1 }), argumentSet({ 1 }), argumentSet({ 1, 2 }), argumentSet({ 1 }), argumentSet({ 1, 2 }),
                childrenOf(scripted(buffer, { 1, 2 }, { { { 11, 21 } } }, argumentSet({ 1 }), argumentSet({ 1 })), scripted(buffer, { 1, 2 }, { { { 12, 22 } } }, argumentSet({ 1 }), argumentSet({ 1 }))))));
    std::vector<ResourceID> otherBuffer(10, 0);
    CloneReplacements cloneReplacements;
    cloneReplacements.addReplacement(&buffer, &otherBuffer);
    const std::unique_ptr<TupleIterator> clone = iterator->clone(cloneReplacements);
    EXPECT_EQ(&otherBuffer, &clone->getArgumentsBuffer());
    EXPECT_EQ((Tuples{ "11 21 x2", "12 22 x1" }), tuplesOf(*clone, { 1, 2 }));
    EXPECT_EQ((std::vector<ResourceID>(10, 0)), buffer);
    EXPECT_EQ((Tuples{ "11 21 x2", "12 22 x1" }), tuplesOf(*iterator, { 1, 2 }));
}

}
