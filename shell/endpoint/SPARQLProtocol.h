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
//   - Without a value, the Accept header decides (a header of more media
//     ranges than the maximum is refused as a whole): each format gets the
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
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "shell/endpoint/RequestBuffer.h"
#include "util/MemoryManager.h"
#include "util/Unmovable.h"

// The parameters of form-encoded texts (a URL's query string, a form
// body), decoded, in their order: '+' is a blank and "%hh" the byte hh; a
// pair without '=' has an empty value, and empty pairs are skipped. Bytes
// that are not UTF-8 read as the Latin-1 characters of their values: each
// byte of a sequence that is not UTF-8 becomes that character, written in
// UTF-8, so that every name and value is UTF-8 and no byte is lost.
//
// Memory: what the texts decode to is held in one RequestBuffer charged to
// the memory manager (the requests' budget), at most twice as long as the
// texts (a byte that reads as a Latin-1 character takes two); the names and
// values are views into it. At most the given number of parameters are
// taken, so that a text of many short pairs builds no more than its bytes.
//
// Threading: belongs to one thread; the memory manager is borrowed and
// outlives the object.
class FormParameters : private Unmovable {

public:

    enum class Outcome : uint8_t {
        DECODED = 0,
        BAD_ENCODING = 1,           // a '%' not followed by two hexadecimal digits
        TOO_MANY_PARAMETERS = 2,    // more parameters than the maximum
        MEMORY_EXHAUSTED = 3        // the budget or the address space cannot hold the decoded text
    };

    FormParameters(MemoryManager& memoryManager, size_t maximumNumberOfParameters) noexcept;

    // Requires: nothing has been decoded. Decodes the texts, in order, into
    // the parameters; on a failure the parameters are those before it.
    [[nodiscard]] Outcome decode(std::initializer_list<std::string_view> encodedTexts);

    size_t getNumberOfParameters() const noexcept { return m_parameters.size(); }

    std::string_view getName(size_t index) const noexcept { return getPart(m_parameters[index].m_name); }

    std::string_view getValue(size_t index) const noexcept { return getPart(m_parameters[index].m_value); }

    // The value of the first parameter of the name; empty when there is
    // none.
    std::string_view getFirstValue(std::string_view name) const noexcept;

    // The number of parameters of the name.
    size_t getNumberOfValues(std::string_view name) const noexcept;

    // The values of "output" and "format", in order: those that choose the
    // result format.
    std::vector<std::string_view> getFormatParameterValues() const;

private:

    // A name or a value: where it lies in the decoded text.
    struct Part {
        size_t m_start;
        size_t m_length;
    };

    struct Parameter {
        Part m_name;
        Part m_value;
    };

    std::string_view getPart(const Part& part) const noexcept { return m_text.getText().substr(part.m_start, part.m_length); }

    // Decodes one name or value to the end of the text.
    Outcome decodePart(std::string_view encoded, Part& part) noexcept;

    RequestBuffer m_text;
    std::vector<Parameter> m_parameters;
    const size_t m_maximumNumberOfParameters;

};

// The media type of a Content-Type value: the text before any ';', without
// surrounding blanks, in lower case.
std::string getMediaType(std::string_view contentType);

struct ResultFormatChoice {

    enum Outcome {
        FORMAT_CHOSEN = 0,          // m_formatName is one of the four short names
        FORMAT_NOT_NAMED = 1,       // "output" values of which none names a format; m_formatName is the first
        NOT_ACCEPTABLE = 2,         // the Accept header allows none of the four
        TOO_MANY_MEDIA_RANGES = 3   // the Accept header has more media ranges than the maximum
    };

    Outcome m_outcome;
    std::string_view m_formatName;      // a short name, or a value of the request's, which outlives the choice

};

// The format of the answer, from the values of "output" and "format" and
// the Accept header (null when the request has none), which may have at
// most the maximum number of media ranges.
ResultFormatChoice chooseResultFormat(const std::vector<std::string_view>& outputValues, const std::string* acceptHeader, size_t maximumNumberOfMediaRanges);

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
