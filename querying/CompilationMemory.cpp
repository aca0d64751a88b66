/*
 * Keeps one running total of charged bytes for each compiling thread, found through a thread-local
 * pointer to the outermost CompilationMemory. Nested objects forward to that owner, and charge and
 * release move its single MemoryCharge up or down. TransientCompilationCharge and
 * CompilationCheckpoint give back part of the total, while takePlanCharge detaches the whole of it
 * for a PlanMemory to hold.
 */
#include "querying/CompilationMemory.h"

#include "storage/TupleIterator.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

namespace {

// The compilation of each thread; a thread compiles one query at a time.
thread_local CompilationMemory* t_currentCompilation = nullptr;

}

CompilationMemory::CompilationMemory(MemoryManager& memoryManager) :
    m_owner(t_currentCompilation != nullptr ? t_currentCompilation : this),
    m_memoryManager(&memoryManager),
    m_peakBytes(0)
{
    // The charge is allocated before the thread-local pointer is set: if the allocation throws, no
    // destructor runs, and the pointer must not be left on a dead object.
    if (m_owner == this) {
        m_charge = std::make_unique<MemoryCharge>(memoryManager);
        t_currentCompilation = this;
    }
}

CompilationMemory::~CompilationMemory() {
    // An object that joined a running compilation leaves the pointer and the charge to the owner.
    if (m_owner != this)
        return;
    t_currentCompilation = nullptr;
    // The pages go back before the charge, so that no other thread takes
    // the charge while they are still held.
    if (m_peakBytes > COMPILATION_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_charge.reset();
}

CompilationMemory* CompilationMemory::getCurrent() noexcept {
    return t_currentCompilation;
}

void CompilationMemory::charge(uint64_t bytes) {
    CompilationMemory& owner = *m_owner;
    const uint64_t charged = owner.m_charge->getChargedBytes();
    // The first test keeps the sum from wrapping: with 100 charged, a request for UINT64_MAX - 50
    // would otherwise come out as a total of 49 and be accepted. The peak moves only once the
    // charge has succeeded.
    if (bytes > UINT64_MAX - charged || !owner.m_charge->tryChargeTo(charged + bytes))
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    if (charged + bytes > owner.m_peakBytes)
        owner.m_peakBytes = charged + bytes;
}

// Stops at zero, so giving back 50 with 30 charged leaves 0. This can arise after takePlanCharge,
// which restarts the total at zero.
void CompilationMemory::release(uint64_t bytes) noexcept {
    MemoryCharge& charge = *m_owner->m_charge;
    const uint64_t charged = charge.getChargedBytes();
    (void)charge.tryChargeTo(bytes < charged ? charged - bytes : 0);
}

uint64_t CompilationMemory::getChargedBytes() const noexcept {
    return m_owner->m_charge->getChargedBytes();
}

uint64_t CompilationMemory::getPeakBytes() const noexcept {
    return m_owner->m_peakBytes;
}

std::unique_ptr<MemoryCharge> CompilationMemory::takePlanCharge() {
    CompilationMemory& owner = *m_owner;
    // The empty replacement is made before the swap, so a failed allocation leaves the owner's
    // charge in place. The peak is kept across the handover.
    std::unique_ptr<MemoryCharge> planCharge = std::make_unique<MemoryCharge>(*owner.m_memoryManager);
    planCharge.swap(owner.m_charge);
    return planCharge;
}

void chargeCompilation(uint64_t bytes) {
    if (CompilationMemory* const compilationMemory = CompilationMemory::getCurrent())
        compilationMemory->charge(bytes);
}

TransientCompilationCharge::TransientCompilationCharge() noexcept : m_compilationMemory(CompilationMemory::getCurrent()), m_bytes(0) {
}

TransientCompilationCharge::~TransientCompilationCharge() {
    if (m_compilationMemory != nullptr && m_bytes != 0)
        m_compilationMemory->release(m_bytes);
}

void TransientCompilationCharge::add(uint64_t bytes) {
    if (m_compilationMemory == nullptr)
        return;
    // Bytes are counted only after the charge succeeds: if add(100) works and add(50) throws, the
    // destructor gives back 100.
    m_compilationMemory->charge(bytes);
    m_bytes += bytes;
}

CompilationCheckpoint::CompilationCheckpoint() noexcept :
    m_compilationMemory(CompilationMemory::getCurrent()),
    m_chargedBytes(m_compilationMemory == nullptr ? 0 : m_compilationMemory->getChargedBytes())
{
}

void CompilationCheckpoint::rollBack() noexcept {
    if (m_compilationMemory == nullptr)
        return;
    // A checkpoint taken at 1000 with 1320 charged now releases 320. A total at or below the mark
    // is left alone, so a second rollback does nothing.
    const uint64_t chargedBytes = m_compilationMemory->getChargedBytes();
    if (chargedBytes > m_chargedBytes)
        m_compilationMemory->release(chargedBytes - m_chargedBytes);
}

PlanMemory::~PlanMemory() {
    // The iterators have gone; their pages go back before the charge.
    if (m_compilationPeakBytes > COMPILATION_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_charge.reset();
}

void PlanMemory::setCharge(std::unique_ptr<MemoryCharge> charge, uint64_t compilationPeakBytes) noexcept {
    m_charge = std::move(charge);
    m_compilationPeakBytes = compilationPeakBytes;
}

// A position counts once for each of the five collections that holds it: sizes 3, 2, 1, 3 and 2
// make 11 positions, hence 320 + 8 * 11 = 408 bytes.
uint64_t estimatePlanIteratorBytes(const TupleIterator& tupleIterator) noexcept {
    const uint64_t positions = tupleIterator.getArgumentIndexes().size() + tupleIterator.getAllInputArguments().size() + tupleIterator.getSurelyBoundInputArguments().size() + tupleIterator.getAllArguments().size()
        + tupleIterator.getSurelyBoundArguments().size();
    return COMPILATION_ITERATOR_BYTES + COMPILATION_POSITION_BYTES * positions;
}
