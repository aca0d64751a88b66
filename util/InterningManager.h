#ifndef ZARVO_UTIL_INTERNINGMANAGER_H
#define ZARVO_UTIL_INTERNINGMANAGER_H

// InterningManager<T>: the table of the live objects of one kind of logic
// object, keyed by the kind's components, through which a logic factory
// makes sure that asking twice for the same components gives one object.
//
// It is an open-addressing table of plain, uncounted pointers with linear
// probing, a power-of-two number of buckets (16 at first) and growth by
// doubling above a load of 0.7. Removal shifts the following objects back,
// so there are no deletion markers and a probe path depends only on the
// live objects. The bucket array lives in a byte MemoryRegion charged to the
// factory's MemoryManager; the objects are on the ordinary heap, and their
// bytes (by an estimate: the object, a few words, and the texts and lists
// that it holds, such as the rows of a VALUES block or the arguments of a
// call) count against the budget of the whole process (util/MemoryCharge.h),
// charged in steps of OBJECT_CHARGE_STEP bytes, so that a query or rule text
// with more objects, or longer lists, than the memory left holds fails with
// "Memory exhausted." instead of taking memory that no budget knows of. An
// object's lists are copies of its components, charged as soon as they are
// made; the parsers charge the components while they read them. The charge
// of gone objects goes to the factory's freed charge (util/MemoryCharge.h),
// which keeps it until the heap's pages have gone back.
//
// What T must provide, for the component lists Cs... that get is called with:
//   static size_t T::hashCodeFor(const Cs&...);
//   bool T::isEqual(const Cs&...) const;
//   T::T(_LogicFactory* factory, size_t hashCode, const Cs&...);
//   size_t T::getHashCode() const;    // the hash stored at construction
// and, when the object holds texts or lists on the heap,
//   uint64_t T::getHeldBytes() const noexcept;   // util/HeapBytes.h; fixed once made
//
// Threading: none. The table is used by the thread that uses its factory;
// only the region's budget updates are atomic.
//
// Ownership: the table does not own its objects and holds no counts; each
// object removes itself (dispose) when its last counted pointer goes. The
// memory manager is borrowed (the bucket regions charge it) and must outlive
// the table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class _LogicFactory;

template<class T>
class InterningManager : private Unmovable {

    static_assert(sizeof(T*) == 8, "Buckets are 8-byte pointers.");

public:

    static constexpr size_t INITIAL_NUMBER_OF_BUCKETS = 16;

    // Reserves and commits the first 16 buckets. Throws std::bad_alloc when
    // the reservation or the commit fails. The charge of gone objects goes
    // to the freed charge, when there is one, else back to the budget; the
    // freed charge must outlive the table.
    InterningManager(MemoryManager& memoryManager, _LogicFactory* factory, FreedMemoryCharge* freedCharge = nullptr);

    // Returns the object with the given components, creating it (with a
    // count of 0) when there is none. Throws RDFStoreException "Memory
    // exhausted." when an object must be created while the table is over its
    // threshold (only after a failed growth) or its bytes do not fit in the
    // budget; what the constructor throws passes on. In each case the table
    // is unchanged.
    template<typename... Components>
    const T* get(const Components&... components);

    // Returns the object with the given components, or null; never creates.
    template<typename... Components>
    const T* find(const Components&... components) const;

    // Removes the object, found by identity. Requires: the object is in the table.
    void dispose(const T* object) noexcept;

    size_t getNumberOfBuckets() const noexcept { return m_numberOfBuckets; }

    size_t getNumberOfElements() const noexcept { return m_numberOfElements; }

    size_t getResizeThreshold() const noexcept { return m_resizeThreshold; }

    // The estimated bytes of each object on the heap.
    static constexpr size_t OBJECT_BYTES = sizeof(T) + 48;

    static constexpr size_t OBJECT_CHARGE_STEP = 4096;

    // The bytes charged for the live objects: a whole number of steps.
    uint64_t getChargedObjectBytes() const noexcept { return m_objectCharge.getChargedBytes(); }

private:

    // OBJECT_BYTES and what the object's texts and lists hold.
    static uint64_t getObjectBytes(const T& object) noexcept;

    // What a copy of the component holds on the heap: a text's or a
    // list's block; nothing for other components.
    template<typename C>
    static uint64_t getCopyBytes(const C& component) noexcept;

    static uint64_t roundUpToStep(uint64_t bytes) noexcept {
        return (bytes + OBJECT_CHARGE_STEP - 1) / OBJECT_CHARGE_STEP * OBJECT_CHARGE_STEP;
    }

    // Throws "Memory exhausted." for a charge of the bytes that the budget
    // refused.
    [[noreturn]] void throwObjectsTooLarge(uint64_t missingBytes) const;

