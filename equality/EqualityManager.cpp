/*
 * Grows, saves, loads, checks and merges equality classes held as two words per resource ID in one
 * array. Both merge variants first extend the array to the larger ID, then set the merged-into
 * word of a representative and link its whole list behind the tail of the target's. Loading takes
 * in the raw words first and then checks them in passes, because the walks here follow words
 * without testing for bounds or cycles.
 */
#include "equality/EqualityManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

EqualityManager::EqualityManager(MemoryManager& memoryManager) noexcept :
    m_words(memoryManager)
{
}

EqualityManager::~EqualityManager() {
}

bool EqualityManager::initialize() {
    m_words.deinitialize();
    // The reservation size is in bytes and the region counts words, hence the division.
    return m_words.initialize(static_cast<size_t>(m_words.getMemoryManager().getRegionReservationSize() / sizeof(uint64_t)));
}

// Word 2r + 1 must lie below the end, so ID 5 (words 10 and 11) needs an end of at least 12.
bool EqualityManager::ensureCovered(ResourceID resourceID) noexcept {
    // The region refuses words past its reservation, and says so where the
    // address-space limit cut it; the bound keeps the index from wrapping.
    return resourceID < (SIZE_MAX >> 2) && m_words.ensureEndAtLeast(static_cast<size_t>(2 * resourceID + 2));
}

void EqualityManager::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_words);
}

