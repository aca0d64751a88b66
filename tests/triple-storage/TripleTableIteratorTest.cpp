// The iterators of the triple tables, as every table type must give them:
// checked as sets (and orders where the layout fixes them) against a
// brute-force oracle that reads every record through the TupleTable
// interface. Every registered store type's table and the test-only layouts
// run (TestStoreTypes.h); the orders follow from the managers' traits:
// grouped (groups head-linked or rising) or plain S- and O-lists, P-lists
// newest first or rising.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "TestStoreTypes.h"
#include "TripleStorageTestSupport.h"
#include "triple-storage/TripleTableIteratorFactory.h"

namespace {

constexpr uint64_t BUDGET = 1ull << 30;
constexpr ResourceID A = 5;
constexpr ResourceID B = 6;
constexpr ResourceID C = 7;
// An ID beyond the committed part of every per-resource index, and one
// that no table with 32-bit IDs can hold.
constexpr ResourceID FAR_ID = 100000000;
constexpr ResourceID WIDE_ID = (1ull << 32) + A;
constexpr size_t BUFFER_SIZE = 10;

struct StatusFilter {
    TupleStatus mask;
    TupleStatus value;
};

// The callers' filters, "everything", and one that nothing can pass.
const StatusFilter FILTERS[] = { { 0x8C00, 0x8400 }, { 0x8800, 0x8000 }, { 0x8A00, 0x8200 }, { 0, 0 }, { 0x0400, 0x8400 } };

struct MonitorCall {
    bool opened;
    const TupleIterator* iterator;
    size_t multiplicity;

    bool operator==(const MonitorCall& other) const = default;
};

class RecordingMonitor : public TupleIteratorMonitor {
public:
    void iteratorOpened(const TupleIterator& tupleIterator, size_t multiplicity) override { m_calls.push_back(MonitorCall{ true, &tupleIterator, multiplicity }); }
    void iteratorAdvanced(const TupleIterator& tupleIterator, size_t multiplicity) override { m_calls.push_back(MonitorCall{ false, &tupleIterator, multiplicity }); }
    std::vector<MonitorCall> m_calls;
};

ArgumentIndexSet makeSet(const std::vector<uint32_t>& elements) {
    ArgumentIndexSet set;
    for (const uint32_t element : elements)
        set.add(element);
    return set;
}

// What one enumeration gave: the tuple indexes in order and the buffer
// after each step that returned 1.
struct Enumeration {
    std::vector<TupleIndex> tupleIndexes;
    std::vector<std::vector<ResourceID>> buffers;

    bool operator==(const Enumeration& other) const = default;
};

std::string describe(const std::vector<uint32_t>& argumentIndexes, const std::vector<ResourceID>& buffer, uint8_t boundBits, StatusFilter filter, TupleIndexLimit kind, TupleIndex limit) {
    std::string text = "atom (";
    for (size_t position = 0; position < 3; ++position) {
        text += std::to_string(argumentIndexes[position]);
        text += (boundBits & (1u << position)) != 0 ? "=" + std::to_string(buffer[argumentIndexes[position]]) : "";
        text += position < 2 ? ", " : ")";
    }
    return text + " filter " + std::to_string(filter.mask) + "/" + std::to_string(filter.value) + " limit " + std::to_string(kind) + ":" + std::to_string(limit);
}

template<class TableType>
class TripleTableIteratorTest : public ::testing::Test {
protected:
    // The layout: S- and O-lists grouped by predicate (new members after
    // the group head, or after the group tail so that groups rise) or plain
    // and newest first; P-lists newest first or rising.
    static constexpr bool GROUPED = GroupingListManager<typename TableType::TwoKeysManager1Type>;
    static constexpr bool GROUPS_RISE = GROUPED && TableType::TwoKeysManager1Type::IN_RISING_ORDER;
    static constexpr bool P_RISES = TableType::TwoKeysManager2Type::IN_RISING_ORDER;

    static_assert(GROUPED == GroupingListManager<typename TableType::TwoKeysManager3Type>, "The S- and O-lists share their layout.");
    static_assert(GROUPS_RISE == (GROUPED && TableType::TwoKeysManager3Type::IN_RISING_ORDER), "The S- and O-lists share their layout.");

    // A P-list given newest first, in the table's order.
    static std::vector<TupleIndex> inPListOrder(std::vector<TupleIndex> newestFirst) {
        if (P_RISES)
            std::reverse(newestFirst.begin(), newestFirst.end());
        return newestFirst;
    }

    // A group given as its head and then the newer members newest first
    // (the head-linked order), in the table's order.
    static std::vector<TupleIndex> inGroupOrder(std::vector<TupleIndex> headThenNewestFirst) {
        if (GROUPS_RISE && !headThenNewestFirst.empty())
            std::reverse(headThenNewestFirst.begin() + 1, headThenNewestFirst.end());
        return headThenNewestFirst;
    }

    // Lists given group by group, joined.
    static std::vector<TupleIndex> joined(std::initializer_list<std::vector<TupleIndex>> parts) {
        std::vector<TupleIndex> result;
        for (const std::vector<TupleIndex>& part : parts)
            result.insert(result.end(), part.begin(), part.end());
        return result;
    }

    // Where the hash indexes are sequential and the lists grouped.
    void checkReadersNeverResizeAnIndex();

    TripleTableIteratorTest() : m_memoryManager(BUDGET), m_table(m_memoryManager) {
        m_table.initialize(0, 0);
    }

    TupleIndex add(ResourceID s, ResourceID p, ResourceID o, TupleStatus addMask = 0x0600) {
        return addTriple(m_table, s, p, o, addMask).second;
    }

    // All 27 triples over {A, B, C}, out of index order in every list, with
    // a spread of statuses and two records whose complete bit is cleared.
    void addDenseFixture() {
        const TupleStatus masks[] = { 0x0600, 0x0400, 0x0600, 0x0E00, 0x0200, 0x0600, 0x0C00, 0x0000, 0x0600 };
        for (uint64_t step = 0; step < 27; ++step) {
            const uint64_t k = (step * 11) % 27;
            add(A + k / 9, A + (k / 3) % 3, A + k % 3, masks[step % 9]);
        }
        m_table.deleteTupleStatus(4, TUPLE_STATUS_COMPLETE);
        m_table.deleteTupleStatus(13, TUPLE_STATUS_COMPLETE);
    }

