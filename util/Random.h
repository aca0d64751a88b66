#ifndef ZARVO_UTIL_RANDOM_H
#define ZARVO_UTIL_RANDOM_H

// Random: the pseudo-random generator of the sample command, so that a
// sample is the same for the same seed on every machine. It is the
// published xorshift1024* generator (sixteen 64-bit words and a position),
// seeded by filling the words with steps of the published xorshift64*
// from the seed.
//
// Threading: one thread at a time; the state is the object's own.

#include <cstdint>

class Random {

public:

    // Throws "Random requires a non-zero seed" for 0, which would make
    // every word 0 and every number drawn 0.
    explicit Random(uint64_t seed);

    // The next number of the sequence.
    uint64_t next() noexcept {
        const uint64_t s0 = m_state[m_position];
        m_position = static_cast<uint8_t>((m_position + 1) & 15);
        uint64_t s1 = m_state[m_position];
        s1 ^= s1 << 31;
        m_state[m_position] = s1 ^ s0 ^ (s1 >> 11) ^ (s0 >> 30);
        return m_state[m_position] * 1181783497276652981ULL;
    }

private:

    uint8_t m_position;         // 0 to 15
    uint64_t m_state[16];

};

#endif // ZARVO_UTIL_RANDOM_H
