#include "node-server/OccurrenceParser.h"

#include "dictionary/Dictionary.h"
#include "node-server/OccurrenceManager.h"
#include "util/PrintableText.h"
#include "util/ThreadContext.h"

OccurrenceParser::OccurrenceParser(Prefixes& prefixes) : AbstractParser<OccurrenceParser>(prefixes) {
}

void OccurrenceParser::doReportError(const std::string& message) {
    // Worded as the errors of an import are, naming the file when the
    // source has a name: a node holds one occurrence file of several.
    const std::string& inputName = m_tokenizer.getInputName();
    const std::string place = inputName.empty() ? std::string("the occurrence text") : "file '" + printableFileName(inputName) + "'";
    THROW_RDF_STORE_EXCEPTION("Error in ", place, " at line = ", m_tokenizer.getTokenStartLine(), ", column = ", m_tokenizer.getTokenStartColumn(), ": ", message);
}

void OccurrenceParser::doPrefixMapping(const std::string&, const std::string&) {
}

void OccurrenceParser::reportParseShortage(bool, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage) {
    // Only prefix declarations are charged to the parse here.
    throwPrefixDeclarationShortage(line, column, heldBytes, shortage);
}

void OccurrenceParser::parse(InputSource& inputSource, const Dictionary& dictionary, OccurrenceManager& occurrenceManager) {
    const ParseMemoryScope parseMemoryScope(*this);
    m_tokenizer.initialize(inputSource);
    // The tokenizer is released however the parse ends.
    struct TokenizerRelease {
        TurtleTokenizer& m_tokenizer;
        ~TokenizerRelease() { m_tokenizer.deinitialize(); }
    } tokenizerRelease{ m_tokenizer };
    advance();
    while (m_tokenizer.getTokenType() != TOKEN_EOF) {
        if (m_tokenizer.isToken(TOKEN_AT_WORD, "@prefix")) {
            advance();
            parsePrefixMapping();
            if (!m_tokenizer.isPunctuation('.'))
                reportError("Punctuation character '.' expected after '@prefix'.");
            advance();
        }
        else if (m_tokenizer.isBareWordIgnoreCase("prefix")) {
            advance();
            parsePrefixMapping();
        }
        else
            parseResourceLine(dictionary, occurrenceManager);
    }
}

void OccurrenceParser::parseResourceLine(const Dictionary& dictionary, OccurrenceManager& occurrenceManager) {
    ResourceText resource;
    parseResource(resource);
    // A resource that this dictionary does not hold is read and ignored.
    ResourceID resourceID;
    try {
        resourceID = dictionary.tryResolveResource(ThreadContext::getCurrentThreadContext(), resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI);
    }
    catch (const RDFStoreException& exception) {
        // An unknown datatype or a malformed literal, reported where it stands.
        reportError(exception.getMessage());
    }
    while (m_tokenizer.getTokenType() == TOKEN_NUMBER) {
        const std::string_view text = m_tokenizer.getTokenText();
        // Only plain decimal digits name a node; a row has no bit for an ID
        // that is not below the number of nodes.
        uint64_t nodeID = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                reportError("Node ID expected");
            nodeID = nodeID * 10 + static_cast<uint64_t>(c - '0');
            if (nodeID >= occurrenceManager.getNumberOfNodes())
                reportError(buildMessage("Node ID '", text, "' is not smaller than the number of nodes '", occurrenceManager.getNumberOfNodes(), "'."));
        }
        if (resourceID != INVALID_RESOURCE_ID)
            occurrenceManager.markOccurrence(resourceID, static_cast<uint32_t>(nodeID));
        advance();
    }
    if (!m_tokenizer.isPunctuation('.'))
        reportError("Node ID expected");
    advance();
}
