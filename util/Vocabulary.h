/*
 * Builds the vocabulary IRIs at compile time by joining a namespace literal with a local name, and
 * offers them as constexpr character arrays. Being inline, each array is one object with one
 * address in the whole program. The namespace macros serve only as building blocks: they are
 * undefined again at the end, so including files see the arrays and not the macros.
 */
#ifndef ZARVO_UTIL_VOCABULARY_H
#define ZARVO_UTIL_VOCABULARY_H

// The full IRIs of the standard vocabulary and the namespaces of the standard
// prefixes, as zero-terminated character arrays. They are constants of the
// program image (no constructor runs), so static initialisers of any unit may
// read them, and any thread may read them at any time.

#define ZARVO_VOCABULARY_RDF "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
// These have to be macros, since the compiler joins only adjacent string literals; a constexpr
// array such as RDFS_NS could not stand before a literal. The XSD macro followed by "string" gives
// one array with a single terminating zero.
#define ZARVO_VOCABULARY_RDFS "http://www.w3.org/2000/01/rdf-schema#"
#define ZARVO_VOCABULARY_OWL "http://www.w3.org/2002/07/owl#"
#define ZARVO_VOCABULARY_XSD "http://www.w3.org/2001/XMLSchema#"

// Namespaces.

inline constexpr char RDF_NS[] = ZARVO_VOCABULARY_RDF;
inline constexpr char RDFS_NS[] = ZARVO_VOCABULARY_RDFS;
inline constexpr char OWL_NS[] = ZARVO_VOCABULARY_OWL;
inline constexpr char XSD_NS[] = ZARVO_VOCABULARY_XSD;
// Written out in full, as no constant below is built from these four namespaces.
inline constexpr char SWRL_NS[] = "http://www.w3.org/2003/11/swrl#";
inline constexpr char SWRLB_NS[] = "http://www.w3.org/2003/11/swrlb#";
inline constexpr char SWRLX_NS[] = "http://www.w3.org/2003/11/swrlx#";
inline constexpr char RULEML_NS[] = "http://www.w3.org/2003/11/ruleml#";

// rdf: and owl:

inline constexpr char RDF_TYPE[] = ZARVO_VOCABULARY_RDF "type";
// An RDF list is a chain of nodes linked by rest, each holding its element under first, and nil
// ends it.
inline constexpr char RDF_FIRST[] = ZARVO_VOCABULARY_RDF "first";
inline constexpr char RDF_REST[] = ZARVO_VOCABULARY_RDF "rest";
inline constexpr char RDF_NIL[] = ZARVO_VOCABULARY_RDF "nil";
inline constexpr char RDF_PLAIN_LITERAL[] = ZARVO_VOCABULARY_RDF "PlainLiteral";
inline constexpr char OWL_SAME_AS[] = ZARVO_VOCABULARY_OWL "sameAs";
inline constexpr char OWL_DIFFERENT_FROM[] = ZARVO_VOCABULARY_OWL "differentFrom";

// xsd: strings, numbers and booleans.

inline constexpr char XSD_STRING[] = ZARVO_VOCABULARY_XSD "string";
// IRIs are compared character by character, so the letter case of the local names counts:
// nonNegativeInteger, not NonNegativeInteger.
inline constexpr char XSD_INTEGER[] = ZARVO_VOCABULARY_XSD "integer";
inline constexpr char XSD_LONG[] = ZARVO_VOCABULARY_XSD "long";
inline constexpr char XSD_INT[] = ZARVO_VOCABULARY_XSD "int";
inline constexpr char XSD_SHORT[] = ZARVO_VOCABULARY_XSD "short";
inline constexpr char XSD_BYTE[] = ZARVO_VOCABULARY_XSD "byte";
inline constexpr char XSD_NON_NEGATIVE_INTEGER[] = ZARVO_VOCABULARY_XSD "nonNegativeInteger";
inline constexpr char XSD_NON_POSITIVE_INTEGER[] = ZARVO_VOCABULARY_XSD "nonPositiveInteger";
inline constexpr char XSD_NEGATIVE_INTEGER[] = ZARVO_VOCABULARY_XSD "negativeInteger";
inline constexpr char XSD_POSITIVE_INTEGER[] = ZARVO_VOCABULARY_XSD "positiveInteger";
inline constexpr char XSD_UNSIGNED_LONG[] = ZARVO_VOCABULARY_XSD "unsignedLong";
inline constexpr char XSD_UNSIGNED_INT[] = ZARVO_VOCABULARY_XSD "unsignedInt";
inline constexpr char XSD_UNSIGNED_SHORT[] = ZARVO_VOCABULARY_XSD "unsignedShort";
inline constexpr char XSD_UNSIGNED_BYTE[] = ZARVO_VOCABULARY_XSD "unsignedByte";
inline constexpr char XSD_FLOAT[] = ZARVO_VOCABULARY_XSD "float";
inline constexpr char XSD_DOUBLE[] = ZARVO_VOCABULARY_XSD "double";
inline constexpr char XSD_BOOLEAN[] = ZARVO_VOCABULARY_XSD "boolean";

// xsd: dates, times and durations.

inline constexpr char XSD_DATE_TIME[] = ZARVO_VOCABULARY_XSD "dateTime";
// Has the components of dateTime, but its values must have a time zone.
inline constexpr char XSD_DATE_TIME_STAMP[] = ZARVO_VOCABULARY_XSD "dateTimeStamp";
inline constexpr char XSD_TIME[] = ZARVO_VOCABULARY_XSD "time";
inline constexpr char XSD_DATE[] = ZARVO_VOCABULARY_XSD "date";
// With dateTime, time and date above, the five g types down to gMonth are the eight forms that
// XSDDateTime parses.
inline constexpr char XSD_G_YEAR_MONTH[] = ZARVO_VOCABULARY_XSD "gYearMonth";
inline constexpr char XSD_G_YEAR[] = ZARVO_VOCABULARY_XSD "gYear";
inline constexpr char XSD_G_MONTH_DAY[] = ZARVO_VOCABULARY_XSD "gMonthDay";
inline constexpr char XSD_G_DAY[] = ZARVO_VOCABULARY_XSD "gDay";
inline constexpr char XSD_G_MONTH[] = ZARVO_VOCABULARY_XSD "gMonth";
inline constexpr char XSD_DURATION[] = ZARVO_VOCABULARY_XSD "duration";
inline constexpr char XSD_DAY_TIME_DURATION[] = ZARVO_VOCABULARY_XSD "dayTimeDuration";
inline constexpr char XSD_YEAR_MONTH_DURATION[] = ZARVO_VOCABULARY_XSD "yearMonthDuration";

#undef ZARVO_VOCABULARY_RDF
#undef ZARVO_VOCABULARY_RDFS
#undef ZARVO_VOCABULARY_OWL
#undef ZARVO_VOCABULARY_XSD

#endif // ZARVO_UTIL_VOCABULARY_H
