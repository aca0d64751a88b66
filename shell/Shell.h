#ifndef ZARVO_SHELL_SHELL_H
#define ZARVO_SHELL_SHELL_H

// Shell: the command interpreter of CppZarvo. It owns everything that lives
// longer than one command: the typed shell variables, the data stores by
// name, the named long-lived service objects (endpoint, node servers), the
// shell's prefixes and the mutex that serialises all printing. Commands are
// ShellCommand objects (shell/ShellCommand.h), one static object each, that
// register themselves by name in the process-wide command map before main.
//
// Threading: the shell thread runs the loop and every command; it alone
// changes the variables, the stores and the named objects. Any thread that
// prints on the shell's output holds the output mutex (OutputProtector),
// which is not recursive: code holding it must not call selectOutput,
// ShellCommand::isDataStoreActive or anything else that takes it. The
// command map is written only by static constructors and read afterwards.
//
// Services that keep using one store from other threads (node servers)
// register a hold on it (addDataStoreHold); the store commands refuse to
// drop or replace a held store, so it cannot vanish under them.
//
// Store lock: every store name has a DataStoreSlot (storage/DataStoreHolds.h)
// whose reader/writer lock (which prefers writers) guards the store under
// the name and its replacement, and which counts the service holds.
// Commands that change a store, save it or run store-level operations hold
// it exclusively (DataStoreGuard with EXCLUSIVE_ACCESS); commands that only
// read, or that compile queries, hold it shared. replaceDataStore takes it
// exclusively itself, so dropping or replacing a store waits until no
// request uses it. Threads other than the shell thread (endpoint requests)
// use ServiceQueryGuard, or a DataStoreQueryHold on the slot that
// getPublishedActiveDataStoreSlot gives: it holds the store that was active
// when the shell's last command ended, shared when the store is concurrent,
// exclusively otherwise, because a sequential store serves one thread at a
// time.
//
// Lock order: a store lock before the output mutex. A thread that is not
// the shell thread never takes the output mutex while it holds a store
// lock, and the shell thread holds at most the guards of one command.
//
// Errors: commands throw RDFStoreException; executeCommand reports it and
// the loop goes on. So it does with std::bad_alloc ("Memory exhausted.") and
// the other standard exceptions, converted (util/ExceptionConversion.h);
// only an exception of no known type leaves the loop and the shell.
//
// Lines: a command text (continuation lines joined) holds at most
// MAXIMUM_COMMAND_LENGTH bytes, and so does its substitution, so that no
// input (a script that is one endless line, such as /dev/zero) makes the
// shell buffer without end. A longer command of the shell's own input is
// reported and skipped up to its line end; in a script it ends the script.
// Both texts are charged to the process's budget as they are read and made
// (util/ChargedText.h): one that the budget cannot take is reported as
// "Memory exhausted." with its line, and skipped or ends the script alike.
// A line that ends in a backslash goes on on the next line, and an empty
// line (a carriage return alone, before a CR LF line end, included) does
// not end it: the shell says so, once for the command. Input that ends
// while a command goes on does not run the command, and says so, unless
// what goes on holds comments only.
//
// Scripts: one that cannot be run whole (it cannot be opened, nests too
// deep, is in an encoding other than UTF-8, has a command that is too long
// or does not fit, or ends inside a continued command) is reported, and so
// is such an end of the shell's own input; runShell's exit status then says
// that the run failed (EXIT_STATUS_INPUT_FAILED).
//
// Substitution: a variable reference "$(name)" to a name that no variable
// has is refused wherever it stands but in a comment of the command line:
// in a quoted text and an IRI as outside them, and anywhere in the text
// after a "!" (its comments too, whose syntax is that of the query or data
// that the command reads).
//
// Ctrl-C (util/Interruption.h): the thread that takes SIGINT calls
// handleInterruptSignal, which requests an interruption. At the prompt of
// an interactive shell the request wakes the line reader, which says how to
// leave and reads on; a running command stops at its next check point when
// it has declared one (an InterruptibleSection), and the shell reads on;
// a command that has none, or that has not reached one within a second
// (CHECK_POINT_WAIT) of the Ctrl-C, goes on, and the shell says so: the
// next Ctrl-C during the same command ends the process. A script stops after the command that was
// running, and a shell that does not read from a terminal (or runs its
// start-up script) ends then.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>

