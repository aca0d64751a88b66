#include "formats/InputOutput.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "formats/sources/InputSource.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/UTF8.h"

// Function-local statics, so that the tables exist before the first handler
// registers, whatever the order in which units are initialised.

static std::vector<const FormatHandler*>& registeredFormatHandlers() {
    static std::vector<const FormatHandler*> s_registeredFormatHandlers;
    return s_registeredFormatHandlers;
}

static std::unordered_map<std::string, const FormatHandler*>& registeredFormatHandlersByFormatName() {
    static std::unordered_map<std::string, const FormatHandler*> s_registeredFormatHandlersByFormatName;
    return s_registeredFormatHandlersByFormatName;
}

// ---- FormatHandler ----

FormatHandler::FormatHandler(uint64_t priority, const std::string& name, const std::set<std::string>& formatNames) :
    m_priority(priority),
    m_name(name),
    m_formatNames(formatNames)
{
    registerHandler();
}

FormatHandler::FormatHandler(uint64_t priority, const std::string& name, std::set<std::string>&& formatNames) :
    m_priority(priority),
    m_name(name),
    m_formatNames(std::move(formatNames))
{
    registerHandler();
}

void FormatHandler::registerHandler() {
    std::vector<const FormatHandler*>& handlers = registeredFormatHandlers();
    // Before the first handler of equal or greater priority: among equal
    // priorities the newest comes first.
    handlers.insert(std::lower_bound(handlers.begin(), handlers.end(), this, &FormatHandler::priorityComparator), this);
    std::unordered_map<std::string, const FormatHandler*>& byFormatName = registeredFormatHandlersByFormatName();
    for (const std::string& formatName : m_formatNames)
        byFormatName[formatName] = this;
}

const std::vector<const FormatHandler*>& getRegisteredFormatHandlers() {
    return registeredFormatHandlers();
}

const FormatHandler* getFormatHandlerFor(const std::string& formatName) {
    const std::unordered_map<std::string, const FormatHandler*>& byFormatName = registeredFormatHandlersByFormatName();
    const auto iterator = byFormatName.find(formatName);
    return iterator == byFormatName.end() ? nullptr : iterator->second;
}

// ---- InputConsumerForwarder ----

void InputConsumerForwarder::start() {
    m_hasErrors = false;
    m_hasContent = false;
    m_target.start();
}

void InputConsumerForwarder::reportError(uint64_t line, uint64_t column, const char* errorDescription) {
    m_hasErrors = true;
    if (!m_hasContent)
        throw NextFormatException(line, column, errorDescription);
    m_target.reportError(line, column, errorDescription);
}

void InputConsumerForwarder::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    // Every triple and rule before this one has been taken whole: a reader
    // that Ctrl-C stops (util/Interruption.h) stops here.
    checkInterruption();
    m_hasContent = true;
    m_target.consumeTriple(line, column, subject, predicate, object);
}

void InputConsumerForwarder::consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) {
    checkInterruption();
    m_hasContent = true;
    m_target.consumeRule(line, column, rule);
}

void InputConsumerForwarder::finish() {
    m_target.finish();
}

// ---- load, save, newExporter ----

// The tests below look at the start of an input that no handler read, so
// that the error names what the input is: the handlers' errors at its first
// character would name the wrong problem. Only the first block is looked
// at, which holds the start of any document but one read from a pipe in
// very small pieces.

static std::string_view getFirstBlock(InputSource& inputSource) {
    inputSource.rewind();
    return std::string_view(reinterpret_cast<const char*>(inputSource.m_current), static_cast<size_t>(inputSource.m_blockEnd - inputSource.m_current));
}

// The first block from its first character that is not blank, after a
// UTF-8 byte-order mark; empty when there is none.
static std::string_view getFirstBlockContent(InputSource& inputSource) {
    std::string_view text = getFirstBlock(inputSource);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Returns true iff the input begins with an XML declaration or an rdf:RDF
// element.
static bool beginsAsXMLDocument(InputSource& inputSource) {
    const std::string_view text = getFirstBlockContent(inputSource);
    return text.starts_with("<?xml") || text.starts_with("<rdf:RDF");
}

// Returns true iff the input begins as a JSON object, or an array of
// objects, with a first member: '{', a quoted name, ':' and the start of a
// value. TriG text that begins with '{' and a string is faulty too, but
// there the colon starts a name (:b), which no JSON value does.
static bool beginsAsJSONDocument(InputSource& inputSource) {
    const std::string_view text = getFirstBlockContent(inputSource);
    size_t position = 0;
    const auto skipBlanks = [&]() {
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t' || text[position] == '\r' || text[position] == '\n'))
            ++position;
    };
    // Takes the character and the blanks after it; false if it is not next.
    const auto take = [&](char character) {
        if (position >= text.size() || text[position] != character)
            return false;
        ++position;
        skipBlanks();
        return true;
    };
    skipBlanks();
    take('[');
    if (!take('{') || position >= text.size() || text[position] != '"')
        return false;
    for (++position; position < text.size() && text[position] != '"' && text[position] != '\n'; ++position)
        if (text[position] == '\\')
            ++position;
    if (!take('"') || !take(':') || position >= text.size())
        return false;
    const std::string_view value = text.substr(position);
    return std::string_view("\"{[-0123456789").find(value[0]) != std::string_view::npos || value.starts_with("true") || value.starts_with("false") || value.starts_with("null");
}

// The handler whose format the input's name gives: the extension of the
// last segment of its document IRI, after a compression extension, or null.
static const FormatHandler* getHandlerNamedByDocument(const InputSource& inputSource) {
    static const char* const s_formatNamesByExtension[][2] = {
        { "ttl", "Turtle" }, { "turtle", "Turtle" }, { "nt", "N-Triples" }, { "trig", "TriG" }, { "nq", "N-Quads" },
        { "dlog", "Datalog" }, { "datalog", "Datalog" }
    };
    std::string name = inputSource.getDocumentIRI();
    name.erase(0, name.find_last_of('/') + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* compression : { ".gz", ".bz2", ".zip", ".z" })
        if (name.ends_with(compression)) {
            name.erase(name.size() - std::strlen(compression));
            break;
        }
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const auto& [knownExtension, formatName] : s_formatNamesByExtension)
        if (extension == knownExtension)
            return getFormatHandlerFor(formatName);
    return nullptr;
}

