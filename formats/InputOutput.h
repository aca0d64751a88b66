#ifndef ZARVO_FORMATS_INPUTOUTPUT_H
#define ZARVO_FORMATS_INPUTOUTPUT_H

// The parser output interface, the format handlers with their process-wide
// registry, and the operations on top of it: load (read an input of unknown
// format), save (write a store in a named format) and newExporter (make a
// consumer that writes a named format).
//
// Registry: handlers are static objects that register themselves while the
// program starts; afterwards the registry is only read, without a lock.
// load, save and newExporter keep their state in local objects and the
// handlers are stateless, so threads may run them at once on different
// sources and consumers, each with its own Prefixes and logic factory.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/ResourceText.h"
#include "util/Unmovable.h"

class DataStore;
class InputSource;
class Prefixes;
class _LogicFactory;
class _Rule;
template<class T> class SmartPointer;

// The receiver of what a reader of data or rule text parses. Every operation
// does nothing in this class, so a consumer overrides what it needs. A reader
// calls start once before the first item and finish once after the last.
class InputConsumer {

public:

    virtual ~InputConsumer() = default;

    virtual void start() {
    }

    // A syntax or content error at the position (both count from 1).
    virtual void reportError(uint64_t line, uint64_t column, const char* errorDescription) {
        (void)line;
        (void)column;
        (void)errorDescription;
    }

    virtual void consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
        (void)prefixName;
        (void)prefixIRI;
    }

    // One triple, with a position in the input for messages.
    virtual void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
        (void)line;
        (void)column;
        (void)subject;
        (void)predicate;
        (void)object;
    }

    virtual void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) {
        (void)line;
        (void)column;
        (void)rule;
    }

    virtual void finish() {
    }

};

// A named reader and writer of a set of named formats. Constructing a
// handler registers it; handlers live until the process ends and are never
// removed. Construct handlers only during static initialisation.
class FormatHandler : private Unmovable {

public:

    FormatHandler(uint64_t priority, const std::string& name, const std::set<std::string>& formatNames);

    FormatHandler(uint64_t priority, const std::string& name, std::set<std::string>&& formatNames);

    virtual ~FormatHandler() = default;

    virtual bool storesFacts() const = 0;

    virtual bool storesRules() const = 0;

    // Parses the source into the consumer, calling its start first and its
    // finish last; on success sets formatName to the format it recognised.
    virtual void load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName) const = 0;

    // Writes the store's content in the named format.
    virtual void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) const = 0;

    // Returns a consumer, owned by the caller, that writes what it receives
    // in the named format to the stream.
    virtual std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const = 0;

    uint64_t getPriority() const noexcept { return m_priority; }

    const std::string& getName() const noexcept { return m_name; }

    const std::set<std::string>& getFormatNames() const noexcept { return m_formatNames; }

    // Returns true iff a is tried before b.
    static bool priorityComparator(const FormatHandler* a, const FormatHandler* b) noexcept {
        return a->m_priority < b->m_priority;
    }

private:

    void registerHandler();

    const uint64_t m_priority;                    // immutable; smaller is tried first
    const std::string m_name;                     // immutable; used in messages
    const std::set<std::string> m_formatNames;    // immutable

};

// The handlers in the order load tries them: ascending priority, and among
// equal priorities the one constructed last first.
const std::vector<const FormatHandler*>& getRegisteredFormatHandlers();

// Returns the handler registered last for exactly that (case-sensitive)
// format name, or null.
const FormatHandler* getFormatHandlerFor(const std::string& formatName);

// Reads the source with the first handler that accepts it and sets
// formatName to the recognised format. Prefix declarations go into the
// prefixes; rules are built with the factory. An error before the first
// triple or rule sends the source to the next handler; an error after some
// content is passed to the consumer, the handler resumes, and load then
// throws "The <handler name> reported errors in the input.". When no
// handler accepts the input, throws the error of the handler whose format
// the input is ("The <handler name> cannot parse the input: line <line>,
// column <column>: <message>"): the one that the extension of the document
// IRI names (.ttl, .nt, .trig, .nq, .dlog, also before a compression
// extension), else the one whose error lies furthest into the input; when
// two handlers stop at the same place, throws "Could not find a format
// handler that can parse the input." followed by one line per handler
// tried. An input that begins as an XML document is refused as RDF/XML,
// which is not an import format. Exceptions of a handler or of the
// consumer, and an interruption between two triples or rules, propagate at
// once. Nothing the consumer received is undone.
void load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName);

// Writes the store through the handler of the format. Throws "Format with
// name '<format name>' is unknown." when no handler is registered for it.
void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName);

// Returns the caller-owned writing consumer of the handler of the format.
// Throws "Format with name '<format name>' is unknown." when no handler is
// registered for it.
std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName);

// The consumer that load puts between a handler and the caller's consumer:
// it decides whether an error means that the input is in another format
// (nothing parsed yet) or that it is faulty. Prefix mappings are not passed
// on. Before each triple and rule it is the check point of an interruption
// (util/Interruption.h), which then leaves load as the consumer's
// exceptions do. Lives for one call of load.
class InputConsumerForwarder : public InputConsumer {

public:

    // Thrown for an error before any content; never leaves load.
    class NextFormatException {

    public:

        NextFormatException(uint64_t line, uint64_t column, std::string message) :
            m_line(line),
            m_column(column),
            m_message(std::move(message))
        {
        }

        uint64_t m_line;
        uint64_t m_column;
        std::string m_message;

    };

    explicit InputConsumerForwarder(InputConsumer& target) noexcept :
        m_target(target),
        m_hasErrors(false),
        m_hasContent(false)
    {
    }

    void start() override;

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override;

    void finish() override;

    bool hasErrors() const noexcept { return m_hasErrors; }

private:

    InputConsumer& m_target;
    bool m_hasErrors;     // reset by start
    bool m_hasContent;    // reset by start

};

#endif // ZARVO_FORMATS_INPUTOUTPUT_H