#include "formats/sources/MemorySource.h"
#include "util/ChargedText.h"
#include "formats/turtle/TurtleTokenizer.h"
#include "storage/DataStoreHolds.h"
#include "util/Prefixes.h"
#include "util/Unmovable.h"

class DataStore;
class OutputTarget;
class ShellCommand;

class Shell : private Unmovable {

    struct DataStoreEntry;

    // How the shell thread holds a store lock.
    enum ShellThreadMode {
        NOT_HELD = 0,
        HELD_SHARED = 1,
        HELD_EXCLUSIVE = 2
    };

public:

    // How a holder of a store lock uses the store.
    enum DataStoreAccess {
        SHARED_ACCESS = 0,      // reads, and compiles queries
        EXCLUSIVE_ACCESS = 1    // changes, saves, store-level operations
    };

    enum VariableType {
        BOOLEAN = 0,
        STRING = 1,
        INTEGER = 2
    };

    // One typed variable. Assigning a value writes all three fields: the two
    // that the type does not use become false, "" and 0. A variable of the
    // shell holds its name, help text and string value charged to the
    // shell's charge of its variables (Shell::getVariablesCharge), since a
    // value is as long as the command that sets it makes it and lives as
    // long as the shell: a string that does not fit is refused with "Memory
    // exhausted." naming the variable, which keeps its value.
    class Variable : private Unmovable {

    public:

        Variable() : m_type(BOOLEAN), m_booleanValue(false), m_integerValue(0), m_charge(nullptr), m_name(nullptr), m_chargedBytes(0) {
        }

        ~Variable();

        void setBoolean(bool value);

        // Throws "Memory exhausted." when the value does not fit, changing
        // nothing.
        void setString(std::string_view value);

        void setInteger(int64_t value);

        // What the variable holds beyond its node, charged for as long as
        // it lives.
        uint64_t getChargedBytes() const noexcept { return m_chargedBytes; }

        // The value as a variable reference inserts it: the string, "true" or
        // "false", or the integer in signed decimal.
        std::string getValueText() const;

        // As set prints it: a string between double quotes, its control
        // characters escaped (util/PrintableText.h), else as above. The
        // copy holds exactly getPrintedLength bytes.
        std::string getPrintedValue() const;

        size_t getPrintedLength() const noexcept;

        // Writes what getPrintedValue makes, without a copy of the value.
        void writePrintedValue(std::ostream& output) const;

        std::string m_helpText;
        VariableType m_type;
        bool m_booleanValue;
        std::string m_stringValue;
        int64_t m_integerValue;

    private:

        friend class Shell;

        // Charges the variable, its name (the key, which outlives it) and
        // help text included, to the charge; throws when they do not fit.
        void chargeTo(MemoryCharge& charge, const std::string& name);

        // What the variable holds: its node, name, help text and value.
        // Requires: charged.
        uint64_t getOwnBytes() const noexcept;

        // Makes the charge what the variable holds now, or throws naming it.
        void recharge();

        // Gives the string value's block back, and its charge.
        void dropString() noexcept;

        MemoryCharge* m_charge;             // the shell's; null for a variable that no shell holds
        const std::string* m_name;          // the key of the shell's map; null as m_charge
        uint64_t m_chargedBytes;            // of m_charge, for this variable

    };

    // How the system reads one of the variables it defines.
    struct SystemVariable {
        VariableType m_type;            // the field it reads
        const char* m_refusal;          // how a value of another type is refused, as in "the end point refuses to start"; null: it reads as false, "" or 0
        const char* m_unit = nullptr;   // of an INTEGER: what it counts, as in "milliseconds"; set refuses a number that is not a whole one of 0 or more
    };

    // The base of the named long-lived objects; destroying one stops it.
    class ShellObject : private Unmovable {

    public:

        virtual ~ShellObject() = default;

    protected:

        ShellObject() = default;

    };

    template<class T>
    class ShellObjectWrapper : public ShellObject {

    public:

        explicit ShellObjectWrapper(std::unique_ptr<T> object) : m_object(std::move(object)) {
        }

        ~ShellObjectWrapper() override {
            m_object.reset();
        }

        T* getObject() const noexcept { return m_object.get(); }

    private:

        std::unique_ptr<T> m_object;

    };

    // The source over a command text; it exists so that commands can tell
    // where the tokenizer stands in the text.
    class ArgumentsMemorySource : public MemorySource {

