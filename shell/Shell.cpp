#include "shell/Shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "node-server/NodeServer.h"
#include "shell/CommandFailure.h"
#include "shell/NodeServerNotice.h"
#include "shell/endpoint/EndPointOptions.h"
#include "shell/ShellCommand.h"
#include "shell/OutputTarget.h"
#include "storage/DataStore.h"
#include "util/ExceptionConversion.h"
#include "util/HeapBytes.h"
#include "util/Interruption.h"
#include "util/MemoryShortage.h"
#include "util/Platform.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/UTF8.h"

// ------------------------------------------------------------------------
// Shell::Variable

// A node of the map: its colour and three links, then the pair.
static constexpr uint64_t VARIABLE_NODE_BYTES = 4 * sizeof(void*) + sizeof(std::pair<const std::string, Shell::Variable>);

Shell::Variable::~Variable() {
    if (m_charge != nullptr)
        (void)m_charge->tryChargeTo(m_charge->getChargedBytes() - m_chargedBytes);
}

void Shell::Variable::chargeTo(MemoryCharge& charge, const std::string& name) {
    m_charge = &charge;
    m_name = &name;
    recharge();
}

uint64_t Shell::Variable::getOwnBytes() const noexcept {
    return getHeapBlockBytes(VARIABLE_NODE_BYTES) + getHeldBytes(*m_name) + getHeldBytes(m_helpText) + getHeldBytes(m_stringValue);
}

void Shell::Variable::recharge() {
    if (m_charge == nullptr)
        return;
    const uint64_t bytes = getOwnBytes();
    if (!m_charge->tryChargeTo(m_charge->getChargedBytes() - m_chargedBytes + bytes))
        THROW_MEMORY_SHORTAGE("The variable '", printableText(*m_name, 100), "' does not fit: it takes ", bytes, " bytes, the shell's variables hold ", m_charge->getChargedBytes(), " bytes, and ", m_charge->describeShortage(bytes > m_chargedBytes ? bytes - m_chargedBytes : 0), ".");
    m_chargedBytes = bytes;
}

void Shell::Variable::dropString() noexcept {
    const bool heldMuch = getHeldBytes(m_stringValue) > HEAP_TRIM_THRESHOLD;
    std::string().swap(m_stringValue);
    // A large value's pages go back before its charge.
    if (heldMuch)
        releaseFreeHeapPages();
    if (m_charge != nullptr) {
        const uint64_t bytes = getOwnBytes();
        (void)m_charge->tryChargeTo(m_charge->getChargedBytes() - m_chargedBytes + bytes);
        m_chargedBytes = bytes;
    }
}

void Shell::Variable::setBoolean(bool value) {
    dropString();
    m_type = BOOLEAN;
    m_booleanValue = value;
    m_integerValue = 0;
}

void Shell::Variable::setString(std::string_view value) {
    // The new value is charged on top of the old one, which goes once it
    // has been replaced; a copy holds exactly its length.
    const uint64_t valueBytes = getHeldBytesOfCopy(value.size());
    if (m_charge != nullptr) {
        if (!m_charge->tryChargeTo(m_charge->getChargedBytes() + valueBytes))
            THROW_MEMORY_SHORTAGE("The value of the variable '", printableText(*m_name, 100), "' does not fit: it takes ", value.size(), " bytes, the shell's variables hold ", m_charge->getChargedBytes(),
                " bytes, and ", m_charge->describeShortage(valueBytes), "; the variable keeps its value.");
        m_chargedBytes += valueBytes;
    }
    std::string copy;
    try {
        copy.assign(value);
    }
    catch (...) {
        if (m_charge != nullptr) {
            (void)m_charge->tryChargeTo(m_charge->getChargedBytes() - valueBytes);
            m_chargedBytes -= valueBytes;
        }
        throw;
    }
    dropString();
    m_stringValue.swap(copy);
    m_type = STRING;
    m_booleanValue = false;
    m_integerValue = 0;
    // The charge of the copy was taken above; it is the value's now.
    if (m_charge != nullptr) {
        const uint64_t bytes = getOwnBytes();
        (void)m_charge->tryChargeTo(m_charge->getChargedBytes() - m_chargedBytes + bytes);
        m_chargedBytes = bytes;
    }
}

void Shell::Variable::setInteger(int64_t value) {
    dropString();
    m_type = INTEGER;
    m_booleanValue = false;
    m_integerValue = value;
}

std::string Shell::Variable::getValueText() const {
    switch (m_type) {
    case BOOLEAN:
        return m_booleanValue ? "true" : "false";
    case STRING:
        return m_stringValue;
    case INTEGER:
        return std::to_string(m_integerValue);
    }
    return std::string();
}

std::string Shell::Variable::getPrintedValue() const {
    // A value is shown on the user's console: its control characters are
    // escaped, so that none of them acts on the terminal.
    if (m_type != STRING)
        return getValueText();
    std::string text;
    text.reserve(getPrintedLength());
    text.push_back('"');
    appendPrintableText(text, m_stringValue);
    text.push_back('"');
    return text;
}

size_t Shell::Variable::getPrintedLength() const noexcept {
    switch (m_type) {
    case BOOLEAN:
        return m_booleanValue ? 4 : 5;
    case STRING:
        return getPrintableLength(m_stringValue) + 2;
    case INTEGER:
        return std::to_string(m_integerValue).size();
    }
    return 0;
}

void Shell::Variable::writePrintedValue(std::ostream& output) const {
    if (m_type != STRING) {
        output << getValueText();
        return;
    }
    output << '"';
    writePrintableText(output, m_stringValue);
    output << '"';
}

// ------------------------------------------------------------------------
// Shell::ArgumentsTokenizer

Shell::ArgumentsTokenizer::ArgumentsTokenizer(const std::string& commandText) :
    m_source(commandText.data(), commandText.size()),
    m_restTaken(false),
    m_previousTokenEndLine(0),
    m_previousTokenEndColumn(0)
{
    m_tokenizer.initialize(m_source);
}

Shell::ArgumentsTokenizer::~ArgumentsTokenizer() {
    m_tokenizer.deinitialize();
}

void Shell::ArgumentsTokenizer::nextToken() {
    if (m_restTaken)
        return;
    // The first character not consumed, just after the current token.
    m_previousTokenEndLine = m_tokenizer.getCurrentLine();
    m_previousTokenEndColumn = m_tokenizer.getCurrentColumn();
    m_tokenizer.nextToken();
    if (m_tokenizer.getTokenType() == TOKEN_ERROR)
        THROW_RDF_STORE_EXCEPTION("Invalid token at line ", m_tokenizer.getTokenStartLine(), " and column ", m_tokenizer.getTokenStartColumn(), ".");
}

bool Shell::ArgumentsTokenizer::isSignOfNumber() const noexcept {
    if (!isPunctuation('-') && !isPunctuation('+'))
        return false;
    // The tokenizer has read the character after the sign ahead, so it is
    // the byte before the read position; at the end of the text that byte
    // is the sign itself.
    const uint8_t next = m_source.getCurrentPosition()[-1];
    return next >= '0' && next <= '9';
}

std::string_view Shell::ArgumentsTokenizer::getGluedComment() const noexcept {
    if (m_restTaken || m_tokenizer.getTokenType() == TOKEN_EOF || !m_tokenizer.isFollowedBy('#'))
        return std::string_view();
    // The '#' has been read ahead: it is the byte before the read position.
    const char* const start = reinterpret_cast<const char*>(m_source.getCurrentPosition()) - 1;
    const char* const end = reinterpret_cast<const char*>(m_source.getEnd());
    const char* position = start;
    while (position != end && *position != ' ' && *position != '\t' && *position != '\r' && *position != '\n')
        ++position;
    return std::string_view(start, static_cast<size_t>(position - start));
}

