/*
 * Expands one non-zero seed into the generator's sixteen starting words.
 */
#include "util/Random.h"

#include "util/RDFStoreException.h"

Random::Random(uint64_t seed) : m_position(0), m_state() {
    if (seed == 0)
        THROW_RDF_STORE_EXCEPTION("Random requires a non-zero seed");
    m_state[0] = seed;
    for (size_t index = 1; index < 16; ++index) {
        uint64_t value = m_state[index - 1];
        // The shifts and the odd multiplier are invertible, so a non-zero word never yields zero.
        value ^= value >> 12;
        value ^= value << 25;
        value ^= value >> 27;
        m_state[index] = value * 2685821657736338717ULL;
    }
}