    public:

        ArgumentsMemorySource(const char* data, size_t length) noexcept : MemorySource(data, length) {
        }

        const uint8_t* getCurrentPosition() const noexcept { return m_current; }

        const uint8_t* getEnd() const noexcept { return m_blockEnd; }

    };

    // What a command receives: the tokenizer over its text, standing on the
    // command's first argument. The text must outlive the tokenizer.
    class ArgumentsTokenizer : private Unmovable {

    public:

        explicit ArgumentsTokenizer(const std::string& commandText);

        ~ArgumentsTokenizer();

        TokenType getTokenType() const noexcept { return m_restTaken ? TOKEN_EOF : m_tokenizer.getTokenType(); }

        std::string getToken() const { return m_restTaken ? std::string() : std::string(m_tokenizer.getTokenText()); }

        // The current token's text without a copy; valid until the next
        // token is read.
        std::string_view getTokenView() const noexcept { return m_restTaken ? std::string_view() : m_tokenizer.getTokenText(); }

        uint64_t getTokenStartLine() const noexcept { return m_tokenizer.getTokenStartLine(); }

        uint64_t getTokenStartColumn() const noexcept { return m_tokenizer.getTokenStartColumn(); }

        // True iff the current token starts right where the one before it
        // ended, with no blank between them: the tokenizer reads "-5" as '-'
        // and 5, and "0x73C0" as 0 and x73C0, where the user wrote one
        // argument (NumberArguments.h).
        bool followsPreviousToken() const noexcept {
            return !m_restTaken && m_tokenizer.getTokenType() != TOKEN_EOF && m_tokenizer.getTokenStartLine() == m_previousTokenEndLine && m_tokenizer.getTokenStartColumn() == m_previousTokenEndColumn;
        }

        // The comment that starts right after the current token, with no
        // blank between them, up to the next blank ("#x" in "2#x"): the
        // tokenizer skips it as a comment, where the user wrote one
        // argument. Empty when there is none. Reads nothing.
        std::string_view getGluedComment() const noexcept;

        // True iff nothing but blanks and comments follows the current
        // token: it is the last argument. Reads nothing.
        bool isLastToken() const noexcept;

        // True iff the current token is a sign ('-' or '+') that a digit
        // follows at once: the sign of a number, which the tokenizer reads
        // as a token of its own. Reads nothing.
        bool isSignOfNumber() const noexcept;

        // Advances; throws "Invalid token at line <line> and column
        // <column>." when the new token is malformed.
        void nextToken();

        // True for the tokens that name files: IRIs, quoted strings and
        // bare words.
        bool isFileNameToken() const noexcept {
            const TokenType tokenType = getTokenType();
            return tokenType == TOKEN_IRI || tokenType == TOKEN_QUOTED_STRING || tokenType == TOKEN_BARE_WORD;
        }

        bool isPunctuation(char c) const noexcept { return !m_restTaken && m_tokenizer.isPunctuation(c); }

        bool isBareWordIgnoreCase(std::string_view lowerCaseWord) const noexcept { return !m_restTaken && m_tokenizer.isBareWordIgnoreCase(lowerCaseWord); }

        // The literal text after a "!": everything from the read position to
        // the end. The character right after the "!" has been read ahead and
        // is not part of it. Afterwards the current token is TOKEN_EOF. The
        // view is of the command text, which outlives the command.
        std::string_view takeRestOfLine();

    private:

        ArgumentsMemorySource m_source;
        TurtleTokenizer m_tokenizer;
        bool m_restTaken;           // takeRestOfLine was called: the token is the end
        uint64_t m_previousTokenEndLine;    // where the token before the current one ended
        uint64_t m_previousTokenEndColumn;

    };

    // Holds the output mutex for its lifetime.
    class OutputProtector : private Unmovable {

    public:

        explicit OutputProtector(Shell& shell) : m_lock(shell.m_outputMutex) {
        }

    private:

        std::lock_guard<std::mutex> m_lock;

    };

    // Shell thread only. Holds the store lock of the store under a name
    // for its lifetime. Guards of one thread nest: an inner guard on a lock
    // that an outer one holds exclusively takes nothing; an inner exclusive
    // guard under an outer shared one trades the shared hold for the
    // exclusive one and back when it ends. Guards end in reverse order.
    class DataStoreGuard : private Unmovable {

