/*
 * Reads an RDF/XML document through the SAX2 interface of the Xerces library and reports the
 * statements it finds to statementWithResourceValue and statementWithLiteralValue. parse wraps the
 * source in a UTF-8 check, sets up the reader and turns failures into an RDFStoreException with a
 * position. The callbacks keep the base and the language of the open elements in stacks and hand
 * each event to the top of a stack of states. States push the state of a nested element, pass the
 * same start tag on to it, and pop themselves at their end tag. Property states refer to their
 * node element by plain reference, so it has to stay on the stack longer than they do.
 */
#include "formats/rdfxml/RDFXMLParser.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "util/UTF8.h"
#include "util/Vocabulary.h"

// asLibraryText casts between the two pointer types, which gives the right characters only while
// both have the same size.
static_assert(sizeof(XMLCh) == sizeof(char16_t), "The library's characters are UTF-16 code units.");

namespace {

    // The library's text of an ASCII constant.
    std::u16string toLibraryText(const char* text) {
        // Each char becomes one UTF-16 unit, which is right for ASCII only; a longer UTF-8
        // sequence would come out as several wrong characters.
        std::u16string result;
        for (; *text != 0; ++text)
            result.push_back(static_cast<char16_t>(*text));
        return result;
    }

    // Gives a view, not a copy: the pointer holds only while the string lives unchanged, so the
    // argument should be a member such as RDF_ID and not a temporary whose result is kept.
    const XMLCh* asLibraryText(const std::u16string& text) noexcept {
        return reinterpret_cast<const XMLCh*>(text.c_str());
    }

    // The first byte of a document that is no part of a UTF-8 character,
    // where the library reads the document as UTF-8: its place (a line ends
    // at U+000A; a column is a character) and value.
    struct ByteNotUTF8 {
        // Stays false for a document that is not checked as UTF-8; the other fields mean something
        // only once this is true.
        bool m_found = false;
        uint64_t m_line = 0;
        uint64_t m_column = 0;
        uint8_t m_value = 0;
    };

    // The bytes of a document as the library reads them, checked where the
    // library reads them as UTF-8: a document without a declaration of its
    // encoding, or one that declares UTF-8, without a byte-order mark of
    // UTF-16 or UTF-32, and without an encoding that the source forces. The
    // library would refuse a byte that is no part of a UTF-8 character, but
    // name neither its place (it decodes ahead of the position it reports)
    // nor the byte in a form that can be printed; this stream notes the
    // first such byte and ends the document before it, so that the reader
    // can name both once the library has given up. (It throws nothing: an
    // exception from a read would leave objects of the library behind.)
    class UTF8CheckingStream : public xercesc::BinInputStream {

    public:

        // Takes ownership of the stream. byteNotUTF8 belongs to the source, which therefore has to
        // outlive this object. A forced encoding starts in PASS, so nothing is looked at;
        // otherwise the first bytes decide.
        UTF8CheckingStream(xercesc::BinInputStream* stream, bool encodingForced, ByteNotUTF8& byteNotUTF8) :
            m_stream(stream),
            m_mode(encodingForced ? Mode::PASS : Mode::UNDECIDED),
            m_byteNotUTF8(byteNotUTF8),
            m_head(),
            m_pending(),
            m_line(1),
            m_column(1)
        {
        }

        // Tells how far the source's stream was read; after a byte that is no UTF-8 this can be
        // more than the library was given.
        XMLFilePos curPos() const override {
            return m_stream->curPos();
        }

        // Reads straight into the library's buffer and then looks at what arrived. Bytes are held
        // back only by returning a smaller count, and a return of 0 tells the library that the
        // document has ended.
        XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
            if (m_mode == Mode::ENDED)
                return 0;
            const XMLSize_t read = m_stream->readBytes(toFill, maxToRead);
            const std::string_view bytes(reinterpret_cast<const char*>(toFill), static_cast<size_t>(read));
            if (m_mode == Mode::UNDECIDED) {
                // Bytes that arrive before the decision go to the library unchecked, but a copy is
                // kept here, so that they can still be checked from the first one on.
                m_head.append(bytes);
                decideMode(read == 0);
                // The whole head is checked, so that line and column count from the start of the
                // document, but only this read's bytes count as fresh: the earlier ones are
                // already with the library. With reads of 3 and then 100 bytes, check sees 103
                // bytes of which 100 are fresh.
                if (m_mode == Mode::CHECK)
                    return check(m_head, static_cast<size_t>(read), read == 0);
                return read;
            }
            if (m_mode == Mode::CHECK)
                return check(bytes, static_cast<size_t>(read), read == 0);
            return read;
        }

        const XMLCh* getContentType() const override {
            return m_stream->getContentType();
        }

        const XMLCh* getEncoding() const override {
            return m_stream->getEncoding();
        }

    private:

        // UNDECIDED can turn into CHECK or PASS, and CHECK into ENDED; PASS and ENDED are final.
        enum class Mode { UNDECIDED, CHECK, PASS, ENDED };

        // The longest start of a document in which its declaration is
        // looked for.
        static constexpr size_t MAXIMUM_HEAD = 1024;

        // Decides, from the bytes read so far, whether the library reads
        // the document as UTF-8.
        void decideMode(bool ended) {
            std::string_view head(m_head);
            // Compares at most prefix.size() bytes, so a head shorter than the prefix does not
            // match.
            const auto startsWith = [&](std::string_view prefix) {
                return head.substr(0, prefix.size()) == prefix;
            };
            // The lengths are given because the literal "\0" would otherwise make an empty view,
            // and an empty prefix matches every head. The mark FF FE also starts the little-endian
            // UTF-32 mark, and the leading zero byte covers the big-endian one, 00 00 FE FF.
            if (startsWith(std::string_view("\xFE\xFF", 2)) || startsWith(std::string_view("\xFF\xFE", 2)) || startsWith(std::string_view("\0", 1))) {
                m_mode = Mode::PASS;
                return;
            }
            // The UTF-8 mark is dropped from the local view only; m_head keeps it, so the bytes
            // given to check stay complete.
            if (startsWith("\xEF\xBB\xBF"))
                head.remove_prefix(3);
            if (head.substr(0, 5) != "<?xml") {
                // Without a declaration the document is UTF-8; a head of
                // fewer than five bytes may still start one.
                if (head.size() >= 5 || ended || !std::string_view("<?xml").starts_with(head))
                    m_mode = Mode::CHECK;
                return;
            }
            // The declaration may be spread over several reads, so the mode stays UNDECIDED until
            // its end is seen, the document ends, or MAXIMUM_HEAD bytes have been read. The last
            // two count as UTF-8.
            const size_t declarationEnd = head.find("?>");
            if (declarationEnd == std::string_view::npos) {
                if (ended || m_head.size() >= MAXIMUM_HEAD)
                    m_mode = Mode::CHECK;
                return;
            }
            const std::string_view declaration = head.substr(0, declarationEnd);
            const size_t encoding = declaration.find("encoding");
            if (encoding == std::string_view::npos) {
                m_mode = Mode::CHECK;
                return;
            }
            // Takes what stands between the first quote after "encoding" and the next quote of the
            // same kind. A value without both quotes comes out empty, which leads to PASS below
            // and leaves the declaration to the library.
            const size_t quote = declaration.find_first_of("\"'", encoding);
            const size_t valueEnd = (quote == std::string_view::npos ? std::string_view::npos : declaration.find(declaration[quote], quote + 1));
            std::string value(valueEnd == std::string_view::npos ? std::string_view() : declaration.substr(quote + 1, valueEnd - quote - 1));
            // Encoding names are compared without regard to case: utf-8 becomes UTF-8 and is
            // checked, while iso-8859-1 becomes ISO-8859-1 and passes. Only ASCII letters are
            // changed, whatever the locale.
            for (char& c : value)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            m_mode = (value == "UTF-8" || value == "UTF8" ? Mode::CHECK : Mode::PASS);
        }

