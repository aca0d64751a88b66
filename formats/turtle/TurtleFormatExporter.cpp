/*
 * Turns a stream of triples into Turtle by comparing each triple with the one before it. The last
 * statement is left open, without its final dot, until the next call shows whether it goes on; a
 * new subject, a prefix mapping or finish closes it. The exporter state records what was written
 * last and so decides on closing dots and blank lines. start is meant to come before the triples
 * and finish after them, since only finish closes the last statement.
 */
#include "formats/turtle/TurtleFormatExporter.h"

#include "formats/turtle/NTriplesFormatExporter.h"
#include "formats/turtle/ResourceWriting.h"
#include "util/Vocabulary.h"

// Resources are the same when they are of one type and lexical form, and
// literals also of one datatype.
static bool isSameResource(const ResourceText& first, const ResourceText& second) noexcept {
    return first.m_resourceType == second.m_resourceType && first.m_lexicalForm == second.m_lexicalForm && (first.m_resourceType != LITERAL || first.m_datatypeIRI == second.m_datatypeIRI);
}

TurtleFormatExporter::TurtleFormatExporter(Prefixes& prefixes, std::ostream& output) noexcept :
    m_prefixes(prefixes),
    m_output(output),
    m_exporterState(NOTHING_WRITTEN),
    m_lastSubject(),
    m_lastPredicate()
{
}

void TurtleFormatExporter::writeLineBreak() {
    // Flushing at each line break makes a buffered write error show up in the check right after
    // it.
    m_output.put('\n');
    m_output.flush();
    NTriplesFormatExporter::checkStream(m_output);
}

void TurtleFormatExporter::writePrefixLine(const std::string& prefixName, const std::string& prefixIRI) {
    m_output << "@prefix " << prefixName << ' ';
    // Escaped like an N-Triples IRI: a prefix IRI read from escapes may hold
    // '>' or a line break.
    NTriplesFormatExporter::writeIRI(m_output, prefixIRI);
    m_output << " .";
    writeLineBreak();
}

void TurtleFormatExporter::start() {
    // With an empty table the state stays NOTHING_WRITTEN, so the first triple is not preceded by
    // a blank line.
    if (m_prefixes.getPrefixIRIsByPrefixNames().empty())
        return;
    for (const auto& binding : m_prefixes.getPrefixIRIsByPrefixNames())
        writePrefixLine(binding.first, binding.second);
    m_exporterState = PREFIXES_WRITTEN;
}

void TurtleFormatExporter::consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
    // A prefix line cannot stand inside a statement, so the open one is closed first. The new
    // state then makes the next condition add a blank line before the prefix line.
    if (m_exporterState == INSIDE_STATEMENT) {
        m_output << " .";
        writeLineBreak();
        m_exporterState = AFTER_STATEMENT;
    }
    if (m_exporterState == AFTER_STATEMENT)
        writeLineBreak();
    writePrefixLine(prefixName, prefixIRI);
    // A name the table refuses stays unbound; its IRIs are written in full.
    (void)m_prefixes.declarePrefix(prefixName, prefixIRI);
    m_exporterState = PREFIXES_WRITTEN;
}

