#ifndef ZARVO_FORMATS_DATALOGFORMATHANDLER_H
#define ZARVO_FORMATS_DATALOGFORMATHANDLER_H

// The Datalog format: "Datalog handler", priority 1 (tried first when the
// format of an input is detected), format "Datalog". It reads rule programs
// with DatalogParser and writes rules with DatalogFormatExporter: a block of
// PREFIX lines, a blank line, then one rule per line in the printed form of
// the logic model, which the parser reads back as the same rule.
//
// Reading refuses, as an error at the rule's position, every rule that could
// never derive a correct fact: a rule without a triple atom in its body
// (a head alone, or only FILTER and BIND), and a rule with a head variable
// that no body atom and no BIND binds. Facts are stated as data instead.
//
// The handler is stateless; its one instance registers itself while the
// program starts. An exporter is used by one thread at a time; its
// prefixes and stream are not owned.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats/InputOutput.h"

class DatalogFormatHandler : public FormatHandler {

public:

    static const DatalogFormatHandler s_datalogFormatHandler;

    DatalogFormatHandler();

    bool storesFacts() const override;

    bool storesRules() const override;

    // Parses the source into the consumer and sets formatName to "Datalog"
    // when the parse returns. Rules that cannot fire are reported to the
    // consumer as errors and not passed on.
    void load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName) const override;

    // Writes the store's rules as a Datalog program; the format name is not
    // used.
    void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

    // A DatalogFormatExporter over the prefixes and the stream.
    std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

    // What save writes for a store with these rules: the PREFIX lines of the
    // table, a blank line when there are rules, then the rules.
    static void saveRules(const std::vector<SmartPointer<const _Rule>>& rules, Prefixes& prefixes, std::ostream& output);

    // Returns why the rule could never derive a correct fact, or an empty
    // string when it can: no triple atom in its body, or a head variable
    // that is neither an argument of a body atom nor the variable of a
    // BIND. The rule is printed with the prefixes.
    static std::string getRuleRefusal(const _Rule& rule, const Prefixes& prefixes);

};

class DatalogFormatExporter : public InputConsumer {

public:

    DatalogFormatExporter(Prefixes& prefixes, std::ostream& output) noexcept;

    // One PREFIX line for every binding of the table, in its order.
    void start() override;

    // Writes the PREFIX line (after a blank line when rules came last) and
    // declares the binding, so later rules print with it.
    void consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) override;

    // Writes the rule's printed form on one line (after a blank line when a
    // PREFIX line came last).
    void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override;

    void finish() override;

private:

    // Decides only where blank lines go.
    enum LastWritten : uint32_t {
        NOTHING_WRITTEN = 0,
        PREFIX_WRITTEN = 1,
        RULE_WRITTEN = 2
    };

    // A line end, which flushes; a stream that failed is reported with
    // RDFStoreException, so a truncated export never looks complete.
    void writeLineEnd();

    void writePrefixLine(const std::string& prefixName, const std::string& prefixIRI);

    Prefixes& m_prefixes;        // not owned
    std::ostream& m_output;      // not owned
    LastWritten m_lastWritten;

};

#endif // ZARVO_FORMATS_DATALOGFORMATHANDLER_H