    // count random triples over IDs 5 to 9 with random statuses.
    void addRandomTriples(std::mt19937& random, size_t count) {
        const TupleStatus masks[] = { 0x0600, 0x0400, 0x0200, 0x0E00, 0x0000 };
        for (size_t index = 0; index < count; ++index)
            add(A + random() % 5, A + random() % 5, A + random() % 5, masks[random() % 5]);
        for (size_t index = 0; index < 2; ++index)
            m_table.deleteTupleStatus(1 + random() % (m_table.getFirstFreeTupleIndex() - 1), TUPLE_STATUS_COMPLETE);
    }

    std::unique_ptr<TupleIterator> create(std::vector<ResourceID>& buffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& all, const ArgumentIndexSet& sure, StatusFilter filter = FILTERS[0], TupleIndexLimit kind = TUPLE_INDEX_LIMIT_NONE, const TupleIndex* limit = nullptr, TupleIteratorMonitor* monitor = nullptr) {
        return m_table.createTupleIterator(buffer, argumentIndexes, all, sure, filter.mask, filter.value, kind, limit, monitor);
    }

    // The status and IDs of a record as they stand, complete or not (the
    // fixtures clear complete bits, for which a concurrent table's
    // getStatusAndTuple would wait).
    TupleStatus readRecord(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const {
        for (size_t position = 0; position < 3; ++position)
            tuple[position] = m_table.getTripleList().getResourceID(tupleIndex, static_cast<ResourceComponent>(position));
        return m_table.getTupleStatus(tupleIndex);
    }

    // The tuples that the walk of the bound positions must yield: the scan
    // and the lookup see complete records only, the list walks every record
    // of their list; positions sharing a buffer slot need equal values.
    std::set<TupleIndex> getExpected(const std::vector<uint32_t>& argumentIndexes, const std::vector<ResourceID>& buffer, uint8_t boundBits, StatusFilter filter, TupleIndexLimit kind, TupleIndex limit) const {
        std::set<TupleIndex> expected;
        std::vector<ResourceID> tuple(3);
        for (TupleIndex tupleIndex = 1; tupleIndex < m_table.getFirstFreeTupleIndex(); ++tupleIndex) {
            const TupleStatus status = readRecord(tupleIndex, tuple);
            bool accepted = (status & filter.mask) == filter.value;
            if (boundBits == 0 || boundBits == 7)
                accepted = accepted && (status & TUPLE_STATUS_COMPLETE) != 0 && tuple[0] != 0;
            for (size_t position = 0; position < 3; ++position) {
                if ((boundBits & (1u << position)) != 0)
                    accepted = accepted && tuple[position] == buffer[argumentIndexes[position]];
                for (size_t other = 0; other < position; ++other)
                    if (argumentIndexes[other] == argumentIndexes[position])
                        accepted = accepted && tuple[other] == tuple[position];
            }
            if (kind == TUPLE_INDEX_LIMIT_BELOW)
                accepted = accepted && tupleIndex < limit;
            else if (kind == TUPLE_INDEX_LIMIT_AT_MOST)
                accepted = accepted && tupleIndex <= limit;
            else if (kind == TUPLE_INDEX_LIMIT_DIFFERENT)
                accepted = accepted && tupleIndex != limit;
            if (accepted)
                expected.insert(tupleIndex);
        }
        return expected;
    }

    // Opens and advances to the end, checking the protocol on every step:
    // multiplicity 1, the current tuple's IDs at all three positions, and a
    // final 0 that leaves the buffer and reports no current tuple. With a
    // monitor, checks that it was told every step. The walk stops at the
    // first step that fails, so that a failure reports in bounded output.
    Enumeration enumerate(TupleIterator& iterator, std::vector<ResourceID>& buffer, const std::vector<uint32_t>& argumentIndexes, RecordingMonitor* monitor = nullptr) {
        Enumeration enumeration;
        std::vector<MonitorCall> expectedCalls;
        std::vector<ResourceID> tuple(3);
        size_t multiplicity = iterator.open();
        expectedCalls.push_back(MonitorCall{ true, &iterator, multiplicity });
        while (multiplicity != 0) {
            const TupleIndex tupleIndex = iterator.getCurrentTupleIndex();
            readRecord(tupleIndex, tuple);
            bool passed = false;
            [&]() {
                ASSERT_EQ(1u, multiplicity) << "tuple " << tupleIndex;
                for (size_t position = 0; position < 3; ++position)
                    ASSERT_EQ(tuple[position], buffer[argumentIndexes[position]]) << "tuple " << tupleIndex << " position " << position;
                passed = true;
            }();
            if (!passed)
                break;
            enumeration.tupleIndexes.push_back(tupleIndex);
            enumeration.buffers.push_back(buffer);
            if (enumeration.tupleIndexes.size() > m_table.getFirstFreeTupleIndex()) {
                ADD_FAILURE() << "the walk does not end";
                break;
            }
            const std::vector<ResourceID> before = buffer;
            multiplicity = iterator.advance();
            expectedCalls.push_back(MonitorCall{ false, &iterator, multiplicity });
            if (multiplicity == 0) {
                EXPECT_EQ(before, buffer);
            }
        }
        EXPECT_EQ(0u, iterator.getCurrentTupleIndex());
        if (monitor != nullptr) {
            EXPECT_EQ(expectedCalls, monitor->m_calls);
            monitor->m_calls.clear();
        }
        return enumeration;
    }

    MemoryManager m_memoryManager;
    TableType m_table;
};

TYPED_TEST_SUITE(TripleTableIteratorTest, TestedTripleTables, TripleTableTypeNames);

// The atoms by which positions share buffer slots: none, S=P, S=O, P=O,
// S=P=O.
const std::vector<uint32_t> ATOMS[] = { { 0, 1, 2 }, { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0 } };

// The distinct buffer positions of an atom.
std::vector<uint32_t> getDistinct(const std::vector<uint32_t>& argumentIndexes) {
    const ArgumentIndexSet set = makeSet(argumentIndexes);
    return std::vector<uint32_t>(set.begin(), set.end());
}

// The query-type bits of the positions whose buffer slots are in the set.
uint8_t getBoundBits(const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& bound) {
    uint8_t bits = 0;
    for (size_t position = 0; position < 3; ++position)
        if (bound.contains(argumentIndexes[position]))
            bits = static_cast<uint8_t>(bits | (1u << position));
    return bits;
}

// ---- Every scan iterator against the oracle

TYPED_TEST(TripleTableIteratorTest, EveryFixedPatternYieldsWhatTheOracleSelects) {
    this->addDenseFixture();
    const TupleIndex firstFree = this->m_table.getFirstFreeTupleIndex();
    const TupleIndex limits[] = { 0, 1, 14, firstFree - 1, firstFree };
    const ResourceID values[] = { A, B, C, 0, FAR_ID, WIDE_ID };
    RecordingMonitor monitor;
    for (const std::vector<uint32_t>& atom : ATOMS) {
        const std::vector<uint32_t> distinct = getDistinct(atom);
        for (uint32_t subset = 0; subset < (1u << distinct.size()); ++subset) {
            ArgumentIndexSet bound;
            for (size_t element = 0; element < distinct.size(); ++element)
                if ((subset & (1u << element)) != 0)
                    bound.add(distinct[element]);
            const uint8_t boundBits = getBoundBits(atom, bound);
            size_t combinations = 1;
            for (size_t element = 0; element < bound.size(); ++element)
                combinations *= std::size(values);
            for (size_t combination = 0; combination < combinations; ++combination) {
                std::vector<ResourceID> initial(BUFFER_SIZE, 9);
                size_t rest = combination;
                for (const uint32_t argumentIndex : bound) {
                    initial[argumentIndex] = values[rest % std::size(values)];
                    rest /= std::size(values);
                }
                for (const StatusFilter filter : FILTERS)
                    for (const TupleIndexLimit kind : { TUPLE_INDEX_LIMIT_NONE, TUPLE_INDEX_LIMIT_BELOW, TUPLE_INDEX_LIMIT_AT_MOST, TUPLE_INDEX_LIMIT_DIFFERENT })
                        for (const TupleIndex limit : limits) {
                            if (kind == TUPLE_INDEX_LIMIT_NONE && limit != 0)
                                continue;
                            for (const bool monitored : { false, true }) {
                                std::vector<ResourceID> buffer = initial;
                                const std::unique_ptr<TupleIterator> iterator = this->create(buffer, atom, bound, bound, filter, kind, kind == TUPLE_INDEX_LIMIT_NONE ? nullptr : &limit, monitored ? &monitor : nullptr);
                                const Enumeration enumeration = this->enumerate(*iterator, buffer, atom, monitored ? &monitor : nullptr);
                                const std::string context = describe(atom, initial, boundBits, filter, kind, limit);
                                const std::set<TupleIndex> yielded(enumeration.tupleIndexes.begin(), enumeration.tupleIndexes.end());
                                EXPECT_EQ(yielded.size(), enumeration.tupleIndexes.size()) << context;
                                EXPECT_EQ(this->getExpected(atom, initial, boundBits, filter, kind, limit), yielded) << context;
                                // The scan rises; a P-list holds the newest tuple
                                // first, unless it rises.
                                const std::vector<TupleIndex>& order = enumeration.tupleIndexes;
                                if (boundBits == 0 || (boundBits == 2 && TestFixture::P_RISES)) {
                                    EXPECT_TRUE(std::adjacent_find(order.begin(), order.end(), std::greater_equal<TupleIndex>()) == order.end()) << context << ": " << ::testing::PrintToString(order);
                                }
                                else if (boundBits == 2) {
                                    EXPECT_TRUE(std::adjacent_find(order.begin(), order.end(), std::less_equal<TupleIndex>()) == order.end()) << context << ": " << ::testing::PrintToString(order);
                                }
                                // The first failing combination ends the test,
                                // so that a failure reports in bounded output.
                                if (this->HasFailure())
                                    return;
                            }
                        }
            }
        }
    }
}

// ---- Orders fixed by the lists

TYPED_TEST(TripleTableIteratorTest, ListWalksFollowTheListOrder) {
    const TupleIndex t1 = this->add(1, 2, 3);
    const TupleIndex t2 = this->add(1, 2, 4);
    const TupleIndex t3 = this->add(1, 2, 5);
    const TupleIndex t4 = this->add(1, 7, 3);
    const TupleIndex t5 = this->add(8, 2, 3);
    constexpr bool GROUPED = TestFixture::GROUPED;
    struct Case { const char* walk; std::vector<uint32_t> bound; std::vector<ResourceID> values; std::vector<TupleIndex> order; };
    const Case cases[] = {
        { "scan", {}, { 0, 0, 0 }, { t1, t2, t3, t4, t5 } },
        // Grouped: the newest group first; a group holds its head, then the
        // newer members newest first (or oldest first, where groups rise).
        // Plain: newest first; the S+P and P+O walks filter the whole list.
        { "S-list", { 0 }, { 1, 0, 0 }, GROUPED ? TestFixture::joined({ { t4 }, TestFixture::inGroupOrder({ t1, t3, t2 }) }) : std::vector<TupleIndex>{ t4, t3, t2, t1 } },
        { "P-list", { 1 }, { 0, 2, 0 }, TestFixture::inPListOrder({ t5, t3, t2, t1 }) },
        { "O-list", { 2 }, { 0, 0, 3 }, GROUPED ? std::vector<TupleIndex>{ t4, t1, t5 } : std::vector<TupleIndex>{ t5, t4, t1 } },
        { "(S,P) group", { 0, 1 }, { 1, 2, 0 }, GROUPED ? TestFixture::inGroupOrder({ t1, t3, t2 }) : std::vector<TupleIndex>{ t3, t2, t1 } },
        { "(O,P) group", { 1, 2 }, { 0, 2, 3 }, GROUPED ? std::vector<TupleIndex>{ t1, t5 } : std::vector<TupleIndex>{ t5, t1 } },
        { "S-list on the object", { 0, 2 }, { 1, 0, 3 }, { t4, t1 } },
        { "lookup", { 0, 1, 2 }, { 1, 2, 4 }, { t2 } },
    };
    for (const Case& c : cases) {
        std::vector<ResourceID> buffer = c.values;
        const ArgumentIndexSet bound = makeSet(c.bound);
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, bound, bound);
        EXPECT_EQ(c.order, this->enumerate(*iterator, buffer, SPO).tupleIndexes) << c.walk;
    }
}

TYPED_TEST(TripleTableIteratorTest, GroupWalksPassOverFailingMembersAndEndAtTheGroupEnd) {
    const TupleIndex head = this->add(1, 2, 3);
    const TupleIndex last = this->add(1, 2, 4);
    this->add(1, 2, 5, 0x0200);
    this->add(1, 9, 6);
    // Grouped S-list of 1: (1,9,6), then the group head, (1,2,5), (1,2,4);
    // the middle member of the group fails the status test. A plain S-list
    // holds them newest first, and the walk passes over (1,9,6).
    const TupleIndex first = TestFixture::GROUPED ? head : last;
    const TupleIndex second = TestFixture::GROUPED ? last : head;
    std::vector<ResourceID> buffer{ 1, 2, 0 };
    const ArgumentIndexSet bound = makeSet({ 0, 1 });
    const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, bound, bound);
    EXPECT_EQ((std::vector<TupleIndex>{ first, second }), this->enumerate(*iterator, buffer, SPO).tupleIndexes);
    // The predicate changed between open and advance changes nothing.
    buffer = { 1, 2, 0 };
    ASSERT_EQ(1u, iterator->open());
    buffer[1] = 9;
    ASSERT_EQ(1u, iterator->advance());
    EXPECT_EQ(second, iterator->getCurrentTupleIndex());
    EXPECT_EQ(0u, iterator->advance());
}

