/*
 * Instantiates the xsd:double datatype for both table types, and its factory, which is registered
 * at static initialization.
 */
#include "dictionary/DoubleDatatype.h"

#include "util/Vocabulary.h"

// Other units link against these, since the header's extern declarations suppress implicit
// instantiation there.
template class FloatingPointDatatype<DoubleDatatypeTraits, SequentialHashTable<SequentialDoubleDatatypePolicy>>;
template class FloatingPointDatatype<DoubleDatatypeTraits, ParallelHashTable<ConcurrentDoubleDatatypePolicy>>;
template class FloatingPointDatatypeFactory<DoubleDatatypeTraits>;

// Built before the registrar below, whose factory reads it.
static const std::string s_xsdDouble(XSD_DOUBLE);

const std::string& DoubleDatatypeTraits::getDatatypeIRI() noexcept {
    return s_xsdDouble;
}

static DatatypeFactoryInitializer<DoubleDatatypeFactory> s_datatypeFactoryInitializer;