    public:

        // The store under the name that "active" holds now.
        DataStoreGuard(Shell& shell, DataStoreAccess access);

        DataStoreGuard(Shell& shell, const std::string& name, DataStoreAccess access);

        ~DataStoreGuard();

        // The store under the name, or null; it stays while the guard lives.
        DataStore* getDataStore() const noexcept;

    private:

        void acquire(DataStoreAccess access);

        DataStoreEntry* const m_entry;      // null: the name never held a store, and nothing is locked
        ShellThreadMode m_previousMode;     // how the shell thread held the lock before

    };

    // Any thread but the shell thread (endpoint requests). Holds the lock
    // of the store that was active when the shell's last command ended:
    // shared when that store is concurrent, exclusively otherwise (a
    // DataStoreQueryHold). The store cannot be changed, dropped or replaced
    // while the guard lives.
    class ServiceQueryGuard : private Unmovable {

    public:

        explicit ServiceQueryGuard(Shell& shell);

        // Gives up at the deadline or once stopping is true, as
        // DataStoreQueryHold does.
        ServiceQueryGuard(Shell& shell, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping);

        // The store, or null when no store was active or the guard gave
        // up; then nothing is held.
        DataStore* getDataStore() const noexcept { return m_hold.getDataStore(); }

        bool holdsExclusively() const noexcept { return m_hold.holdsExclusively(); }

        bool hasGivenUp() const noexcept { return m_hold.hasGivenUp(); }

    private:

        DataStoreQueryHold m_hold;

    };

    using CommandMap = std::map<std::string, const ShellCommand*>;

    // What a Ctrl-C did, as handleInterruptSignal tells its caller.
    enum InterruptSignalOutcome {
        INTERRUPTION_REQUESTED = 0,     // the prompt or the running command takes it
        COMMAND_GOES_ON = 1,            // the running command cannot stop yet, and the shell said so
        END_THE_PROCESS = 2             // the second Ctrl-C during such a command
    };

    // Scripts run by exec nest at most this deep.
    static constexpr size_t MAXIMUM_SCRIPT_NESTING_DEPTH = 64;

    // One command text expands at most this many variable references.
    static constexpr size_t MAXIMUM_NUMBER_OF_SUBSTITUTIONS = 10000;

    // The longest command text that the loop reads (continuation lines
    // joined), and the longest that substitution makes of a shorter one.
    static constexpr size_t MAXIMUM_COMMAND_LENGTH = size_t(16) << 20;

    // What the prompt says after a Ctrl-C.
    static constexpr const char* CTRL_C_AT_THE_PROMPT = "Ctrl-C stops a running command; to leave the shell, type quit.";

    // How long a Ctrl-C waits for a command that can stop to reach its next
    // check point before the shell says that it has not reached one yet.
    static constexpr std::chrono::milliseconds CHECK_POINT_WAIT{ 1000 };

    // Declares the standard prefixes and defines the 27 variables.
    Shell(std::istream& input, std::ostream& output);

    // Destroys the named objects newest first, then the stores.
    ~Shell();

    static CommandMap& getCommandMap();

    // The command registered under exactly that name, or null.
    static const ShellCommand* getCommand(const std::string& name);

    // A later registration of the same name replaces the earlier one.
    static void registerCommand(const std::string& name, const ShellCommand& command);

    // Runs one command text: substitution, tokenising, dispatch, reports.
    void executeCommand(const std::string& commandText);

    // The interactive loop on the shell's input, with the prompt "> ".
    // Returns false when it ended because of Ctrl-C (see the header).
    bool run();

    // The loop on another stream (a script, named so in messages); prompts
    // only when asked to. Returns false when it stopped before the end of
    // its input or a quit, or its input ended inside a continued command:
    // because of Ctrl-C, or for a failure of the input (see the header),
    // each of which it has reported.
    bool run(std::istream& input, bool prompt, const std::string& scriptName = std::string());

    // Whether Ctrl-C at the prompt keeps the shell (it reads from a
    // terminal); false at first.
    void setInteractive(bool interactive) noexcept { m_interactive = interactive; }

    // Any thread (the one that takes SIGINT). Requests an interruption and
    // says what the shell makes of it (see the header); prints the message
    // of COMMAND_GOES_ON itself, unless the output lock stays taken for a
    // second (the output is blocked, so nobody would read it). A command
    // that can stop is given CHECK_POINT_WAIT to reach a check point, and
    // is COMMAND_GOES_ON when it has not.
    InterruptSignalOutcome handleInterruptSignal();

