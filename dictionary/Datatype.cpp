#include "dictionary/Datatype.h"
#include "util/MemoryShortage.h"

ResourceID Datatype::takeResourceIDConcurrent(DictionaryUsageContext* usageContext) {
    if (usageContext == nullptr) {
        // A compare-and-swap rather than a fetch-and-add, so that a refused
        // request leaves the counter below the limit and never wraps it.
        ResourceID resourceID = m_nextResourceID.load(std::memory_order_relaxed);
        do {
            if (resourceID >= RESOURCE_ID_LIMIT)
                reportResourceCapacityExceeded();
        } while (!m_nextResourceID.compare_exchange_weak(resourceID, resourceID + 1, std::memory_order_relaxed));
        return resourceID;
    }
    ResourceID blockStart = m_nextResourceID.load(std::memory_order_relaxed);
    do {
        if (blockStart > RESOURCE_ID_LIMIT - 1 - DictionaryUsageContext::RESOURCE_ID_BLOCK_SIZE)
            reportResourceCapacityExceeded();
    } while (!m_nextResourceID.compare_exchange_weak(blockStart, blockStart + DictionaryUsageContext::RESOURCE_ID_BLOCK_SIZE, std::memory_order_relaxed));
    usageContext->m_endResourceID = blockStart + DictionaryUsageContext::RESOURCE_ID_BLOCK_SIZE;
    usageContext->m_nextResourceID = blockStart + 1;
    return blockStart;
}

void Datatype::reportResourceCapacityExceeded() {
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The capacity of Zarvo for the number of resources has been exceeded.");
}

void Datatype::reportResourceMappingFull() {
    // A capacity of the store, reached for want of memory or address space:
    // the request that met it was sound.
    THROW_MEMORY_SHORTAGE("The arrays for resolving resource IDs to lexical handles and datatypes are full.");
}