        // Checks the bytes, after those of a character that the last read
        // cut, of which the last fresh ones came with this read; ended: the
        // document ends after them. Returns how many of the fresh bytes the
        // library may have: all, or those before a byte that is no UTF-8.
        size_t check(std::string_view bytes, size_t fresh, bool ended) {
            // Bytes left over from the last read stand in front of the new ones, so a character
            // that was split between two reads is decoded whole.
            m_pending.append(bytes);
            // Where this read's bytes start within m_pending. Bytes before it were returned to the
            // library by an earlier read and can no longer be held back.
            const size_t freshStart = m_pending.size() - fresh;
            size_t position = 0;
            // A UTF-8 character has at most four bytes, so with four at hand a failed decoding
            // means a bad byte and not a cut character. Of ten ASCII bytes the first seven are
            // checked and three wait for the next read. At the end of the document nothing more
            // can come, so the rest is checked as it is.
            while (position < m_pending.size() && (ended || m_pending.size() - position >= 4)) {
                uint32_t codePoint;
                const size_t length = decodeUTF8Character(m_pending, position, codePoint);
                // A length of 0 is the decoder's sign that no character starts here. The position
                // then belongs to the first such byte, since the loop stops at once and ENDED
                // prevents another check.
                if (length == 0) {
                    m_byteNotUTF8.m_found = true;
                    m_byteNotUTF8.m_line = m_line;
                    m_byteNotUTF8.m_column = m_column;
                    m_byteNotUTF8.m_value = static_cast<uint8_t>(m_pending[position]);
                    m_mode = Mode::ENDED;
                    // With three bytes left over and ten fresh ones, freshStart is 3: a bad byte
                    // at position 5 lets two fresh bytes through, and one at position 1 lets none
                    // through.
                    return position > freshStart ? position - freshStart : 0;
                }
                if (codePoint == '\n') {
                    ++m_line;
                    m_column = 1;
                }
                else
                    ++m_column;
                // The length is at least 1 here, so the loop always advances.
                position += length;
            }
            // Keeps only the unchecked tail, at most three bytes, so the buffer does not grow with
            // the document.
            m_pending.erase(0, position);
            // The unchecked tail is handed over too; should it prove bad at the next read, that
            // read returns 0.
            return fresh;
        }

        std::unique_ptr<xercesc::BinInputStream> m_stream;
        Mode m_mode;
        ByteNotUTF8& m_byteNotUTF8;    // the source's, filled at the first such byte
        std::string m_head;            // while UNDECIDED: the bytes read
        std::string m_pending;         // the bytes of a character that a read cut
        uint64_t m_line;               // of the next character checked
        uint64_t m_column;

    };

    // The source as the reader gives it to the library: its stream checked
    // by UTF8CheckingStream, everything else as the source says.
    class UTF8CheckingSource : public xercesc::InputSource {

    public:

        // Keeps a reference to the caller's source, which has to live as long as this object.
        explicit UTF8CheckingSource(const xercesc::InputSource& source) : m_source(source), m_byteNotUTF8() {
        }

        // The library owns the stream that is returned, and that stream owns the source's. A null
        // stream is passed on as it is, so that the library handles a source that cannot be opened
        // in its usual way.
        xercesc::BinInputStream* makeStream() const override {
            xercesc::BinInputStream* const stream = m_source.makeStream();
            if (stream == nullptr)
                return nullptr;
            // An encoding set on the source overrides what the document declares, so it turns the
            // check off.
            return new UTF8CheckingStream(stream, m_source.getEncoding() != nullptr, m_byteNotUTF8);
        }

        const XMLCh* getEncoding() const override {
            return m_source.getEncoding();
        }

        const XMLCh* getPublicId() const override {
            return m_source.getPublicId();
        }

        const XMLCh* getSystemId() const override {
            return m_source.getSystemId();
        }

        bool getIssueFatalErrorIfNotFound() const override {
            return m_source.getIssueFatalErrorIfNotFound();
        }

        // Throws the refusal of the first byte that is no UTF-8, if a
        // stream of this source met one.
        void checkUTF8() const {
            if (!m_byteNotUTF8.m_found)
                return;
            // Room enough: the text is always "0x", two hexadecimal digits and the final zero,
            // five characters in all.
            char value[8];
            std::snprintf(value, sizeof(value), "0x%02X", static_cast<unsigned>(m_byteNotUTF8.m_value));
            THROW_RDF_STORE_EXCEPTION("[line=", m_byteNotUTF8.m_line, ", column=", m_byteNotUTF8.m_column, "]: The byte ", value,
                " is not part of a UTF-8 character, and the document is read as UTF-8; a document in another encoding declares it, as in <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>.");
        }

    private:

        const xercesc::InputSource& m_source;
        // Mutable because makeStream is const in the library's interface, while its streams have
        // to leave their finding here.
        mutable ByteNotUTF8 m_byteNotUTF8;    // written by the streams it makes

    };

    // Every external entity and DTD of a document reads as empty, so that a
    // document never makes the library open a file or a URL.
    class NoExternalEntities : public xercesc::EntityResolver {

    public:

        // The library takes ownership of the returned source, but not of the buffer, as the last
        // argument says. The arrays are static because they are read after this call has returned.
        xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
            static const XMLByte NOTHING[1] = { 0 };
            static const XMLCh NO_NAME[1] = { 0 };
            return new xercesc::MemBufInputSource(NOTHING, 0, systemId == nullptr ? NO_NAME : systemId, false);
        }

    };

    int64_t getMilliseconds() {
        // The steady clock does not jump when the system time is set; only the difference of two
        // results has a meaning.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

}

// ------------------------------------------------------------------------
// The element states

void RDFXMLParser::State::startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const, const xercesc::Attributes&) {
}

// Does nothing by default; the states override the events in which they take part.
void RDFXMLParser::State::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) {
}

void RDFXMLParser::State::characters(const XMLCh* const, const XMLSize_t) {
}