TYPED_TEST(TripleTableIteratorTest, EachWalkFollowsItsLayoutAndEndsOnlyWhereItRises) {
    // t1 (s,p1,o1), t2 (s,p2,o2), t3 (s,p1,o3), t4 (u,p1,o1), t5 (s,p1,o5).
    constexpr ResourceID s = 1, u = 2, p1 = 3, p2 = 4, o1 = 5, o2 = 6, o3 = 7, o5 = 8;
    this->add(s, p1, o1);
    this->add(s, p2, o2);
    this->add(s, p1, o3);
    this->add(u, p1, o1);
    this->add(s, p1, o5);
    constexpr bool GROUPED = TestFixture::GROUPED;
    using Order = std::vector<TupleIndex>;
    struct Case { const char* walk; std::vector<uint32_t> bound; std::vector<ResourceID> values; TupleIndexLimit kind; TupleIndex limit; Order order; };
    const Case cases[] = {
        { "scan", {}, { 0, 0, 0 }, TUPLE_INDEX_LIMIT_NONE, 0, { 1, 2, 3, 4, 5 } },
        { "S-list", { 0 }, { s, 0, 0 }, TUPLE_INDEX_LIMIT_NONE, 0, GROUPED ? TestFixture::joined({ { 2 }, TestFixture::inGroupOrder({ 1, 5, 3 }) }) : Order{ 5, 3, 2, 1 } },
        { "P-list", { 1 }, { 0, p1, 0 }, TUPLE_INDEX_LIMIT_NONE, 0, TestFixture::inPListOrder({ 5, 4, 3, 1 }) },
        { "(S,P) group", { 0, 1 }, { s, p1, 0 }, TUPLE_INDEX_LIMIT_NONE, 0, GROUPED ? TestFixture::inGroupOrder({ 1, 5, 3 }) : Order{ 5, 3, 1 } },
        { "O-list", { 2 }, { 0, 0, o1 }, TUPLE_INDEX_LIMIT_NONE, 0, GROUPED ? Order{ 1, 4 } : Order{ 4, 1 } },
        { "(O,P) group", { 1, 2 }, { 0, p1, o1 }, TUPLE_INDEX_LIMIT_NONE, 0, GROUPED ? Order{ 1, 4 } : Order{ 4, 1 } },
        { "S-list on the object", { 0, 2 }, { s, 0, o1 }, TUPLE_INDEX_LIMIT_NONE, 0, { 1 } },
        { "lookup", { 0, 1, 2 }, { s, p1, o3 }, TUPLE_INDEX_LIMIT_NONE, 0, { 3 } },
        // Below 4: a rising P-list ends at 4; a newest-first one passes over
        // 5 and 4.
        { "P-list below 4", { 1 }, { 0, p1, 0 }, TUPLE_INDEX_LIMIT_BELOW, 4, TestFixture::inPListOrder({ 3, 1 }) },
        { "(S,P) group below 5", { 0, 1 }, { s, p1, 0 }, TUPLE_INDEX_LIMIT_BELOW, 5, GROUPED ? TestFixture::inGroupOrder({ 1, 3 }) : Order{ 3, 1 } },
        { "(S,P) group at most 3", { 0, 1 }, { s, p1, 0 }, TUPLE_INDEX_LIMIT_AT_MOST, 3, GROUPED ? TestFixture::inGroupOrder({ 1, 3 }) : Order{ 3, 1 } },
        // A grouped S-list does not rise as a whole: it passes over 5 and 3.
        { "S-list below 3", { 0 }, { s, 0, 0 }, TUPLE_INDEX_LIMIT_BELOW, 3, { 2, 1 } },
        // Other than 3: every walk passes over it.
        { "scan other than 3", {}, { 0, 0, 0 }, TUPLE_INDEX_LIMIT_DIFFERENT, 3, { 1, 2, 4, 5 } },
        { "(S,P) group other than 3", { 0, 1 }, { s, p1, 0 }, TUPLE_INDEX_LIMIT_DIFFERENT, 3, GROUPED ? Order{ 1, 5 } : Order{ 5, 1 } },
        { "P-list other than 3", { 1 }, { 0, p1, 0 }, TUPLE_INDEX_LIMIT_DIFFERENT, 3, TestFixture::inPListOrder({ 5, 4, 1 }) },
    };
    for (const Case& c : cases) {
        std::vector<ResourceID> buffer = c.values;
        const ArgumentIndexSet bound = makeSet(c.bound);
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, bound, bound, FILTERS[0], c.kind, &c.limit);
        EXPECT_EQ(c.order, this->enumerate(*iterator, buffer, SPO).tupleIndexes) << c.walk;
    }
}

