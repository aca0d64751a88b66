// The instantiations of the test-only table types.

#include "TestStoreTypes.h"

ZARVO_TEST_STORE_TYPES(ZARVO_DEFINE_TRIPLE_TABLE)