// The document outside the root element.
class RDFXMLParser::StartRDF : public State {

public:

    using State::State;

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override;

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        // This is the lowest state, so popping it leaves no current state, which is how
        // endDocument recognises a finished document.
        m_parser.popState();
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Expecting rdf:rdf element instead of character content.");
    }

};

// The content of rdf:RDF.
class RDFXMLParser::NodeElementList : public State {

public:

    using State::State;

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override;

    void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override {
        // popState destroys this state, so the parser is taken from the member first and nothing
        // of the object is used after it. The end tag of rdf:RDF also ends the StartRDF state
        // below, hence the second call.
        RDFXMLParser& parser = m_parser;
        parser.popState();
        parser.m_currentState->endElement(uri, localName, qName);
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Expecting an object element instead of character content.");
    }

};

// One node element; below its PropertyElementList until it ends.
class RDFXMLParser::NodeElement : public State {

public:

    // Member properties are counted for each node by itself, so a nested node starts again at 1.
    explicit NodeElement(RDFXMLParser& parser) : State(parser), m_subject(), m_liCounter(1) {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override;

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        m_parser.popState();
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Cannot process characters when node is excepted");
    }

    // rdf:_1, rdf:_2, ... in turn.
    std::string getNextLi() {
        return m_parser.RDF_NAMESPACE + "_" + std::to_string(m_liCounter++);
    }

    // The name, except that rdf:li becomes the next member property.
    std::string getPropertyURI(const std::string& name) {
        // The third rdf:li of a node becomes rdf:_3. Each call for rdf:li uses up a number, so a
        // property state may ask only once for its element. An rdf:_5 written out in the document
        // does not move the counter.
        return name == m_parser.RDF_LI ? getNextLi() : name;
    }

    std::string getSubjectURI() const {
        return m_subject;
    }

    // Gives the node an anonymous subject without a start tag of its own.
    void startDummyElement() {
        // The node of rdf:parseType="Resource" never receives a startElement, so its subject has
        // to be set here before anyone asks for it.
        m_subject = m_parser.nextAnonymousURI();
    }

private:

    std::string m_subject;
    uint64_t m_liCounter;

};

// The property elements of a node element, or of an rdf:parseType="Resource"
// property element, whose anonymous node the list then owns.
class RDFXMLParser::PropertyElementList : public State {

public:

    // ownerNode may be the very object that ownedNode holds. Where ownedNode is null, the node is
    // on the state stack below this list.
    PropertyElementList(RDFXMLParser& parser, NodeElement& ownerNode, std::unique_ptr<NodeElement> ownedNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_ownedNode(std::move(ownedNode))
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override;

    void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override {
        // The list and its node element share one end tag: the list removes itself, which may also
        // destroy m_ownedNode, and then passes the tag to the state below. Only the local
        // reference may be used after popState.
        RDFXMLParser& parser = m_parser;
        parser.popState();
        parser.m_currentState->endElement(uri, localName, qName);
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Cannot process characters when node is excepted");
    }

private:

    NodeElement& m_ownerNode;                   // not owned, unless it is m_ownedNode
    std::unique_ptr<NodeElement> m_ownedNode;   // the anonymous node of rdf:parseType="Resource"

};

// A property element with text, or with one nested node element.
class RDFXMLParser::ResourceOrLiteralPropertyElement : public State {

public:

    ResourceOrLiteralPropertyElement(RDFXMLParser& parser, NodeElement& ownerNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_predicate(),
        m_hasDatatype(false),
        m_datatype(),
        m_text(),
        m_hasNestedSubject(false),
        m_nestedSubject()
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override {
        // An empty predicate marks the first call, which is for the property element itself; a
        // later call is for a nested node element. The name of an element is never empty, so the
        // two cannot be confused.
        if (m_predicate.empty()) {
            m_predicate = m_ownerNode.getPropertyURI(parseString(uri) + parseString(localName));
            const XMLCh* const datatype = attributes.getValue(asLibraryText(m_parser.RDF_NAMESPACE_TEXT), asLibraryText(m_parser.RDF_DATATYPE));
            // Kept apart from the text because parseString turns a missing attribute into an empty
            // string as well.
            m_hasDatatype = (datatype != nullptr);
            m_datatype = parseString(datatype);
            m_text.clear();
            return;
        }
        // Indentation in front of a nested element is accepted; any other text means the property
        // would have both a literal and a resource as its value.
        std::istringstream text(m_text);
        if (!isWhitespaceOnly(text))
            throw m_parser.getRDFStoreException("Text was seen and new node is started.");
        if (m_hasDatatype)
            throw m_parser.getRDFStoreException("rdf:datatype specified on a node with resource value.");
        std::unique_ptr<NodeElement> node = std::make_unique<NodeElement>(m_parser);
        // The reference is taken before the pointer moves into the stack. It stays good while the
        // stack grows, since the stack holds pointers and the nodes themselves do not move.
        NodeElement& nestedNode = *node;
        m_parser.pushState(std::move(node));
        nestedNode.startElement(uri, localName, qName, attributes);
        m_hasNestedSubject = true;
        // The subject is known as soon as the start tag has been handled. It is copied because the
        // nested node is gone by the time this property ends.
        m_nestedSubject = nestedNode.getSubjectURI();
    }

    // The statement is reported at the end tag, as only then is the text complete. For a resource
    // value, the statements about the nested node therefore come before the one that refers to it.
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        if (m_hasNestedSubject)
            m_parser.statementWithResourceValue(m_ownerNode.getSubjectURI(), m_predicate, m_nestedSubject);
        else
            m_parser.statementWithLiteralValue(m_ownerNode.getSubjectURI(), m_predicate, m_text, m_datatype);
        // Last, because it destroys this state.
        m_parser.popState();
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (m_hasNestedSubject) {
            if (!isWhitespaceOnly(chunk, length))
                throw m_parser.getRDFStoreException("Cannot process characters when object properties are excepted.");
        }
        else
            m_text.append(parseString(chunk, length));
    }

private:

    NodeElement& m_ownerNode;   // not owned
    std::string m_predicate;
    bool m_hasDatatype;         // rdf:datatype was given, also empty
    std::string m_datatype;
    std::string m_text;
    bool m_hasNestedSubject;
    std::string m_nestedSubject;

};

// A property element with rdf:resource or rdf:nodeID and no content.
class RDFXMLParser::EmptyPropertyElement : public State {

public:

    EmptyPropertyElement(RDFXMLParser& parser, NodeElement& ownerNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_predicate()
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const, const xercesc::Attributes& attributes) override {
        // The predicate is set by the property's own start tag, so a second call means a nested
        // element, which this form does not allow.
        if (!m_predicate.empty())
            throw m_parser.getRDFStoreException("incorrect element start encountered.");
        m_predicate = m_ownerNode.getPropertyURI(parseString(uri) + parseString(localName));
        std::string object = m_parser.getNodeIDResourceResourceURI(attributes);
        if (object.empty())
            object = m_parser.nextAnonymousURI();
        // The property is reported first; then the remaining attributes of the same tag are
        // reported with the object as their subject.
        m_parser.statementWithResourceValue(m_ownerNode.getSubjectURI(), m_predicate, object);
        m_parser.propertyAttributes(object, attributes);
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        m_parser.popState();
    }