// ---- Run-time patterns against the scan iterators

TYPED_TEST(TripleTableIteratorTest, RunTimePatternsYieldWhatTheScanIteratorOfTheOpenedPatternYields) {
    std::mt19937 random(20240611);
    this->addRandomTriples(random, 60);
    const TupleIndex firstFree = this->m_table.getFirstFreeTupleIndex();
    const ResourceID values[] = { 0, A, B, C, 8, 9, WIDE_ID };
    RecordingMonitor monitor;
    RecordingMonitor fixedMonitor;
    size_t runTimeIterators = 0;
    for (const std::vector<uint32_t>& atom : ATOMS) {
        const std::vector<uint32_t> distinct = getDistinct(atom);
        const uint32_t subsets = 1u << distinct.size();
        for (uint32_t allSubset = 0; allSubset < subsets; ++allSubset)
            for (uint32_t sureSubset = 0; sureSubset < subsets; ++sureSubset) {
                ArgumentIndexSet all;
                ArgumentIndexSet sure;
                for (size_t element = 0; element < distinct.size(); ++element) {
                    if ((allSubset & (1u << element)) != 0)
                        all.add(distinct[element]);
                    if ((sureSubset & (1u << element)) != 0)
                        sure.add(distinct[element]);
                }
                if (getTripleTableIteratorShape(atom, all, sure).fixedQueryType)
                    continue;
                ++runTimeIterators;
                for (size_t round = 0; round < 12; ++round) {
                    std::vector<ResourceID> initial(BUFFER_SIZE, 9);
                    ArgumentIndexSet boundNow;
                    for (const uint32_t argumentIndex : distinct) {
                        if (sure.contains(argumentIndex)) {
                            initial[argumentIndex] = values[1 + random() % 5];
                            boundNow.add(argumentIndex);
                        }
                        else if (all.contains(argumentIndex)) {
                            initial[argumentIndex] = values[random() % std::size(values)];
                            if (initial[argumentIndex] != 0)
                                boundNow.add(argumentIndex);
                        }
                    }
                    const TupleIndexLimit kind = static_cast<TupleIndexLimit>(random() % 4);
                    const TupleIndex limit = random() % (firstFree + 1);
                    const StatusFilter filter = FILTERS[random() % std::size(FILTERS)];
                    const bool monitored = random() % 2 == 0;
                    std::vector<ResourceID> buffer = initial;
                    std::vector<ResourceID> fixedBuffer = initial;
                    const std::unique_ptr<TupleIterator> iterator = this->create(buffer, atom, all, sure, filter, kind, &limit, monitored ? &monitor : nullptr);
                    const std::unique_ptr<TupleIterator> fixed = this->create(fixedBuffer, atom, boundNow, boundNow, filter, kind, &limit, monitored ? &fixedMonitor : nullptr);
                    const std::string context = describe(atom, initial, getBoundBits(atom, boundNow), filter, kind, limit);
                    const Enumeration enumeration = this->enumerate(*iterator, buffer, atom, monitored ? &monitor : nullptr);
                    EXPECT_EQ(this->enumerate(*fixed, fixedBuffer, atom, monitored ? &fixedMonitor : nullptr), enumeration) << context;
                    const std::set<TupleIndex> yielded(enumeration.tupleIndexes.begin(), enumeration.tupleIndexes.end());
                    EXPECT_EQ(this->getExpected(atom, initial, getBoundBits(atom, boundNow), filter, kind, limit), yielded) << context;
                    // The first failing pattern ends the test, so that a
                    // failure reports in bounded output.
                    if (this->HasFailure())
                        return;
                }
            }
    }
    EXPECT_GT(runTimeIterators, 20u);
}

