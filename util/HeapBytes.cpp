#include "util/HeapBytes.h"

#include <malloc.h>

void releaseFreeHeapPages() noexcept {
    // Every arena's free pages, not only those at the top of the main
    // heap, which is all that free() gives back by itself.
    ::malloc_trim(0);
}