    void characters(const XMLCh* const, const XMLSize_t) override {
        // Even whitespace is refused here, unlike in the other states that take no text: the end
        // tag must follow the start tag directly.
        throw m_parser.getRDFStoreException("Characters were not excepted.");
    }

private:

    NodeElement& m_ownerNode;   // not owned
    std::string m_predicate;

};

// rdf:parseType="Collection": each member node becomes a list cell.
class RDFXMLParser::ParseTypeCollectionPropertyElement : public State {

public:

    ParseTypeCollectionPropertyElement(RDFXMLParser& parser, NodeElement& ownerNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_predicate(),
        m_lastCell()
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override {
        if (m_predicate.empty()) {
            m_predicate = m_ownerNode.getPropertyURI(parseString(uri) + parseString(localName));
            return;
        }
        std::unique_ptr<NodeElement> node = std::make_unique<NodeElement>(m_parser);
        NodeElement& member = *node;
        m_parser.pushState(std::move(node));
        member.startElement(uri, localName, qName, attributes);
        // Made once the member's start tag has given it a subject. For members a and b with cells
        // 1 and 2 the links are: owner to cell 1, cell 1 rest cell 2, and at the end tag cell 2
        // rest rdf:nil.
        const std::string cell = listCell(member.getSubjectURI());
        // The first cell is the value of the property; each later one is the rest of the cell
        // before it.
        if (m_lastCell.empty())
            m_parser.statementWithResourceValue(m_ownerNode.getSubjectURI(), m_predicate, cell);
        else
            m_parser.statementWithResourceValue(m_lastCell, m_parser.RDF_REST_IRI, cell);
        m_lastCell = cell;
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        // An empty collection has no cell, so the property points straight to rdf:nil; otherwise
        // the last cell is closed with it.
        if (m_lastCell.empty())
            m_parser.statementWithResourceValue(m_ownerNode.getSubjectURI(), m_predicate, m_parser.RDF_NIL_IRI);
        else
            m_parser.statementWithResourceValue(m_lastCell, m_parser.RDF_REST_IRI, m_parser.RDF_NIL_IRI);
        m_parser.popState();
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Expecting an object element instead of character content.");
    }

private:

    std::string listCell(const std::string& memberSubject) {
        // Each cell is a fresh anonymous node, so the same member can stand in a list more than
        // once.
        const std::string cell = m_parser.nextAnonymousURI();
        m_parser.statementWithResourceValue(cell, m_parser.RDF_FIRST_IRI, memberSubject);
        m_parser.statementWithResourceValue(cell, m_parser.RDF_TYPE_IRI, m_parser.RDF_LIST_IRI);
        return cell;
    }

    NodeElement& m_ownerNode;   // not owned
    std::string m_predicate;
    std::string m_lastCell;

};

// rdf:parseType="Literal" (and any other unknown parse type): the content,
// markup included, becomes one rdf:XMLLiteral.
class RDFXMLParser::ParseTypeLiteralPropertyElement : public State {

public:

    ParseTypeLiteralPropertyElement(RDFXMLParser& parser, NodeElement& ownerNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_predicate(),
        m_depth(0),
        m_text()
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) override {
        // Depth 0 means that the property's own start tag is being read. Tags below it are not
        // interpreted as RDF but written back into the text, so no further states are pushed.
        if (m_depth == 0) {
            m_predicate = m_ownerNode.getPropertyURI(parseString(uri) + parseString(localName));
            m_text.clear();
            m_depth = 1;
            return;
        }
        m_text.append("<").append(parseString(qName));
        for (XMLSize_t index = 0; index < attributes.getLength(); ++index)
            m_text.append(" ").append(parseString(attributes.getQName(index))).append("=\"").append(parseString(attributes.getValue(index))).append("\"");
        m_text.append(">");
        ++m_depth;
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qName) override {
        // At depth 1 the end tag is the property's own. With one nested element the depth goes 1,
        // 2 and back to 1, so the inner end tag is written to the text and the outer one reports
        // the literal.
        if (m_depth == 1) {
            m_parser.statementWithLiteralValue(m_ownerNode.getSubjectURI(), m_predicate, m_text, m_parser.RDF_XML_LITERAL_IRI);
            m_parser.popState();
            return;
        }
        m_text.append("</").append(parseString(qName)).append(">");
        --m_depth;
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        // Whitespace is kept as it stands, since it is part of the literal.
        m_text.append(parseString(chunk, length));
    }

private:

    NodeElement& m_ownerNode;   // not owned
    std::string m_predicate;
    uint64_t m_depth;           // open elements of the literal, its own included
    std::string m_text;

};

// rdf:parseType="Resource": the nested property elements describe a fresh
// anonymous node.
class RDFXMLParser::ParseTypeResourcePropertyElement : public State {

public:

    ParseTypeResourcePropertyElement(RDFXMLParser& parser, NodeElement& ownerNode) :
        State(parser),
        m_ownerNode(ownerNode),
        m_predicate()
    {
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const, const xercesc::Attributes&) override {
        m_predicate = m_ownerNode.getPropertyURI(parseString(uri) + parseString(localName));
        std::unique_ptr<NodeElement> node = std::make_unique<NodeElement>(m_parser);
        node->startDummyElement();
        // The link to the fresh node is reported before the nested properties that describe it.
        m_parser.statementWithResourceValue(m_ownerNode.getSubjectURI(), m_predicate, node->getSubjectURI());
        // Taken before the pointer is moved: the list gets both the reference and the ownership,
        // and moving the pointer leaves the node where it is.
        NodeElement& owner = *node;
        m_parser.pushState(std::make_unique<PropertyElementList>(m_parser, owner, std::move(node)));
    }

    // Reached through the endElement of the list above, which pops itself first and passes the end
    // tag down.
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        m_parser.popState();
    }

    void characters(const XMLCh* const chunk, const XMLSize_t length) override {
        if (!isWhitespaceOnly(chunk, length))
            throw m_parser.getRDFStoreException("Cannot process characters when object properties are excepted.");
    }

private:

    NodeElement& m_ownerNode;   // not owned
    std::string m_predicate;

};

void RDFXMLParser::StartRDF::startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const, const xercesc::Attributes&) {
    // Compares the namespace and not the prefix, so the document may bind any prefix to it.
    if (parseString(uri) != m_parser.RDF_NAMESPACE || parseString(localName) != m_parser.RDF_RDF)
        throw m_parser.getRDFStoreException("Expecting rdf:RDF element.");
    // This state stays below the list and is popped by the same end tag of rdf:RDF.
    m_parser.pushState(std::make_unique<NodeElementList>(m_parser));
}

