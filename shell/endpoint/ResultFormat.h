#ifndef ZARVO_SHELL_ENDPOINT_RESULTFORMAT_H
#define ZARVO_SHELL_ENDPOINT_RESULTFORMAT_H

// ResultFormat: the writers of SELECT answers in the four standard SPARQL
// result serialisations, "xml", "json", "csv" and "tsv". The SPARQL
// endpoint picks one by the name its client gives, drives it answer by
// answer and sends what it wrote.
//
// A writer knows nothing of queries, stores or iterators: it is given the
// answer variable names once and then, for every answer, one resource per
// variable as (lexical form, datatype ID), as the dictionary returns it
// (datatype ID 0 is an unbound value; 1 an IRI without angle brackets; 2 a
// blank-node label without "_:"; 4 a plain literal "text@tag", whose tag
// follows the last "@"). Everything it prints is decided by that pair.
//
// Calling order for a table of answers: printPrologue; startResultBlock;
// per answer printResultStart, printResultResource once per variable in
// the order of the names, printResultEnd; printEpilogue. In boolean mode
// the XML and JSON writers report yes when a result (or a block link) was
// printed before the epilogue.
//
// Output: written straight to the stream, resource by resource through the
// format's escape; the XML and JSON writers flush at every line end. The
// XML writer replaces every character that XML 1.0 does not allow (control
// characters, U+FFFE, U+FFFF and bytes that are not UTF-8) by U+FFFD, and
// writes a carriage return as a character reference so that it is read
// back as itself. CSV lines end with CR LF, TSV lines with LF.
//
// Threading: a writer is driven by one thread at a time. Ownership: the
// stream and the names belong to the caller and outlive the writer. The
// writers throw nothing of their own; a failing stream is the caller's
// concern.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dictionary/DatatypeID.h"
#include "util/Unmovable.h"

class ResultFormat : private Unmovable {

public:

    // The writer for the name ("xml", "json", "csv" or "tsv", compared
    // exactly), or null for any other name; the caller owns it.
    static std::unique_ptr<ResultFormat> newResultFormat(const std::string& formatName, std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames);

    virtual ~ResultFormat();

    const std::string& getFormatName() const noexcept { return m_formatName; }

    // The media type, sent as the content type of a response.
    const std::string& getMIMEType() const noexcept { return m_mimeType; }

    virtual void printPrologue() = 0;

    virtual void printResultBlockLink() = 0;

    virtual void startResultBlock() = 0;

    virtual void printResultStart() = 0;

    virtual void printResultResource(const std::string& lexicalForm, DatatypeID datatypeID) = 0;

    virtual void printResultEnd() = 0;

    virtual void printEpilogue() = 0;

protected:

    ResultFormat(const std::string& formatName, const std::string& mimeType, std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames);

    // All immutable after construction; the stream is written.
    const std::string m_formatName;
    const std::string m_mimeType;
    std::ostream& m_output;                                 // not owned
    const bool m_booleanResult;
    const std::vector<std::string>& m_answerVariableNames;  // not owned; without "?"

};

#endif // ZARVO_SHELL_ENDPOINT_RESULTFORMAT_H
