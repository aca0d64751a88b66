#ifndef ZARVO_DICTIONARY_DICTIONARYUSAGECONTEXT_H
#define ZARVO_DICTIONARY_DICTIONARYUSAGECONTEXT_H

// DictionaryUsageContext: what one importing thread has reserved of a
// parallel dictionary, so that it touches the shared counters rarely:
// a block of resource IDs, a block of prefix IDs and a window of the data
// pool. A fresh context is all zeros (empty block, empty window), so its
// first use reserves. What is left of a block or window when it is replaced
// or when the context is dropped is never handed out.
//
// Threading: a context belongs to one thread and is touched only by it.
// Sequential datatypes ignore it; callers may always pass null instead.

#include <cstdint>

struct DictionaryUsageContext {

    // The number of resource IDs reserved at once.
    static constexpr uint64_t RESOURCE_ID_BLOCK_SIZE = 1024;

    // The number of prefix IDs reserved at once.
    static constexpr uint32_t PREFIX_ID_BLOCK_SIZE = 1024;

    // The bytes reserved behind an entry that starts a new pool window.
    static constexpr uint64_t POOL_WINDOW_EXTRA_SIZE = 65536;

    uint64_t m_nextResourceID = 0;   // next ID of the reserved block
    uint64_t m_endResourceID = 0;    // one past the last reserved ID
    uint32_t m_nextPrefixID = 0;     // next ID of the reserved prefix block
    uint32_t m_endPrefixID = 0;      // one past the last reserved prefix ID
    uint64_t m_nextPoolOffset = 0;   // start of the unused rest of the window
    uint64_t m_endPoolOffset = 0;    // one past the window

};

#endif // ZARVO_DICTIONARY_DICTIONARYUSAGECONTEXT_H
