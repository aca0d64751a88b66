#ifndef ZARVO_DICTIONARY_FLOATDATATYPE_H
#define ZARVO_DICTIONARY_FLOATDATATYPE_H

// The xsd:float family, datatype ID 6: IEEE 754 binary32 values interned
// inline (FloatingPointDatatype.h has the machinery, the bucket layout and
// the threading contract).
//
// - Lexical forms are read as doubles (parseFloatingPointLexicalForm) and
//   then rounded to the nearest float, ties to even: a double beyond the
//   float range becomes an infinity of its sign, one below it a subnormal
//   or a zero of its sign, without error.
// - The canonical form has the fewest digits that read back to the same
//   float (writeFloatingPointLexicalForm), so printing and reading back
//   restores every value.
// - Lexical form handle: the float's bit pattern in the low 32 bits, the
//   high 32 bits zero. ResourceValue: datatype ID 6, the 4 bytes of the
//   float in machine byte order.
// - Section (written in store files: do not change): the tag
//   "FloatDatatype", then the table's "SequentialHashTable" or
//   "ParallelHashTable" section.

#include <cstdint>
#include <limits>
#include <string>

#include "dictionary/DatatypeID.h"
#include "dictionary/FloatingPointDatatype.h"

struct FloatDatatypeTraits {

    using ValueType = float;
    using BitsType = uint32_t;

    static constexpr DatatypeID DATATYPE_ID = D_XSD_FLOAT;
    static constexpr char CLASS_NAME[] = "FloatDatatype";
    static constexpr char LOCAL_NAME[] = "float";
    static constexpr char TABLE_FULL_MESSAGE[] = "The hash table for xsd:float is full.";

    // The xsd:float IRI (s_xsdFloat of FloatDatatype.cpp).
    static const std::string& getDatatypeIRI() noexcept;

    // Rounds to nearest, ties to even; beyond the float range an infinity
    // of the value's sign.
    static float fromDouble(double value) noexcept {
        // FLT_MAX plus half its last place: from here on the value rounds up
        // to infinity (the tie goes to the even infinity).
        constexpr double ROUNDS_TO_INFINITY = 0x1.ffffffp127;
        if (value >= ROUNDS_TO_INFINITY)
            return std::numeric_limits<float>::infinity();
        if (value <= -ROUNDS_TO_INFINITY)
            return -std::numeric_limits<float>::infinity();
        if (value > std::numeric_limits<float>::max())
            return std::numeric_limits<float>::max();
        if (value < -std::numeric_limits<float>::max())
            return -std::numeric_limits<float>::max();
        return static_cast<float>(value);
    }

};

using SequentialFloatDatatypePolicy = SequentialFloatingPointPolicy<FloatDatatypeTraits>;

using ConcurrentFloatDatatypePolicy = ConcurrentFloatingPointPolicy<FloatDatatypeTraits>;

template<class HT>
using FloatDatatype = FloatingPointDatatype<FloatDatatypeTraits, HT>;

class FloatDatatypeFactory : public FloatingPointDatatypeFactory<FloatDatatypeTraits> {
};

// Instantiated once, in FloatDatatype.cpp.
extern template class FloatingPointDatatype<FloatDatatypeTraits, SequentialHashTable<SequentialFloatDatatypePolicy>>;
extern template class FloatingPointDatatype<FloatDatatypeTraits, ParallelHashTable<ConcurrentFloatDatatypePolicy>>;
extern template class FloatingPointDatatypeFactory<FloatDatatypeTraits>;

#endif // ZARVO_DICTIONARY_FLOATDATATYPE_H