TYPED_TEST(TripleTableIteratorTest, EachOpenOfARunTimePatternReadsTheBufferAnew) {
    const TupleIndex t1 = this->add(1, 2, 3);
    const TupleIndex t2 = this->add(4, 2, 5);
    const TupleIndex t3 = this->add(1, 2, 6);
    // (?x, ?p, ?y) with ?p surely and ?x, ?y possibly bound.
    std::vector<ResourceID> buffer{ 0, 2, 0 };
    const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, makeSet({ 0, 1, 2 }), makeSet({ 1 }));
    // Unbound ?x and ?y: the P-list.
    const std::vector<TupleIndex> pList = TestFixture::inPListOrder({ t3, t2, t1 });
    EXPECT_EQ(pList, this->enumerate(*iterator, buffer, SPO).tupleIndexes);
    // Opened again without clearing: what the last step wrote is bound, so
    // this is the lookup of that triple.
    buffer = { 0, 2, 0 };
    ASSERT_EQ(1u, iterator->open());
    ASSERT_EQ(pList[0], iterator->getCurrentTupleIndex());
    EXPECT_EQ(1u, iterator->open());
    EXPECT_EQ(pList[0], iterator->getCurrentTupleIndex());
    EXPECT_EQ(0u, iterator->advance());
    // ?x bound: the (S,P) group only (the subject's tuples of the
    // predicate), writing ?y.
    buffer = { 1, 2, 0 };
    const std::vector<TupleIndex> group = TestFixture::GROUPED ? std::vector<TupleIndex>{ t1, t3 } : std::vector<TupleIndex>{ t3, t1 };
    EXPECT_EQ(group, this->enumerate(*iterator, buffer, SPO).tupleIndexes);
    // A surely bound position holding 0 still counts as bound.
    buffer = { 0, 0, 0 };
    EXPECT_EQ(0u, iterator->open());
}

// ---- Tuple-index limits

TYPED_TEST(TripleTableIteratorTest, ADifferentFromLimitPassesOverTheLimitTupleInEveryWalk) {
    for (ResourceID o = 1; o <= 4; ++o)
        this->add(1, 2, o);
    const TupleIndex limit = 2;
    struct Case { const char* walk; std::vector<uint32_t> all; std::vector<uint32_t> sure; std::vector<ResourceID> values; std::vector<TupleIndex> order; };
    // The S-list of 1 is one group: its head, then the others newest
    // first (oldest first where groups rise); plain, all newest first.
    const std::vector<TupleIndex> sList = TestFixture::GROUPED ? TestFixture::inGroupOrder({ 1, 4, 3 }) : std::vector<TupleIndex>{ 4, 3, 1 };
    const Case cases[] = {
        { "scan", {}, {}, { 0, 0, 0 }, { 1, 3, 4 } },
        { "S-list", { 0 }, { 0 }, { 1, 0, 0 }, sList },
        { "run-time scan", { 0 }, {}, { 0, 0, 0 }, { 1, 3, 4 } },
        { "run-time S-list", { 0 }, {}, { 1, 0, 0 }, sList },
    };
    for (const Case& c : cases) {
        std::vector<ResourceID> buffer = c.values;
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, makeSet(c.all), makeSet(c.sure), FILTERS[0], TUPLE_INDEX_LIMIT_DIFFERENT, &limit);
        EXPECT_EQ(c.order, this->enumerate(*iterator, buffer, SPO).tupleIndexes) << c.walk;
    }
}

