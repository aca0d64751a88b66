/*
 * Compares RDF, OWL and XSD constants with full IRIs put together from a namespace and a local
 * name, so a misspelt constant shows up here. A string built from XSD_STRING during static
 * initialisation is checked last, which covers the use of a constant before main has begun.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/Vocabulary.h"

// Built while this unit runs its initialisers, as the datatype units do.
static const std::string g_xsdStringAtStartUp(XSD_STRING);

TEST(VocabularyTest, HoldsThePublishedIRIs) {
    const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    const std::string owl = "http://www.w3.org/2002/07/owl#";
    const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
    const struct {
        const char* constant;
        std::string iri;
    } cases[] = {
        {RDF_TYPE, rdf + "type"}, {RDF_FIRST, rdf + "first"}, {RDF_REST, rdf + "rest"}, {RDF_NIL, rdf + "nil"},
        {RDF_PLAIN_LITERAL, rdf + "PlainLiteral"},
        {OWL_SAME_AS, owl + "sameAs"}, {OWL_DIFFERENT_FROM, owl + "differentFrom"},
        {XSD_STRING, xsd + "string"}, {XSD_INTEGER, xsd + "integer"}, {XSD_FLOAT, xsd + "float"},
        {XSD_DOUBLE, xsd + "double"}, {XSD_BOOLEAN, xsd + "boolean"},
        {XSD_LONG, xsd + "long"}, {XSD_INT, xsd + "int"}, {XSD_SHORT, xsd + "short"}, {XSD_BYTE, xsd + "byte"},
        {XSD_NON_NEGATIVE_INTEGER, xsd + "nonNegativeInteger"}, {XSD_NON_POSITIVE_INTEGER, xsd + "nonPositiveInteger"},
        {XSD_NEGATIVE_INTEGER, xsd + "negativeInteger"}, {XSD_POSITIVE_INTEGER, xsd + "positiveInteger"},
        {XSD_UNSIGNED_LONG, xsd + "unsignedLong"}, {XSD_UNSIGNED_INT, xsd + "unsignedInt"},
        {XSD_UNSIGNED_SHORT, xsd + "unsignedShort"}, {XSD_UNSIGNED_BYTE, xsd + "unsignedByte"},
        {XSD_DATE_TIME, xsd + "dateTime"}, {XSD_DATE_TIME_STAMP, xsd + "dateTimeStamp"}, {XSD_TIME, xsd + "time"},
        {XSD_DATE, xsd + "date"}, {XSD_G_YEAR_MONTH, xsd + "gYearMonth"}, {XSD_G_YEAR, xsd + "gYear"},
        {XSD_G_MONTH_DAY, xsd + "gMonthDay"}, {XSD_G_DAY, xsd + "gDay"}, {XSD_G_MONTH, xsd + "gMonth"},
        {XSD_DURATION, xsd + "duration"}, {XSD_DAY_TIME_DURATION, xsd + "dayTimeDuration"},
        {XSD_YEAR_MONTH_DURATION, xsd + "yearMonthDuration"},
    };
    // The left side is a std::string, so the comparison runs over characters. Two const char*
    // operands would make EXPECT_EQ compare addresses.
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.iri, testCase.constant);
    // C++ leaves the order of dynamic initialisers across translation units open. A constant that
    // itself needed one might still be unset when the copy was made, and this line would fail
    // although the table passed.
    EXPECT_EQ(xsd + "string", g_xsdStringAtStartUp);
}