void TurtleFormatExporter::consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    bool writeWholeTriple = true;
    // The triples (a, p, x), (a, p, y), (a, q, z) and (b, p, x) take the paths for a new
    // statement, a new object, a new predicate and a new subject. They give "a p x , y ;", then an
    // indented "q z .", a blank line and "b p x", still open.
    if (m_exporterState == INSIDE_STATEMENT) {
        if (!isSameResource(subject, m_lastSubject)) {
            m_output << " .";
            writeLineBreak();
            // The whole triple is still to be written; this state makes the code below put a blank
            // line before it.
            m_exporterState = AFTER_STATEMENT;
        }
        else if (!isSameResource(predicate, m_lastPredicate)) {
            m_output << " ;";
            writeLineBreak();
            m_output << "    ";
            writeResource(m_output, m_prefixes, predicate);
            m_output.put(' ');
            writeResource(m_output, m_prefixes, object);
            writeWholeTriple = false;
        }
        else {
            m_output << " , ";
            writeResource(m_output, m_prefixes, object);
            writeWholeTriple = false;
        }
    }
    if (writeWholeTriple) {
        if (m_exporterState == PREFIXES_WRITTEN || m_exporterState == AFTER_STATEMENT)
            writeLineBreak();
        writeResource(m_output, m_prefixes, subject);
        m_output.put(' ');
        writeResource(m_output, m_prefixes, predicate);
        m_output.put(' ');
        writeResource(m_output, m_prefixes, object);
    }
    NTriplesFormatExporter::checkStream(m_output);
    m_exporterState = INSIDE_STATEMENT;
    // Copies are kept because the caller may reuse its objects for the next triple, as
    // TurtleFormatHandler::save does.
    m_lastSubject = subject;
    m_lastPredicate = predicate;
}

void TurtleFormatExporter::finish() {
    if (m_exporterState == INSIDE_STATEMENT) {
        m_output << " .";
        writeLineBreak();
        // Leaving INSIDE_STATEMENT keeps a second call from writing another dot.
        m_exporterState = AFTER_STATEMENT;
    }
    m_output.flush();
    NTriplesFormatExporter::checkStream(m_output);
}

void TurtleFormatExporter::writeQuotedString(std::ostream& output, const std::string& text) {
    if (text.empty()) {
        output << "\"\"";
        return;
    }
    const bool hasQuotationMark = text.find('"') != std::string::npos;
    const bool hasApostrophe = text.find('\'') != std::string::npos;
    // Choosing the apostrophe saves escapes: say "hi" is written as 'say "hi"'. A text with both
    // kinds of mark goes between quotation marks, and its own quotation marks are escaped.
    const char quote = (hasQuotationMark && !hasApostrophe) ? '\'' : '"';
    // Only the long form, with three quotes on each side, may hold raw line breaks in Turtle.
    const bool isLong = text.find_first_of("\n\r") != std::string::npos;
    const int quoteCount = isLong ? 3 : 1;
    for (int index = 0; index < quoteCount; ++index)
        output.put(quote);
    for (const char c : text) {
        switch (c) {
        case '\b':
            output << "\\b";
            break;
        case '\t':
            output << "\\t";
            break;
        case '\f':
            output << "\\f";
            break;
        case '\n':
            if (isLong)
                output.put(c);
            else
                output << "\\n";
            break;
        case '\r':
            if (isLong)
                output.put(c);
            else
                output << "\\r";
            break;
        case '\\':
            output << "\\\\";
            break;
        default:
            // Only the delimiter in use is escaped. In the long form this applies to each
            // occurrence, so neither three in a row nor one at the end of the text can close the
            // string early.
            if (c == quote)
                output.put('\\');
            output.put(c);
            break;
        }
    }
    for (int index = 0; index < quoteCount; ++index)
        output.put(quote);
}

void TurtleFormatExporter::writeResource(std::ostream& output, const Prefixes& prefixes, const ResourceText& resource) {
    const auto writeIRI = [&prefixes](std::ostream& target, const std::string& iri) { target << prefixes.encodeIRI(iri); };
    // Booleans and integers bare: they read back with the same datatype.
    const auto writeBareLiteral = [](std::ostream& target, const ResourceText& literal) {
        // A boolean is written by value, not by lexical form: "0" comes out as false and "1" as
        // true, since a bare Turtle boolean can only be one of these two words.
        if (literal.m_datatypeIRI == XSD_BOOLEAN)
            target << ((literal.m_lexicalForm == "false" || literal.m_lexicalForm == "0") ? "false" : "true");
        else if (literal.m_datatypeIRI == XSD_INTEGER)
            target << literal.m_lexicalForm;
        else
            return false;
        // Tells writeResourceText that the literal is done, so that it adds neither quotes nor a
        // datatype.
        return true;
    };
    writeResourceText(output, resource, writeIRI, writeQuotedString, writeBareLiteral);
}
