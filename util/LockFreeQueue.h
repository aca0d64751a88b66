#ifndef ZARVO_UTIL_LOCKFREEQUEUE_H
#define ZARVO_UTIL_LOCKFREEQUEUE_H

// LockFreeQueue<T>: an append-only array of non-zero values (tuple indexes
// scheduled for addition or deletion) into which any number of threads push
// at once without a lock, and from which consumers take values in push
// order. 0 marks a slot not yet written, so a value is never 0.
//
// Threading: push, pushAll and take may run on any number of threads at
// once (the only shared writes are compare-and-swaps on the two positions,
// the release stores into claimed slots, and the region's atomic growth).
// A slot below the fill position reads 0 while its push is under way; take
// stops there. initialize, empty, save, load and the destructor run while
// no other thread uses the queue.
//
// Ownership: the queue owns its element region, charged to the
// MemoryManager given at construction, which must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util/FailureGuard.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

template<typename T>
class LockFreeQueue : private Unmovable {

    static_assert(std::is_unsigned_v<T>, "A queue holds unsigned values.");

public:

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "LockFreeQueue";

    // An empty queue with nothing reserved; push fails until initialize.
    explicit LockFreeQueue(MemoryManager& memoryManager) noexcept;

    // Drops every value and reserves a fresh element region of the memory
    // manager's region reservation size. Returns false, leaving the queue
    // with capacity 0 (every push fails), when the reservation fails.
    [[nodiscard]] bool initialize();

    // The same as initialize: used after the values have been drained.
    [[nodiscard]] bool empty() { return initialize(); }

    // Appends a non-zero value. Throws "Memory exhausted." (util/
    // MemoryShortage.h) when the region cannot grow; the queue is then as it
    // was.
    void push(T value) { pushAll(&value, 1); }

    // Appends count non-zero values in consecutive slots, in their order,
    // with one claim of the fill position. Throws as push does; the queue is
    // then as it was.
    void pushAll(const T* values, size_t count);

    // Takes the next value pushed and not yet taken; returns false when
    // there is none.
    [[nodiscard]] bool take(T& value) noexcept;

    // Returns true iff some pushed value has not been taken yet.
    bool hasValuesToTake() const noexcept;

    uint64_t getNextSlotToFill() const noexcept { return m_nextSlotToFill.load(std::memory_order_acquire); }

    uint64_t getNextElementToTake() const noexcept { return m_nextElementToTake.load(std::memory_order_acquire); }

    // The value in a slot below getNextSlotToFill() (0 while its push is
    // still under way).
    T getValue(uint64_t slot) const noexcept {
        return std::atomic_ref<T>(const_cast<T&>(m_elements[static_cast<size_t>(slot)])).load(std::memory_order_acquire);
    }

    // The number of slots that address space is reserved for.
    size_t getCapacity() const noexcept { return m_elements.getMaximumNumberOfItems(); }

    // Bytes of committed element memory.
    size_t getCommittedSize() const noexcept { return (m_elements.getEnd() - m_elements.getBegin()) * sizeof(T); }

    // Writes the queue's section: the tag, the two positions and the element
    // region.
    void save(OutputStream& output) const;

    // Replaces the queue by a saved section. A section with another tag or
    // whose positions and slots do not fit together fails with "Invalid input
    // file: cannot load LockFreeQueue."; the stream's and the region's errors
    // pass on. After a failure the queue holds no values.
    void load(InputStream& input);

private:

    void loadSection(InputStream& input);

    std::atomic<uint64_t> m_nextSlotToFill;      // pushes claim slots below it
    std::atomic<uint64_t> m_nextElementToTake;   // takes advance it by compare-and-swap
    MemoryRegion<T> m_elements;                  // slots are accessed atomically

};

template<typename T>
LockFreeQueue<T>::LockFreeQueue(MemoryManager& memoryManager) noexcept :
    m_nextSlotToFill(0),
    m_nextElementToTake(0),
    m_elements(memoryManager)
{
}

