/*
 * Compiles the queue of uint64_t values here, once for all includers.
 */
#include "util/LockFreeQueue.h"

template class LockFreeQueue<uint64_t>;
