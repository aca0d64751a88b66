/*
 * Instantiates the xsd:float datatype for the sequential and the parallel table, and registers its
 * factory during static initialization.
 */
#include "dictionary/FloatDatatype.h"

#include "util/Vocabulary.h"

template class FloatingPointDatatype<FloatDatatypeTraits, SequentialHashTable<SequentialFloatDatatypePolicy>>;
template class FloatingPointDatatype<FloatDatatypeTraits, ParallelHashTable<ConcurrentFloatDatatypePolicy>>;
template class FloatingPointDatatypeFactory<FloatDatatypeTraits>;

// Built before the registrar below, whose factory reads it.
static const std::string s_xsdFloat(XSD_FLOAT);

// Not for use in another unit's static initializers, which may run before the string is built.
const std::string& FloatDatatypeTraits::getDatatypeIRI() noexcept {
    return s_xsdFloat;
}

static DatatypeFactoryInitializer<FloatDatatypeFactory> s_datatypeFactoryInitializer;
