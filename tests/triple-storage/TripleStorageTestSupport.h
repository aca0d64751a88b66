#ifndef ZARVO_TESTS_TRIPLESTORAGE_TRIPLESTORAGETESTSUPPORT_H
#define ZARVO_TESTS_TRIPLESTORAGE_TRIPLESTORAGETESTSUPPORT_H

// Streams over byte vectors, a parser of saved section layouts, and helpers
// that add triples and read lists of a "seq" table.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "triple-storage/SequentialHeadTripleTable.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/ExceptionMessage.h"

namespace {

// A push that the queue's region cannot take, as shortageOf describes it.
const char QUEUE_FULL[] = "Memory exhausted. / The LockFreeQueue has no room for more values.";

// Accepts at most limit bytes in all, then makes no progress.
class FullOutputStream : public OutputStream {
public:
    explicit FullOutputStream(size_t limit) : m_limit(limit), m_written(0) { }
    void flush() override { }
    size_t write(const void* /* data */, size_t numberOfBytes) override {
        const size_t accepted = numberOfBytes < m_limit - m_written ? numberOfBytes : m_limit - m_written;
        m_written += accepted;
        return accepted;
    }
private:
    size_t m_limit;
    size_t m_written;
};

// Walks saved bytes field by field and remembers where each one starts.
class SectionCursor {
public:
    explicit SectionCursor(const std::vector<uint8_t>& bytes, size_t offset = 0) : m_bytes(bytes), m_offset(offset) { }
    size_t getOffset() const { return m_offset; }
    // A tag or string; returns the offset of its length.
    size_t skipString() {
        const size_t start = m_offset;
        m_offset += 8 + static_cast<size_t>(readU64At(m_bytes, m_offset));
        return start;
    }
    // A u64; returns its offset.
    size_t skipU64() {
        const size_t start = m_offset;
        m_offset += 8;
        return start;
    }
    size_t skipU8() {
        return m_offset++;
    }
    // A memory-region record of elementSize-byte items; returns the offset
    // of its first item.
    size_t skipRegion(size_t elementSize) {
        const uint64_t begin = readU64At(m_bytes, m_offset + 8);
        const uint64_t end = readU64At(m_bytes, m_offset + 16);
        m_offset += 24;
        const size_t items = m_offset;
        m_offset += static_cast<size_t>(end - begin) * elementSize;
        return items;
    }
    // A SequentialHashTable record; returns the offset of its first bucket.
    size_t skipHashTable() {
        skipString();
        skipU64();
        skipU64();
        skipU64();
        skipU8();
        return skipRegion(1);
    }
private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_offset;
};

// Where the parts of a saved formatted "seq" table section lie.
struct FormattedTableLayout {
    size_t tableTag;
    size_t listTag;
    size_t records;
    size_t firstFreeTupleIndex;
    size_t managerTags[3];
    size_t oneKeyIndexTags[3];
    size_t entries[3];
    size_t groupBuckets[3];     // 0 for the P-list manager
    size_t threeKeysTag;
    size_t threeKeysBuckets;
    size_t queueTags[2];
    size_t queuePositions[2];
    size_t queueElements[2];
    size_t end;
};

inline FormattedTableLayout parseFormattedTableLayout(const std::vector<uint8_t>& bytes, size_t offset = 0) {
    FormattedTableLayout layout{};
    SectionCursor cursor(bytes, offset);
    layout.tableTag = cursor.skipString();
    layout.listTag = cursor.skipString();
    layout.records = cursor.skipRegion(1);
    layout.firstFreeTupleIndex = cursor.skipU64();
    for (size_t manager = 0; manager < 3; ++manager) {
        layout.managerTags[manager] = cursor.skipString();
        layout.oneKeyIndexTags[manager] = cursor.skipString();
        layout.entries[manager] = cursor.skipRegion(1);
        layout.groupBuckets[manager] = manager == 1 ? 0 : cursor.skipHashTable();
    }
    layout.threeKeysTag = cursor.skipString();
    layout.threeKeysBuckets = cursor.skipHashTable();
    for (size_t queue = 0; queue < 2; ++queue) {
        layout.queueTags[queue] = cursor.skipString();
        layout.queuePositions[queue] = cursor.skipU64();
        cursor.skipU64();
        layout.queueElements[queue] = cursor.skipRegion(8);
    }
    layout.end = cursor.getOffset();
    return layout;
}

const std::vector<uint32_t> SPO{ 0, 1, 2 };

// A fresh table of the type with a 1 GiB budget, and the steps its tests
// share: the scheduled queues, using up and giving back the budget,
// estimates and look-ups of one triple.
template<class TableType>
class TripleTableFixture : public ::testing::Test {
protected:
    static constexpr uint64_t BUDGET = 1ull << 30;

    TripleTableFixture() : m_memoryManager(BUDGET), m_table(m_memoryManager) {
        m_table.initialize(0, 0);
    }

    TupleIndexQueue& additions() { return m_table.getTupleIndexesScheduledForAddition(); }

    TupleIndexQueue& deletions() { return m_table.getTupleIndexesScheduledForDeletion(); }

    std::vector<TupleIndex> takeAll(TupleIndexQueue& queue) {
        std::vector<TupleIndex> values;
        TupleIndex value;
        while (queue.take(value))
            values.push_back(value);
        return values;
    }

    // Uses up the whole budget; release gives it back.
    void exhaustBudget() {
        m_exhausted = static_cast<uint64_t>(m_memoryManager.getAvailableBytes());
        ASSERT_TRUE(m_memoryManager.tryCharge(m_exhausted));
    }

    void releaseBudget() {
        m_memoryManager.release(m_exhausted);
        m_exhausted = 0;
    }

    uint64_t estimate(ResourceID s, ResourceID p, ResourceID o, bool sBound, bool pBound, bool oBound) {
        ArgumentIndexSet bound;
        if (sBound)
            bound.add(0);
        if (pBound)
            bound.add(1);
        if (oBound)
            bound.add(2);
        return m_table.getCountEstimate(std::vector<ResourceID>{ s, p, o }, SPO, bound);
    }

    TupleIndex lookup(ResourceID s, ResourceID p, ResourceID o) {
        return m_table.getTupleIndex(std::vector<ResourceID>{ s, p, o }, SPO);
    }

    MemoryManager m_memoryManager;
    TableType m_table;
    uint64_t m_exhausted = 0;
};

inline std::pair<bool, TupleIndex> addTriple(TupleTable& table, ResourceID s, ResourceID p, ResourceID o, TupleStatus addMask, TupleStatus deleteMask = 0) {
    return table.addTuple(std::vector<ResourceID>{ s, p, o }, SPO, deleteMask, addMask);
}

// The tuple indexes of a list, from its head.
template<class TwoKeysManagerType>
std::vector<TupleIndex> getList(const SequentialHeadTripleTable& table, const TwoKeysManagerType& manager, ResourceID resourceID) {
    std::vector<TupleIndex> list;
    for (TupleIndex tupleIndex = manager.getHeadTupleIndex(resourceID); tupleIndex != 0; tupleIndex = table.getTripleList().getNextTupleIndex(tupleIndex, TwoKeysManagerType::COMPONENT))
        list.push_back(tupleIndex);
    return list;
}

inline std::string dumpTable(const TupleTable& table) {
    std::ostringstream output;
    table.printContents(output, true, true, true, true);
    return output.str();
}

}

#endif // ZARVO_TESTS_TRIPLESTORAGE_TRIPLESTORAGETESTSUPPORT_H
