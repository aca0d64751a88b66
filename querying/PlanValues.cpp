/*
 * Ties the values that a plan computes to the plan's lifetime, from compilation to the end of its
 * runs. A thread-local pointer names the compilation whose values are current, and a query
 * compilation started under it joins its owner instead of making values of its own. The owner's
 * values then move to the plan's root, and readers of answers look IDs up through the plan's made
 * values when it has some.
 */
#include "querying/PlanValues.h"

#include "dictionary/Dictionary.h"
#include "querying/CompilationMemory.h"
#include "querying/QueryIterator.h"

namespace {

// The compilation of each thread; a thread compiles one plan at a time.
thread_local PlanValuesCompilation* t_currentPlanValuesCompilation = nullptr;

}

// ------------------------------------------------------------------------
// PlanValues

PlanValues::PlanValues(MemoryManager& memoryManager, const Dictionary& dictionary, bool keepsMadeValues) :
    m_valueMemory(memoryManager),
    m_madeValues(keepsMadeValues ? std::make_unique<MadeValues>(dictionary, m_valueMemory) : nullptr)
{
}

PlanValues::~PlanValues() {
    // Reset here rather than with the members after this body: the buffers must be free before the
    // heap can return their pages.
    m_madeValues.reset();
    releaseFreeHeapPagesAfterLargeValues();
}

std::unique_ptr<PlanValues> PlanValues::clone() const {
    // The copying constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<PlanValues> planValues(new PlanValues(m_valueMemory.getMemoryManager(), *this));
    return planValues;
}

PlanValues::PlanValues(MemoryManager& memoryManager, const PlanValues& source) :
    m_valueMemory(memoryManager),
    m_madeValues(source.m_madeValues == nullptr ? nullptr : std::make_unique<MadeValues>(*source.m_madeValues, m_valueMemory))
{
}

void PlanValues::releaseFreeHeapPagesAfterLargeValues() noexcept {
    // The peak decides, not the current charge, which may have dropped to nothing by now.
    // Resetting it makes the next call judge only what came after this one.
    if (m_valueMemory.getPeakBytes() > COMPILATION_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_valueMemory.resetPeakBytes();
}

// ------------------------------------------------------------------------
// PlanValuesCompilation

PlanValuesCompilation::PlanValuesCompilation(MemoryManager& memoryManager, const Dictionary& dictionary) :
    m_previous(t_currentPlanValuesCompilation),
    m_owner(t_currentPlanValuesCompilation != nullptr ? t_currentPlanValuesCompilation->m_owner : this),
    m_planValues(nullptr)
{
    // Only an owner sets the thread's pointer. A joined compilation leaves it alone, so its
    // destructor has nothing to restore.
    if (m_owner == this) {
        m_ownedPlanValues = std::make_unique<PlanValues>(memoryManager, dictionary, true);
        m_planValues = m_ownedPlanValues.get();
        t_currentPlanValuesCompilation = this;
    }
    else
        m_planValues = m_owner->m_planValues;
}

PlanValuesCompilation::PlanValuesCompilation(PlanValues& planValues) noexcept :
    m_previous(t_currentPlanValuesCompilation),
    m_owner(this),
    m_planValues(&planValues)
{
    t_currentPlanValuesCompilation = this;
}

PlanValuesCompilation::~PlanValuesCompilation() {
    if (m_owner != this)
        return;
    t_currentPlanValuesCompilation = m_previous;
    m_ownedPlanValues.reset();
}

PlanValues* PlanValuesCompilation::getCurrent() noexcept {
    return t_currentPlanValuesCompilation == nullptr ? nullptr : t_currentPlanValuesCompilation->m_planValues;
}

std::unique_ptr<PlanValues> PlanValuesCompilation::takePlanValues() noexcept {
    // Goes through m_owner, so a joined compilation in an inner call can take what the outermost
    // one made. m_planValues stays set, so getCurrent() still finds the values.
    return std::move(m_owner->m_ownedPlanValues);
}

// ------------------------------------------------------------------------
// PlanResources

PlanResources::PlanResources(const Dictionary& dictionary, const TupleIterator& plan) noexcept :
    m_dictionary(dictionary),
    m_madeValues(getPlanMadeValues(plan))
{
}

bool PlanResources::getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const {
    // The answer of the made values is final: a false result is not tried again in the dictionary
    // here.
    if (m_madeValues != nullptr)
        return m_madeValues->getResource(resourceID, resourceType, lexicalForm, datatypeIRI);
    return m_dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI);
}

bool PlanResources::getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const {
    if (m_madeValues != nullptr)
        return m_madeValues->getResource(resourceID, lexicalForm, datatypeID);
    return m_dictionary.getResource(resourceID, lexicalForm, datatypeID);
}
