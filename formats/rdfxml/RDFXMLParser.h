#ifndef ZARVO_FORMATS_RDFXML_RDFXMLPARSER_H
#define ZARVO_FORMATS_RDFXML_RDFXMLPARSER_H

// RDFXMLParser: reads one RDF/XML document through the SAX2 reader of
// Xerces-C and recognises the triples it states. It stands alone: it is not
// a format handler, and nothing in the system constructs it. Every triple is
// reported to statementWithResourceValue or statementWithLiteralValue, which
// only count it; parse writes three progress lines to standard output, the
// last with the number of triples counted by this reader so far.
//
// The reader is a stack machine over SAX events: it keeps the scoped
// xml:base and xml:lang values itself and hands every element event to the
// element state on top of its stack (the nested State classes, one per
// RDF/XML construct). Names are IRIs as written, "#" and an rdf:ID, or
// anonymous names "#genid<n>" and "#genid-<nodeID>"; they are never resolved
// against the base, which stands in only for an empty reference. Strings
// are UTF-8, like all text of the system. The library decides a document's
// encoding (its declaration, else UTF-8); a document read as UTF-8 that
// holds a byte that is no part of a UTF-8 character is refused, naming the
// byte and its line and column, since the library would cut it off with
// neither.
//
// Documents come from outside, so the XML library opens nothing on their
// behalf: no external DTD and no external entity is loaded (any such
// reference reads as empty), and the expansion of entities declared in the
// document is capped (MAXIMUM_ENTITY_EXPANSIONS). The "include-rdf"
// processing instruction is checked and otherwise ignored; it opens nothing.
//
// Failures throw RDFStoreException whose message starts with "[line=<l>,
// column=<c>]: " (the position of the library's locator), except the refusal
// of a source without a system id. One reader serves one parse at a time, on
// the calling thread; it may read several documents in turn.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "util/RDFStoreException.h"

class RDFXMLParser : public xercesc::DefaultHandler {

public:

    // Entity references that one document may expand.
    static constexpr size_t MAXIMUM_ENTITY_EXPANSIONS = 10000;

    // The base of the element states: every event does nothing here.
    class State {

    public:

        explicit State(RDFXMLParser& parser) noexcept : m_parser(parser) {
        }

        virtual ~State() = default;

        virtual void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes);

        virtual void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName);

        virtual void characters(const XMLCh* const chunk, const XMLSize_t length);

        State(const State&) = delete;

        State& operator=(const State&) = delete;

    protected:

        RDFXMLParser& m_parser;   // the reader whose stack holds the state

    };

    // A locator of the reader's own, used until the library supplies one.
    class LocatorImpl : public xercesc::Locator {

    public:

        LocatorImpl() noexcept;

        ~LocatorImpl() override;

        const XMLCh* getPublicId() const override;

        const XMLCh* getSystemId() const override;

        XMLFileLoc getLineNumber() const override;

        XMLFileLoc getColumnNumber() const override;

        void setPublicId(const XMLCh* publicId) noexcept;

        void setSystemId(const XMLCh* systemId) noexcept;

        void setLineNumber(XMLFileLoc lineNumber) noexcept;

        void setColumnNumber(XMLFileLoc columnNumber) noexcept;

        // Copies the four values; assignment to itself does nothing.
        LocatorImpl& operator=(const xercesc::Locator& locator) noexcept;

    private:

        const XMLCh* m_publicId;   // not owned
        const XMLCh* m_systemId;   // not owned
        uint64_t m_lineNumber;
        uint64_t m_columnNumber;

    };

    RDFXMLParser();

    ~RDFXMLParser() override;

    // Reads the whole document; the source must carry a system id.
    void parse(const xercesc::InputSource& inputSource);

    // Receives the library's warnings and errors if they are ever forwarded
    // to this reader; not owned; null for none.
    void setErrorHandler(xercesc::ErrorHandler* errorHandler) noexcept;

    // ---- SAX2 callbacks ----

    void setDocumentLocator(const xercesc::Locator* const locator) override;

    void startDocument() override;

    void endDocument() override;

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override;

    void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override;

    void characters(const XMLCh* const chunk, const XMLSize_t length) override;

    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override;

    void warning(const xercesc::SAXParseException& exception) override;

    void error(const xercesc::SAXParseException& exception) override;

    void fatalError(const xercesc::SAXParseException& exception) override;

    // ---- Reporting: each only counts the triple ----

    void statementWithResourceValue(std::string subject, std::string predicate, std::string object);

    // The datatype is empty for a plain literal.
    void statementWithLiteralValue(std::string subject, std::string predicate, std::string lexicalForm, std::string datatype);

