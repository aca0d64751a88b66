#include "util/HeapBytes.h"

#include <malloc.h>

// ThreadSanitizer's runtime allocates for the program itself: the C
// library's arenas then hold none of its heap, and trimming them from a
// thread that never used them fails the library's own checks.
#if defined(__SANITIZE_THREAD__)
#define ZARVO_HEAP_IS_THE_C_LIBRARYS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARVO_HEAP_IS_THE_C_LIBRARYS 0
#endif
#endif
#ifndef ZARVO_HEAP_IS_THE_C_LIBRARYS
#define ZARVO_HEAP_IS_THE_C_LIBRARYS 1
#endif

void releaseFreeHeapPages() noexcept {
    // Every arena's free pages, not only those at the top of the main
    // heap, which is all that free() gives back by itself.
    if constexpr (ZARVO_HEAP_IS_THE_C_LIBRARYS)
        ::malloc_trim(0);
}
