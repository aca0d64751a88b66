#ifndef ZARVO_FORMATS_TURTLE_NTRIPLESFORMATEXPORTER_H
#define ZARVO_FORMATS_TURTLE_NTRIPLESFORMATEXPORTER_H

// NTriplesFormatExporter: an InputConsumer that writes every triple it
// receives as one N-Triples line. Prefix mappings, errors and rules are
// ignored. IRIs are written with the characters an IRI may not hold raw
// escaped as \u00XX, so that an IRI read from an escape can never break the
// line or the statement. A stream that fails while the exporter writes to
// it is reported with RDFStoreException, so a truncated export never looks
// complete.
//
// Used by one thread at a time; the stream is not owned.

#include <ostream>
#include <string>

#include "formats/InputOutput.h"

class NTriplesFormatExporter : public InputConsumer {

public:

    explicit NTriplesFormatExporter(std::ostream& output) noexcept;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    // Flushes the stream.
    void finish() override;

    // Writes the text between quotation marks with \b \t \n \r \f \" \' and
    // \\ escaped; every other byte unchanged.
    static void writeString(std::ostream& output, const std::string& text);

    // Writes '<', the IRI with its bytes below 0x21 and its < > " { } | ^ `
    // and backslash characters written as \u00XX, and '>'.
    static void writeIRI(std::ostream& output, const std::string& iri);

    static void writeResource(std::ostream& output, const ResourceText& resource);

    // Throws RDFStoreException when the stream has failed.
    static void checkStream(const std::ostream& output);

private:

    std::ostream& m_output;   // not owned

};

#endif // ZARVO_FORMATS_TURTLE_NTRIPLESFORMATEXPORTER_H
