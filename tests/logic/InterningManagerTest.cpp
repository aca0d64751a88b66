#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/InterningManager.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

// A kind whose hash code the test chooses, so that collisions and wrap-around
// can be forced.
class TestKind {

public:

    TestKind(_LogicFactory*, size_t hashCode, uint64_t key, size_t) : m_hashCode(hashCode), m_key(key) {
    }

    static size_t hashCodeFor(uint64_t, size_t hashCode) noexcept { return hashCode; }

    bool isEqual(uint64_t key, size_t) const noexcept { return m_key == key; }

    size_t getHashCode() const noexcept { return m_hashCode; }

    uint64_t getKey() const noexcept { return m_key; }

private:

    size_t m_hashCode;
    uint64_t m_key;

};

class InterningManagerTest : public ::testing::Test {

protected:

    ~InterningManagerTest() override {
        for (const TestKind* object : m_objects) {
            if (object != nullptr) {
                m_table->dispose(object);
                delete object;
            }
        }
    }

    void makeTable(uint64_t budget) {
        m_memoryManager = std::make_unique<MemoryManager>(budget);
        m_table = std::make_unique<InterningManager<TestKind>>(*m_memoryManager, nullptr);
    }

    const TestKind* add(uint64_t key, size_t hashCode) {
        const TestKind* object = m_table->get(key, hashCode);
        if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
            m_objects.push_back(object);
        return object;
    }

    void remove(const TestKind* object) {
        m_table->dispose(object);
        *std::find(m_objects.begin(), m_objects.end(), object) = nullptr;
        delete object;
    }

    // Every live object is found, and no empty bucket lies between an
    // object's home and its bucket (checked through find, which stops at one).
    // Stops at the first object not found, so that a failure reports in
    // bounded output.
    void expectAllFound() {
        size_t live = 0;
        for (const TestKind* object : m_objects) {
            if (object != nullptr) {
                ++live;
                ASSERT_EQ(object, m_table->find(object->getKey(), object->getHashCode())) << "key " << object->getKey();
            }
        }
        EXPECT_EQ(live, m_table->getNumberOfElements());
    }

    std::unique_ptr<MemoryManager> m_memoryManager;
    std::unique_ptr<InterningManager<TestKind>> m_table;
    std::vector<const TestKind*> m_objects;

};

TEST_F(InterningManagerTest, SameComponentsGiveTheSameObject) {
    makeTable(1 << 20);
    const TestKind* first = add(1, 5);
    EXPECT_EQ(first, add(1, 5));
    EXPECT_NE(first, add(2, 5));
    EXPECT_EQ(2u, m_table->getNumberOfElements());
    EXPECT_EQ(nullptr, m_table->find(3, 5));
}

TEST_F(InterningManagerTest, GrowsByDoublingAboveSevenTenths) {
    makeTable(1 << 20);
    EXPECT_EQ(128u, m_memoryManager->getUsedBytes());
    // Objects needed to pass each threshold: 11 -> 32 buckets, 22 -> 64, ...
    const struct {
        size_t numberOfObjects;
        size_t numberOfBuckets;
        size_t threshold;
    } steps[] = { { 11, 16, 11 }, { 12, 32, 22 }, { 22, 32, 22 }, { 23, 64, 44 }, { 45, 128, 89 }, { 90, 256, 179 } };
    uint64_t key = 0;
    for (const auto& step : steps) {
        while (key < step.numberOfObjects) {
            add(key, key * 0x9e3779b1ULL);
            ++key;
        }
        EXPECT_EQ(step.numberOfBuckets, m_table->getNumberOfBuckets()) << step.numberOfObjects << " objects";
        EXPECT_EQ(step.threshold, m_table->getResizeThreshold()) << step.numberOfObjects << " objects";
        // Only the current bucket array is charged.
        EXPECT_EQ(step.numberOfBuckets * 8, m_memoryManager->getUsedBytes());
    }
    expectAllFound();
}

