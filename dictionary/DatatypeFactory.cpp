/*
 * Forwards a factory's own registration and removal to the static registry functions of
 * Dictionary.
 */
#include "dictionary/DatatypeFactory.h"

#include "dictionary/Dictionary.h"

void DatatypeFactory::registerFactory() {
    Dictionary::registerDatatypeFactory(*this);
}

void DatatypeFactory::unregisterFactory() {
    Dictionary::unregisterDatatypeFactory(*this);
}