    // Sets "dir.root" to the text and the five folder variables below it.
    void setRootDirectory(const std::string& rootDirectory);

    // Says under the output lock when "dir.root" names no folder: relative
    // names would then be found nowhere, and nothing else would say why.
    void reportUnusableRootDirectory();

    // A relative name is joined to the folder that the string value of the
    // variable names (joinFolderAndFileName, util/Platform.h), which may
    // end in a separator or not.
    void expandRelativeFileName(std::string& fileName, const char* variableName);

    std::string expandRelativeFileNameEx(const std::string& fileName, const char* variableName);

    // Chooses where a command prints its results, from the variable
    // "output": nothing (output null), the shell's output, or a file opened
    // as an OutputTarget (shell/OutputTarget.h) into outputTarget, whose
    // text stream output then is. Prints which one it chose; false when the
    // file cannot be opened, having printed why, and then output and
    // outputTarget are unchanged. A file is in place only once the caller
    // commits it (commitWrittenOutput): without a commit it stays as it was.
    bool selectOutput(std::ostream*& output, std::unique_ptr<OutputTarget>& outputTarget);

    // Readers create a missing variable (boolean false, no help text).
    bool getBooleanVariable(const std::string& name);

    const std::string& getStringVariable(const std::string& name);

    int64_t getIntegerVariable(const std::string& name);

    // Creates the variable when needed, charged (see Variable); throws
    // "Memory exhausted." when a new one does not fit.
    Variable& getVariable(const std::string& name);

    // The charge of the variables' names, help texts and string values.
    const MemoryCharge& getVariablesCharge() const noexcept { return m_variablesCharge; }

    // Null when no variable has the name; creates nothing.
    const Variable* findVariable(const std::string& name) const;

    const std::map<std::string, Variable>& getVariables() const noexcept { return m_variables; }

    // The variables that the system reads, by name: those the shell defines
    // but "use-DRed" and "version", which nothing reads.
    const std::map<std::string, SystemVariable>& getSystemVariables() const noexcept { return m_systemVariables; }

    // The variable of that name that the system reads, or null.
    const SystemVariable* findSystemVariable(const std::string& name) const;

    void setBooleanVariable(const std::string& name, bool value) { getVariable(name).setBoolean(value); }

    void setStringVariable(const std::string& name, const std::string& value) { getVariable(name).setString(value); }

    void setIntegerVariable(const std::string& name, int64_t value) { getVariable(name).setInteger(value); }

    // The store under the name that "active" holds, or null.
    DataStore* getActiveDataStore();

    // The store under exactly that name, or null; creates no entry.
    DataStore* getDataStore(const std::string& name) const;

    // Puts the store under the name and returns the one it replaces. Holds
    // the name's store lock exclusively while it does so, waiting for the
    // requests that use the store under the name.
    std::unique_ptr<DataStore> replaceDataStore(const std::string& name, std::unique_ptr<DataStore> dataStore);

    // True when a service holds the store under the name; the store commands
    // then leave it alone. Prints why under the output lock.
    bool isDataStoreHeldByService(const std::string& name);

    // A running service uses the store: holds count, and a held store is
    // never dropped or replaced. Requires: the store is under a name of
    // this shell; a service that has its slot may hold that instead.
    void addDataStoreHold(const DataStore& dataStore);

    void removeDataStoreHold(const DataStore& dataStore);

    bool isDataStoreHeld(const DataStore& dataStore) const;

    // Shell thread. The slot of the name, created empty when the name has
    // none yet; it lives as long as the shell. Services keep it to take
    // their holds without the shell.
    DataStoreSlot& getDataStoreSlot(const std::string& name);

    // Any thread. The slot of the store that was active when the shell's
    // last command ended, or null when that name never held a store.
    DataStoreSlot* getPublishedActiveDataStoreSlot() const;

    Prefixes& getPrefixes() noexcept { return m_prefixes; }

    std::ostream& getOutput() noexcept { return m_output; }

    std::mutex& getOutputMutex() noexcept { return m_outputMutex; }

    // How many scripts run inside each other right now.
    size_t getScriptNestingDepth() const noexcept { return m_scriptNestingDepth; }