TEST_F(InterningManagerTest, RemovalKeepsEveryCollidingObjectFindable) {
    makeTable(1 << 20);
    // Runs of objects with homes near the end of the 16 buckets, so the
    // probe paths wrap to the start; each case removes one of them.
    const struct {
        std::vector<size_t> homes;
        size_t removed;
    } cases[] = {
        { { 3, 3, 3, 4 }, 0 },
        { { 3, 3, 3, 4 }, 1 },
        { { 3, 4, 3, 5 }, 0 },
        { { 14, 14, 14, 15, 0 }, 0 },
        { { 15, 15, 0, 15, 1 }, 0 },
        { { 15, 15, 0, 15, 1 }, 2 },
        { { 14, 15, 14, 0, 14 }, 1 },
        { { 13, 15, 15, 13, 13, 0 }, 3 },
        { { 0, 15, 15, 15 }, 0 },
    };
    uint64_t key = 0;
    for (const auto& testCase : cases) {
        std::vector<const TestKind*> objects;
        for (const size_t home : testCase.homes)
            objects.push_back(add(key++, home));
        remove(objects[testCase.removed]);
        expectAllFound();
        for (size_t index = 0; index < objects.size(); ++index)
            if (index != testCase.removed)
                remove(objects[index]);
        EXPECT_EQ(0u, m_table->getNumberOfElements());
    }
}

TEST_F(InterningManagerTest, RandomInsertionsAndRemovalsKeepTheProbeInvariant) {
    makeTable(1 << 24);
    std::mt19937_64 random(12345);
    uint64_t key = 0;
    std::vector<const TestKind*> live;
    for (size_t round = 0; round < 4000; ++round) {
        if (live.empty() || random() % 3 != 0) {
            // Few distinct hash codes, so runs are long and wrap.
            live.push_back(add(key++, random() % 40));
        }
        else {
            const size_t index = random() % live.size();
            remove(live[index]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (round % 97 == 0) {
            expectAllFound();
            if (HasFailure())
                return;
        }
    }
    expectAllFound();
}

TEST_F(InterningManagerTest, FailedGrowthRefusesOnlyNewObjects) {
    // Enough for the first 16 buckets but not for 32.
    makeTable(200);
    std::vector<const TestKind*> objects;
    for (uint64_t key = 0; key < 12; ++key)
        objects.push_back(add(key, key));
    EXPECT_EQ(16u, m_table->getNumberOfBuckets());
    EXPECT_EQ(128u, m_memoryManager->getUsedBytes());
    EXPECT_EQ(objects[5], add(5, 5));
    try {
        add(100, 100);
        FAIL() << "a new object was made in a table over its threshold";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Memory exhausted.", exception.getMessage());
    }
    EXPECT_EQ(12u, m_table->getNumberOfElements());
    remove(objects[0]);
    const TestKind* created = add(100, 100);
    EXPECT_EQ(100u, created->getKey());
    expectAllFound();
}

TEST_F(InterningManagerTest, ObjectsAreChargedToTheProcessBudgetInSteps) {
    makeTable(1 << 20);
    using Table = InterningManager<TestKind>;
    const uint64_t perStep = Table::OBJECT_CHARGE_STEP / Table::OBJECT_BYTES;
    // Three steps but for five objects; the table has grown past them.
    const uint64_t numberOfObjects = 3 * perStep - 5;
    std::vector<const TestKind*> objects;
    for (uint64_t key = 0; key < numberOfObjects; ++key)
        objects.push_back(add(key, key * 7919));
    EXPECT_EQ(3 * Table::OBJECT_CHARGE_STEP, m_table->getChargedObjectBytes());
    ASSERT_GT(m_table->getResizeThreshold(), 3 * perStep);
    {
        // Nothing left: the five that the charged steps hold room for are
        // made, the next one is refused, and the table is as it was.
        const ProcessBudgetSqueeze squeeze(0);
        for (uint64_t key = numberOfObjects; key < 3 * perStep; ++key)
            objects.push_back(add(key, key * 7919));
        try {
            add(3 * perStep, 3 * perStep * 7919);
            FAIL() << "an object was made beyond its charge";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Memory exhausted.", exception.getMessage());
            EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
        }
        EXPECT_EQ(3 * perStep, m_table->getNumberOfElements());
        EXPECT_EQ(objects.front(), add(0, 0));
        expectAllFound();
    }
    EXPECT_EQ(3 * Table::OBJECT_CHARGE_STEP, m_table->getChargedObjectBytes());
    // Gone objects give their steps back, but for two at most.
    for (const TestKind* object : objects)
        remove(object);
    EXPECT_LT(m_table->getChargedObjectBytes(), 2 * Table::OBJECT_CHARGE_STEP);
}

TEST_F(InterningManagerTest, ConstructionWithoutBudgetThrowsBadAlloc) {
    MemoryManager memoryManager(64);
    EXPECT_THROW(InterningManager<TestKind>(memoryManager, nullptr), std::bad_alloc);
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}