bool Shell::ArgumentsTokenizer::isLastToken() const noexcept {
    if (m_restTaken || m_tokenizer.getTokenType() == TOKEN_EOF || m_tokenizer.isFollowedByEnd())
        return true;
    // What follows is read ahead from the byte before the read position,
    // which is the look-ahead character when it is a blank or a '#'; any
    // other character is text glued to the token.
    if (!m_tokenizer.isFollowedBy(' ') && !m_tokenizer.isFollowedBy('\t') && !m_tokenizer.isFollowedBy('\r') && !m_tokenizer.isFollowedBy('\n') && !m_tokenizer.isFollowedBy('#'))
        return false;
    const uint8_t* position = m_source.getCurrentPosition() - 1;
    const uint8_t* const end = m_source.getEnd();
    while (position != end) {
        if (*position == '#') {
            while (position != end && *position != '\n')
                ++position;
        }
        else if (*position == ' ' || *position == '\t' || *position == '\r' || *position == '\n')
            ++position;
        else
            return false;
    }
    return true;
}

std::string_view Shell::ArgumentsTokenizer::takeRestOfLine() {
    const std::string_view text(reinterpret_cast<const char*>(m_source.getCurrentPosition()), static_cast<size_t>(m_source.getEnd() - m_source.getCurrentPosition()));
    // The tokenizer reads no further: its look-ahead character belongs to
    // nothing now, and the shell sees the end of the command.
    m_restTaken = true;
    return text;
}

// ------------------------------------------------------------------------
// Shell::DataStoreGuard

Shell::DataStoreGuard::DataStoreGuard(Shell& shell, DataStoreAccess access) :
    DataStoreGuard(shell, shell.getStringVariable("active"), access)
{
}

Shell::DataStoreGuard::DataStoreGuard(Shell& shell, const std::string& name, DataStoreAccess access) :
    m_entry(shell.findDataStoreEntry(name)),
    m_previousMode(NOT_HELD)
{
    if (m_entry != nullptr)
        acquire(access);
}

void Shell::DataStoreGuard::acquire(DataStoreAccess access) {
    ReadWriteLock& lock = m_entry->m_slot.getLock();
    m_previousMode = m_entry->m_shellThreadMode;
    switch (m_previousMode) {
    case NOT_HELD:
        if (access == EXCLUSIVE_ACCESS) {
            lock.lockExclusive();
            m_entry->m_shellThreadMode = HELD_EXCLUSIVE;
        }
        else {
            lock.lockShared();
            m_entry->m_shellThreadMode = HELD_SHARED;
        }
        break;
    case HELD_SHARED:
        if (access == EXCLUSIVE_ACCESS) {
            // Nothing changes the store while the hold is traded: the shell
            // thread is the only writer, and it is here.
            lock.unlockShared();
            m_entry->m_shellThreadMode = NOT_HELD;
            lock.lockExclusive();
            m_entry->m_shellThreadMode = HELD_EXCLUSIVE;
        }
        break;
    case HELD_EXCLUSIVE:
        break;
    }
}

Shell::DataStoreGuard::~DataStoreGuard() {
    if (m_entry == nullptr || m_entry->m_shellThreadMode == m_previousMode)
        return;
    ReadWriteLock& lock = m_entry->m_slot.getLock();
    if (m_entry->m_shellThreadMode == HELD_EXCLUSIVE)
        lock.unlockExclusive();
    else
        lock.unlockShared();
    m_entry->m_shellThreadMode = NOT_HELD;
    if (m_previousMode == HELD_SHARED) {
        lock.lockShared();
        m_entry->m_shellThreadMode = HELD_SHARED;
    }
}

DataStore* Shell::DataStoreGuard::getDataStore() const noexcept {
    return m_entry == nullptr ? nullptr : m_entry->m_slot.getDataStore();
}

// ------------------------------------------------------------------------
// Shell::ServiceQueryGuard

Shell::ServiceQueryGuard::ServiceQueryGuard(Shell& shell) : m_hold(shell.getPublishedActiveDataStoreSlot()) {
}

Shell::ServiceQueryGuard::ServiceQueryGuard(Shell& shell, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping) :
    m_hold(shell.getPublishedActiveDataStoreSlot(), deadline, stopping)
{
}

// ------------------------------------------------------------------------
// Shell

Shell::Shell(std::istream& input, std::ostream& output) :
    m_input(input),
    m_output(output),
    m_scriptNestingDepth(0),
    m_argumentsAbandoned(false),
    m_interactive(false),
    m_inputFailed(false),
    m_runningCommandDepth(0),
    m_runningCommandSerial(0),
    m_goesOnCommandSerial(0),
    m_nextCommandSerial(1)
{
    // Every command that declares prefixes into the shell's table (prefix,
    // text after "!", the files that sample and server occurrences read)
    // grows it for as long as the shell lives.
    m_prefixes.chargeTo(getUnownedBufferMemory(), "the shell's prefixes");
    m_prefixes.declareStandardPrefixes();
    defineVariable("run", "The shell is running while this variable is true.", true);
    defineVariable("active", "The name of the currently active store.", std::string("default"));
    defineVariable("mat-stats", "If true, statistics if gathered during and printed after materialization.", false);
    defineVariable("use-DRed", "If true, incremental reasoning will be done using the DRed algorithm.", false);
    defineVariable("decompose-rules", "If true, rules will be tree-decomposed when added to /removed from the store.", false);
    defineVariable("explain", "If true, the query plan is printed after compilation.", false);
    defineVariable("bushy", "Determines whether the query compiler should use bushy joins.", true);
    defineVariable("root-has-answers", "Determines whether the root of a bushy plan should contain all answer variables.", true);
    defineVariable("distinct", "Determines whether queries should be treated as if DISTINCT were specified.", true);
    defineVariable("cardinality", "If true, then queries return the correct cardinality.", true);
    defineVariable("expand-equality", "If false and the store uses native owl:sameAs handling, then only the results from representative classes are returned.", true);
    defineVariable("output", "Determines how command results (including queries) are printed: \"null\" (nothing is printed), \"out\", (to stdout), or a file name.", std::string("null"));
    defineVariable("dir.root", "Determines the root directory of the current data set.", std::string());
    defineVariable("dir.stores", "Determines the directory for resolving relative file names of binary store files.", std::string());
    defineVariable("dir.dlog", "Determines the directory for resolving relative file names of datalog programs.", std::string());
    defineVariable("dir.facts", "Determines the directory for resolving relative file names of RDF files.", std::string());
    defineVariable("dir.output", "Determines the directory for resolving relative file names of output files (as specified by the \"output\" variable).", std::string());
    defineVariable("dir.queries", "Determines the directory for resolving relative file names of query files.", std::string());
    defineVariable("version", "Contains the current version of Zarvo (most likely this is the SVN revision number).", getZarvoVersion());
    defineVariable("log-frequency", "Determines the time in seconds during which various logs are produced.", static_cast<int64_t>(0));
    defineVariable("log-proxies", "Determines whether the state of the proxies is logged during various logging operations.", false);
    defineVariable("endpoint-time-limit", "Determines the time in milliseconds that a request of the SPARQL end point may take (0: no limit); read when the end point starts.", static_cast<int64_t>(EndPointOptions().m_requestTimeLimit.count()));
    defineVariable("endpoint-answer-limit", "Determines how many answers a request of the SPARQL end point may return (0: no limit); read when the end point starts.", static_cast<int64_t>(EndPointOptions().m_answerLimit));
    defineVariable("node-server-init-timeout", "Determines the time within which a node server must be started.", static_cast<int64_t>(600000));
    defineVariable("node-server-peer-timeout", "Determines the time in milliseconds after which a node server, running or still starting, stops, naming the peer, when no whole message (not even the heartbeat that every node sends at least once a second on every connection it has made) has arrived from that peer, when a message has not arrived whole within that time of its first byte, or when the peer's connection has not taken a message whole, so that a query waiting for a frozen node, a dead link or a peer that sends a byte now and then ends with \"Query interrupted.\" (0: no limit); read when the node server starts.", static_cast<int64_t>(NodeServer::DEFAULT_PEER_TIMEOUT));
    defineVariable("node-server-stats", "Determines whether node servers should gather statistics about their operation.", false);
    defineVariable("process-components-by-levels", "Determines whether reasoning should proceed in a stratified fashion", true);
    defineVariable("sampling-method", "Determines the sampling method: \"random-walk\" or \"uniform\"", std::string("random-walk"));
    for (const auto& [name, variable] : m_variables)
        if (name != "use-DRed" && name != "version")
            m_systemVariables.emplace(name, SystemVariable{ variable.m_type, nullptr });
    // The end point checks its limits when it starts.
    m_systemVariables.at("endpoint-time-limit").m_refusal = "the end point refuses to start";
    m_systemVariables.at("endpoint-answer-limit").m_refusal = "the end point refuses to start";
    m_systemVariables.at("log-frequency").m_unit = "seconds";
    m_systemVariables.at("endpoint-time-limit").m_unit = "milliseconds";
    m_systemVariables.at("endpoint-answer-limit").m_unit = "answers";
    m_systemVariables.at("node-server-init-timeout").m_unit = "milliseconds";
    m_systemVariables.at("node-server-peer-timeout").m_unit = "milliseconds";
    publishActiveDataStoreName();
}

