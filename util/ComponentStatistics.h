#ifndef ZARVO_UTIL_COMPONENTSTATISTICS_H
#define ZARVO_UTIL_COMPONENTSTATISTICS_H

// A named tree of numeric items that a component builds when asked for its
// statistics. Every getComponentStatistics returns a new tree through a
// unique pointer, owned by the caller; a node owns its items and its
// sub-components exclusively, and nodes are never copied. A tree is built by
// one thread and then only read, printed and destroyed; it is not shared
// between threads while it is being built, and it holds no reference into
// the component it describes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "util/NumberPrinting.h"
#include "util/Unmovable.h"

class ComponentStatistics : private Unmovable {

public:

    // An item keeps an integer value, or a floating-point value as its
    // integer part and its first three decimals (cut, not rounded). An
    // integer item and a floating-point item without decimals look alike.
    class Item {

    public:

        // An integer item: thousands value 0.
        Item(std::string name, uint64_t value);

        // A floating-point item. A negative or not-a-number value is kept as
        // 0; a value of 2^64 or more as the largest u64, without decimals.
        Item(std::string name, double value);

        const std::string& getName() const noexcept { return m_name; }

        uint64_t getValue() const noexcept { return m_value; }

        // 0 to 999.
        uint16_t getThousandsValue() const noexcept { return m_thousandsValue; }

    private:

        // All immutable after construction.
        std::string m_name;
        uint64_t m_value;
        uint16_t m_thousandsValue;

    };

    // Owned sub-components in printing order. A component that builds its
    // statistics appends the trees of its parts here, which takes ownership.
    std::vector<std::unique_ptr<ComponentStatistics>> m_subcomponents;

    explicit ComponentStatistics(std::string name);

    const std::string& getName() const noexcept { return m_name; }

    // The items in the order in which they were added.
    const std::vector<Item>& getItems() const noexcept { return m_items; }

    void addIntegerItem(std::string name, uint64_t value);

    void addFloatingPointItem(std::string name, double value);

    // Returns the value of the first item, in order of addition, whose name
    // equals the given one byte for byte; sub-components are not searched.
    // Throws RDFStoreException when this node has no such item.
    uint64_t getItemIntegerValue(const std::string& name) const;

    // Returns the thousands value of that same first item; throws likewise.
    uint16_t getItemThousandsValue(const std::string& name) const;

    // Writes this node's block and then the blocks of its sub-components,
    // each titled with the path of names from the root. Callers give the
    // empty prefix for the root. Every line end flushes the stream. The text
    // does not depend on any locale; the stream's error state is left to
    // the caller.
    void print(std::ostream& output, const std::string& prefix) const;

private:

    const Item& getItem(const std::string& name) const;

    // Immutable after construction.
    const std::string m_name;
    // Written only by the thread that builds the tree.
    std::vector<Item> m_items;

};

// Adds "Size" (the bytes of a bucket array), "Total number of buckets",
// "Number of used buckets" and "Load factor (%)" of one hash table; with a
// qualifier the names become "Size (<qualifier>)" and so on, the last one
// "Load factor (%, <qualifier>)". Returns the size.
uint64_t addBucketArrayStatistics(ComponentStatistics& statistics, uint64_t bucketCount, uint64_t usedBuckets, size_t bucketSize, const std::string& qualifier);

// The same for a SequentialHashTable or ParallelHashTable.
template<class HashTable>
uint64_t addHashTableStatistics(ComponentStatistics& statistics, const HashTable& hashTable, const std::string& qualifier = std::string()) {
    return addBucketArrayStatistics(statistics, hashTable.getBucketCount(), hashTable.getElementCount(), HashTable::BUCKET_SIZE, qualifier);
}

// A new node of that name for a component that is one hash table: its
// items without a qualifier, then "Aggregate size", equal to the size.
template<class HashTable>
std::unique_ptr<ComponentStatistics> newHashTableStatistics(std::string name, const HashTable& hashTable) {
    std::unique_ptr<ComponentStatistics> statistics = std::make_unique<ComponentStatistics>(std::move(name));
    const uint64_t size = addHashTableStatistics(*statistics, hashTable);
    statistics->addIntegerItem("Aggregate size", size);
    return statistics;
}

#endif // ZARVO_UTIL_COMPONENTSTATISTICS_H