private:

    class StartRDF;
    class NodeElementList;
    class NodeElement;
    class PropertyElementList;
    class ResourceOrLiteralPropertyElement;
    class EmptyPropertyElement;
    class ParseTypeCollectionPropertyElement;
    class ParseTypeLiteralPropertyElement;
    class ParseTypeResourcePropertyElement;

    // ---- Operations of the element states ----

    // Takes ownership; the state becomes current.
    void pushState(std::unique_ptr<State> state);

    // Destroys the top state; the one below becomes current.
    void popState();

    std::string resolveURI(const std::string& reference) const;

    std::string getURIFromID(const std::string& value) const;

    std::string getURIFromNodeID(const std::string& value) const;

    std::string getURIFromResource(const std::string& value) const;

    std::string getURIFromAbout(const std::string& value) const;

    std::string nextAnonymousURI();

    static bool isAnonymousNodeURI(const std::string& name);

    // The subject of a node element: rdf:ID, rdf:about or rdf:nodeID, else
    // a fresh anonymous name.
    std::string getIDNodeIDAboutResourceURI(const xercesc::Attributes& attributes);

    // The object of an empty property element: rdf:resource, else
    // rdf:nodeID, else empty.
    std::string getNodeIDResourceResourceURI(const xercesc::Attributes& attributes) const;

    // Refuses rdf:aboutEach and rdf:aboutEachPrefix.
    void checkUnsupportedAttributes(const xercesc::Attributes& attributes) const;

    // The triples that the property attributes state of the subject.
    void propertyAttributes(const std::string& subject, const xercesc::Attributes& attributes);

    // The exception of the message with the locator's position in front.
    RDFStoreException getRDFStoreException(const std::string& message) const;

    // Copies the library's position into the default locator. The library's
    // locator is invalid once an exception has left its parse, so messages
    // of exceptions caught there use the last position copied.
    void notePosition() noexcept;

    // The value of the attribute of the RDF namespace, or empty.
    std::string getRDFAttribute(const xercesc::Attributes& attributes, const std::u16string& localName) const;

    static std::string parseString(const XMLCh* text);

    static std::string parseString(const XMLCh* text, XMLSize_t length);

    static bool isWhitespaceOnly(const XMLCh* chunk, XMLSize_t length) noexcept;

    static bool isWhitespaceOnly(std::istringstream& stream);

    void processXMLBase(const xercesc::Attributes& attributes);

    void processXMLLanguage(const xercesc::Attributes& attributes);

    // Reads "key = value" groups separated by white space into the map.
    void parseStringArguments(const std::string& text, std::unordered_map<std::string, std::string>& arguments) const;

    LocatorImpl m_defaultLocator;                    // also the last position seen in a parse
    xercesc::ErrorHandler* m_errorHandler;          // not owned; may be null
    std::vector<std::string> m_baseURIStack;         // one entry per open element
    std::string m_baseURI;
    std::vector<std::string> m_languageStack;        // one entry per open element
    std::string m_language;
    const xercesc::Locator* m_documentLocator;       // not owned; null outside a parse
    State* m_currentState;                           // the top of m_stateStack, or null
    std::vector<std::unique_ptr<State>> m_stateStack;
    uint64_t m_anonymousNodeCounter;                 // names made in the current document
    uint64_t m_tripleCount;                          // over every document read by this reader

    // The vocabulary; immutable after construction.
    const std::string XML_NAMESPACE;
    const std::string RDF_NAMESPACE;
    const std::u16string XML_NAMESPACE_TEXT;
    const std::u16string RDF_NAMESPACE_TEXT;
    const std::u16string XML_LANG_QNAME;
    const std::u16string XML_BASE_LOCAL_NAME;
    const std::u16string RDF_ID;
    const std::u16string RDF_ABOUT;
    const std::u16string RDF_NODE_ID;
    const std::u16string RDF_RESOURCE;
    const std::u16string RDF_PARSE_TYPE;
    const std::u16string RDF_DATATYPE;
    const std::u16string RDF_ABOUT_EACH;
    const std::u16string RDF_ABOUT_EACH_PREFIX;
    const std::string PARSE_TYPE_LITERAL;
    const std::string PARSE_TYPE_RESOURCE;
    const std::string PARSE_TYPE_COLLECTION;
    const std::string RDF_RDF;
    const std::string RDF_DESCRIPTION;
    const std::string RDF_LI;
    const std::string RDF_TYPE_IRI;
    const std::string RDF_FIRST_IRI;
    const std::string RDF_REST_IRI;
    const std::string RDF_LIST_IRI;
    const std::string RDF_NIL_IRI;
    const std::string RDF_XML_LITERAL_IRI;

};

#endif // ZARVO_FORMATS_RDFXML_RDFXMLPARSER_H