void RDFXMLParser::NodeElementList::startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) {
    std::unique_ptr<NodeElement> node = std::make_unique<NodeElement>(m_parser);
    NodeElement& nodeElement = *node;
    m_parser.pushState(std::move(node));
    nodeElement.startElement(uri, localName, qName, attributes);
}

void RDFXMLParser::NodeElement::startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const, const xercesc::Attributes& attributes) {
    // Comes first, because the statements below and the property states, through getSubjectURI,
    // all use the subject.
    m_subject = m_parser.getIDNodeIDAboutResourceURI(attributes);
    const std::string elementNamespace = parseString(uri);
    const std::string elementLocalName = parseString(localName);
    // Any element name other than rdf:Description is also the type of the node: ex:Person gives a
    // statement with rdf:type and the namespace followed by "Person".
    if (elementNamespace != m_parser.RDF_NAMESPACE || elementLocalName != m_parser.RDF_DESCRIPTION)
        m_parser.statementWithResourceValue(m_subject, m_parser.RDF_TYPE_IRI, elementNamespace + elementLocalName);
    m_parser.checkUnsupportedAttributes(attributes);
    m_parser.propertyAttributes(m_subject, attributes);
    // The node stays on the stack below the list, so the list needs only a reference and owns
    // nothing.
    m_parser.pushState(std::make_unique<PropertyElementList>(m_parser, *this, nullptr));
}

void RDFXMLParser::PropertyElementList::startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) {
    // A missing attribute gives an empty string and so falls through to the cases after the parse
    // types. The order decides: a parse type counts before rdf:resource and rdf:nodeID, and any
    // value other than Resource and Collection is read as a literal.
    const std::string parseType = parseString(attributes.getValue(asLibraryText(m_parser.RDF_NAMESPACE_TEXT), asLibraryText(m_parser.RDF_PARSE_TYPE)));
    std::unique_ptr<State> state;
    if (parseType == m_parser.PARSE_TYPE_RESOURCE)
        state = std::make_unique<ParseTypeResourcePropertyElement>(m_parser, m_ownerNode);
    else if (parseType == m_parser.PARSE_TYPE_COLLECTION)
        state = std::make_unique<ParseTypeCollectionPropertyElement>(m_parser, m_ownerNode);
    else if (!parseType.empty())
        state = std::make_unique<ParseTypeLiteralPropertyElement>(m_parser, m_ownerNode);
    else if (!m_parser.getNodeIDResourceResourceURI(attributes).empty())
        state = std::make_unique<EmptyPropertyElement>(m_parser, m_ownerNode);
    else
        state = std::make_unique<ResourceOrLiteralPropertyElement>(m_parser, m_ownerNode);
    // The new state has to be on the stack before it sees the tag, since it may push a further
    // state on top of itself in startElement.
    State& propertyState = *state;
    m_parser.pushState(std::move(state));
    propertyState.startElement(uri, localName, qName, attributes);
}

// ------------------------------------------------------------------------
// LocatorImpl

RDFXMLParser::LocatorImpl::LocatorImpl() noexcept :
    m_publicId(nullptr),
    m_systemId(nullptr),
    m_lineNumber(0),
    m_columnNumber(0)
{
}

RDFXMLParser::LocatorImpl::~LocatorImpl() {
}

const XMLCh* RDFXMLParser::LocatorImpl::getPublicId() const {
    return m_publicId;
}

const XMLCh* RDFXMLParser::LocatorImpl::getSystemId() const {
    return m_systemId;
}

XMLFileLoc RDFXMLParser::LocatorImpl::getLineNumber() const {
    return m_lineNumber;
}

XMLFileLoc RDFXMLParser::LocatorImpl::getColumnNumber() const {
    return m_columnNumber;
}

void RDFXMLParser::LocatorImpl::setPublicId(const XMLCh* publicId) noexcept {
    // Only the pointer is kept; the text has to outlive its use.
    m_publicId = publicId;
}

void RDFXMLParser::LocatorImpl::setSystemId(const XMLCh* systemId) noexcept {
    m_systemId = systemId;
}

void RDFXMLParser::LocatorImpl::setLineNumber(XMLFileLoc lineNumber) noexcept {
    m_lineNumber = lineNumber;
}

void RDFXMLParser::LocatorImpl::setColumnNumber(XMLFileLoc columnNumber) noexcept {
    m_columnNumber = columnNumber;
}

RDFXMLParser::LocatorImpl& RDFXMLParser::LocatorImpl::operator=(const xercesc::Locator& locator) noexcept {
    if (&locator != this) {
        // The two identifiers remain pointers to the other locator's text, while line and column
        // are copied as values. Messages use only the values, so they can still be built when the
        // library's locator is gone.
        m_publicId = locator.getPublicId();
        m_systemId = locator.getSystemId();
        m_lineNumber = locator.getLineNumber();
        m_columnNumber = locator.getColumnNumber();
    }
    return *this;
}

// ------------------------------------------------------------------------
// RDFXMLParser

RDFXMLParser::RDFXMLParser() :
    m_defaultLocator(),
    m_errorHandler(nullptr),
    m_baseURIStack(),
    m_baseURI(),
    m_languageStack(),
    m_language(),
    m_documentLocator(nullptr),
    m_currentState(nullptr),
    m_stateStack(),
    m_anonymousNodeCounter(0),
    m_tripleCount(0),
    XML_NAMESPACE("http://www.w3.org/XML/1998/namespace"),
    RDF_NAMESPACE(RDF_NS),
    XML_NAMESPACE_TEXT(toLibraryText("http://www.w3.org/XML/1998/namespace")),
    RDF_NAMESPACE_TEXT(toLibraryText(RDF_NS)),
    XML_LANG_QNAME(toLibraryText("xml:lang")),
    XML_BASE_LOCAL_NAME(toLibraryText("base")),
    RDF_ID(toLibraryText("ID")),
    RDF_ABOUT(toLibraryText("about")),
    RDF_NODE_ID(toLibraryText("nodeID")),
    RDF_RESOURCE(toLibraryText("resource")),
    RDF_PARSE_TYPE(toLibraryText("parseType")),
    RDF_DATATYPE(toLibraryText("datatype")),
    RDF_ABOUT_EACH(toLibraryText("aboutEach")),
    RDF_ABOUT_EACH_PREFIX(toLibraryText("aboutEachPrefix")),
    PARSE_TYPE_LITERAL("Literal"),
    PARSE_TYPE_RESOURCE("Resource"),
    PARSE_TYPE_COLLECTION("Collection"),
    RDF_RDF("RDF"),
    RDF_DESCRIPTION("Description"),
    RDF_LI(RDF_NAMESPACE + "li"),
    RDF_TYPE_IRI(RDF_NAMESPACE + "type"),
    RDF_FIRST_IRI(RDF_NAMESPACE + "first"),
    RDF_REST_IRI(RDF_NAMESPACE + "rest"),
    RDF_LIST_IRI(RDF_NAMESPACE + "List"),
    RDF_NIL_IRI(RDF_NAMESPACE + "nil"),
    RDF_XML_LITERAL_IRI(RDF_NAMESPACE + "XMLLiteral")
{
}