template<typename T>
bool LockFreeQueue<T>::initialize() {
    m_nextSlotToFill.store(0, std::memory_order_relaxed);
    m_nextElementToTake.store(0, std::memory_order_relaxed);
    m_elements.deinitialize();
    return m_elements.initialize(static_cast<size_t>(m_elements.getMemoryManager().getRegionReservationSize() / sizeof(T)));
}

template<typename T>
void LockFreeQueue<T>::pushAll(const T* values, size_t count) {
    if (count == 0)
        return;
    // The slots are committed before they are claimed, so claimed slots are
    // always written: pushers compete on the fill position alone, one
    // compare-and-swap each, and a failed push claims nothing.
    uint64_t slot = m_nextSlotToFill.load(std::memory_order_acquire);
    for (;;) {
        // The bounds keep slot + count from wrapping; the region refuses
        // what passes its reservation, saying so where the limit cut it.
        if (count > (SIZE_MAX >> 1) || slot > (SIZE_MAX >> 1) || !m_elements.ensureEndAtLeast(static_cast<size_t>(slot + count)))
            THROW_MEMORY_SHORTAGE("The LockFreeQueue has no room for more values.");
        if (m_nextSlotToFill.compare_exchange_weak(slot, slot + count, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    for (size_t index = 0; index < count; ++index)
        std::atomic_ref<T>(m_elements[static_cast<size_t>(slot + index)]).store(values[index], std::memory_order_release);
}

template<typename T>
bool LockFreeQueue<T>::take(T& value) noexcept {
    uint64_t element = m_nextElementToTake.load(std::memory_order_acquire);
    for (;;) {
        if (element + 1 > m_elements.getEnd())
            return false;
        const T slotValue = getValue(element);
        if (slotValue == 0)
            return false;
        if (m_nextElementToTake.compare_exchange_weak(element, element + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            value = slotValue;
            return true;
        }
    }
}

template<typename T>
bool LockFreeQueue<T>::hasValuesToTake() const noexcept {
    const uint64_t element = getNextElementToTake();
    return element + 1 <= m_elements.getEnd() && getValue(element) != 0;
}

template<typename T>
void LockFreeQueue<T>::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(getNextSlotToFill());
    output.writeValue<uint64_t>(getNextElementToTake());
    output.saveMemoryRegion(m_elements);
}

template<typename T>
void LockFreeQueue<T>::load(InputStream& input) {
    // No values of a damaged section stay behind; the caller sees the error.
    FailureGuard emptyQueue([this]() noexcept {
        m_nextSlotToFill.store(0, std::memory_order_relaxed);
        m_nextElementToTake.store(0, std::memory_order_relaxed);
        m_elements.deinitialize();
    });
    loadSection(input);
}

template<typename T>
void LockFreeQueue<T>::loadSection(InputStream& input) {
    if (!input.checkNextString(TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load LockFreeQueue.");
    const uint64_t nextSlotToFill = input.readValue<uint64_t>();
    const uint64_t nextElementToTake = input.readValue<uint64_t>();
    m_nextSlotToFill.store(0, std::memory_order_relaxed);
    m_nextElementToTake.store(0, std::memory_order_relaxed);
    input.loadMemoryRegion(m_elements);
    // The queue never gives elements back, and its slots are filled in order
    // from the first: values below the fill position, zeros from it on.
    const uint64_t end = m_elements.getEnd();
    bool valid = m_elements.getBegin() == 0 && nextElementToTake <= nextSlotToFill && nextSlotToFill <= end;
    for (uint64_t slot = 0; valid && slot < end; ++slot)
        valid = (m_elements[static_cast<size_t>(slot)] != 0) == (slot < nextSlotToFill);
    if (!valid)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load LockFreeQueue.");
    m_nextSlotToFill.store(nextSlotToFill, std::memory_order_relaxed);
    m_nextElementToTake.store(nextElementToTake, std::memory_order_relaxed);
}

// The queue of tuple indexes is instantiated once, in LockFreeQueue.cpp.
extern template class LockFreeQueue<uint64_t>;

#endif // ZARVO_UTIL_LOCKFREEQUEUE_H
