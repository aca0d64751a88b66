#ifndef ZARVO_UTIL_PREFETCH_H
#define ZARVO_UTIL_PREFETCH_H

// prefetchForRead: asks the processor for the cache line at an address that
// is read soon after. A hint: it changes nothing, and may be ignored.
//
// GCC counts a prefetch as no effect at all, so a function whose only work
// is prefetching can be judged free of effects and the calls to it dropped:
// it split such functions after their early return and dropped every call
// to the split part, which left the hash tables' and the reasoner's hints
// without a single prefetch instruction. The empty volatile statement after
// the prefetch is an effect that keeps the call; it emits no instruction.
//
// Threading: any thread.

inline void prefetchForRead(const void* address) noexcept {
    __builtin_prefetch(address);
    __asm__ __volatile__("" : : "r"(address));
}

#endif // ZARVO_UTIL_PREFETCH_H
