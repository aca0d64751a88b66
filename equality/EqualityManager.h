#ifndef ZARVO_EQUALITY_EQUALITYMANAGER_H
#define ZARVO_EQUALITY_EQUALITYMANAGER_H

// EqualityManager: the owl:sameAs classes of one data store, as a flat
// array of 64-bit words indexed by resource ID. For resource r, word 2r is
// the resource r was merged into (0 when r is a representative) and word
// 2r + 1 the member that follows r in its class list (0 at the end). A
// class list starts at its representative; the representative of any ID is
// found by following merged-into words until one is 0. An ID whose words
// are not committed ("uncovered") is the representative of a one-member
// class. The words are written in store files: do not change.
//
// Threading: readers use single-word atomic loads and take no lock; the
// word array never moves (its whole maximum is reserved up front).
// EqualityManagerFull<false>::merge requires that no other thread merges
// at the same time; EqualityManagerFull<true>::merge may run on several
// threads at once. initialize, load and the destructor run alone.
//
// Ownership: the manager owns its word array, charged to the store's
// MemoryManager, which must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/LoadedResourceIDs.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class EqualityManager : private Unmovable {

public:

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "EqualityManager";

    // No reservation: every ID is uncovered until initialize.
    explicit EqualityManager(MemoryManager& memoryManager) noexcept;

    virtual ~EqualityManager();

    // Merges the class of resourceID into the class of targetResourceID,
    // whose representative becomes the representative of the union. Returns
    // false, changing nothing, when resourceID is not a representative or
    // both are in one class already. Throws "Memory exhausted." when the
    // word array cannot grow to cover both.
    virtual bool merge(ResourceID resourceID, ResourceID targetResourceID) = 0;

    // Drops every class and reserves the word array anew at the memory
    // manager's region reservation size. Returns false, leaving no
    // reservation, when the address space cannot be reserved.
    [[nodiscard]] bool initialize();

    // Returns true iff the ID's words are committed.
    bool isCovered(ResourceID resourceID) const noexcept { return resourceID < getNumberOfWords() / 2; }

    bool isRepresentative(ResourceID resourceID) const noexcept {
        return !isCovered(resourceID) || getWord(2 * resourceID) == 0;
    }

    // Follows merged-into words from the ID until one is 0.
    ResourceID getRepresentative(ResourceID resourceID) const noexcept {
        if (!isCovered(resourceID))
            return resourceID;
        for (ResourceID mergedInto = getWord(2 * resourceID); mergedInto != 0; mergedInto = getWord(2 * resourceID))
            resourceID = mergedInto;
        return resourceID;
    }

    // The member after the ID in its class list; 0 at the end or when the
    // ID is uncovered.
    ResourceID getNextEquivalent(ResourceID resourceID) const noexcept {
        return isCovered(resourceID) ? getWord(2 * resourceID + 1) : 0;
    }

    // The number of committed words.
    uint64_t getNumberOfWords() const noexcept { return m_words.getEnd(); }

    // Requires: wordIndex < getNumberOfWords().
    uint64_t getWord(uint64_t wordIndex) const noexcept {
        return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(m_words[static_cast<size_t>(wordIndex)])).load(std::memory_order_acquire);
    }

    // The tag, then the word array as a memory-region record.
    void save(OutputStream& output) const;

    // Replaces the classes by a saved section. Another tag fails with
    // "Invalid input file: cannot load EqualityManager." before anything
    // changes. So does a section whose words do not form classes: a word
    // naming an uncovered ID, a cycle of merged-into words, class lists that
    // share, miss or loop over members, or a class member that names no
    // resource of the loaded dictionary (resourceIDs); no walk over the
    // loaded classes can then leave the array or fail to end. The stream's
    // and the region's errors pass on. After a failure the manager holds no
    // classes and no reservation: the store initialises it again.
    void load(InputStream& input, const LoadedResourceIDs& resourceIDs = LoadedResourceIDs());

    // "EqualityManager": "Size" (committed bytes), then one item
    // "Equivalence classes of size <n>" per class size, ascending.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

protected:

    // Makes IDs up to resourceID covered; false when the array cannot grow.
    [[nodiscard]] bool ensureCovered(ResourceID resourceID) noexcept;

    void setWord(uint64_t wordIndex, uint64_t value) noexcept {
        std::atomic_ref<uint64_t>(m_words[static_cast<size_t>(wordIndex)]).store(value, std::memory_order_release);
    }

    bool compareAndSetWord(uint64_t wordIndex, uint64_t expected, uint64_t value) noexcept {
        return std::atomic_ref<uint64_t>(m_words[static_cast<size_t>(wordIndex)]).compare_exchange_strong(expected, value, std::memory_order_acq_rel, std::memory_order_acquire);
    }

    // Returns true iff both IDs are covered and in one class.
    bool areInOneClass(ResourceID first, ResourceID second) const noexcept {
        return getRepresentative(first) == getRepresentative(second);
    }

private:

    void loadSection(InputStream& input, const LoadedResourceIDs& resourceIDs);

    // Throws unless the committed words form valid classes.
    void checkLoadedClasses(const LoadedResourceIDs& resourceIDs) const;

    MemoryRegion<uint64_t> m_words;     // words 2r and 2r + 1 of each covered r

};

template<bool CONCURRENT>
class EqualityManagerFull : public EqualityManager {

public:

    explicit EqualityManagerFull(MemoryManager& memoryManager) noexcept : EqualityManager(memoryManager) {
    }

    bool merge(ResourceID resourceID, ResourceID targetResourceID) override;

};

template<>
bool EqualityManagerFull<false>::merge(ResourceID resourceID, ResourceID targetResourceID);

template<>
bool EqualityManagerFull<true>::merge(ResourceID resourceID, ResourceID targetResourceID);

extern template class EqualityManagerFull<false>;
extern template class EqualityManagerFull<true>;

#endif // ZARVO_EQUALITY_EQUALITYMANAGER_H