RDFXMLParser::~RDFXMLParser() {
}

// The handler is not owned and has to live through every parse that uses it; null restores the
// default, by which only fatal errors count.
void RDFXMLParser::setErrorHandler(xercesc::ErrorHandler* errorHandler) noexcept {
    m_errorHandler = errorHandler;
}

void RDFXMLParser::parse(const xercesc::InputSource& inputSource) {
    const XMLCh* const systemId = inputSource.getSystemId();
    m_defaultLocator.setPublicId(nullptr);
    m_defaultLocator.setSystemId(nullptr);
    m_defaultLocator.setLineNumber(0);
    m_defaultLocator.setColumnNumber(0);
    m_documentLocator = &m_defaultLocator;
    std::unique_ptr<xercesc::SAX2XMLReader> reader;
    // What the XML library needs to outlive its reader.
    NoExternalEntities noExternalEntities;
    xercesc::SecurityManager securityManager;
    // Leaves no state of the document behind, whatever way parse ends.
    const auto cleanUp = [&]() {
        // The reader goes first, while the objects it was given (the entity resolver, the security
        // manager and the checked source) still exist.
        reader.reset();
        m_stateStack.clear();
        m_currentState = nullptr;
        m_documentLocator = nullptr;
        m_baseURIStack.clear();
        // The lowest entry is the language from before the root element, so a parse that breaks
        // off in a nested element does not pass its language on to the next one. The base needs no
        // such step, as each parse sets it anew.
        if (!m_languageStack.empty())
            m_language = m_languageStack.front();
        m_languageStack.clear();
    };
    // A byte that is no UTF-8 ends the document early, and whatever the
    // library then says of it, the refusal names the byte.
    const UTF8CheckingSource checkedSource(inputSource);
    try {
        // May be called for every parse: after the first call the library only counts.
        xercesc::XMLPlatformUtils::Initialize();
        if (systemId == nullptr)
            THROW_RDF_STORE_EXCEPTION("Supplied InputSource object must have systemId property set, which is needed for URI resolution.");
        // The system identifier is the base until an xml:base replaces it.
        m_baseURI = parseString(systemId);
        reader.reset(xercesc::XMLReaderFactory::createXMLReader());
        reader->setContentHandler(this);
        // Without an error handler the library ends the parse quietly at a
        // fatal error, and a broken document would look read; through this
        // reader a fatal error throws, and warnings and errors are dropped.
        reader->setErrorHandler(this);
        // Violations of validity arrive at error(), which by itself does not end the parse; a
        // caller's handler may still throw.
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
        // The states depend on this: it makes the library supply the namespace and the local name
        // that they compare.
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
        // The document is outside input: it makes the library open nothing
        // and cannot blow up through entities.
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setEntityResolver(&noExternalEntities);
        securityManager.setEntityExpansionLimit(MAXIMUM_ENTITY_EXPANSIONS);
        reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &securityManager);
        std::cout << "Start parsing" << std::endl;
        const int64_t startTime = getMilliseconds();
        reader->parse(checkedSource);
        // Needed after success too: when the bad byte follows the end tag of rdf:RDF, the
        // shortened document is complete for the library and nothing else would report it.
        checkedSource.checkUTF8();
        const int64_t endTime = getMilliseconds();
        std::cout << "End parsing:" << (endTime - startTime) << "ms" << std::endl;
        std::cout << "Total number of triples: " << m_tripleCount << std::endl;
    }
    catch (const RDFStoreException&) {
        // Thrown by a state or a callback, with the position already in the message. cleanUp runs
        // before checkUTF8 because the latter may throw and so leave the handler.
        cleanUp();
        checkedSource.checkUTF8();
        throw;
    }
    catch (const xercesc::XMLException& exception) {
        // The default locator holds the position of the last event, as notePosition copied it, so
        // the library's locator is not needed any more.
        m_documentLocator = &m_defaultLocator;
        const RDFStoreException converted = getRDFStoreException(parseString(exception.getMessage()));
        cleanUp();
        checkedSource.checkUTF8();
        throw converted;
    }
    catch (const xercesc::SAXParseException& exception) {
        // The exception carries the exact place of the error, which can lie well after the last
        // event that was noted.
        m_defaultLocator.setLineNumber(exception.getLineNumber());
        m_defaultLocator.setColumnNumber(exception.getColumnNumber());
        m_documentLocator = &m_defaultLocator;
        const RDFStoreException converted = getRDFStoreException(parseString(exception.getMessage()));
        cleanUp();
        checkedSource.checkUTF8();
        throw converted;
    }
    catch (...) {
        // Anything else (the library's own out-of-memory signal, an
        // allocation failure) ends the parse with one message.
        m_documentLocator = &m_defaultLocator;
        const RDFStoreException converted = getRDFStoreException("Unexpected Exception");
        cleanUp();
        checkedSource.checkUTF8();
        throw converted;
    }
    cleanUp();
}

// ---- SAX2 callbacks ----

void RDFXMLParser::setDocumentLocator(const xercesc::Locator* const locator) {
    // From here on messages take their position from the library's locator, until parse goes back
    // to the default one.
    m_documentLocator = locator;
}

void RDFXMLParser::notePosition() noexcept {
    // Every callback notes where it was called, so that parse can still name a place after the
    // library has given up. The comparison leaves out the case in which the default locator is
    // itself the current one.
    if (m_documentLocator != nullptr && m_documentLocator != &m_defaultLocator)
        m_defaultLocator = *m_documentLocator;
}

void RDFXMLParser::startDocument() {
    notePosition();
    // Names of anonymous nodes start again at "#genid1" in every parse, so they are unique within
    // one document only.
    m_anonymousNodeCounter = 0;
    m_stateStack.clear();
    m_currentState = nullptr;
    pushState(std::make_unique<StartRDF>(*this));
}

void RDFXMLParser::endDocument() {
    notePosition();
    // A finished document has popped all its states, StartRDF as the last.
    if (m_currentState != nullptr)
        throw getRDFStoreException("RDF content not finished.");
}

void RDFXMLParser::startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName, const xercesc::Attributes& attributes) {
    notePosition();
    // Base and language come first, so that the state reads the attributes of this element with
    // the element's own xml:base in force.
    processXMLBase(attributes);
    processXMLLanguage(attributes);
    if (m_currentState == nullptr)
        throw getRDFStoreException("Internal exception: state stack is empty.");
    m_currentState->startElement(uri, localName, qName, attributes);
}