Shell::~Shell() {
    // Services go first, newest first, while the stores they use still
    // exist; each is destroyed while the list and the index still stand.
    while (!m_shellObjects.empty()) {
        auto last = std::prev(m_shellObjects.end());
        last->reset();
        for (auto iterator = m_shellObjectIndex.begin(); iterator != m_shellObjectIndex.end(); ++iterator)
            if (iterator->second == last) {
                m_shellObjectIndex.erase(iterator);
                break;
            }
        m_shellObjects.erase(last);
    }
    // The members go in reverse order of declaration: the index, the list,
    // the stores, the variables, the prefixes and the mutex.
}

void Shell::defineVariable(const std::string& name, const std::string& helpText, bool value) {
    Variable& variable = getVariable(name);
    variable.m_helpText = helpText;
    variable.recharge();
    variable.setBoolean(value);
}

void Shell::defineVariable(const std::string& name, const std::string& helpText, const std::string& value) {
    Variable& variable = getVariable(name);
    variable.m_helpText = helpText;
    variable.recharge();
    variable.setString(value);
}

void Shell::defineVariable(const std::string& name, const std::string& helpText, int64_t value) {
    Variable& variable = getVariable(name);
    variable.m_helpText = helpText;
    variable.recharge();
    variable.setInteger(value);
}

Shell::CommandMap& Shell::getCommandMap() {
    // Created on first use, so that commands register in any order of the
    // static constructors.
    static CommandMap s_commandMap;
    return s_commandMap;
}

const ShellCommand* Shell::getCommand(const std::string& name) {
    const CommandMap& commandMap = getCommandMap();
    const auto iterator = commandMap.find(name);
    return iterator == commandMap.end() ? nullptr : iterator->second;
}

void Shell::registerCommand(const std::string& name, const ShellCommand& command) {
    getCommandMap()[name] = &command;
}

void Shell::substituteVariables(const std::string& commandText, ChargedText& text) const {
    // The text still to scan is a stack of segments: the command text at the
    // bottom and, above it, the rest of each inserted value, so inserted
    // text is scanned as well without ever being copied back into the text.
    // Every character is read once and copied once, so the work is linear in
    // the input and the output. Text already copied holds no "$(", so an
    // insertion can start a reference only with the "$" just before it and
    // a "(" at its start (or, when it is empty, just after it): that "$" is
    // taken back. A reference is expanded inside the expansions of the
    // segment in which its "$" stands; a reference to a variable among them
    // would expand without end, so it is refused, and the count of
    // substitutions bounds whatever else might grow.
    struct Expansion {
        const std::string* name;
        const Expansion* enclosing;     // null at the command text
    };
    struct Segment {
        const char* current;
        const char* end;
        const Expansion* expansion;     // null for the command text
    };
    std::deque<Expansion> expansions;
    std::deque<std::string> valueTexts;     // the values that are not strings
    std::vector<Segment> segments;
    segments.push_back(Segment{ commandText.data(), commandText.data() + commandText.size(), nullptr });
    // The text is charged as it is made: a command of the longest length
    // is copied, and its references may make it longer still.
    static constexpr char TEXT_NAME[] = "The command, with its variable references replaced,";
    const auto append = [&text](std::string_view bytes) {
        text.append(bytes, TEXT_NAME);
    };
    if (!text.tryReserve(commandText.size()))
        text.throwShortage(TEXT_NAME, commandText.size());
    const Expansion* lastCopiedExpansion = nullptr;   // of the last character of text
    // Drops the segments read to their end; false when nothing is left.
    const auto hasMore = [&segments]() {
        while (!segments.empty() && segments.back().current == segments.back().end)
            segments.pop_back();
        return !segments.empty();
    };
    const auto nextIsOpening = [&]() {
        return hasMore() && *segments.back().current == '(';
    };
    std::string name;
    size_t numberOfSubstitutions = 0;
    // Reads a reference whose "$" (in the expansion given) has been read and
    // whose "(" is next; expands it or copies it as written.
    const auto readReference = [&](const Expansion* enclosing) {
        ++segments.back().current;
        // The name runs to the first ")", across segments; without one there
        // is no reference, here or further on.
        name.clear();
        bool closed = false;
        while (!closed && hasMore()) {
            Segment& nameSegment = segments.back();
            const char* const close = static_cast<const char*>(std::memchr(nameSegment.current, ')', static_cast<size_t>(nameSegment.end - nameSegment.current)));
            if (close == nullptr) {
                name.append(nameSegment.current, nameSegment.end);
                nameSegment.current = nameSegment.end;
            }
            else {
                name.append(nameSegment.current, close);
                nameSegment.current = close + 1;
                closed = true;
            }
        }
        const auto variable = (closed ? m_variables.find(name) : m_variables.end());
        if (variable == m_variables.end()) {
            append("$(");
            append(name);
            if (closed)
                append(")");
            lastCopiedExpansion = nullptr;
            return;
        }
        for (const Expansion* expansion = enclosing; expansion != nullptr; expansion = expansion->enclosing)
            if (*expansion->name == variable->first)
                THROW_RDF_STORE_EXCEPTION("The value of variable '", variable->first, "' refers to the variable itself, so its references cannot be expanded.");
        if (++numberOfSubstitutions > MAXIMUM_NUMBER_OF_SUBSTITUTIONS)
            THROW_RDF_STORE_EXCEPTION("The variable references in the command expand to more than ", MAXIMUM_NUMBER_OF_SUBSTITUTIONS, " substitutions.");
        const std::string* value;
        if (variable->second.m_type == STRING)
            value = &variable->second.m_stringValue;
        else {
            valueTexts.push_back(variable->second.getValueText());
            value = &valueTexts.back();
        }
        expansions.push_back(Expansion{ &variable->first, enclosing });
        segments.push_back(Segment{ value->data(), value->data() + value->size(), &expansions.back() });
    };
    // Expansions may make a text longer than the loop would read, but no
    // longer.
    const size_t maximumLength = std::max(commandText.size(), MAXIMUM_COMMAND_LENGTH);
    while (hasMore()) {
        if (text.size() > maximumLength)
            THROW_RDF_STORE_EXCEPTION("The variable references in the command expand to a text longer than ", MAXIMUM_COMMAND_LENGTH, " bytes.");
        Segment& segment = segments.back();
        const char* const dollar = static_cast<const char*>(std::memchr(segment.current, '$', static_cast<size_t>(segment.end - segment.current)));
        if (dollar == nullptr) {
            append(std::string_view(segment.current, static_cast<size_t>(segment.end - segment.current)));
            lastCopiedExpansion = segment.expansion;
            segment.current = segment.end;
            continue;
        }
        append(std::string_view(segment.current, static_cast<size_t>(dollar - segment.current)));
        const Expansion* const enclosing = segment.expansion;
        segment.current = dollar + 1;
        if (!nextIsOpening()) {
            append("$");
            lastCopiedExpansion = enclosing;
            continue;
        }
        readReference(enclosing);
        while (!text.empty() && text.getText().back() == '$' && nextIsOpening()) {
            text.popBack();
            readReference(lastCopiedExpansion);
        }
    }
    if (text.size() > maximumLength)
        THROW_RDF_STORE_EXCEPTION("The variable references in the command expand to a text longer than ", MAXIMUM_COMMAND_LENGTH, " bytes.");
}

