#ifndef ZARVO_NODESERVER_OCCURRENCEPARSER_H
#define ZARVO_NODESERVER_OCCURRENCEPARSER_H

// OccurrenceParser: the reader of occurrence files (node-server/
// OccurrenceManager.h describes the format). It uses the shared parser
// base's productions for prefix mappings, IRIs and resources unchanged; its
// errors are thrown at once as RDFStoreException "Error in file '<name>' at
// line = <l>, column = <c>: <text>" (for a source without a name, "Error in
// the occurrence text at ..."), with the position of the current token.
//
// Node IDs are unsigned decimal numbers below the manager's number of
// nodes; anything else where a node ID or the final "." belongs is an
// error. Resources are looked up in the dictionary without interning.
//
// A parser serves one thread; the Prefixes table is the caller's and
// receives the file's declarations.

#include <cstdint>
#include <string>

#include "formats/AbstractParser.h"

class Dictionary;
class InputSource;
class OccurrenceManager;

class OccurrenceParser : public AbstractParser<OccurrenceParser> {

    friend class AbstractParser<OccurrenceParser>;

public:

    explicit OccurrenceParser(Prefixes& prefixes);

    // Reads the whole source, marking into the manager.
    void parse(InputSource& inputSource, const Dictionary& dictionary, OccurrenceManager& occurrenceManager);

private:

    // Hooks of the parser base.
    [[noreturn]] void doReportError(const std::string& message);

    void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);

    // "Memory exhausted. The prefix declaration at line ..." naming the
    // place of the file: its prefix table is charged while it is read.
    [[noreturn]] void reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage);

    void parseResourceLine(const Dictionary& dictionary, OccurrenceManager& occurrenceManager);

};

#endif // ZARVO_NODESERVER_OCCURRENCEPARSER_H
