#ifndef ZARVO_DICTIONARY_DOUBLEDATATYPE_H
#define ZARVO_DICTIONARY_DOUBLEDATATYPE_H

// The xsd:double family, datatype ID 7: IEEE 754 binary64 values interned
// inline (FloatingPointDatatype.h has the machinery, the bucket layout and
// the threading contract). No other IRI maps to ID 7.
//
// - Lexical forms: parseFloatingPointLexicalForm; overflow and underflow
//   are invalid, so the printed forms of subnormals do not read back.
// - The canonical form has the fewest digits that read back to the same
//   double (writeFloatingPointLexicalForm), so printing and reading back
//   restores every value that is not subnormal.
// - Lexical form handle: the double's 64 bits. ResourceValue: datatype ID
//   7, the 8 bytes of the double in machine byte order.
// - Section (written in store files: do not change): the tag
//   "DoubleDatatype", then the table's "SequentialHashTable" or
//   "ParallelHashTable" section.

#include <cstdint>
#include <string>

#include "dictionary/DatatypeID.h"
#include "dictionary/FloatingPointDatatype.h"

struct DoubleDatatypeTraits {

    using ValueType = double;
    using BitsType = uint64_t;

    static constexpr DatatypeID DATATYPE_ID = D_XSD_DOUBLE;
    static constexpr char CLASS_NAME[] = "DoubleDatatype";
    static constexpr char LOCAL_NAME[] = "double";
    static constexpr char TABLE_FULL_MESSAGE[] = "The hash table for xsd:double is full.";

    // The xsd:double IRI (s_xsdDouble of DoubleDatatype.cpp).
    static const std::string& getDatatypeIRI() noexcept;

    static double fromDouble(double value) noexcept { return value; }

};

using SequentialDoubleDatatypePolicy = SequentialFloatingPointPolicy<DoubleDatatypeTraits>;

using ConcurrentDoubleDatatypePolicy = ConcurrentFloatingPointPolicy<DoubleDatatypeTraits>;

template<class HT>
using DoubleDatatype = FloatingPointDatatype<DoubleDatatypeTraits, HT>;

class DoubleDatatypeFactory : public FloatingPointDatatypeFactory<DoubleDatatypeTraits> {
};

// Instantiated once, in DoubleDatatype.cpp.
extern template class FloatingPointDatatype<DoubleDatatypeTraits, SequentialHashTable<SequentialDoubleDatatypePolicy>>;
extern template class FloatingPointDatatype<DoubleDatatypeTraits, ParallelHashTable<ConcurrentDoubleDatatypePolicy>>;
extern template class FloatingPointDatatypeFactory<DoubleDatatypeTraits>;

#endif // ZARVO_DICTIONARY_DOUBLEDATATYPE_H
