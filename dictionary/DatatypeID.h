#ifndef ZARVO_DICTIONARY_DATATYPEID_H
#define ZARVO_DICTIONARY_DATATYPEID_H

// Datatype IDs and lexical form handles, the two words that the dictionary
// keeps for every resource ID.
//
// A datatype ID names one datatype; 0 means none (the undefined value, or a
// resource ID whose slots have not been written). IDs 1 to 17 are in use and
// 18 to 255 are free. The values below are written in store files and sent
// to other programs: do not change them.
//
// A lexical form handle is interpreted only by the family of the resource:
// a data-pool offset (IRIs, blank nodes, strings, plain literals, date/time
// and duration values), the value's own bits (integers, floats, doubles), or
// 0/1 (booleans).

#include <cstddef>
#include <cstdint>

using DatatypeID = uint8_t;

using LexicalFormHandle = uint64_t;

const DatatypeID D_INVALID_DATATYPE_ID = 0;
const DatatypeID D_IRI_REFERENCE = 1;
const DatatypeID D_BLANK_NODE = 2;
const DatatypeID D_XSD_STRING = 3;
const DatatypeID D_RDF_PLAIN_LITERAL = 4;
const DatatypeID D_XSD_INTEGER = 5;
const DatatypeID D_XSD_FLOAT = 6;
const DatatypeID D_XSD_DOUBLE = 7;
const DatatypeID D_XSD_BOOLEAN = 8;
const DatatypeID D_XSD_DATE_TIME = 9;
const DatatypeID D_XSD_TIME = 10;
const DatatypeID D_XSD_DATE = 11;
const DatatypeID D_XSD_G_YEAR_MONTH = 12;
const DatatypeID D_XSD_G_YEAR = 13;
const DatatypeID D_XSD_G_MONTH_DAY = 14;
const DatatypeID D_XSD_G_DAY = 15;
const DatatypeID D_XSD_G_MONTH = 16;
const DatatypeID D_XSD_DURATION = 17;

// One past the largest datatype ID in use.
const size_t NUMBER_OF_DATATYPE_IDS_IN_USE = 18;

// The size of every table indexed by datatype ID.
const size_t NUMBER_OF_DATATYPE_IDS = 256;

// The canonical IRIs of the two internal datatypes.
inline constexpr char IRI_REFERENCE_DATATYPE_IRI[] = "internal:iri-reference";
inline constexpr char BLANK_NODE_DATATYPE_IRI[] = "internal:blank-node";

// Effective boolean values as every family answers them.
const uint8_t EBV_FALSE = 0;
const uint8_t EBV_TRUE = 1;
const uint8_t EBV_ERROR = 2;

#endif // ZARVO_DICTIONARY_DATATYPEID_H