    static size_t thresholdFor(size_t numberOfBuckets) noexcept {
        return static_cast<size_t>(static_cast<double>(numberOfBuckets) * 0.7);
    }

    const T** getBuckets() const noexcept {
        return reinterpret_cast<const T**>(const_cast<uint8_t*>(m_buckets->getData()));
    }

    // Makes a region over the manager with exactly numberOfBuckets empty
    // buckets, committed; null when the reservation or the commit fails.
    static std::unique_ptr<MemoryRegion<uint8_t>> makeBucketRegion(MemoryManager& memoryManager, size_t numberOfBuckets) noexcept;

    // Doubles the table; on failure leaves it as it was and reports nothing.
    void grow() noexcept;

    std::unique_ptr<MemoryRegion<uint8_t>> m_buckets; // replaced only by grow; never null
    const T** m_bucketsEnd;                          // one past the last bucket; set with m_buckets
    size_t m_numberOfBuckets;                        // a power of two; set with m_buckets
    size_t m_numberOfElements;                       // changed by get and dispose
    size_t m_resizeThreshold;                        // set with m_buckets
    _LogicFactory* const m_factory;                  // immutable after construction
    uint64_t m_objectBytes;                          // getObjectBytes of the live objects
    MemoryCharge m_objectCharge;                     // at least m_objectBytes but for the fixed lists of the last object made, less than three steps more
    FreedMemoryCharge* const m_freedCharge;          // borrowed; may be null; immutable after construction

};

// ------------------------------------------------------------------------
// Implementation.

template<class T>
InterningManager<T>::InterningManager(MemoryManager& memoryManager, _LogicFactory* factory, FreedMemoryCharge* freedCharge) :
    m_buckets(makeBucketRegion(memoryManager, INITIAL_NUMBER_OF_BUCKETS)),
    m_bucketsEnd(nullptr),
    m_numberOfBuckets(INITIAL_NUMBER_OF_BUCKETS),
    m_numberOfElements(0),
    m_resizeThreshold(thresholdFor(INITIAL_NUMBER_OF_BUCKETS)),
    m_factory(factory),
    m_objectBytes(0),
    m_objectCharge(),
    m_freedCharge(freedCharge)
{
    if (m_buckets == nullptr)
        throw std::bad_alloc();
    m_bucketsEnd = getBuckets() + m_numberOfBuckets;
}

template<class T>
std::unique_ptr<MemoryRegion<uint8_t>> InterningManager<T>::makeBucketRegion(MemoryManager& memoryManager, size_t numberOfBuckets) noexcept {
    const size_t numberOfBytes = numberOfBuckets * sizeof(T*);
    std::unique_ptr<MemoryRegion<uint8_t>> region(new (std::nothrow) MemoryRegion<uint8_t>(memoryManager));
    if (region == nullptr || !region->initialize(numberOfBytes) || !region->ensureEndAtLeast(numberOfBytes))
        return nullptr;
    return region;
}

template<class T>
template<typename... Components>
const T* InterningManager<T>::get(const Components&... components) {
    const size_t hashCode = T::hashCodeFor(components...);
    const T** bucket = getBuckets() + (hashCode & (m_numberOfBuckets - 1));
    while (*bucket != nullptr) {
        if ((*bucket)->isEqual(components...))
            return *bucket;
        if (++bucket == m_bucketsEnd)
            bucket = getBuckets();
    }
    if (m_numberOfElements > m_resizeThreshold)
        THROW_MEMORY_SHORTAGE("The table of the logic objects of a query or rule text could not grow beyond ", m_numberOfElements, " objects of one kind.");
    // Charged before the object copies its components: OBJECT_BYTES and the
    // copies of the texts and lists among them.
    const uint64_t estimatedBytes = OBJECT_BYTES + (static_cast<uint64_t>(0) + ... + getCopyBytes(components));
    if (m_objectBytes + estimatedBytes > m_objectCharge.getChargedBytes()) {
        const uint64_t chargedBytes = roundUpToStep(m_objectBytes + estimatedBytes);
        if (!m_objectCharge.tryChargeTo(chargedBytes))
            throwObjectsTooLarge(chargedBytes - m_objectCharge.getChargedBytes());
    }
    const T* object = new T(m_factory, hashCode, components...);
    *bucket = object;
    ++m_numberOfElements;
    m_objectBytes += getObjectBytes(*object);
    // The fixed lists that an object makes itself (the three terms of an
    // atom) are not among its components: charged when the budget can take
    // them, else by the next object's charge, which fails then.
    if (m_objectBytes > m_objectCharge.getChargedBytes())
        (void)m_objectCharge.tryChargeTo(roundUpToStep(m_objectBytes));
    if (m_numberOfElements > m_resizeThreshold && m_numberOfBuckets < (static_cast<size_t>(1) << 63))
        grow();
    return object;
}