void Shell::executeCommand(const std::string& commandText) {
    try {
        // A command without references is its own substitution, and is not
        // held twice (a long query after "!").
        if (commandText.find("$(") == std::string::npos)
            dispatchCommand(commandText, commandText);
        else {
            ChargedText substitutedText;
            substituteVariables(commandText, substitutedText);
            dispatchCommand(commandText, substitutedText.getText());
        }
    }
    catch (...) {
        // A failed command is reported, and the loop goes on: also when it
        // ran out of memory, or another part of the runtime failed, since
        // ending the shell would lose every store. Only an exception of no
        // known type ends the shell; until then the services see the store
        // that is active now.
        publishActiveDataStoreName();
        const char* const line = "Error while executing command.";
        // The command has ended; the flag is that of the command around it.
        const bool argumentsAbandoned = m_argumentsAbandoned;
        reportCommandFailure(*this, FailureLines(line, line, line));
        m_argumentsAbandoned = argumentsAbandoned;
        return;
    }
    // Services see the store that a command (set, init, load) made active
    // once the command is over.
    publishActiveDataStoreName();
}

namespace {

    // The byte position in the text of the character at the line and
    // column (both from 1), counted as the tokenizer counts them: a column
    // is one character read by the rule of util/UTF8.h (each byte that is
    // not part of a valid sequence is a character of its own), a line ends
    // at a line end, and a byte-order mark that starts the text is no
    // character.
    size_t findTextPosition(std::string_view text, uint64_t line, uint64_t column) {
        uint64_t currentLine = 1;
        uint64_t currentColumn = 1;
        size_t position = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        while (position < text.size() && (currentLine < line || (currentLine == line && currentColumn < column))) {
            uint32_t codePoint;
            position += readLenientUTF8Character(text, position, codePoint);
            if (codePoint == '\n') {
                ++currentLine;
                currentColumn = 1;
            }
            else
                ++currentColumn;
        }
        return position;
    }

    // A place of the text as the tokenizer counts it (see findTextPosition).
    struct TextPlace {
        uint64_t m_line;
        uint64_t m_column;

        bool operator<(const TextPlace& other) const noexcept {
            return m_line < other.m_line || (m_line == other.m_line && m_column < other.m_column);
        }
    };

    // The variable references that substitution left in a text (every "$("
    // that it holds: substitution replaces every other one), one after the
    // other with their places, found in one pass over the text.
    class LeftReferences {

    public:

        explicit LeftReferences(std::string_view text) noexcept : m_text(text), m_position(text.starts_with("\xEF\xBB\xBF") ? 3 : 0), m_place{ 1, 1 }, m_found(false) {
            next();
        }

        const TextPlace& getPlace() const noexcept { return m_place; }

        // Moves on to the next reference; false when there is none.
        bool next() noexcept {
            if (m_found) {
                // Past the "$" of the one found.
                ++m_position;
                ++m_place.m_column;
            }
            const size_t reference = m_text.find("$(", m_position);
            m_found = (reference != std::string_view::npos);
            if (!m_found)
                return false;
            while (m_position < reference) {
                uint32_t codePoint;
                m_position += readLenientUTF8Character(m_text, m_position, codePoint);
                if (codePoint == '\n') {
                    ++m_place.m_line;
                    m_place.m_column = 1;
                }
                else
                    ++m_place.m_column;
            }
            return true;
        }

        // Moves on to the first reference at or after the place.
        bool skipTo(const TextPlace& place) noexcept {
            while (m_found && m_place < place)
                next();
            return m_found;
        }

    private:

        const std::string_view m_text;
        size_t m_position;          // of the reference found, or where the search goes on
        TextPlace m_place;          // of m_position
        bool m_found;

    };

    // What is wrong with the token that starts at the position, as a
    // sentence; the tokenizer's own reason where the text does not show it.
    std::string describeInvalidToken(std::string_view text, size_t position, const std::string& tokenizerDescription) {
        const char first = position < text.size() ? text[position] : '\0';
        if (first == '"' || first == '\'') {
            // A quote that no unescaped quote of its kind closes on its line.
            bool closed = false;
            for (size_t next = position + 1; next < text.size() && text[next] != '\n' && !closed; ++next) {
                if (text[next] == '\\')
                    ++next;
                else
                    closed = text[next] == first;
            }
            if (!closed)
                return std::string("The quoted text that starts there has no closing quote; a quote inside it is written as \\") + first + ".";
        }
        if (first == '\x1B')
            return "It is the escape character (U+001B) that the arrow, Home, End and function keys send: the shell reads each line as it is typed and does not take these keys.";
        if (static_cast<unsigned char>(first) < 0x20 || first == '\x7F')
            return "It is the control character " + printableText(text.substr(position, 1)) + ", which cannot stand in a command.";
        if (first == '$' && text.substr(position, 2) == "$(") {
            const size_t close = text.find(')', position);
            if (close == std::string_view::npos)
                return "The variable reference '$(' has no closing ')'.";
            return "'" + printableText(text.substr(position, close + 1 - position), 100) + "' refers to no variable.";
        }
        if (!tokenizerDescription.empty())
            return tokenizerDescription;
        size_t end = position;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
            ++end;
        return "'" + printableText(text.substr(position, end - position), 100) + "' is not a word, a number, an IRI in angle brackets or a text in double quotes.";
    }

}