void RDFXMLParser::endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) {
    notePosition();
    if (m_currentState == nullptr)
        throw getRDFStoreException("Internal exception: state stack is empty.");
    m_currentState->endElement(uri, localName, qName);
    // Put back only after the state has handled the end tag, as that may still create names. Each
    // startElement pushed one entry on both stacks, so there is one to take here.
    m_baseURI = m_baseURIStack.back();
    m_baseURIStack.pop_back();
    m_language = m_languageStack.back();
    m_languageStack.pop_back();
}

void RDFXMLParser::characters(const XMLCh* const chunk, const XMLSize_t length) {
    notePosition();
    if (m_currentState == nullptr) {
        if (isWhitespaceOnly(chunk, length))
            return;
        throw getRDFStoreException("Internal exception: state stack is empty.");
    }
    m_currentState->characters(chunk, length);
}

void RDFXMLParser::processingInstruction(const XMLCh* const target, const XMLCh* const data) {
    notePosition();
    const std::string targetName = parseString(target);
    if (targetName == "include-rdf") {
        std::unordered_map<std::string, std::string> arguments;
        parseStringArguments(parseString(data), arguments);
        // The instruction has no effect on the statements, but its arguments still have to be well
        // formed. Repeated names count once, as the map keeps one entry for each.
        if (arguments.size() > 2)
            throw getRDFStoreException("Incorrect number of arguments for 'include-rdf' processing instruction.");
        // The named document is never opened: a name taken from a document
        // must not make the reader read files or fetch URLs.
        const auto physicalURI = arguments.find("physicalURI");
        if (physicalURI != arguments.end() && !physicalURI->second.empty())
            (void)resolveURI(physicalURI->second);
    }
    else if (targetName == "model-attribute") {
        std::unordered_map<std::string, std::string> arguments;
        parseStringArguments(parseString(data), arguments);
        // Two different names are required, and the checks below ask for "key" and "value", so no
        // other name can be present.
        if (arguments.size() != 2)
            throw getRDFStoreException("Incorrect number of arguments for 'model-attribute' processing instruction.");
        const auto key = arguments.find("key");
        if (key == arguments.end() || key->second.empty())
            throw getRDFStoreException("Missing the 'key' argument for 'model-attribute' processing instruction.");
        const auto value = arguments.find("value");
        if (value == arguments.end() || value->second.empty())
            throw getRDFStoreException("Missing the 'value' argument for 'model-attribute' processing instruction.");
    }
}

void RDFXMLParser::warning(const xercesc::SAXParseException& exception) {
    if (m_errorHandler != nullptr)
        m_errorHandler->warning(exception);
}

void RDFXMLParser::error(const xercesc::SAXParseException& exception) {
    if (m_errorHandler != nullptr)
        m_errorHandler->error(exception);
}

void RDFXMLParser::fatalError(const xercesc::SAXParseException& exception) {
    // With a handler set, it alone decides whether the parse ends in an exception; the library's
    // default throws the exception it is given.
    if (m_errorHandler != nullptr)
        m_errorHandler->fatalError(exception);
    else
        xercesc::DefaultHandler::fatalError(exception);
}

// ---- Reporting ----

void RDFXMLParser::statementWithResourceValue(std::string, std::string, std::string) {
    // The values are not used here: a statement only adds to the number that parse prints.
    ++m_tripleCount;
}

void RDFXMLParser::statementWithLiteralValue(std::string, std::string, std::string, std::string) {
    ++m_tripleCount;
}

// ---- Operations of the element states ----

void RDFXMLParser::pushState(std::unique_ptr<State> state) {
    // The plain pointer refers to the object on the heap, so it stays good when the vector grows
    // and moves its owning pointers.
    m_currentState = state.get();
    m_stateStack.push_back(std::move(state));
}

void RDFXMLParser::popState() {
    if (m_stateStack.empty())
        throw getRDFStoreException("Internal exception: state stack is empty.");
    // The state below becomes current before the top is destroyed; the
    // caller may be the top itself and touches nothing of it afterwards.
    m_currentState = (m_stateStack.size() == 1 ? nullptr : m_stateStack[m_stateStack.size() - 2].get());
    m_stateStack.pop_back();
}

std::string RDFXMLParser::resolveURI(const std::string& reference) const {
    // Only an empty reference is replaced, by the base in force; any other comes back as it was
    // written.
    return reference.empty() ? m_baseURI : reference;
}

std::string RDFXMLParser::getURIFromID(const std::string& value) const {
    // An rdf:ID of "x" gives "#x".
    return resolveURI("#" + value);
}

std::string RDFXMLParser::getURIFromNodeID(const std::string& value) const {
    // The hyphen keeps names from the document apart from numbered ones: rdf:nodeID="1" gives
    // "#genid-1", while the first anonymous node is "#genid1".
    return resolveURI("#genid-" + value);
}

std::string RDFXMLParser::getURIFromResource(const std::string& value) const {
    return resolveURI(value);
}

std::string RDFXMLParser::getURIFromAbout(const std::string& value) const {
    return resolveURI(value);
}

std::string RDFXMLParser::nextAnonymousURI() {
    return resolveURI("#genid" + std::to_string(++m_anonymousNodeCounter));
}

bool RDFXMLParser::isAnonymousNodeURI(const std::string& name) {
    // Matches both the numbered names and those made from rdf:nodeID, and finds the mark anywhere
    // in the name.
    return name.find("#genid") != std::string::npos;
}

std::string RDFXMLParser::getRDFAttribute(const xercesc::Attributes& attributes, const std::u16string& localName) const {
    // A missing attribute and an empty one both give an empty string; callers that must tell them
    // apart look at the library's pointer instead.
    return parseString(attributes.getValue(asLibraryText(RDF_NAMESPACE_TEXT), asLibraryText(localName)));
}

// The three attributes exclude each other. name is still empty when none has been found so far,
// which is how each later one detects a conflict; if it stays empty to the end, the node gets a
// fresh anonymous name.
std::string RDFXMLParser::getIDNodeIDAboutResourceURI(const xercesc::Attributes& attributes) {
    std::string name;
    const std::string id = getRDFAttribute(attributes, RDF_ID);
    if (!id.empty())
        name = getURIFromID(id);
    const std::string about = getRDFAttribute(attributes, RDF_ABOUT);
    if (!about.empty()) {
        if (!name.empty())
            throw getRDFStoreException("Element cannot specify both rdf:ID and rdf:about attributes.");
        name = getURIFromResource(about);
    }
    const std::string nodeID = getRDFAttribute(attributes, RDF_NODE_ID);
    if (!nodeID.empty()) {
        if (!name.empty())
            throw getRDFStoreException("Element cannot specify both rdf:nodeID and rdf:ID or rdf:about attributes.");
        name = getURIFromNodeID(nodeID);
    }
    // Uses up a number of the counter, so a second call for the same element would give another
    // name.
    if (name.empty())
        name = nextAnonymousURI();
    return name;
}

