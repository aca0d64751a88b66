#ifndef ZARVO_SHELL_ENDPOINT_SPARQLPROTOCOL_H
#define ZARVO_SHELL_ENDPOINT_SPARQLPROTOCOL_H

// What the SPARQL endpoint reads from an HTTP request: the parameters of a
// form-encoded text (a URL's query string or a form body) in their order,
// and the result format a client asks for, by the "output" or "format"
// parameter or by content negotiation on the Accept header as the SPARQL
// 1.1 Protocol says.
//
// Format choice:
//   - "output" and "format" (the name other SPARQL services use) name a
//     format by its short name ("xml", "json", "csv", "tsv", compared
//     exactly) or by a media type of it (compared ignoring letter case and
//     parameters); of several values of either the first that names a
//     format is taken. Empty values say nothing. Values none of which names
//     a format are refused, naming the first.
//   - Without a value, the Accept header decides: each format gets the
//     quality of the most specific media range that matches one of its
//     media types (type/sub, then type/*, then */*), and the format with the
//     highest quality above 0 is taken; equal qualities go to the range
//     written first, then to XML, JSON, CSV and TSV in that order. JSON has
//     two media types: application/sparql-results+json, and
//     application/json, which clients of other SPARQL services send. No
//     header, an empty one, or one that allows anything gives XML; one that
//     allows none of the four is refused (406).
//
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parameters as decoded (name, value) pairs, in order.
using FormParameters = std::vector<std::pair<std::string, std::string>>;

// Appends the parameters of "a=1&b=2" text: '+' is a blank and "%hh" the
// byte hh; a pair without '=' has an empty value, empty pairs are skipped.
// Returns false (having appended the parameters before the fault) when a
// '%' is not followed by two hexadecimal digits.
[[nodiscard]] bool decodeFormParameters(std::string_view encodedText, FormParameters& parameters);

// The values of "output" and "format", in order: those that choose the
// result format.
std::vector<std::string> getFormatParameterValues(const FormParameters& parameters);

// The media type of a Content-Type value: the text before any ';', without
// surrounding blanks, in lower case.
std::string getMediaType(std::string_view contentType);

struct ResultFormatChoice {

    enum Outcome {
        FORMAT_CHOSEN = 0,      // m_formatName is one of the four short names
        FORMAT_NOT_NAMED = 1,   // "output" values of which none names a format; m_formatName is the first
        NOT_ACCEPTABLE = 2      // the Accept header allows none of the four
    };

    Outcome m_outcome;
    std::string m_formatName;

};

// The format of the answer, from the values of "output" and "format" and
// the Accept header (null when the request has none).
ResultFormatChoice chooseResultFormat(const std::vector<std::string>& outputValues, const std::string* acceptHeader);

// The short names and media types of the four formats, in the order of
// preference; the media type that responses carry first, and another that
// names the format too (null for none).
struct ResultFormatName {
    const char* m_shortName;
    const char* m_mediaType;
    const char* m_otherMediaType;
};

extern const ResultFormatName RESULT_FORMAT_NAMES[4];

#endif // ZARVO_SHELL_ENDPOINT_SPARQLPROTOCOL_H
