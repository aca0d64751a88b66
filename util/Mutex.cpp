/*
 * Defines the process-wide mutex that the header declares extern.
 */
#include "util/Mutex.h"

Mutex s_outputMutex;
