#ifndef ZARVO_FORMATS_TURTLE_TURTLEFORMATEXPORTER_H
#define ZARVO_FORMATS_TURTLE_TURTLEFORMATEXPORTER_H

// TurtleFormatExporter: an InputConsumer that writes the triples it receives
// as Turtle: the prefix lines of its table first, then one statement per run
// of triples with one subject, joining predicates with ';' and objects of one
// predicate with ','. IRIs are abbreviated with the table, into which the
// exporter also declares the mappings it receives. Every line break flushes
// the stream; a stream that fails is reported with RDFStoreException, so a
// truncated export never looks complete. Errors and rules are ignored.
//
// Used by one thread at a time; the prefixes and the stream are not owned.

#include <cstdint>
#include <ostream>
#include <string>

#include "formats/InputOutput.h"
#include "util/Prefixes.h"

class TurtleFormatExporter : public InputConsumer {

public:

    TurtleFormatExporter(Prefixes& prefixes, std::ostream& output) noexcept;

    void start() override;

    void consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) override;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    void finish() override;

    // Writes the text as a Turtle string: between apostrophes when it holds a
    // quotation mark and no apostrophe, else between quotation marks; in the
    // long form when it holds a line break, which then stays raw.
    static void writeQuotedString(std::ostream& output, const std::string& text);

    static void writeResource(std::ostream& output, const Prefixes& prefixes, const ResourceText& resource);

private:

    enum ExporterState : uint32_t {
        NOTHING_WRITTEN = 0,
        PREFIXES_WRITTEN = 1,
        INSIDE_STATEMENT = 2,
        AFTER_STATEMENT = 3
    };

    void writeLineBreak();

    void writePrefixLine(const std::string& prefixName, const std::string& prefixIRI);

    Prefixes& m_prefixes;            // not owned
    std::ostream& m_output;          // not owned
    ExporterState m_exporterState;
    ResourceText m_lastSubject;
    ResourceText m_lastPredicate;

};

#endif // ZARVO_FORMATS_TURTLE_TURTLEFORMATEXPORTER_H