void EqualityManager::load(InputStream& input, const LoadedResourceIDs& resourceIDs) {
    if (!input.checkNextString(TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
    try {
        loadSection(input, resourceIDs);
    }
    catch (...) {
        // The words may already be in place when a check fails, so they are dropped before the
        // error passes on.
        m_words.deinitialize();
        throw;
    }
}

void EqualityManager::loadSection(InputStream& input, const LoadedResourceIDs& resourceIDs) {
    input.loadMemoryRegion(m_words);
    checkLoadedClasses(resourceIDs);
}

// The passes depend on their order: the first proves that each word is a covered ID, which lets
// the later ones use words as indexes unchecked.
void EqualityManager::checkLoadedClasses(const LoadedResourceIDs& resourceIDs) const {
    // Words are never given back, and ID 0 is never a member.
    if (m_words.getBegin() != 0 || (getNumberOfWords() >= 2 && (getWord(0) != 0 || getWord(1) != 0)))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
    const ResourceID coveredIDs = getNumberOfWords() / 2;
    for (ResourceID resourceID = 1; resourceID < coveredIDs; ++resourceID) {
        const ResourceID mergedInto = getWord(2 * resourceID);
        const ResourceID next = getWord(2 * resourceID + 1);
        // An ID with both words 0 is a class of its own and need not name a loaded resource.
        if (mergedInto >= coveredIDs || next >= coveredIDs || mergedInto == resourceID || ((mergedInto != 0 || next != 0) && (!resourceIDs.contains(resourceID) || (mergedInto != 0 && !resourceIDs.contains(mergedInto)) || (next != 0 && !resourceIDs.contains(next)))))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
    }
    // Merged-into chains end: a chain that meets an ID still on the walk
    // is a cycle.
    enum : uint8_t { UNVISITED = 0, ON_WALK = 1, DONE = 2 };
    std::vector<uint8_t> states(static_cast<size_t>(coveredIDs), UNVISITED);
    for (ResourceID start = 1; start < coveredIDs; ++start) {
        ResourceID current = start;
        // The walk stops at a representative, at an ID finished earlier or at one met on this same
        // walk. With 2 merged into 3 and 3 into 2, it marks both and arrives at 2 again, still
        // ON_WALK.
        while (states[current] == UNVISITED && getWord(2 * current) != 0) {
            states[current] = ON_WALK;
            current = getWord(2 * current);
        }
        if (states[current] == ON_WALK)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
        // Past a representative this steps to ID 0 and marks it too; the loop still ends there
        // because word 0 was checked to be 0. Finished IDs are not walked again, so the pass stays
        // linear.
        for (current = start; states[current] != DONE; current = getWord(2 * current))
            states[current] = DONE;
    }
    // Class lists: a representative starts a list and follows no member;
    // every other ID follows exactly one member. Walks from the
    // representatives then cannot loop, and they must reach every other ID.
    std::vector<uint8_t>& predecessors = states;
    std::fill(predecessors.begin(), predecessors.end(), 0);
    for (ResourceID resourceID = 1; resourceID < coveredIDs; ++resourceID) {
        const ResourceID next = getWord(2 * resourceID + 1);
        // Throwing at the second predecessor also keeps the one-byte count from wrapping.
        if (next != 0 && ++predecessors[next] > 1)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
    }
    uint64_t members = 0;
    for (ResourceID resourceID = 1; resourceID < coveredIDs; ++resourceID) {
        const bool representative = getWord(2 * resourceID) == 0;
        if (representative != (predecessors[resourceID] == 0))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
        if (!representative)
            ++members;
    }
    // Members that follow each other in a ring, such as 3, 4, 3, each have one predecessor and
    // pass the test above, but no representative leads to them, so the count falls short.
    uint64_t reached = 0;
    for (ResourceID resourceID = 1; resourceID < coveredIDs; ++resourceID)
        if (getWord(2 * resourceID) == 0)
            for (ResourceID member = getWord(2 * resourceID + 1); member != 0; member = getWord(2 * member + 1))
                ++reached;
    if (reached != members)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load EqualityManager.");
}

std::unique_ptr<ComponentStatistics> EqualityManager::getComponentStatistics() const {
    const uint64_t numberOfWords = getNumberOfWords();
    std::vector<uint64_t> classesBySize;
    // Starting only at representatives counts each class once. With IDs 1 to 5 covered and just 5
    // merged into 2, the result is three classes of size 1 and one of size 2.
    for (ResourceID resourceID = 1; resourceID < numberOfWords / 2; ++resourceID)
        if (getWord(2 * resourceID) == 0) {
            uint64_t size = 1;
            for (ResourceID member = getWord(2 * resourceID + 1); member != 0; member = getWord(2 * member + 1))
                ++size;
            if (classesBySize.size() <= size)
                classesBySize.resize(static_cast<size_t>(size) + 1, 0);
            ++classesBySize[static_cast<size_t>(size)];
        }
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(TAG));
    statistics->addIntegerItem("Size", sizeof(uint64_t) * numberOfWords);
    for (size_t size = 0; size < classesBySize.size(); ++size)
        if (classesBySize[size] != 0)
            statistics->addIntegerItem("Equivalence classes of size " + std::to_string(size), classesBySize[size]);
    return statistics;
}

// Members of the merged class keep their own merged-into words and reach the new representative
// through resourceID. If 7 was merged into 5, merge(5, 2) sets word 10 to 2 and word 5 to 5: the
// list becomes 2, 5, 7, and 7 resolves through 5 to 2.
template<>
bool EqualityManagerFull<false>::merge(ResourceID resourceID, ResourceID targetResourceID) {
    if (!ensureCovered(resourceID > targetResourceID ? resourceID : targetResourceID))
        THROW_MEMORY_SHORTAGE("The EqualityManager cannot cover the resource.");
    // A merged resource or one of the target's class would make a cycle.
    if (resourceID == INVALID_RESOURCE_ID || targetResourceID == INVALID_RESOURCE_ID || !isRepresentative(resourceID) || areInOneClass(resourceID, targetResourceID))
        return false;
    setWord(2 * resourceID, targetResourceID);
    ResourceID last = targetResourceID;
    // The target need not be a representative, since the tail can be reached from any member.
    for (ResourceID next = getWord(2 * last + 1); next != 0; next = getWord(2 * last + 1))
        last = next;
    setWord(2 * last + 1, resourceID);
    return true;
}

template<>
bool EqualityManagerFull<true>::merge(ResourceID resourceID, ResourceID targetResourceID) {
    if (!ensureCovered(resourceID > targetResourceID ? resourceID : targetResourceID))
        THROW_MEMORY_SHORTAGE("The EqualityManager cannot cover the resource.");
    if (resourceID == INVALID_RESOURCE_ID || targetResourceID == INVALID_RESOURCE_ID || areInOneClass(resourceID, targetResourceID))
        return false;
    // The exchange succeeds only while resourceID is still a representative, so one thread at most
    // gets to append it. Until the append below, readers already see the new representative but do
    // not find resourceID in the target's list.
    if (!compareAndSetWord(2 * resourceID, 0, targetResourceID))
        return false;
    // Append at the tail; when another thread appends first, go on from
    // the member it appended to.
    ResourceID last = targetResourceID;
    for (;;) {
        const ResourceID next = getWord(2 * last + 1);
        if (next != 0)
            last = next;
        else if (compareAndSetWord(2 * last + 1, 0, resourceID))
            return true;
    }
}

template class EqualityManagerFull<false>;
template class EqualityManagerFull<true>;
