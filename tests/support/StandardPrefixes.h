#ifndef ZARVO_TESTS_SUPPORT_STANDARDPREFIXES_H
#define ZARVO_TESTS_SUPPORT_STANDARDPREFIXES_H

// The lines with which Turtle output declares the standard prefixes, as the
// exports and the query answers print them.

namespace {

constexpr char STANDARD_PREFIX_LINES[] =
    "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ruleml: <http://www.w3.org/2003/11/ruleml#> .\n"
    "@prefix swrl: <http://www.w3.org/2003/11/swrl#> .\n"
    "@prefix swrlb: <http://www.w3.org/2003/11/swrlb#> .\n"
    "@prefix swrlx: <http://www.w3.org/2003/11/swrlx#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";

}

#endif // ZARVO_TESTS_SUPPORT_STANDARDPREFIXES_H