template<class T>
template<typename C>
uint64_t InterningManager<T>::getCopyBytes(const C& component) noexcept {
    if constexpr (std::is_same_v<C, std::string_view> || std::is_same_v<C, std::string>)
        return getHeldBytesOfCopy(component.size());
    else if constexpr (IS_STD_VECTOR<C>)
        return getHeldBytesOfCopy(component);
    else
        return 0;
}

template<class T>
uint64_t InterningManager<T>::getObjectBytes(const T& object) noexcept {
    if constexpr (requires { object.getHeldBytes(); })
        return OBJECT_BYTES + object.getHeldBytes();
    else
        return OBJECT_BYTES;
}

template<class T>
void InterningManager<T>::throwObjectsTooLarge(uint64_t missingBytes) const {
    THROW_MEMORY_SHORTAGE("The logic objects of a query or rule text (its terms, patterns, expressions and their lists) hold ", m_objectCharge.getChargedBytes(),
        " bytes in one of their tables, and ", m_objectCharge.describeShortage(missingBytes), ".");
}

template<class T>
template<typename... Components>
const T* InterningManager<T>::find(const Components&... components) const {
    const size_t hashCode = T::hashCodeFor(components...);
    const T** bucket = getBuckets() + (hashCode & (m_numberOfBuckets - 1));
    while (*bucket != nullptr) {
        if ((*bucket)->isEqual(components...))
            return *bucket;
        if (++bucket == m_bucketsEnd)
            bucket = getBuckets();
    }
    return nullptr;
}

template<class T>
void InterningManager<T>::dispose(const T* object) noexcept {
    const T** const buckets = getBuckets();
    const size_t mask = m_numberOfBuckets - 1;
    size_t hole = object->getHashCode() & mask;
    while (buckets[hole] != object)
        hole = (hole + 1) & mask;
    buckets[hole] = nullptr;
    --m_numberOfElements;
    m_objectBytes -= getObjectBytes(*object);
    // Given back down to a step above what is held, once two are free, so
    // that an object made and dropped again and again does not touch the
    // budget each time; to the freed charge, when there is one, which keeps
    // it until the heap's pages have gone back.
    if (m_objectCharge.getChargedBytes() >= m_objectBytes + 2 * OBJECT_CHARGE_STEP) {
        const uint64_t keptBytes = roundUpToStep(m_objectBytes) + OBJECT_CHARGE_STEP;
        if (m_freedCharge != nullptr)
            m_freedCharge->takeOver(m_objectCharge, m_objectCharge.getChargedBytes() - keptBytes);
        else
            (void)m_objectCharge.tryChargeTo(keptBytes);
    }
    // An object may move back into the hole unless its home lies in the
    // cyclic range just after the hole up to its own bucket: moving it then
    // would put it before its home.
    for (size_t position = (hole + 1) & mask; buckets[position] != nullptr; position = (position + 1) & mask) {
        const size_t home = buckets[position]->getHashCode() & mask;
        const size_t homeDistance = (home - hole) & mask;
        const size_t positionDistance = (position - hole) & mask;
        if (homeDistance == 0 || homeDistance > positionDistance) {
            buckets[hole] = buckets[position];
            buckets[position] = nullptr;
            hole = position;
        }
    }
}

template<class T>
[[gnu::noinline]] void InterningManager<T>::grow() noexcept {
    const size_t newNumberOfBuckets = m_numberOfBuckets * 2;
    std::unique_ptr<MemoryRegion<uint8_t>> newRegion = makeBucketRegion(m_buckets->getMemoryManager(), newNumberOfBuckets);
    if (newRegion == nullptr)
        return;
    const T** const newBuckets = reinterpret_cast<const T**>(newRegion->getData());
    const size_t newMask = newNumberOfBuckets - 1;
    for (const T** bucket = getBuckets(); bucket != m_bucketsEnd; ++bucket) {
        if (*bucket != nullptr) {
            size_t position = (*bucket)->getHashCode() & newMask;
            while (newBuckets[position] != nullptr)
                position = (position + 1) & newMask;
            newBuckets[position] = *bucket;
        }
    }
    m_buckets.swap(newRegion);
    m_numberOfBuckets = newNumberOfBuckets;
    m_bucketsEnd = newBuckets + newNumberOfBuckets;
    m_resizeThreshold = thresholdFor(newNumberOfBuckets);
    // newRegion now holds the old array; releasing it unmaps it and
    // returns its bytes to the budget.
}

#endif // ZARVO_UTIL_INTERNINGMANAGER_H