TYPED_TEST(TripleTableIteratorTest, TheLimitIsReadAtEveryCall) {
    for (ResourceID o = 1; o <= 5; ++o)
        this->add(1, 2, o);
    TupleIndex limit = 10;
    std::vector<ResourceID> buffer(3, 0);
    const std::unique_ptr<TupleIterator> scan = this->create(buffer, SPO, ArgumentIndexSet(), ArgumentIndexSet(), FILTERS[0], TUPLE_INDEX_LIMIT_BELOW, &limit);
    ASSERT_EQ(1u, scan->open());
    ASSERT_EQ(1u, scan->advance());
    limit = 3;
    EXPECT_EQ(0u, scan->advance());
    // A P-list walk newest first passes over the newest tuples that fail
    // and reaches the older ones behind them; a rising one ends at the
    // first that fails.
    buffer = { 0, 2, 0 };
    const std::unique_ptr<TupleIterator> list = this->create(buffer, SPO, makeSet({ 1 }), makeSet({ 1 }), FILTERS[0], TUPLE_INDEX_LIMIT_BELOW, &limit);
    EXPECT_EQ(TestFixture::inPListOrder({ 2, 1 }), this->enumerate(*list, buffer, SPO).tupleIndexes);
}

TYPED_TEST(TripleTableIteratorTest, AnInvalidLimitKindIsRefusedByTheFactory) {
    std::vector<ResourceID> buffer(3, 0);
    const TupleIndex limit = 1;
    EXPECT_EQ("Invalid tuple index limit kind 4: the kinds are 0 (none), 1 (below the limit), 2 (at most the limit) and 3 (other than the limit).", getExceptionMessage([&]() {
        this->create(buffer, SPO, ArgumentIndexSet(), ArgumentIndexSet(), FILTERS[0], static_cast<TupleIndexLimit>(4), &limit);
    }));
}

// ---- Changes between calls and readers

TYPED_TEST(TripleTableIteratorTest, TuplesAddedBetweenCallsAreMetAsTheListsStand) {
    const TupleIndex t1 = this->add(1, 2, 3);
    std::vector<ResourceID> buffer(3, 0);
    const std::unique_ptr<TupleIterator> scan = this->create(buffer, SPO, ArgumentIndexSet(), ArgumentIndexSet());
    ASSERT_EQ(1u, scan->open());
    const TupleIndex t2 = this->add(4, 5, 6);
    ASSERT_EQ(1u, scan->advance());
    EXPECT_EQ(t2, scan->getCurrentTupleIndex());
    EXPECT_EQ(0u, scan->advance());
    // A new member joins its group right after the head: a walk standing
    // on the head meets it next. A plain list takes it at its head, which a
    // walk under way never meets again.
    std::vector<ResourceID> groupBuffer{ 1, 2, 0 };
    const ArgumentIndexSet bound = makeSet({ 0, 1 });
    const std::unique_ptr<TupleIterator> group = this->create(groupBuffer, SPO, bound, bound);
    ASSERT_EQ(1u, group->open());
    ASSERT_EQ(t1, group->getCurrentTupleIndex());
    const TupleIndex t3 = this->add(1, 2, 7);
    if (TestFixture::GROUPED) {
        ASSERT_EQ(1u, group->advance());
        EXPECT_EQ(t3, group->getCurrentTupleIndex());
        EXPECT_EQ(7u, groupBuffer[2]);
    }
    EXPECT_EQ(0u, group->advance());
    // After the end, advance stays at the end; open starts again.
    EXPECT_EQ(0u, scan->advance());
    EXPECT_EQ(1u, scan->open());
    EXPECT_EQ(t1, scan->getCurrentTupleIndex());
}

TYPED_TEST(TripleTableIteratorTest, ReadersNeverResizeAnIndex) {
    // Where the indexes are sequential: a parallel index doubles before an
    // insertion passes its threshold, and its lookups never double it.
    if constexpr (TestFixture::GROUPED && !IsParallelHashTable<typename TypeParam::ThreeKeysManagerType::ThreeKeysIndexType>::value)
        this->checkReadersNeverResizeAnIndex();
}

template<class TableType>
void TripleTableIteratorTest<TableType>::checkReadersNeverResizeAnIndex() {
    // 22938 triples put the (S,P), (O,P) and (S,P,O) indexes one entry
    // above their threshold.
    for (ResourceID s = 1; s <= 22938; ++s)
        this->add(s, 1, s);
    const auto& subjectGroups = this->m_table.getTwoKeysManager1().getTwoKeysIndex();
    const auto& objectGroups = this->m_table.getTwoKeysManager3().getTwoKeysIndex();
    const auto& triples = this->m_table.getThreeKeysManager().getThreeKeysIndex();
    ASSERT_GT(subjectGroups.getElementCount(), subjectGroups.getMaximumElementCount());
    ASSERT_GT(objectGroups.getElementCount(), objectGroups.getMaximumElementCount());
    ASSERT_GT(triples.getElementCount(), triples.getMaximumElementCount());
    const uint64_t bucketCounts[] = { subjectGroups.getBucketCount(), objectGroups.getBucketCount(), triples.getBucketCount() };
    for (const std::vector<uint32_t>& bound : { std::vector<uint32_t>{ 0, 1 }, std::vector<uint32_t>{ 1, 2 }, std::vector<uint32_t>{ 0, 1, 2 } })
        for (const ResourceID s : { 1ull, 777ull, 22938ull, 22939ull }) {
            std::vector<ResourceID> buffer{ s, 1, s };
            const ArgumentIndexSet set = makeSet(bound);
            const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, set, set);
            EXPECT_EQ(s <= 22938 ? 1u : 0u, iterator->open()) << s;
            EXPECT_EQ(s <= 22938 ? s : 0u, iterator->getCurrentTupleIndex()) << s;
            EXPECT_EQ(0u, iterator->advance());
        }
    EXPECT_EQ(bucketCounts[0], subjectGroups.getBucketCount());
    EXPECT_EQ(bucketCounts[1], objectGroups.getBucketCount());
    EXPECT_EQ(bucketCounts[2], triples.getBucketCount());
}

// ---- Cloning

