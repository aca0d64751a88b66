/*
 * Writes each triple straight to the stream as one finished line, keeping no state between
 * triples. The public static writers for strings and IRIs are also the callables handed to the
 * shared resource walk, and other exporters can use them without an instance.
 */
#include "formats/turtle/NTriplesFormatExporter.h"

#include "formats/turtle/ResourceWriting.h"
#include "util/RDFStoreException.h"
#include "util/TurtleSyntax.h"

NTriplesFormatExporter::NTriplesFormatExporter(std::ostream& output) noexcept :
    m_output(output)
{
}

void NTriplesFormatExporter::checkStream(const std::ostream& output) {
    if (!output)
        THROW_RDF_STORE_EXCEPTION("Cannot write the exported data: the output stream failed.");
}

void NTriplesFormatExporter::writeString(std::ostream& output, const std::string& text) {
    output.put('"');
    for (const char c : text) {
        switch (c) {
        case '\b':
            output << "\\b";
            break;
        case '\t':
            output << "\\t";
            break;
        case '\n':
            output << "\\n";
            break;
        case '\r':
            output << "\\r";
            break;
        case '\f':
            output << "\\f";
            break;
        case '"':
            output << "\\\"";
            break;
        case '\'':
            output << "\\'";
            break;
        case '\\':
            output << "\\\\";
            break;
        // Bytes of multi-byte UTF-8 characters also pass through here, so the text is copied
        // without being decoded.
        default:
            output.put(c);
            break;
        }
    }
    output.put('"');
}

void NTriplesFormatExporter::writeIRI(std::ostream& output, const std::string& iri) {
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    output.put('<');
    for (const char c : iri) {
        // Where char is signed, a byte from 0x80 up would be negative, and the shift and index
        // below would go wrong.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (TurtleSyntax::isInIRIREF(byte))
            output.put(c);
        else {
            const char escape[6] = { '\\', 'u', '0', '0', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF] };
            output.write(escape, 6);
        }
    }
    output.put('>');
}

void NTriplesFormatExporter::writeResource(std::ostream& output, const ResourceText& resource) {
    // The callable for bare literals refuses each one, so typed literals other than xsd:string and
    // plain ones get their datatype written out.
    writeResourceText(output, resource, writeIRI, writeString, [](std::ostream&, const ResourceText&) { return false; });
}

void NTriplesFormatExporter::consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    writeResource(m_output, subject);
    m_output.put(' ');
    writeResource(m_output, predicate);
    m_output.put(' ');
    writeResource(m_output, object);
    m_output << " .\n";
    checkStream(m_output);
}

void NTriplesFormatExporter::finish() {
    // Buffered output may fail only when it is flushed, so the check has to follow.
    m_output.flush();
    checkStream(m_output);
}