    // Brackets one script run by exec.
    void enterScript() noexcept { ++m_scriptNestingDepth; }

    void leaveScript() noexcept { --m_scriptNestingDepth; }

    // Called by a command that stops before reading its arguments because it
    // has already said why (no active store): the shell then does not report
    // the arguments as unread, which would blame a column of a correct text.
    void abandonArguments() noexcept { m_argumentsAbandoned = true; }

    // Called when a script, or the shell's own input, could not be run
    // whole, having said why (see the header).
    void noteInputFailure() noexcept { m_inputFailed = true; }

    bool hasInputFailed() const noexcept { return m_inputFailed; }

    template<class T>
    T* getShellObject(const std::string& name) const {
        const auto iterator = m_shellObjectIndex.find(name);
        if (iterator == m_shellObjectIndex.end())
            return nullptr;
        return static_cast<ShellObjectWrapper<T>&>(**iterator->second).getObject();
    }

    template<class T>
    void setShellObject(const std::string& name, std::unique_ptr<T> object) {
        std::unique_ptr<ShellObject> wrapper = std::make_unique<ShellObjectWrapper<T>>(std::move(object));
        const auto iterator = m_shellObjectIndex.find(name);
        if (iterator != m_shellObjectIndex.end()) {
            m_shellObjects.erase(iterator->second);
            iterator->second = m_shellObjects.insert(m_shellObjects.end(), std::move(wrapper));
        }
        else
            m_shellObjectIndex.emplace(name, m_shellObjects.insert(m_shellObjects.end(), std::move(wrapper)));
    }

    bool removeShellObject(const std::string& name);

private:

    using ShellObjectList = std::list<std::unique_ptr<ShellObject>>;

    void defineVariable(const std::string& name, const std::string& helpText, bool value);

    void defineVariable(const std::string& name, const std::string& helpText, const std::string& value);

    void defineVariable(const std::string& name, const std::string& helpText, int64_t value);

    // Replaces the variable references of the text into the charged text;
    // throws when the references expand without end or the text does not
    // fit. A reference to a name that no variable has stays as written.
    void substituteVariables(const std::string& commandText, ChargedText& text) const;

    void dispatchCommand(const std::string& commandText, const std::string& substitutedText);

    // The first token of the substituted text that cannot be read, up to a
    // "!" (after which a command takes the rest of the line as it is), or
    // the first variable reference that substitution left in a token or
    // after the "!", whichever comes first.
    struct InvalidToken {
        bool m_found = false;
        bool m_isFirst = false;             // the command word itself
        uint64_t m_line = 0;
        uint64_t m_column = 0;
        std::string m_description;          // the tokenizer's reason; may be empty
    };

    static InvalidToken findInvalidToken(const std::string& substitutedText);

    // Prints "Command '<text>' contains an invalid token at column <c>."
    // and what is wrong with it.
    void reportInvalidToken(const std::string& commandText, const std::string& substitutedText, const InvalidToken& invalidToken);

    // The loop of both forms of run; scriptName is empty for the shell's
    // own input.
    bool runLoop(std::istream& input, bool prompt, const std::string& scriptName);

    // The command that runs, for handleInterruptSignal: commands nest
    // (exec), and the innermost one is named. Shell thread; the record
    // lives while the command runs.
    class RunningCommandRecord : private Unmovable {

    public:

        RunningCommandRecord(Shell& shell, const std::string& commandName);

        ~RunningCommandRecord();

    private:

        Shell& m_shell;
        std::string m_enclosingCommandName;
        uint64_t m_enclosingCommandSerial;

    };

    // Prints the text (a line end follows unless it is one) when the
    // output lock can be had within a second.
    void printAfterInterruptSignal(const std::string& text);

    // The output lock if it can be had within a second, and the write of
    // printAfterInterruptSignal under it (nothing without it).
    std::unique_lock<std::mutex> tryLockOutputAfterInterruptSignal();
    void writeAfterInterruptSignal(const std::unique_lock<std::mutex>& outputLock, const std::string& text);

    // Records the string value of "active" for the services.
    void publishActiveDataStoreName();

    // A store name with its slot. Entries are created by the shell thread
    // under m_dataStoresMutex and never removed, so their addresses stay
    // valid for the life of the shell.
    struct DataStoreEntry {
        DataStoreSlot m_slot;                           // its store is written by the shell thread holding the lock exclusively
        ShellThreadMode m_shellThreadMode = NOT_HELD;   // shell thread only
    };