TYPED_TEST(TripleTableIteratorTest, ACloneContinuesTheWalkOnItsOwnPointers) {
    for (ResourceID s = 1; s <= 6; ++s)
        this->add(s, 2, 3);
    std::vector<ResourceID> buffer{ 0, 2, 0 };
    const ArgumentIndexSet bound = makeSet({ 1 });
    TupleIndex limit = 6;
    std::unique_ptr<TupleIterator> source = this->create(buffer, SPO, bound, bound, FILTERS[0], TUPLE_INDEX_LIMIT_BELOW, &limit);
    // The P-list below 6: 5, 4, 3, 2, 1 newest first, 1 to 5 rising.
    constexpr bool RISES = TestFixture::P_RISES;
    const TupleIndex first = RISES ? 1 : 5;
    // A clone of a fresh iterator is a fresh iterator.
    const std::unique_ptr<TupleIterator> fresh = source->clone(CloneReplacements());
    EXPECT_EQ(0u, fresh->getCurrentTupleIndex());
    ASSERT_EQ(1u, source->open());
    ASSERT_EQ(first, source->getCurrentTupleIndex());
    // Empty replacements: the same buffer and limit, the same position.
    const std::unique_ptr<TupleIterator> same = source->clone(CloneReplacements());
    EXPECT_EQ(first, same->getCurrentTupleIndex());
    EXPECT_EQ(&buffer, &same->getArgumentsBuffer());
    EXPECT_EQ(source->getArgumentIndexes(), same->getArgumentIndexes());
    EXPECT_EQ(source->getAllInputArguments(), same->getAllInputArguments());
    EXPECT_EQ(source->getSurelyBoundArguments(), same->getSurelyBoundArguments());
    // Another buffer and another limit value.
    std::vector<ResourceID> otherBuffer{ 0, 2, 0 };
    const TupleIndex otherLimit = 3;
    CloneReplacements replacements;
    replacements.addReplacement(&buffer, &otherBuffer);
    replacements.addReplacement(&limit, &otherLimit);
    replacements.addReplacement(nullptr, &otherLimit);
    std::unique_ptr<TupleIterator> redirected = source->clone(replacements);
    EXPECT_EQ(nullptr, redirected->getTupleIteratorMonitor());
    source.reset();
    ASSERT_EQ(1u, redirected->advance());
    EXPECT_EQ(2u, redirected->getCurrentTupleIndex());
    EXPECT_EQ(2u, otherBuffer[0]);
    EXPECT_EQ(first, buffer[0]);
    // The clone of a clone keeps the mapped pointers; below 3, a rising
    // walk ends after 2.
    const std::unique_ptr<TupleIterator> again = redirected->clone(CloneReplacements());
    EXPECT_EQ(&otherBuffer, &again->getArgumentsBuffer());
    if (!RISES) {
        EXPECT_EQ(1u, again->advance());
        EXPECT_EQ(1u, again->getCurrentTupleIndex());
    }
    EXPECT_EQ(0u, again->advance());
    // The empty clone goes on from the first under the old limit.
    const TupleIndex second = RISES ? 2 : 4;
    ASSERT_EQ(1u, same->advance());
    EXPECT_EQ(second, same->getCurrentTupleIndex());
    EXPECT_EQ(second, buffer[0]);
}

TYPED_TEST(TripleTableIteratorTest, ARunTimePatternCloneKeepsTheChosenWalk) {
    this->add(1, 2, 3);
    this->add(1, 2, 4);
    this->add(5, 2, 6);
    std::vector<ResourceID> buffer{ 1, 2, 0 };
    const std::unique_ptr<TupleIterator> source = this->create(buffer, SPO, makeSet({ 0, 1 }), makeSet({ 1 }));
    ASSERT_EQ(1u, source->open());
    std::vector<ResourceID> otherBuffer{ 0, 0, 0 };
    CloneReplacements replacements;
    replacements.addReplacement(&buffer, &otherBuffer);
    const std::unique_ptr<TupleIterator> clone = source->clone(replacements);
    // The clone goes on in the (1,2) group (for a plain S-list, the
    // subject's tuples of the predicate, newest first), although its buffer
    // has no subject; its next open reads its own buffer.
    constexpr bool GROUPED = TestFixture::GROUPED;
    ASSERT_EQ(1u, clone->advance());
    EXPECT_EQ((std::vector<ResourceID>{ 0, 0, GROUPED ? 4u : 3u }), otherBuffer);
    EXPECT_EQ(0u, clone->advance());
    otherBuffer = { 0, 2, 0 };
    EXPECT_EQ(TestFixture::inPListOrder({ 3, 2, 1 }), this->enumerate(*clone, otherBuffer, SPO).tupleIndexes);
    EXPECT_EQ(1u, source->advance());
    EXPECT_EQ(GROUPED ? 2u : 1u, source->getCurrentTupleIndex());
}

// ---- Monitors, accessors and the thread context

TYPED_TEST(TripleTableIteratorTest, AMonitorIsToldEveryStep) {
    this->add(1, 2, 3);
    this->add(1, 2, 4);
    RecordingMonitor monitor;
    for (const bool runTime : { false, true }) {
        std::vector<ResourceID> buffer{ 1, 0, 0 };
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, makeSet({ 0 }), runTime ? ArgumentIndexSet() : makeSet({ 0 }), FILTERS[0], TUPLE_INDEX_LIMIT_NONE, nullptr, &monitor);
        EXPECT_EQ(&monitor, iterator->getTupleIteratorMonitor());
        ASSERT_EQ(1u, iterator->open());
        ASSERT_EQ(1u, iterator->advance());
        ASSERT_EQ(0u, iterator->advance());
        buffer = { 9, 0, 0 };
        ASSERT_EQ(0u, iterator->open());
        const std::vector<MonitorCall> expected{ { true, iterator.get(), 1 }, { false, iterator.get(), 1 }, { false, iterator.get(), 0 }, { true, iterator.get(), 0 } };
        EXPECT_EQ(expected, monitor.m_calls) << runTime;
        monitor.m_calls.clear();
        // Cloning calls nothing.
        iterator->clone(CloneReplacements());
        EXPECT_TRUE(monitor.m_calls.empty());
    }
}

