/*
 * Compiles MemoryRegion for the item types its header declares extern; dropping one here can break
 * linking.
 */
#include "util/MemoryRegion.h"

template class MemoryRegion<uint8_t>;
template class MemoryRegion<uint16_t>;
template class MemoryRegion<uint32_t>;
template class MemoryRegion<uint64_t>;