    DataStoreEntry* findDataStoreEntry(const std::string& name) const;

    // The entry whose slot holds the store, or null.
    DataStoreEntry* findDataStoreEntry(const DataStore& dataStore) const;

    DataStoreEntry& getDataStoreEntry(const std::string& name);

    std::istream& m_input;                                          // the interactive loop's input
    std::ostream& m_output;                                         // guarded by m_outputMutex
    std::mutex m_outputMutex;
    Prefixes m_prefixes;                                            // shell thread only; charged to the process's budget (util/Prefixes.h)
    MemoryCharge m_variablesCharge;                                 // shell thread only; of m_variables, which it outlives
    std::map<std::string, Variable> m_variables;                    // shell thread only
    std::map<std::string, SystemVariable> m_systemVariables;        // immutable after construction
    std::unordered_map<std::string, std::unique_ptr<DataStoreEntry>> m_dataStores;  // written by the shell thread under m_dataStoresMutex
    mutable std::mutex m_dataStoresMutex;                           // for readers other than the shell thread
    std::string m_publishedActiveDataStoreName;                     // guarded by m_dataStoresMutex
    ShellObjectList m_shellObjects;                                 // shell thread only; oldest first
    std::unordered_map<std::string, ShellObjectList::iterator> m_shellObjectIndex;  // shell thread only
    size_t m_scriptNestingDepth;                                    // shell thread only
    bool m_argumentsAbandoned;                                      // shell thread only; of the running command
    bool m_interactive;                                             // written before the shell takes Ctrl-C
    bool m_inputFailed;                                             // shell thread only; see noteInputFailure
    std::mutex m_runningCommandMutex;                               // guards the four fields below
    size_t m_runningCommandDepth;                                   // 0: no command runs
    std::string m_runningCommandName;                               // of the innermost command
    uint64_t m_runningCommandSerial;                                // of the innermost command; every command gets a new one
    uint64_t m_goesOnCommandSerial;                                 // the command that was told to go on by the last Ctrl-C; 0: none
    uint64_t m_nextCommandSerial;                                   // shell thread only

};

// Splits the command-line path at its last '/' (else its last backslash)
// into the root directory, separator included, and the script name. A path
// that names a folder, or whose last component is "." or "..", is the root
// whole, with no script; a path without a separator is too, unless it names
// an existing file, which is then a script in the working folder (the root
// is empty).
void splitShellPath(const std::string& path, std::string& rootDirectory, std::string& scriptName);

// Why relative file names cannot be found in the folder: "does not exist"
// or "is not a folder"; null when it is a folder. An empty name is the
// working folder.
const char* describeUnusableFolder(const std::string& folder);

// How a shell meets Ctrl-C: not at all (a shell inside another program, or
// a test), or, once the program has started the signal thread of
// util/Interruption.h, as the header says, with an input that is a
// terminal or not.
enum class InterruptHandling : uint8_t {
    NONE = 0,
    TERMINAL_INPUT = 1,
    OTHER_INPUT = 2
};

// The exit status of a shell that Ctrl-C ended, as a shell reports a
// process that SIGINT ended.
inline constexpr int EXIT_STATUS_INTERRUPTED = 130;

// The exit status of a shell that could not run a script, or its own input,
// whole (Shell::noteInputFailure).
inline constexpr int EXIT_STATUS_INPUT_FAILED = 1;

// Builds a shell on the streams, points it at the root of the path, runs
// the script of the path (if any) and then the interactive loop. Returns 0,
// EXIT_STATUS_INTERRUPTED when Ctrl-C ended the shell, or
// EXIT_STATUS_INPUT_FAILED when a script or the input was not run whole.
int runShell(const std::string& path, std::istream& input, std::ostream& output, InterruptHandling interruptHandling = InterruptHandling::NONE);

// The program: "-shell <path>" runs the shell and reports an exception that
// escapes it on the error stream with exit status 2; "-shelld <path>" runs
// it without a handler; anything else, a word after the path included,
// prints the usage line, status 1.
int runCommandLine(int argc, char** argv, std::istream& input, std::ostream& output, std::ostream& error, InterruptHandling interruptHandling = InterruptHandling::NONE);

#endif // ZARVO_SHELL_SHELL_H