TYPED_TEST(TripleTableIteratorTest, TableIteratorsReportTheirPositionsAndNoChildren) {
    this->add(1, 2, 1);
    std::vector<ResourceID> buffer(BUFFER_SIZE, 0);
    const std::vector<uint32_t> atom{ 4, 9, 4 };
    for (const bool runTime : { false, true }) {
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, atom, makeSet({ 9, 7 }), runTime ? makeSet({ 7 }) : makeSet({ 9, 7 }));
        EXPECT_STREQ("TripleTableIterator", iterator->getName());
        EXPECT_EQ(0u, iterator->getNumberOfChildIterators());
        EXPECT_EQ("Invalid child iterator index.", getExceptionMessage([&]() { iterator->getChildIterator(0); }));
        EXPECT_TRUE(iterator->supportsCurrentTupleIndex());
        EXPECT_EQ(0u, iterator->getCurrentTupleIndex());
        EXPECT_EQ(atom, iterator->getArgumentIndexes());
        EXPECT_EQ(makeSet({ 4, 9 }), iterator->getAllArguments());
        EXPECT_EQ(makeSet({ 4, 9 }), iterator->getSurelyBoundArguments());
        EXPECT_EQ(makeSet({ 7, 9 }), iterator->getAllInputArguments());
        EXPECT_EQ(runTime ? makeSet({ 7 }) : makeSet({ 7, 9 }), iterator->getSurelyBoundInputArguments());
        buffer[4] = 0;
        buffer[9] = 2;
        EXPECT_EQ(1u, iterator->open()) << runTime;
        EXPECT_EQ(1u, buffer[4]);
        EXPECT_EQ(1u, iterator->getCurrentTupleIndex());
    }
}

TYPED_TEST(TripleTableIteratorTest, OpenOnAThreadWithoutAContextCreatesIt) {
    this->add(1, 2, 3);
    std::vector<ResourceID> buffer(3, 0);
    const std::unique_ptr<TupleIterator> iterator = this->create(buffer, SPO, ArgumentIndexSet(), ArgumentIndexSet());
    size_t multiplicity = 0;
    bool hadContext = true;
    bool hasContext = false;
    std::thread thread([&]() {
        hadContext = ThreadContext::s_threadContext.get() != nullptr;
        multiplicity = iterator->open();
        hasContext = ThreadContext::s_threadContext.get() != nullptr;
    });
    thread.join();
    EXPECT_FALSE(hadContext);
    EXPECT_TRUE(hasContext);
    EXPECT_EQ(1u, multiplicity);
    EXPECT_EQ((std::vector<ResourceID>{ 1, 2, 3 }), buffer);
}

// ---- The factory's choice

TYPED_TEST(TripleTableIteratorTest, TheFactoryChoosesTheClassOfEachPattern) {
    using T = TypeParam;
    std::vector<ResourceID> buffer(BUFFER_SIZE, 0);
    RecordingMonitor monitor;
    const TupleIndex limit = 1;
    const auto chosen = [&](std::vector<uint32_t> atom, std::vector<uint32_t> all, std::vector<uint32_t> sure, TupleIndexLimit kind = TUPLE_INDEX_LIMIT_NONE, TupleIteratorMonitor* tupleIteratorMonitor = nullptr) {
        const std::unique_ptr<TupleIterator> iterator = this->create(buffer, atom, makeSet(all), makeSet(sure), FILTERS[0], kind, &limit, tupleIteratorMonitor);
        const TupleIterator& created = *iterator;
        return std::type_index(typeid(created));
    };
    constexpr TupleIndexLimit NONE = TUPLE_INDEX_LIMIT_NONE;
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_ALL, NONE, false>)), chosen({ 5, 5, 5 }, {}, {}));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_SUBJECT_PREDICATE, NONE, false>)), chosen({ 5, 5, 7 }, {}, {}));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_SUBJECT_OBJECT, NONE, false>)), chosen({ 5, 7, 5 }, {}, {}));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_PREDICATE_OBJECT, NONE, false>)), chosen({ 7, 5, 5 }, {}, {}));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, {}, {}));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 2, EQUALITY_PATTERN_SUBJECT_OBJECT, NONE, false>)), chosen({ 5, 6, 5 }, { 6 }, { 6 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 1, EQUALITY_PATTERN_PREDICATE_OBJECT, NONE, false>)), chosen({ 5, 6, 6 }, { 5 }, { 5 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 4, EQUALITY_PATTERN_SUBJECT_PREDICATE, NONE, false>)), chosen({ 5, 5, 7 }, { 7 }, { 7 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 7, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 5, 6, 7 }, { 5, 6, 7 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 5, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 5, 7 }, { 5, 7 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 3, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 5, 6 }, { 5, 6 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 6, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 6, 7 }, { 6, 7 }));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 1, 2 }, { 1, 2 }));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_PREDICATE_OBJECT, NONE, false>)), chosen({ 5, 6, 6 }, { 6 }, {}));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 5, 7 }, { 5, 7 }, { 5 }));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_NONE, NONE, false>)), chosen({ 5, 6, 7 }, { 5 }, { 5, 6 }));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_ALL, NONE, false>)), chosen({ 5, 5, 5 }, { 5 }, {}));
    // The limit kind and the monitor pick the class, whatever the pattern.
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 1, EQUALITY_PATTERN_NONE, TUPLE_INDEX_LIMIT_BELOW, true>)), chosen({ 5, 6, 7 }, { 5 }, { 5 }, TUPLE_INDEX_LIMIT_BELOW, &monitor));
    EXPECT_EQ(std::type_index(typeid(FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_ALL, TUPLE_INDEX_LIMIT_AT_MOST, false>)), chosen({ 5, 5, 5 }, {}, {}, TUPLE_INDEX_LIMIT_AT_MOST));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_SUBJECT_OBJECT, TUPLE_INDEX_LIMIT_DIFFERENT, true>)), chosen({ 5, 6, 5 }, { 5, 6 }, { 6 }, TUPLE_INDEX_LIMIT_DIFFERENT, &monitor));
    EXPECT_EQ(std::type_index(typeid(VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_SUBJECT_PREDICATE, TUPLE_INDEX_LIMIT_NONE, true>)), chosen({ 5, 5, 7 }, { 5, 7 }, { 7 }, TUPLE_INDEX_LIMIT_NONE, &monitor));
}

// ---- Clone replacements

TEST(CloneReplacementsTest, MapsKeysKeepsOthersAndNull) {
    int first = 0;
    int second = 0;
    int other = 0;
    CloneReplacements replacements;
    replacements.addReplacement(&first, &second);
    replacements.addReplacement(nullptr, &other);
    EXPECT_EQ(&second, replacements.getReplacement(&first));
    EXPECT_EQ(&other, replacements.getReplacement(&other));
    EXPECT_EQ(nullptr, replacements.getReplacement(static_cast<int*>(nullptr)));
    EXPECT_EQ(&second, replacements.getReplacement(static_cast<const int*>(&first)));
}

}