Shell::InvalidToken Shell::findInvalidToken(const std::string& substitutedText) {
    MemorySource source(substitutedText.data(), substitutedText.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    InvalidToken invalidToken;
    // A reference that stands outside every token is one of a comment, or
    // the start of an invalid token; one inside a token (a quoted text, an
    // IRI) or after the "!" would be taken as the text it is written as.
    LeftReferences leftReferences(substitutedText);
    const auto takeReference = [&](bool first) {
        invalidToken.m_found = true;
        invalidToken.m_isFirst = first;
        invalidToken.m_line = leftReferences.getPlace().m_line;
        invalidToken.m_column = leftReferences.getPlace().m_column;
    };
    bool first = true;
    for (tokenizer.nextToken(); tokenizer.getTokenType() != TOKEN_EOF && !tokenizer.isPunctuation('!'); tokenizer.nextToken(), first = false) {
        if (tokenizer.getTokenType() == TOKEN_ERROR) {
            invalidToken.m_found = true;
            invalidToken.m_isFirst = first;
            invalidToken.m_line = tokenizer.getTokenStartLine();
            invalidToken.m_column = tokenizer.getTokenStartColumn();
            invalidToken.m_description = tokenizer.getErrorDescription();
            break;
        }
        // The tokenizer stands on the character just after the token.
        if (leftReferences.skipTo(TextPlace{ tokenizer.getTokenStartLine(), tokenizer.getTokenStartColumn() }) && leftReferences.getPlace() < TextPlace{ tokenizer.getCurrentLine(), tokenizer.getCurrentColumn() }) {
            takeReference(first);
            break;
        }
    }
    if (!invalidToken.m_found && tokenizer.isPunctuation('!') && leftReferences.skipTo(TextPlace{ tokenizer.getTokenStartLine(), tokenizer.getTokenStartColumn() }))
        takeReference(first);
    tokenizer.deinitialize();
    return invalidToken;
}

void Shell::reportInvalidToken(const std::string& commandText, const std::string& substitutedText, const InvalidToken& invalidToken) {
    const std::string place = (invalidToken.m_line > 1 ? "line " + std::to_string(invalidToken.m_line) + ", column " : std::string("column ")) + std::to_string(invalidToken.m_column);
    const std::string reason = describeInvalidToken(substitutedText, findTextPosition(substitutedText, invalidToken.m_line, invalidToken.m_column), invalidToken.m_description);
    OutputProtector protector(*this);
    m_output << "Command '" << printableText(commandText, MAXIMUM_QUOTED_INPUT) << "' contains an invalid token at " << place << ". " << reason << std::endl;
}

void Shell::dispatchCommand(const std::string& commandText, const std::string& substitutedText) {
    // A command reads and checks all its arguments before it does anything,
    // so a token that no argument can be made of is an error of the command
    // line, said before the command runs: in the command's terms it would
    // read as a failure of what the command does.
    const InvalidToken invalidToken = findInvalidToken(substitutedText);
    if (invalidToken.m_isFirst) {
        reportInvalidToken(commandText, substitutedText, invalidToken);
        return;
    }
    ArgumentsTokenizer arguments(substitutedText);
    arguments.nextToken();
    switch (arguments.getTokenType()) {
    case TOKEN_EOF:
        return;
    case TOKEN_BARE_WORD:
        {
            const std::string commandName = toLowerCase(arguments.getToken());
            const ShellCommand* const command = getCommand(commandName);
            if (command == nullptr) {
                OutputProtector protector(*this);
                m_output << "Unknown command '" << commandName << "'." << std::endl;
                return;
            }
            if (invalidToken.m_found) {
                reportInvalidToken(commandText, substitutedText, invalidToken);
                return;
            }
            arguments.nextToken();
            // exec runs commands inside this one, each with its own flag,
            // which the enclosing command gets back however this one ends,
            // and each declares for itself where it can stop.
            struct FlagRestorer {
                bool& m_flag;
                const bool m_enclosingValue;
                ~FlagRestorer() { m_flag = m_enclosingValue; }
            } flagRestorer{ m_argumentsAbandoned, m_argumentsAbandoned };
            m_argumentsAbandoned = false;
            {
                const RunningCommandRecord record(*this, commandName);
                const InterruptibleSectionsSuspension suspension;
                command->execute(*this, arguments);
            }
            if (arguments.getTokenType() == TOKEN_EOF || m_argumentsAbandoned)
                return;
        }
        break;
    default:
        break;
    }
    OutputProtector protector(*this);
    m_output << "Command '" << printableText(commandText, MAXIMUM_QUOTED_INPUT) << "' contains an error at column " << arguments.getTokenStartColumn() << "." << std::endl;
}

namespace {

    enum class LineReading {
        LINE_READ,          // a line, maybe the last one without a line end
        INPUT_ENDED,        // nothing more to read
        TOO_LONG,           // the text would grow beyond its bound; the rest of the line is unread
        NO_MEMORY,          // the budget cannot take the text's growth; the rest of the line is unread
        INTERRUPTED         // Ctrl-C while the input was waited for
    };

    // Appends the next line, without its line end, to the text, which grows
    // to at most maximumLength bytes. At the end of the input the stream is
    // set to end of file, failed as well when nothing was read, as
    // std::getline leaves it. An input that ends while an interruption is
    // requested was woken by it (a reader of the terminal, see CppZarvo.cpp);
    // its state stays good, and what it gave of the line is dropped.
    LineReading readLine(std::istream& input, ChargedText& text, size_t maximumLength) {
        std::streambuf* const buffer = input.rdbuf();
        bool anyRead = false;
        for (;;) {
            const std::streambuf::int_type character = buffer->sbumpc();
            if (std::streambuf::traits_type::eq_int_type(character, std::streambuf::traits_type::eof())) {
                if (isInterruptionRequested())
                    return LineReading::INTERRUPTED;
                input.setstate(anyRead ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
                return anyRead ? LineReading::LINE_READ : LineReading::INPUT_ENDED;
            }
            anyRead = true;
            if (character == '\n')
                return LineReading::LINE_READ;
            if (text.size() >= maximumLength)
                return LineReading::TOO_LONG;
            if (!text.tryAppend(std::streambuf::traits_type::to_char_type(character)))
                return LineReading::NO_MEMORY;
        }
    }

    // The first word of a command text, for a message that names the
    // command.
    std::string describeCommandWord(std::string_view text) {
        const size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            return std::string();
        const size_t end = text.find_first_of(" \t\r\n", start);
        return printableText(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), 100);
    }

    bool isBlank(char character) noexcept {
        return character == ' ' || character == '\t' || character == '\r' || character == '\n';
    }

    // True iff the line is empty: nothing at all, or the carriage return
    // alone of a line that ends in CR LF, so that a text gets the same
    // commands from either line end.
    bool isEmptyLine(std::string_view line) noexcept {
        return line.empty() || line == "\r";
    }

    // True iff the text holds no command: each of its lines is blank, or a
    // comment after blanks.
    bool holdsOnlyComments(std::string_view text) noexcept {
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            const size_t first = text.find_first_not_of(" \t\r", start);
            if (first < end && text[first] != '#')
                return false;
            start = end + 1;
        }
        return true;
    }

    // What a line tells of the command that it is part of.
    enum class LineEnding {
        EMPTY,              // nothing at all (or a carriage return alone): the command goes on
        CONTINUES,          // its last character that is not blank is a backslash
        ENDS                // anything else, blanks only included
    };

    // Reads up to the end of the line, keeping nothing but how the line
    // ends; what of the line was read before is given.
    LineReading skipLine(std::istream& input, std::string_view readBefore, LineEnding& lineEnding) {
        size_t end = readBefore.size();
        while (end > 0 && isBlank(readBefore[end - 1]))
            --end;
        char last = end == 0 ? '\0' : readBefore[end - 1];
        bool anyRead = !readBefore.empty();
        // Of the line, up to two bytes: enough to tell an empty one.
        std::string start(readBefore.substr(0, 2));
        std::streambuf* const buffer = input.rdbuf();
        LineReading reading = LineReading::LINE_READ;
        for (;;) {
            const std::streambuf::int_type character = buffer->sbumpc();
            if (std::streambuf::traits_type::eq_int_type(character, std::streambuf::traits_type::eof())) {
                if (isInterruptionRequested())
                    return LineReading::INTERRUPTED;
                input.setstate(std::ios::eofbit);
                if (!anyRead)
                    reading = LineReading::INPUT_ENDED;
                break;
            }
            if (character == '\n')
                break;
            anyRead = true;
            if (start.size() < 2)
                start.push_back(std::streambuf::traits_type::to_char_type(character));
            if (!isBlank(std::streambuf::traits_type::to_char_type(character)))
                last = std::streambuf::traits_type::to_char_type(character);
        }
        lineEnding = isEmptyLine(start) ? LineEnding::EMPTY : last == '\\' ? LineEnding::CONTINUES : LineEnding::ENDS;
        return reading;
    }

}

bool Shell::run() {
    return runLoop(m_input, true, std::string());
}

bool Shell::run(std::istream& input, bool prompt, const std::string& scriptName) {
    return runLoop(input, prompt, scriptName.empty() ? std::string("the script") : scriptName);
}