// An empty result means that the element names no object, which PropertyElementList uses to choose
// the state. rdf:resource counts before rdf:nodeID.
std::string RDFXMLParser::getNodeIDResourceResourceURI(const xercesc::Attributes& attributes) const {
    const std::string resource = getRDFAttribute(attributes, RDF_RESOURCE);
    if (!resource.empty())
        return resolveURI(resource);
    const std::string nodeID = getRDFAttribute(attributes, RDF_NODE_ID);
    if (!nodeID.empty())
        return getURIFromNodeID(nodeID);
    return std::string();
}

void RDFXMLParser::checkUnsupportedAttributes(const xercesc::Attributes& attributes) const {
    // Tests the pointer and not the text, so the attribute is refused even when it is empty.
    if (attributes.getValue(asLibraryText(RDF_NAMESPACE_TEXT), asLibraryText(RDF_ABOUT_EACH)) != nullptr)
        throw getRDFStoreException("rdf:aboutEach attribute is not supported.");
    if (attributes.getValue(asLibraryText(RDF_NAMESPACE_TEXT), asLibraryText(RDF_ABOUT_EACH_PREFIX)) != nullptr)
        throw getRDFStoreException("rdf:aboutEachPrefix attribute is not supported.");
}

void RDFXMLParser::propertyAttributes(const std::string& subject, const xercesc::Attributes& attributes) {
    for (XMLSize_t index = 0; index < attributes.getLength(); ++index) {
        const std::string attributeNamespace = parseString(attributes.getURI(index));
        const std::string localName = parseString(attributes.getLocalName(index));
        // Attributes such as xml:lang and xml:base have been handled when the element started and
        // are no properties.
        if (attributeNamespace == XML_NAMESPACE || localName == "xml:lang")
            continue;
        // Of the RDF attributes only rdf:type says something about the subject, and its value is a
        // resource. The others, such as rdf:about or rdf:resource, steer the parser and give no
        // statement here.
        if (attributeNamespace == RDF_NAMESPACE) {
            if (localName == "type")
                statementWithResourceValue(subject, RDF_TYPE_IRI, resolveURI(parseString(attributes.getValue(index))));
            continue;
        }
        if (localName == "ID")
            continue;
        // An attribute ex:name="x" gives the property made of the namespace followed by "name",
        // with the text "x". The empty last argument stands for no datatype, as it does for a
        // property element without rdf:datatype.
        statementWithLiteralValue(subject, attributeNamespace + localName, parseString(attributes.getValue(index)), std::string());
    }
}

RDFStoreException RDFXMLParser::getRDFStoreException(const std::string& message) const {
    // Returns the exception for the caller to throw, which lets parse build it before cleaning up.
    // Without a locator, line and column are 0.
    const uint64_t line = (m_documentLocator == nullptr ? 0 : static_cast<uint64_t>(m_documentLocator->getLineNumber()));
    const uint64_t column = (m_documentLocator == nullptr ? 0 : static_cast<uint64_t>(m_documentLocator->getColumnNumber()));
    return RDF_STORE_EXCEPTION("[line=", line, ", column=", column, "]: ", message);
}

std::string RDFXMLParser::parseString(const XMLCh* text) {
    if (text == nullptr)
        return std::string();
    return parseString(text, xercesc::XMLString::stringLen(text));
}

std::string RDFXMLParser::parseString(const XMLCh* text, XMLSize_t length) {
    if (text == nullptr || length == 0)
        return std::string();
    // The converted bytes belong to this object, so they are copied into the result before it goes
    // away. The length is given, so the chunk need not end in a zero.
    const xercesc::TranscodeToStr transcoded(text, length, "UTF-8");
    return std::string(reinterpret_cast<const char*>(transcoded.str()), transcoded.length());
}

// Tests for the four white-space characters of XML; an empty chunk counts as whitespace.
bool RDFXMLParser::isWhitespaceOnly(const XMLCh* chunk, XMLSize_t length) noexcept {
    for (XMLSize_t index = 0; index < length; ++index) {
        const XMLCh character = chunk[index];
        if (character != u' ' && character != u'\t' && character != u'\n' && character != u'\r')
            return false;
    }
    return true;
}

// Skips whitespace as it goes, so after false the stream stands at the next token;
// parseStringArguments relies on this to tell a missing token from a wrong one.
bool RDFXMLParser::isWhitespaceOnly(std::istringstream& stream) {
    for (;;) {
        // peek leaves the character in the stream, so the first one of a token is not lost. At the
        // end, also right after the last token, it gives the end-of-file value.
        const int character = stream.peek();
        if (character == std::char_traits<char>::eof())
            return true;
        if (character != ' ' && character != '\t' && character != '\n' && character != '\r')
            return false;
        stream.get();
    }
}

void RDFXMLParser::processXMLBase(const xercesc::Attributes& attributes) {
    // Pushed for every element, with or without xml:base, because endElement takes one entry back
    // each time.
    m_baseURIStack.push_back(m_baseURI);
    const XMLCh* const base = attributes.getValue(asLibraryText(XML_NAMESPACE_TEXT), asLibraryText(XML_BASE_LOCAL_NAME));
    // An empty xml:base leaves the base as it is, since resolveURI answers an empty reference with
    // the current base.
    if (base != nullptr)
        m_baseURI = resolveURI(parseString(base));
}

void RDFXMLParser::processXMLLanguage(const xercesc::Attributes& attributes) {
    m_languageStack.push_back(m_language);
    // Looked up by the qualified name, as the prefix xml is fixed by the XML standard. An empty
    // value is taken over too and ends the language inherited from outside.
    const XMLCh* const language = attributes.getValue(asLibraryText(XML_LANG_QNAME));
    if (language != nullptr)
        m_language = parseString(language);
}

// A key is a name of letters, digits and "_-.:"; a value is any token but "=".
static bool isValidArgumentKey(const std::string& key) noexcept {
    if (key.empty())
        return false;
    for (const char character : key) {
        const bool isLetterOrDigit = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') || (character >= '0' && character <= '9');
        if (!isLetterOrDigit && character != '_' && character != '-' && character != '.' && character != ':')
            return false;
    }
    return true;
}

void RDFXMLParser::parseStringArguments(const std::string& text, std::unordered_map<std::string, std::string>& arguments) const {
    std::istringstream stream(text);
    while (!isWhitespaceOnly(stream)) {
        // Tokens are separated by whitespace, so the form is: key = colour value = red. Written
        // without the spaces, key=colour is one token and is refused because of the "=" in it.
        std::string key;
        stream >> key;
        if (!isValidArgumentKey(key))
            throw getRDFStoreException("Invalid processing instruction argument.");
        std::string equals;
        // The whole token has to be "=", so "=red" is refused as well.
        if (isWhitespaceOnly(stream) || !(stream >> equals) || equals != "=")
            throw getRDFStoreException("Expecting token =");
        std::string value;
        if (isWhitespaceOnly(stream) || !(stream >> value) || value == "=")
            throw getRDFStoreException("Invalid processing instruction argument.");
        // For a repeated key the first value stays, as emplace does not replace an entry.
        arguments.emplace(key, value);
    }
}
