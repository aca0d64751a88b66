#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_THREEKEYSMANAGERIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_THREEKEYSMANAGERIMPL_H

// ThreeKeysManager<Configuration>: the (S,P,O) index of a triple table,
// mapping each stored triple to its tuple index; it keeps the table free of
// duplicates and answers point lookups. The configuration names a
// SequentialHashTable or a ParallelHashTable over a key policy whose key
// word is the tuple index; the manager uses only their shared key-word
// vocabulary.
//
// Threading: as the index allows. A sequential index: lookups never write
// (it doubles only on insertion), so readers may overlap while nobody
// writes. A parallel index: any number of threads at once; findOrInsertTuple
// holds the triple's bucket claimed while makeTuple runs, so concurrent
// inserters of one triple wait for the first and then find its index.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

template<class Configuration>
class ThreeKeysManager : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using ThreeKeysIndexType = typename Configuration::ThreeKeysIndexType;
    using ThreeKeysIndexPolicy = std::remove_cvref_t<decltype(std::declval<ThreeKeysIndexType&>().getPolicy())>;
    using KeyWord = typename ThreeKeysIndexType::KeyWord;

    // Section tag and statistics name, written in store files: do not change.
    static constexpr const char* NAME = "ThreeKeysManager";

    ThreeKeysManager(MemoryManager& memoryManager, const TripleListType& tripleList) :
        m_threeKeysIndex(memoryManager, tripleList)
    {
    }

    [[nodiscard]] bool initialize(uint64_t tripleCapacity) {
        return m_threeKeysIndex.initialize(getHashTableBucketCount(tripleCapacity, 1.0));
    }

    // The index of the triple, 0 when it is not in the index. A probe of a
    // full index ends after one circle.
    TupleIndex getTupleIndex(ThreadContext& threadContext, const ThreeKeys& key) const noexcept {
        return m_threeKeysIndex.find(threadContext, key);
    }

    // Returns (false, index) for a stored triple; otherwise calls
    // makeTuple(), which stores the triple and returns its new index, enters
    // that index and returns (true, index). When makeTuple throws, the index
    // is left as it was. Throws "Memory exhausted." when the index is full.
    template<class MakeTuple>
    std::pair<bool, TupleIndex> findOrInsertTuple(ThreadContext& threadContext, const ThreeKeys& key, MakeTuple&& makeTuple) {
        const auto result = m_threeKeysIndex.findOrInsert(threadContext, key, [&](uint8_t*) -> KeyWord {
            return static_cast<KeyWord>(makeTuple());
        });
        return std::make_pair(result.inserted, static_cast<TupleIndex>(result.keyWord));
    }

    // Asks ahead for the triple's home bucket, or, with contents, for what
    // that bucket names, and returns the tuple index it named (perhaps of
    // another triple; 0 when none); an index without the hint does nothing
    // and returns 0.
    TupleIndex prefetch(const ThreeKeys& key, bool contents) const noexcept {
        if constexpr (requires { m_threeKeysIndex.prefetch(key, contents); })
            return static_cast<TupleIndex>(m_threeKeysIndex.prefetch(key, contents));
        else
            return 0;
    }

    // Removes the triples from the index on, which a failed operation
    // added. Requires: nobody else uses the table, and the records are
    // still readable.
    void discardTuplesFrom(TupleIndex firstDiscardedTupleIndex) noexcept {
        m_threeKeysIndex.removeEntries([firstDiscardedTupleIndex](KeyWord tupleIndex, const uint8_t*) noexcept {
            return static_cast<TupleIndex>(tupleIndex) >= firstDiscardedTupleIndex;
        });
    }

    // Spreads a parallel index's counts over that many shards.
    void setNumberOfThreads(uint64_t numberOfThreads) { m_threeKeysIndex.setNumberOfThreads(numberOfThreads); }

    const ThreeKeysIndexType& getThreeKeysIndex() const noexcept { return m_threeKeysIndex; }

    ThreeKeysIndexType& getThreeKeysIndex() noexcept { return m_threeKeysIndex; }

    void save(OutputStream& output) const {
        output.writeString(NAME);
        m_threeKeysIndex.save(output);
    }

    // Another tag fails with "Invalid input file: cannot load
    // ThreeKeysManager."; the index reports its own errors.
    void load(InputStream& input) {
        if (!input.checkNextString(NAME))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ThreeKeysManager.");
        m_threeKeysIndex.load(input);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics(uint64_t tripleCount) const {
        const uint64_t numberOfBuckets = m_threeKeysIndex.getBucketCount();
        const uint64_t usedBuckets = m_threeKeysIndex.getElementCount();
        const uint64_t size = ThreeKeysIndexType::BUCKET_SIZE * numberOfBuckets;
        std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(NAME));
        statistics->addIntegerItem("Size", size);
        statistics->addIntegerItem("Total number of buckets", numberOfBuckets);
        statistics->addIntegerItem("Number of used buckets", usedBuckets);
        if (usedBuckets != 0)
            statistics->addFloatingPointItem("Bytes per used bucket", static_cast<double>(size) / static_cast<double>(usedBuckets));
        statistics->addFloatingPointItem("Load factor (%)", usedBuckets == 0 ? 0.0 : 100.0 * static_cast<double>(usedBuckets) / static_cast<double>(numberOfBuckets));
        if (tripleCount != 0)
            statistics->addFloatingPointItem("Bytes per triple", static_cast<double>(size) / static_cast<double>(tripleCount));
        return statistics;
    }

private:

    ThreeKeysIndexType m_threeKeysIndex;

};

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_THREEKEYSMANAGERIMPL_H