bool Shell::runLoop(std::istream& input, bool prompt, const std::string& scriptName) {
    const bool isScript = !scriptName.empty();
    const auto print = [this](const std::string& line) {
        OutputProtector protector(*this);
        m_output << line << std::endl;
    };
    const auto describeLine = [&scriptName, isScript](uint64_t lineNumber) {
        return "line " + std::to_string(lineNumber) + " of " + (isScript ? "script \"" + printableFileName(scriptName) + "\"" : std::string("the input"));
    };
    // Ctrl-C while a line was awaited, or during a command: true when the
    // loop reads on, which only the interactive shell's own loop does.
    const auto readsOnAfterInterruption = [&](uint64_t lineNumber, bool atThePrompt) {
        if (isScript) {
            print("Script \"" + printableFileName(scriptName) + "\" was stopped by Ctrl-C at line " + std::to_string(lineNumber) + "; the lines after it were not run.");
            return false;
        }
        if (!m_interactive) {
            print("The shell ends, since Ctrl-C stopped it while it read commands from an input that is not a terminal.");
            return false;
        }
        clearInterruptionRequest();
        if (atThePrompt) {
            // After the "^C" that the terminal showed.
            print(std::string("\n") + CTRL_C_AT_THE_PROMPT);
        }
        return true;
    };
    const auto describeInput = [&scriptName, isScript]() {
        return isScript ? "script \"" + printableFileName(scriptName) + "\"" : std::string("the input");
    };
    // The loop stops reading a script, or ends the shell's own input too
    // (which has said why); such an input was not run whole.
    const auto stopsAfterFailure = [&]() {
        noteInputFailure();
        return !isScript;
    };
    ChargedText commandText;
    bool firstLine = true;
    uint64_t lineNumber = 0;
    uint64_t continuedLine = 0;             // the line whose backslash the command text goes on from; 0: none
    bool emptyLineNoted = false;            // of the command that goes on
    while (input.good()) {
        if (!getBooleanVariable("run"))
            break;
        if (prompt) {
            OutputProtector protector(*this);
            m_output << "> " << std::flush;
        }
        const size_t lengthBefore = commandText.size();
        LineReading reading = readLine(input, commandText, MAXIMUM_COMMAND_LENGTH);
        if (reading == LineReading::INPUT_ENDED)
            break;
        if (reading == LineReading::INTERRUPTED) {
            // What was typed of the command is dropped, as a terminal drops
            // the line it was editing.
            commandText.clear();
            continuedLine = 0;
            if (!readsOnAfterInterruption(lineNumber, true))
                return false;
            continue;
        }
        ++lineNumber;
        if (reading == LineReading::TOO_LONG || reading == LineReading::NO_MEMORY) {
            // A script that is one endless line (/dev/zero) would be read
            // for ever; the shell's own input goes on with its next line.
            const std::string outcome = isScript ? "the script stops there." : "it was skipped.";
            if (reading == LineReading::TOO_LONG)
                print("The command on " + describeLine(lineNumber) + " is longer than " + std::to_string(MAXIMUM_COMMAND_LENGTH) + " bytes, so " + outcome);
            else
                print(std::string(MEMORY_EXHAUSTED_MESSAGE) + " The command on " + describeLine(lineNumber) + " does not fit: the text read of it holds " + std::to_string(commandText.size()) + " bytes, and " + commandText.describeShortage(1) + ", so " + outcome);
            noteInputFailure();
            if (isScript)
                return false;
            // The rest of the command goes with it: the lines that it
            // continues on would run as commands of their own.
            LineEnding lineEnding;
            reading = skipLine(input, commandText.getView().substr(lengthBefore), lineEnding);
            commandText.clear();
            continuedLine = 0;
            while (reading == LineReading::LINE_READ && lineEnding != LineEnding::ENDS && input.good()) {
                if (prompt) {
                    OutputProtector protector(*this);
                    m_output << "> " << std::flush;
                }
                reading = skipLine(input, std::string_view(), lineEnding);
                if (reading == LineReading::LINE_READ)
                    ++lineNumber;
            }
            if (reading == LineReading::INTERRUPTED && !readsOnAfterInterruption(lineNumber, true))
                return false;
            continue;
        }
        if (firstLine) {
            firstLine = false;
            // Every byte of a text in another encoding would be read as a
            // character of its own, and each line as a command of control
            // characters.
            const char* const foreignEncoding = getForeignEncodingOfByteOrderMark(commandText.getView());
            if (foreignEncoding != nullptr) {
                print((isScript ? "Script \"" + printableFileName(scriptName) + "\"" : std::string("The input")) + " is encoded in " + foreignEncoding + ": the shell reads commands in UTF-8 only, so convert it to UTF-8 first; " + (isScript ? "it was not run." : "it is not read on."));
                commandText.clear();
                return stopsAfterFailure();
            }
            // A script saved with a UTF-8 byte-order mark starts with its
            // first command all the same.
            if (commandText.getView().starts_with("\xEF\xBB\xBF"))
                commandText.eraseFront(3);
        }
        if (isEmptyLine(commandText.getView().substr(lengthBefore))) {
            commandText.truncate(lengthBefore);
            // The command goes on (as a reader of the script may not
            // expect): said once, before it runs. A comment has nothing to
            // go on with.
            if (continuedLine != 0 && !emptyLineNoted && !holdsOnlyComments(commandText.getView())) {
                emptyLineNoted = true;
                print("Line " + std::to_string(lineNumber) + " of " + describeInput() + " is empty, which does not end the command '" + describeCommandWord(commandText.getView()) + "' that line " + std::to_string(continuedLine) + " continues with a backslash: it goes on with the next line that is not empty.");
            }
            continue;
        }
        const std::string_view text = commandText.getView();
        size_t position = text.size();
        while (position > 0 && isBlank(text[position - 1]))
            --position;
        if (position == 0)
            continue;
        if (text[position - 1] == '\\') {
            commandText.setLineEnd(position - 1);
            if (continuedLine == 0)
                emptyLineNoted = false;
            continuedLine = lineNumber;
            continue;
        }
        continuedLine = 0;
        executeCommand(commandText.getText());
        commandText.clear();
        // The command has stopped as it would on a failure, and has said so.
        if (isInterruptionRequested() && !readsOnAfterInterruption(lineNumber, false))
            return false;
    }
    // A command that the input ends while it goes on would be dropped
    // without a word, or run without its last line. Comments that end in a
    // backslash ("C:\data\") drop nothing.
    if (continuedLine != 0 && !holdsOnlyComments(commandText.getView())) {
        print("The command '" + describeCommandWord(commandText.getView()) + "' that line " + std::to_string(continuedLine) + " of " + describeInput() + " continues with a backslash was not run: " + (isScript ? "the script" : "the input") + " ends before a line ends the command.");
        return stopsAfterFailure();
    }
    return true;
}

Shell::RunningCommandRecord::RunningCommandRecord(Shell& shell, const std::string& commandName) : m_shell(shell) {
    const uint64_t serial = shell.m_nextCommandSerial++;
    std::lock_guard<std::mutex> lock(shell.m_runningCommandMutex);
    ++shell.m_runningCommandDepth;
    m_enclosingCommandName = std::move(shell.m_runningCommandName);
    m_enclosingCommandSerial = shell.m_runningCommandSerial;
    shell.m_runningCommandName = commandName;
    shell.m_runningCommandSerial = serial;
}

Shell::RunningCommandRecord::~RunningCommandRecord() {
    std::lock_guard<std::mutex> lock(m_shell.m_runningCommandMutex);
    --m_shell.m_runningCommandDepth;
    m_shell.m_runningCommandName = std::move(m_enclosingCommandName);
    m_shell.m_runningCommandSerial = m_enclosingCommandSerial;
}

Shell::InterruptSignalOutcome Shell::handleInterruptSignal() {
    InterruptSignalOutcome outcome = INTERRUPTION_REQUESTED;
    std::string message;
    uint64_t stoppingCommandSerial = 0;     // the command that is to take the request at its next check point
    std::string stoppingCommandName;
    // The output lock is taken before the request is made and held until
    // the line end after the terminal's "^C" is written, so that what the
    // command prints on taking the request comes after it. The lock is
    // tried for a second at most (the shell thread may be stuck writing to
    // an output that takes nothing), so the next Ctrl-C is always taken.
    std::unique_lock<std::mutex> outputLock = tryLockOutputAfterInterruptSignal();
    {
        std::lock_guard<std::mutex> lock(m_runningCommandMutex);
        if (m_runningCommandDepth == 0) {
            // The prompt, or the loop between two commands, takes it.
            m_goesOnCommandSerial = 0;
            requestInterruption();
            return INTERRUPTION_REQUESTED;
        }
        if (m_goesOnCommandSerial == m_runningCommandSerial)
            return END_THE_PROCESS;
        // A request still pending has not been taken by the command yet,
        // unless a check point has seen it and the command is stopping.
        const bool pending = isInterruptionRequested();
        const bool stopsAtItsNextCheckPoint = InterruptibleSection::isOpen() && !pending;
        // The request stands either way: a script stops after the command.
        requestInterruption();
        if (stopsAtItsNextCheckPoint) {
            stoppingCommandSerial = m_runningCommandSerial;
            stoppingCommandName = m_runningCommandName;
        }
        else {
            m_goesOnCommandSerial = m_runningCommandSerial;
            const char* const state = !InterruptibleSection::isOpen() ? "' cannot stop safely and goes on" : (pending && hasInterruptionBeenSeen() ? "' is stopping" : "' has not reached a point where it can stop yet");
            message = "The command '" + m_runningCommandName + state + "; another Ctrl-C ends the shell, and the stores with it.";
            outcome = COMMAND_GOES_ON;
        }
    }
    // What the command prints next starts after the "^C" that a terminal
    // shows, on a line of its own.
    if (m_interactive || !message.empty())
        writeAfterInterruptSignal(outputLock, m_interactive ? "\n" + message : message);
    if (outputLock.owns_lock())
        outputLock.unlock();
    if (stoppingCommandSerial == 0)
        return outcome;
    // A command that can stop takes the request at its next check point,
    // which it reaches at once unless it computes for long between two
    // (a query that has found no answer yet). The user is told of such a
    // command, as of one that cannot stop: the wait for the check point
    // is bounded by CHECK_POINT_WAIT, so it ends however the command
    // runs, and a second Ctrl-C made meanwhile is held by the system and
    // taken when it ends.
    const auto deadline = std::chrono::steady_clock::now() + CHECK_POINT_WAIT;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_runningCommandMutex);
            if (m_runningCommandDepth == 0 || m_runningCommandSerial != stoppingCommandSerial || hasInterruptionBeenSeen())
                return outcome;
            if (std::chrono::steady_clock::now() >= deadline) {
                m_goesOnCommandSerial = stoppingCommandSerial;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    printAfterInterruptSignal("The command '" + stoppingCommandName + "' has not reached a point where it can stop yet; another Ctrl-C ends the shell, and the stores with it.");
    return COMMAND_GOES_ON;
}