void load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName) {
    struct Refusal {
        const FormatHandler* m_handler;
        InputConsumerForwarder::NextFormatException m_exception;
    };
    std::vector<Refusal> refusals;
    InputConsumerForwarder forwarder(inputConsumer);
    const std::vector<const FormatHandler*> handlers = registeredFormatHandlers();
    for (const FormatHandler* handler : handlers) {
        inputSource.rewind();
        try {
            handler->load(inputSource, prefixes, logicFactory, forwarder, formatName);
        }
        catch (const InputConsumerForwarder::NextFormatException& nextFormatException) {
            refusals.push_back(Refusal{ handler, nextFormatException });
            continue;
        }
        if (forwarder.hasErrors())
            THROW_RDF_STORE_EXCEPTION("The ", handler->getName(), " reported errors in the input.");
        return;
    }
    const char* const foreignEncoding = getForeignEncodingOfByteOrderMark(getFirstBlock(inputSource));
    if (foreignEncoding != nullptr)
        THROW_RDF_STORE_EXCEPTION("The input is encoded in ", foreignEncoding, ": import reads UTF-8 only, so convert it to UTF-8 first.");
    if (beginsAsXMLDocument(inputSource))
        THROW_RDF_STORE_EXCEPTION("RDF/XML is not an import format, and the input is an XML document: import reads Turtle, N-Triples, TriG, N-Quads and Datalog.");
    if (beginsAsJSONDocument(inputSource))
        THROW_RDF_STORE_EXCEPTION("JSON-LD is not an import format, and the input is a JSON document: import reads Turtle, N-Triples, TriG, N-Quads and Datalog.");
    // Every handler stopped at the first statement. The error that names
    // the problem is that of the handler whose format the input is: the one
    // its name gives, else the one that read furthest into it. The other
    // handlers' errors only say that the input is not theirs.
    const FormatHandler* const namedHandler = getHandlerNamedByDocument(inputSource);
    const Refusal* chosen = nullptr;
    bool tied = false;
    for (const Refusal& refusal : refusals) {
        if (refusal.m_handler == namedHandler) {
            chosen = &refusal;
            tied = false;
            break;
        }
        if (chosen == nullptr || std::make_pair(refusal.m_exception.m_line, refusal.m_exception.m_column) > std::make_pair(chosen->m_exception.m_line, chosen->m_exception.m_column)) {
            chosen = &refusal;
            tied = false;
        }
        else if (std::make_pair(refusal.m_exception.m_line, refusal.m_exception.m_column) == std::make_pair(chosen->m_exception.m_line, chosen->m_exception.m_column))
            tied = true;
    }
    if (chosen != nullptr && !tied)
        THROW_RDF_STORE_EXCEPTION("The ", chosen->m_handler->getName(), " cannot parse the input: line ", chosen->m_exception.m_line, ", column ", chosen->m_exception.m_column, ": ", chosen->m_exception.m_message);
    std::ostringstream failures;
    failures << "Could not find a format handler that can parse the input." << std::endl;
    for (const Refusal& refusal : refusals)
        failures << refusal.m_handler->getName() << ": line " << refusal.m_exception.m_line << ", column " << refusal.m_exception.m_column << ": " << refusal.m_exception.m_message << std::endl;
    throw RDFStoreException(__FILE__, __LINE__, failures.str());
}

static const FormatHandler& getKnownFormatHandler(const std::string& formatName) {
    const FormatHandler* const handler = getFormatHandlerFor(formatName);
    if (handler == nullptr)
        THROW_RDF_STORE_EXCEPTION("Format with name '", quotedInput(formatName), "' is unknown.");
    return *handler;
}

void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) {
    getKnownFormatHandler(formatName).save(dataStore, prefixes, output, formatName);
}

std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) {
    return getKnownFormatHandler(formatName).newExporter(prefixes, output, formatName);
}