std::unique_lock<std::mutex> Shell::tryLockOutputAfterInterruptSignal() {
    std::unique_lock<std::mutex> outputLock(m_outputMutex, std::defer_lock);
    for (int attempt = 0; attempt < 100 && !outputLock.try_lock(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return outputLock;
}

void Shell::writeAfterInterruptSignal(const std::unique_lock<std::mutex>& outputLock, const std::string& text) {
    if (!outputLock.owns_lock())
        return;
    m_output << text;
    if (!text.empty() && text != "\n")
        m_output << '\n';
    m_output << std::flush;
}

void Shell::printAfterInterruptSignal(const std::string& text) {
    // The shell thread may hold the output lock for a long write to an
    // output that takes nothing; the line then waits a second at most, so
    // that the next Ctrl-C is taken whatever the output does.
    writeAfterInterruptSignal(tryLockOutputAfterInterruptSignal(), text);
}

void Shell::setRootDirectory(const std::string& rootDirectory) {
    setStringVariable("dir.root", rootDirectory);
    static const char* const s_subdirectories[][2] = {
        { "stores", "dir.stores" },
        { "dlog", "dir.dlog" },
        { "facts", "dir.facts" },
        { "output", "dir.output" },
        { "queries", "dir.queries" }
    };
    // The root is joined to each folder as every file name is, so that it
    // may be given with or without its final separator (".", "..", "data").
    for (const auto& subdirectory : s_subdirectories)
        setStringVariable(subdirectory[1], expandRelativeFileNameEx(std::string(subdirectory[0]) + DIRECTORY_SEPARATOR, "dir.root"));
}

const char* describeUnusableFolder(const std::string& folder) {
    struct stat status;
    // A name that ends in a separator after a file fails with ENOTDIR.
    if (::stat(folder.empty() ? "." : folder.c_str(), &status) != 0)
        return errno == ENOTDIR ? "is not a folder" : "does not exist";
    if (!S_ISDIR(status.st_mode))
        return "is not a folder";
    return nullptr;
}

void Shell::reportUnusableRootDirectory() {
    const std::string& rootDirectory = getStringVariable("dir.root");
    const char* const problem = describeUnusableFolder(rootDirectory);
    if (problem == nullptr)
        return;
    OutputProtector protector(*this);
    m_output << "The root directory '" << printableFileName(rootDirectory) << "' " << problem << ", so relative file names will not be found in it." << std::endl;
}

void Shell::expandRelativeFileName(std::string& fileName, const char* variableName) {
    if (!isAbsoluteFileName(fileName))
        fileName = joinFolderAndFileName(getStringVariable(variableName), fileName);
}

std::string Shell::expandRelativeFileNameEx(const std::string& fileName, const char* variableName) {
    std::string expanded(fileName);
    expandRelativeFileName(expanded, variableName);
    return expanded;
}

bool Shell::selectOutput(std::ostream*& output, std::unique_ptr<OutputTarget>& outputTarget) {
    const std::string value = getStringVariable("output");
    if (value == "null") {
        output = nullptr;
        OutputProtector protector(*this);
        m_output << "Output will not be printed." << std::endl;
        return true;
    }
    if (value == "out") {
        output = &m_output;
        OutputProtector protector(*this);
        m_output << "Output will be printed." << std::endl;
        return true;
    }
    const std::string fileName = expandRelativeFileNameEx(value, "dir.output");
    std::unique_ptr<OutputTarget> target;
    try {
        target = std::make_unique<OutputTarget>(fileName);
    }
    catch (const RDFStoreException& exception) {
        // The target's reason follows the line, with its own causes.
        OutputProtector protector(*this);
        m_output << "Cannot open output file \"" << printableFileName(fileName) << "\" for writing." << std::endl;
        printOpenFailure(m_output, exception);
        return false;
    }
    // The caller's earlier target, if any, goes only now: the pointer it
    // may still hold stays valid until a new one replaces it.
    outputTarget = std::move(target);
    output = &outputTarget->getTextStream();
    OutputProtector protector(*this);
    m_output << "Output will be printed to file \"" << printableFileName(fileName) << "\"." << std::endl;
    return true;
}

Shell::Variable& Shell::getVariable(const std::string& name) {
    const auto [iterator, isNew] = m_variables.try_emplace(name);
    if (isNew) {
        try {
            iterator->second.chargeTo(m_variablesCharge, iterator->first);
        }
        catch (...) {
            m_variables.erase(iterator);
            throw;
        }
    }
    return iterator->second;
}

const Shell::SystemVariable* Shell::findSystemVariable(const std::string& name) const {
    const auto iterator = m_systemVariables.find(name);
    return iterator == m_systemVariables.end() ? nullptr : &iterator->second;
}

const Shell::Variable* Shell::findVariable(const std::string& name) const {
    const auto iterator = m_variables.find(name);
    return iterator == m_variables.end() ? nullptr : &iterator->second;
}

bool Shell::getBooleanVariable(const std::string& name) {
    return getVariable(name).m_booleanValue;
}

const std::string& Shell::getStringVariable(const std::string& name) {
    return getVariable(name).m_stringValue;
}

int64_t Shell::getIntegerVariable(const std::string& name) {
    return getVariable(name).m_integerValue;
}

DataStore* Shell::getActiveDataStore() {
    return getDataStore(getStringVariable("active"));
}

Shell::DataStoreEntry* Shell::findDataStoreEntry(const std::string& name) const {
    const auto iterator = m_dataStores.find(name);
    return iterator == m_dataStores.end() ? nullptr : iterator->second.get();
}

Shell::DataStoreEntry& Shell::getDataStoreEntry(const std::string& name) {
    DataStoreEntry* const entry = findDataStoreEntry(name);
    if (entry != nullptr)
        return *entry;
    std::unique_ptr<DataStoreEntry> newEntry = std::make_unique<DataStoreEntry>();
    std::lock_guard<std::mutex> lock(m_dataStoresMutex);
    return *m_dataStores.emplace(name, std::move(newEntry)).first->second;
}

DataStore* Shell::getDataStore(const std::string& name) const {
    // The shell thread alone writes the map and the entries, so it reads
    // them without a lock.
    const DataStoreEntry* const entry = findDataStoreEntry(name);
    return entry == nullptr ? nullptr : entry->m_slot.getDataStore();
}

DataStoreSlot& Shell::getDataStoreSlot(const std::string& name) {
    return getDataStoreEntry(name).m_slot;
}

DataStoreSlot* Shell::getPublishedActiveDataStoreSlot() const {
    std::lock_guard<std::mutex> lock(m_dataStoresMutex);
    const auto iterator = m_dataStores.find(m_publishedActiveDataStoreName);
    return iterator == m_dataStores.end() ? nullptr : &iterator->second->m_slot;
}

std::unique_ptr<DataStore> Shell::replaceDataStore(const std::string& name, std::unique_ptr<DataStore> dataStore) {
    if (findDataStoreEntry(name) == nullptr && dataStore == nullptr)
        return nullptr;
    DataStoreEntry& entry = getDataStoreEntry(name);
    DataStoreGuard guard(*this, name, EXCLUSIVE_ACCESS);
    return entry.m_slot.exchangeDataStore(std::move(dataStore));
}

void Shell::publishActiveDataStoreName() {
    const std::string& activeName = getStringVariable("active");
    std::lock_guard<std::mutex> lock(m_dataStoresMutex);
    if (m_publishedActiveDataStoreName != activeName)
        m_publishedActiveDataStoreName = activeName;
}

bool Shell::isDataStoreHeldByService(const std::string& name) {
    const DataStore* const dataStore = getDataStore(name);
    if (dataStore == nullptr || !isDataStoreHeld(*dataStore))
        return false;
    // A node server holds its store while it exists, also when it does not
    // run: it is named, with the command that ends it.
    uint32_t nodeID = 0;
    const bool byNodeServer = findNodeServerOverDataStore(*this, *dataStore, nodeID);
    OutputProtector protector(*this);
    if (byNodeServer)
        m_output << "The data store '" << printableText(name) << "' is used by node server '" << nodeID << "' and cannot be dropped or replaced while the node server exists; 'server " << nodeID << " stop' ends it." << std::endl;
    else
        m_output << "The data store '" << printableText(name) << "' is used by a running service and cannot be dropped or replaced; stop the service first." << std::endl;
    return true;
}

Shell::DataStoreEntry* Shell::findDataStoreEntry(const DataStore& dataStore) const {
    for (const auto& nameAndEntry : m_dataStores)
        if (nameAndEntry.second->m_slot.getDataStore() == &dataStore)
            return nameAndEntry.second.get();
    return nullptr;
}

void Shell::addDataStoreHold(const DataStore& dataStore) {
    DataStoreEntry* const entry = findDataStoreEntry(dataStore);
    if (entry != nullptr)
        entry->m_slot.addServiceHold();
}

void Shell::removeDataStoreHold(const DataStore& dataStore) {
    DataStoreEntry* const entry = findDataStoreEntry(dataStore);
    if (entry != nullptr && entry->m_slot.isHeldByService())
        entry->m_slot.removeServiceHold();
}

bool Shell::isDataStoreHeld(const DataStore& dataStore) const {
    const DataStoreEntry* const entry = findDataStoreEntry(dataStore);
    return entry != nullptr && entry->m_slot.isHeldByService();
}

bool Shell::removeShellObject(const std::string& name) {
    const auto iterator = m_shellObjectIndex.find(name);
    if (iterator == m_shellObjectIndex.end())
        return false;
    const ShellObjectList::iterator position = iterator->second;
    position->reset();
    m_shellObjects.erase(position);
    m_shellObjectIndex.erase(iterator);
    return true;
}

// ------------------------------------------------------------------------
// Start-up

namespace {

    // True when something that is not a folder has the name.
    bool namesExistingFile(const std::string& path) {
        struct stat status;
        return !path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    }

}

void splitShellPath(const std::string& path, std::string& rootDirectory, std::string& scriptName) {
    size_t separator = path.rfind('/');
    if (separator == std::string::npos)
        separator = path.rfind('\\');
    // A folder is never a script: "." and ".." and a path that names a
    // folder are the root directory, whether or not they end in a separator.
    // A file is always one, in the folder that holds it, also when it is
    // named without a folder ("start" in the working folder).
    const std::string_view lastComponent = std::string_view(path).substr(separator == std::string::npos ? 0 : separator + 1);
    if (lastComponent == "." || lastComponent == ".." || describeUnusableFolder(path) == nullptr || (separator == std::string::npos && !namesExistingFile(path))) {
        rootDirectory = path;
        scriptName.clear();
    }
    else if (separator == std::string::npos) {
        rootDirectory.clear();
        scriptName = path;
    }
    else {
        rootDirectory = path.substr(0, separator + 1);
        scriptName = path.substr(separator + 1);
    }
}

int runShell(const std::string& path, std::istream& input, std::ostream& output, InterruptHandling interruptHandling) {
    Shell shell(input, output);
    shell.setInteractive(interruptHandling == InterruptHandling::TERMINAL_INPUT);
    // Gone before the shell: a Ctrl-C while the shell is destroyed (its
    // endpoint and node servers stopped) ends the process.
    std::optional<InterruptSignalRegistration> registration;
    if (interruptHandling != InterruptHandling::NONE)
        registration.emplace([&shell]() {
            if (shell.handleInterruptSignal() == Shell::END_THE_PROCESS)
                endProcessByInterruptSignal();
        });
    std::string rootDirectory;
    std::string scriptName;
    splitShellPath(path, rootDirectory, scriptName);
    shell.setRootDirectory(rootDirectory);
    shell.reportUnusableRootDirectory();
    if (!scriptName.empty()) {
        shell.executeCommand("exec " + scriptName);
        if (isInterruptionRequested()) {
            Shell::OutputProtector protector(shell);
            output << "The shell ends, since Ctrl-C stopped the script that it was started with." << std::endl;
            return EXIT_STATUS_INTERRUPTED;
        }
    }
    if (!shell.run())
        return EXIT_STATUS_INTERRUPTED;
    // A job that runs a script by a wrong name, or whose script was cut
    // short, must not read as a success.
    return shell.hasInputFailed() ? EXIT_STATUS_INPUT_FAILED : 0;
}

namespace {

    // A run that an exception ended is a failure, and says so to the caller.
    constexpr int EXIT_STATUS_UNCAUGHT_EXCEPTION = 2;

    constexpr int EXIT_STATUS_USAGE = 1;

    constexpr char USAGE_LINE[] = "Usage: CppZarvo -shell <root directory> | -shelld <directory or script>";

}

int runCommandLine(int argc, char** argv, std::istream& input, std::ostream& output, std::ostream& error, InterruptHandling interruptHandling) {
    // A word after the path would be dropped without a word: a second
    // script, say, that never runs.
    if (argc > 3 && (std::strcmp(argv[1], "-shell") == 0 || std::strcmp(argv[1], "-shelld") == 0)) {
        output << "The argument '" << argv[3] << "' after the path is not understood: " << argv[1] << " takes one path." << std::endl;
        output << USAGE_LINE << std::endl;
        return EXIT_STATUS_USAGE;
    }
    if (argc >= 3 && std::strcmp(argv[1], "-shell") == 0) {
        // The boundary of the program: whatever left the shell is reported
        // here, and the exit status tells that the run failed.
        try {
            return runShell(argv[2], input, output, interruptHandling);
        }
        catch (...) {
            const FailureReport report = getCurrentFailureReport();
            output << std::flush;
            switch (report.m_thrown) {
            case ExceptionKind::RDF_STORE_EXCEPTION:
                error << "The program was terminated due to an uncaught RDFStoreException." << std::endl << report.m_exception << std::flush;
                break;
            case ExceptionKind::MEMORY_EXHAUSTED:
                error << "The program was terminated due to an uncaught bad_alloc exception: " << report.m_description << std::endl;
                break;
            case ExceptionKind::STANDARD_EXCEPTION:
            case ExceptionKind::UNKNOWN_EXCEPTION:
                error << "The program was terminated due to an uncaught unknown exception." << std::endl;
                break;
            }
        }
        return EXIT_STATUS_UNCAUGHT_EXCEPTION;
    }
    if (argc >= 3 && std::strcmp(argv[1], "-shelld") == 0)
        return runShell(argv[2], input, output, interruptHandling);
    output << USAGE_LINE << std::endl;
    return EXIT_STATUS_USAGE;
}
