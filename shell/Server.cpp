// server: the shell's front end of distributed query answering. It creates
// the node server of one node over the active store, sets where the other
// nodes are reached, loads the occurrence data, starts and stops the server,
// runs conjunctive queries across all nodes and prints the statistics.
//
// Shell objects, by node ID: "NodeServer::<id>" (the node server, which holds
// the slot of its store while it exists, so that the store cannot be dropped
// or replaced under it, and reads the store under the slot's lock), "NodeServerListener::<id>" (its event printer) and
// "NodeServerStatistics::<id>" (its counters, when "node-server-stats" was
// true at init). The listener and statistics of a node server that exists
// are never replaced.
//
// The node server calls the listeners on its own threads (its listener
// thread, and a worker with an answer that it found), none with its mutex
// held, so that an output that blocks holds up none of its connections;
// they take the listener's own mutex and the shell's output lock, in that
// order. The shell thread never stops a node server while it holds the
// output lock or a listener's mutex: the stop waits for the listeners.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/sources/InputSource.h"
#include "formats/sources/MemorySource.h"
#include "node-server/NodeServer.h"
#include "querying/CompiledQuery.h"
#include "shell/CommandFailure.h"
#include "shell/NodeServerNotice.h"
#include "shell/NumberArguments.h"
#include "shell/OutputTarget.h"
#include "shell/PortArguments.h"
#include "shell/QueryCommands.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/File.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    // While a query runs, the shell thread looks at the server this often,
    // so that it never waits for a server that has stopped.
    constexpr std::chrono::milliseconds QUERY_WAIT_STEP(200);

    void printLine(Shell& shell, const std::string& line) {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << line << std::endl;
    }

    std::string quoteID(uint32_t nodeID) {
        return "'" + std::to_string(nodeID) + "'";
    }

    // The IDs of the node servers that this shell has made and not yet
    // removed, kept as the shell object NODE_SERVER_IDS_NAME.
    struct NodeServerIDs {
        std::set<uint32_t> m_nodeIDs;
    };

    const char* const NODE_SERVER_IDS_NAME = "NodeServerIDs";

    std::string getNodeServerName(uint32_t nodeID) {
        return "NodeServer::" + std::to_string(nodeID);
    }

    class ShellNodeServerListener : public NodeServerListener {

    public:

        ShellNodeServerListener(Shell& shell, uint32_t nodeID) noexcept : m_shell(shell), m_nodeID(nodeID) {
        }

        void nodeServerStarting() override {
            printLine(m_shell, "Node server " + quoteID(m_nodeID) + " has been started.");
        }

        void nodeServerReady() override {
            printLine(m_shell, "Node server " + quoteID(m_nodeID) + " is ready to answer queries.");
        }

        void nodeServerFinishing() override {
            printLine(m_shell, "Node server " + quoteID(m_nodeID) + " has been terminated.");
        }

        void nodeServerError(const RDFStoreException& exception) override {
            Shell::OutputProtector protector(m_shell);
            m_shell.getOutput() << "Node server " << quoteID(m_nodeID) << " encountered an error." << std::endl << exception;
            m_shell.getOutput().flush();
        }

        // Before the server said that it has started: it is idle again when
        // 'server <id> start' returns.
        void nodeServerStartFailed(const RDFStoreException& exception) override {
            Shell::OutputProtector protector(m_shell);
            m_shell.getOutput() << "Node server " << quoteID(m_nodeID) << " could not be started." << std::endl << exception;
            m_shell.getOutput().flush();
        }

        void nodeServerConnectionRefused(const std::string& reason) override {
            printLine(m_shell, "Node server " + quoteID(m_nodeID) + " refused a connection. " + reason);
        }

        void nodeServerConnectionRejected(uint32_t peerNodeID, const std::string& reason) override {
            printLine(m_shell, "Node server " + quoteID(m_nodeID) + " was refused by node server " + quoteID(peerNodeID) + ": " + reason);
        }

        void nodeServerConnectionClosed(uint32_t peerNodeID) override {
            printLine(m_shell, "Node server " + quoteID(peerNodeID) + " closed its connection.");
        }

        void nodeServerPeerStopped(uint32_t peerNodeID, const std::string& reason) override {
            printLine(m_shell, "Node server " + quoteID(peerNodeID) + " stopped: " + reason);
        }

    private:

        Shell& m_shell;
        const uint32_t m_nodeID;

    };

    // Prints or writes the answers of one query and reports its end. An
    // answer file is written under a temporary name next to it and renamed
    // over it only when the query has completed and every answer was
    // written, before the summary is printed; a query that fails, is
    // interrupted or whose process is killed leaves the file as it was, so
    // that no file passes for a whole answer. A FIFO or a device gets the
    // answers directly, whole lines only (util/OutputTarget.h), and the
    // shell says how many it got when they are incomplete.
    class ShellQueryListener : public NodeServerQueryListener {

    public:

        ShellQueryListener(Shell& shell, std::ostream* output, std::unique_ptr<OutputTarget> outputTarget, const Prefixes& prefixes) :
            m_shell(shell),
            m_output(output),
            m_outputTarget(std::move(outputTarget)),
            m_prefixes(prefixes),
            m_startTime(getTimeMilliseconds()),
            m_finishMutex(),
            m_condition(),
            m_finished(false),
            m_completed(false),
            m_mutex(),
            m_interrupted(false),
            m_answerCount(0),
            m_writtenAnswerCount(0),
            m_outputFailed(false)
        {
        }

        void queryAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, uint64_t multiplicity) override {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Ctrl-C stops the query between two answers, whatever the
            // output: the answers that still come (those that waited for a
            // slow output, say) are dropped, and the query is interrupted.
            if (isInterrupted() || isInterruptionDue()) {
                interrupt();
                return;
            }
            const bool first = m_answerCount++ == 0;
            if (m_output == nullptr)
                return;
            if (m_output == &m_shell.getOutput()) {
                Shell::OutputProtector protector(m_shell);
                if (first)
                    writePrefixes();
                writeAnswer(lexicalForms, datatypeIDs, multiplicity);
            }
            else {
                if (first)
                    writePrefixes();
                writeAnswer(lexicalForms, datatypeIDs, multiplicity);
                // The file ends before the answer whose write failed; a
                // stop ends it at the end of a line (util/OutputTarget.h).
                if (!m_outputTarget->hasFailed())
                    ++m_writtenAnswerCount;
            }
        }

        void queryAnswersComplete() override {
            if (isInterrupted()) {
                queryInterrupted();
                return;
            }
            const uint64_t now = getTimeMilliseconds();
            uint64_t answerCount;
            std::optional<RDFStoreException> failure;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Every answer is in the file before the summary is printed;
                // a file that did not take them all stays as it was.
                if (m_outputTarget != nullptr) {
                    try {
                        m_outputTarget->close();
                        m_outputTarget->commit();
                    }
                    catch (const RDFStoreException& exception) {
                        failure = exception;
                        m_outputFailed = true;
                    }
                }
                else if (m_output != nullptr)
                    m_output->flush();
                answerCount = m_answerCount;
            }
            // The two locks are taken one after the other, never nested. A
            // script that waits for the summary must not take a failure for
            // a whole answer; the reason is the target's own.
            {
                Shell::OutputProtector protector(m_shell);
                if (!failure)
                    m_shell.getOutput() << "Query evaluation took " << (now - m_startTime) << " ms and it returned " << answerCount << " answers." << std::endl;
                else
                    m_shell.getOutput() << "The answers could not all be written to the output file '" << printableFileName(m_outputTarget->getFileName()) << "'." << std::endl << *failure;
                m_shell.getOutput().flush();
            }
            finish(!failure);
        }

        void queryInterrupted() override {
            {
                Shell::OutputProtector protector(m_shell);
                m_shell.getOutput() << "Query interrupted." << std::endl;
            }
            finish(false);
        }

        // A node could not go on with the query; the set-up goes on.
        void queryFailed(const RDFStoreException& reason) override {
            {
                Shell::OutputProtector protector(m_shell);
                m_shell.getOutput() << "There was an error evaluating the query." << std::endl << reason;
                m_shell.getOutput().flush();
            }
            finish(false);
        }

        // Waits a step for the query to end; true iff it has.
        bool waitForFinish() {
            std::unique_lock<std::mutex> lock(m_finishMutex);
            return m_condition.wait_for(lock, QUERY_WAIT_STEP, [this] { return m_finished; });
        }

        // Once the server calls the listener no more: true iff the query
        // completed and every answer reached its destination.
        bool isComplete() {
            std::lock_guard<std::mutex> lock(m_finishMutex);
            return m_completed;
        }

        // What discardOutputFile left of the answers.
        struct DiscardedOutput {
            bool m_writtenDirectly = false;                 // a FIFO or a device kept what it got
            std::optional<uint64_t> m_writtenAnswerCount;   // the whole answers it got; unknown after a failed write
            std::optional<RDFStoreException> m_failure;     // why it did not get the rest, when not said before
        };

        // Once the server calls the listener no more: closes the answer file
        // without putting it in place, so that a file stays as it was; a FIFO
        // or a device gets the answers that the target still holds.
        DiscardedOutput discardOutputFile() {
            std::lock_guard<std::mutex> lock(m_mutex);
            DiscardedOutput discarded;
            if (m_outputTarget == nullptr)
                return discarded;
            discarded.m_writtenDirectly = m_outputTarget->isWrittenDirectly();
            if (discarded.m_writtenDirectly) {
                // A failure that the completion reported has closed it.
                try {
                    m_outputTarget->close();
                }
                catch (const RDFStoreException& exception) {
                    if (!isInterruption(exception)) {
                        discarded.m_failure = exception;
                        m_outputFailed = true;
                    }
                }
                // A write that failed may have cut an answer anywhere; Ctrl-C's
                // stop cuts none.
                if (!m_outputFailed)
                    discarded.m_writtenAnswerCount = m_writtenAnswerCount;
            }
            m_outputTarget.reset();
            return discarded;
        }

        // Ctrl-C: the answers that come from now on are dropped, and the
        // query ends as interrupted. No mutex: a write that waits for the
        // output holds m_mutex.
        void interrupt() noexcept {
            m_interrupted.store(true, std::memory_order_relaxed);
        }

        bool isInterrupted() const noexcept {
            return m_interrupted.load(std::memory_order_relaxed);
        }

    private:

        void finish(bool completed) {
            std::lock_guard<std::mutex> lock(m_finishMutex);
            m_finished = true;
            m_completed = completed;
            m_condition.notify_all();
        }

        // The prefixes that abbreviate the answers, declared first, as the
        // answers of one store are: the output reads as Turtle.
        void writePrefixes() {
            for (const auto& binding : m_prefixes.getPrefixIRIsByPrefixNames())
                *m_output << "@prefix " << binding.first << " <" << binding.second << "> .\n";
        }

        void writeIRI(const std::string& iri) {
            *m_output << m_prefixes.encodeIRI(iri);
        }

        void writeAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, uint64_t multiplicity) {
            std::ostream& output = *m_output;
            for (size_t index = 0; index < lexicalForms.size(); ++index) {
                const char* const lexicalForm = lexicalForms[index];
                switch (datatypeIDs[index]) {
                case D_INVALID_DATATYPE_ID:
                    output << "UNDEF";
                    break;
                case D_IRI_REFERENCE:
                    writeIRI(lexicalForm);
                    break;
                case D_BLANK_NODE:
                    output << "_:" << lexicalForm;
                    break;
                case D_XSD_STRING:
                    output << '"' << lexicalForm << '"';
                    break;
                case D_RDF_PLAIN_LITERAL: {
                    const std::string text(lexicalForm);
                    const size_t atSign = text.rfind('@');
                    if (atSign == std::string::npos)
                        output << '"' << text << '"';
                    else
                        output << '"' << text.substr(0, atSign) << '"' << text.substr(atSign);
                    break;
                }
                default:
                    output << '"' << lexicalForm << "\"^^";
                    writeIRI(Dictionary::getDatatypeIRIsByID()[datatypeIDs[index]]);
                    break;
                }
                output << ' ';
            }
            if (multiplicity > 1)
                output << "* " << multiplicity;
            output << ".\n";
        }

        Shell& m_shell;
        std::ostream* const m_output;                       // null: answers are counted, not printed
        std::unique_ptr<OutputTarget> m_outputTarget;       // guarded by m_mutex; behind m_output when the answers go to a file
        const Prefixes& m_prefixes;     // the command's, which outlives the listener
        const uint64_t m_startTime;
        // Apart from m_mutex, which a write that waits for the output
        // holds, so that the command looks at Ctrl-C meanwhile.
        std::mutex m_finishMutex;
        std::condition_variable m_condition;                // of m_finishMutex
        bool m_finished;                                    // guarded by m_finishMutex
        bool m_completed;                                   // guarded by m_finishMutex
        std::mutex m_mutex;                                 // guards the output and the fields below
        std::atomic<bool> m_interrupted;            // Ctrl-C came while answers did, which are dropped since
        uint64_t m_answerCount;
        uint64_t m_writtenAnswerCount;                      // the answers whose write left the file good
        bool m_outputFailed;                                // a close of the file has failed

    };

    class Server : public ShellCommand {

    public:

        Server() : ShellCommand("server") {
        }

        std::string getOneLineHelp() const override {
            return "manages a node server";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "server <myID> (init <number of threads> <number of nodes> | set <ID> <node name> <service name> | occurrences (! <text> | <file>) | start | waitready | stop | run (! <query> | <file>) | stats)", {
                "Manages the node server with the given ID; 'stats' prints its statistics when node-server-stats was true at its init."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // A sub-command there has no ID before it; anything else is
            // meant as the ID ("x", "٣", "-1") and is named if it is none.
            if (arguments.getTokenType() == TOKEN_EOF || (arguments.getTokenType() == TOKEN_BARE_WORD && isSubCommand(arguments.getToken()))) {
                printLine(shell, "The server ID is missing.");
                return;
            }
            // The ID is read by the shell's rule for numbers, so that a
            // negative or fractional ID is named as what it is.
            const NumberArgument serverID = takeNumberArgument(arguments, UINT32_MAX);
            if (serverID.m_reading == WholeNumberReading::OUT_OF_RANGE) {
                refuse(shell, "The server ID '" + printableText(serverID.m_text, 100) + "' is too large.");
                return;
            }
            if (!serverID.isWholeNumber()) {
                refuse(shell, describeRefusedNumber("The server ID", serverID, UINT32_MAX));
                return;
            }
            const uint32_t nodeID = static_cast<uint32_t>(serverID.m_value);
            const std::string subCommand = arguments.getToken();
            arguments.nextToken();
            // These take nothing more; the others check their own arguments.
            if ((subCommand == "stats" || subCommand == "start" || subCommand == "waitready" || subCommand == "stop") && !allArgumentsRead(arguments))
                return;
            runCommandBody(shell, FailureLines("An error during server administration."), [&]() {
                if (subCommand == "init")
                    init(shell, arguments, nodeID);
                else if (subCommand == "stats")
                    stats(shell, nodeID);
                else if (subCommand == "set" || subCommand == "occurrences" || subCommand == "start" || subCommand == "waitready" || subCommand == "stop" || subCommand == "run") {
                    NodeServer* const nodeServerObject = shell.getShellObject<NodeServer>(getNodeServerName(nodeID));
                    if (nodeServerObject == nullptr) {
                        refuse(shell, "A node server with ID " + quoteID(nodeID) + " has not been initialized.");
                        return;
                    }
                    NodeServer& nodeServer = *nodeServerObject;
                    if (subCommand == "set")
                        set(shell, arguments, nodeID, nodeServer);
                    else if (subCommand == "occurrences")
                        occurrences(shell, arguments, nodeID, nodeServer);
                    else if (subCommand == "start")
                        start(shell, nodeID, nodeServer);
                    else if (subCommand == "waitready")
                        waitReady(shell, nodeID, nodeServer);
                    else if (subCommand == "stop")
                        stop(shell, nodeID, nodeServer);
                    else
                        run(shell, arguments, nodeID, nodeServer);
                }
                else
                    printLine(shell, "Invalid server management command '" + subCommand + "'.");
            });
        }

    private:

        static bool isSubCommand(const std::string& word) noexcept {
            for (const char* const subCommand : { "init", "set", "occurrences", "start", "waitready", "stop", "run", "stats" })
                if (word == subCommand)
                    return true;
            return false;
        }

        static std::string getListenerName(uint32_t nodeID) {
            return "NodeServerListener::" + std::to_string(nodeID);
        }

        static std::string getStatisticsName(uint32_t nodeID) {
            return "NodeServerStatistics::" + std::to_string(nodeID);
        }

        // True for a service name that the resolver looks up by name: one
        // that starts with a letter.
        static bool isServiceNameWord(const std::string& serviceName) noexcept {
            return !serviceName.empty() && ((serviceName[0] >= 'a' && serviceName[0] <= 'z') || (serviceName[0] >= 'A' && serviceName[0] <= 'Z'));
        }

        // Takes a count by the shell's rule for numbers; false, having
        // named the text, when it is not a whole number written in digits.
        // A whole number too large for 64 bits reads as the largest there is,
        // which every range refuses.
        static bool takeCount(Shell& shell, Shell::ArgumentsTokenizer& arguments, const char* subject, uint64_t& count) {
            const NumberArgument argument = takeNumberArgument(arguments, UINT64_MAX);
            if (argument.m_reading == WholeNumberReading::NOT_WHOLE) {
                refuse(shell, describeRefusedNumber(subject, argument, UINT64_MAX));
                return false;
            }
            count = argument.isWholeNumber() ? argument.m_value : UINT64_MAX;
            return true;
        }

        void init(Shell& shell, Shell::ArgumentsTokenizer& arguments, uint32_t nodeID) const {
            if (!isDataStoreActive(shell))
                return;
            if (arguments.getTokenType() == TOKEN_EOF) {
                printLine(shell, "Expected an integer specifying the number of threads.");
                return;
            }
            uint64_t numberOfThreads = 0;
            if (!takeCount(shell, arguments, "The number of threads", numberOfThreads))
                return;
            if (arguments.getTokenType() == TOKEN_EOF) {
                printLine(shell, "Expected an integer specifying the number of nodes.");
                return;
            }
            uint64_t numberOfNodes = 0;
            if (!takeCount(shell, arguments, "The number of nodes", numberOfNodes))
                return;
            if (!allArgumentsRead(arguments))
                return;
            // Every check stops the command: a listener that a running
            // server uses must never be replaced.
            if (numberOfThreads < 1 || numberOfThreads > NodeServer::MAXIMUM_NUMBER_OF_THREADS) {
                printLine(shell, "The number of threads must be between 1 and " + std::to_string(NodeServer::MAXIMUM_NUMBER_OF_THREADS) + ".");
                return;
            }
            if (numberOfNodes < 1 || numberOfNodes > MAXIMUM_NUMBER_OF_NODES) {
                printLine(shell, "The number of nodes must be between 1 and " + std::to_string(MAXIMUM_NUMBER_OF_NODES) + ".");
                return;
            }
            if (nodeID >= numberOfNodes) {
                printLine(shell, "The ID of this node must be smaller than the number of nodes.");
                return;
            }
            if (shell.getShellObject<NodeServer>(getNodeServerName(nodeID)) != nullptr) {
                printLine(shell, "A node server with ID " + quoteID(nodeID) + " has already been initialized.");
                return;
            }
            // A store holds the part of the data of one node: two node
            // servers over one store would both answer for all of it.
            uint32_t otherID = 0;
            if (findNodeServerOverDataStore(shell, *shell.getActiveDataStore(), otherID)) {
                printLine(shell, "Node server " + quoteID(otherID) + " has been initialized over the data store '" + printableText(shell.getStringVariable("active")) + "', and a store holds the data of one node only: node server " + quoteID(nodeID) + " needs a store of its own, made with 'set active <name>' and 'init <type> noeq'.");
                return;
            }
            // The node server refuses such a store too, but in words that do
            // not say what to do.
            if (shell.getActiveDataStore()->usesOptimizedEquality()) {
                printLine(shell, "Node servers answer over stores without equality rewriting only: make the store with 'init <type> noeq'.");
                return;
            }
            if (shell.getBooleanVariable("node-server-stats"))
                shell.setShellObject(getStatisticsName(nodeID), std::make_unique<NodeServerStatistics>());
            else
                shell.removeShellObject(getStatisticsName(nodeID));
            shell.setShellObject<NodeServerListener>(getListenerName(nodeID), std::make_unique<ShellNodeServerListener>(shell, nodeID));
            NodeServerListener* const listener = shell.getShellObject<NodeServerListener>(getListenerName(nodeID));
            NodeServerStatistics* const statistics = shell.getShellObject<NodeServerStatistics>(getStatisticsName(nodeID));
            DataStoreSlot& dataStoreSlot = shell.getDataStoreSlot(shell.getStringVariable("active"));
            shell.setShellObject(getNodeServerName(nodeID), std::make_unique<NodeServer>(static_cast<uint64_t>(numberOfThreads), static_cast<uint32_t>(numberOfNodes), nodeID, *shell.getActiveDataStore(), listener, statistics, &dataStoreSlot));
            if (shell.getShellObject<NodeServerIDs>(NODE_SERVER_IDS_NAME) == nullptr)
                shell.setShellObject(NODE_SERVER_IDS_NAME, std::make_unique<NodeServerIDs>());
            shell.getShellObject<NodeServerIDs>(NODE_SERVER_IDS_NAME)->m_nodeIDs.insert(nodeID);
        }

        void set(Shell& shell, Shell::ArgumentsTokenizer& arguments, uint32_t nodeID, NodeServer& nodeServer) const {
            if (arguments.getTokenType() == TOKEN_EOF) {
                printLine(shell, "A node ID is missing.");
                return;
            }
            const NumberArgument targetNodeID = takeNumberArgument(arguments, UINT32_MAX);
            if (targetNodeID.m_reading == WholeNumberReading::NOT_WHOLE) {
                refuse(shell, describeRefusedNumber("The node ID", targetNodeID, UINT32_MAX));
                return;
            }
            if (arguments.getTokenType() != TOKEN_BARE_WORD && arguments.getTokenType() != TOKEN_QUOTED_STRING) {
                // The tokenizer cuts an unquoted 127.0.0.1 into numbers.
                if (arguments.getTokenType() == TOKEN_NUMBER)
                    printLine(shell, "A node name is missing: an address is written in double quotes, as in: server " + std::to_string(nodeID) + " set " + printableText(targetNodeID.m_text, 100) + " \"127.0.0.1\" 13001.");
                else
                    printLine(shell, "A node name is missing.");
                return;
            }
            const std::string nodeName = arguments.getToken();
            arguments.nextToken();
            if (arguments.getTokenType() == TOKEN_EOF) {
                printLine(shell, "A service name is missing.");
                return;
            }
            // A service name is one word, bare or in double quotes ("http");
            // anything else is a port, as written up to the next blank, so
            // that "13"001 or a port in double quotes is refused by the
            // shell's one rule for numbers.
            const bool isQuoted = arguments.getTokenType() == TOKEN_QUOTED_STRING;
            const std::string serviceToken = arguments.getToken();
            size_t serviceTokenCount = 0;
            const std::string serviceText = takeArgumentText(arguments, &serviceTokenCount);
            const bool isServiceName = serviceTokenCount == 1 && isServiceNameWord(serviceToken) && (isQuoted || serviceText == serviceToken);
            if (!allArgumentsRead(arguments))
                return;
            if (!targetNodeID.isWholeNumber() || targetNodeID.m_value >= nodeServer.getNumberOfNodes()) {
                printLine(shell, "The node ID '" + printableText(targetNodeID.m_text, 100) + "' must be smaller than the number of nodes.");
                return;
            }
            // A service named by a word ("http") is looked up by the
            // resolver; anything else is a port, read by the shell's one
            // rule, since the resolver takes any digits modulo 65536.
            std::string serviceName = serviceToken;
            if (!isServiceName) {
                uint16_t port = 0;
                if (!readPortNumber(serviceText, port)) {
                    printLine(shell, describeRefusedPortNumber(serviceText));
                    return;
                }
                serviceName = std::to_string(port);
            }
            if (nodeServer.waitWhileStopping() != NodeServer::IDLE || !nodeServer.setNodeInfo(static_cast<uint32_t>(targetNodeID.m_value), nodeName, serviceName))
                printLine(shell, "Node server " + quoteID(nodeID) + " cannot be changed because it is not idle.");
        }

        void occurrences(Shell& shell, Shell::ArgumentsTokenizer& arguments, uint32_t nodeID, NodeServer& nodeServer) const {
            std::string_view text;
            File file;
            std::unique_ptr<InputSource> inputSource;
            if (arguments.isPunctuation('!')) {
                text = arguments.takeRestOfLine();
                inputSource = std::make_unique<MemorySource>(text.data(), text.size());
                printLine(shell, "Loading occurrences from the command.");
            }
            else if (arguments.isFileNameToken()) {
                std::string fileName = arguments.getToken();
                arguments.nextToken();
                if (!allArgumentsRead(arguments))
                    return;
                shell.expandRelativeFileName(fileName, "dir.facts");
                const bool opened = runCommandBody(shell, FailureLines("Cannot open the occurrences file '" + printableFileName(fileName) + "'."), [&]() {
                    // A FIFO's writer may never come: Ctrl-C stops the wait,
                    // before anything has been loaded.
                    const InterruptibleSection section;
                    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
                    inputSource = createInputSource(file);
                    // The reader's messages name the file.
                    inputSource->setName(fileName);
                });
                if (!opened)
                    return;
                printLine(shell, "Loading occurrences from file '" + printableFileName(fileName) + "'.");
            }
            else {
                printLine(shell, "The name of the occurrences file is missing.");
                return;
            }
            const uint64_t startTime = getTimeMilliseconds();
            if (nodeServer.waitWhileStopping() != NodeServer::IDLE || !nodeServer.loadOccurrencesFromInputSource(shell.getPrefixes(), *inputSource)) {
                printLine(shell, "Node server " + quoteID(nodeID) + " cannot be changed because it is not idle.");
                return;
            }
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Occurrences have been loaded in " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
        }

        void start(Shell& shell, uint32_t nodeID, NodeServer& nodeServer) const {
            const int64_t timeout = shell.getIntegerVariable("node-server-init-timeout");
            const int64_t peerTimeout = shell.getIntegerVariable("node-server-peer-timeout");
            if (peerTimeout < 0) {
                printLine(shell, "The peer timeout (node-server-peer-timeout) cannot be negative.");
                return;
            }
            printLine(shell, "Starting node server " + quoteID(nodeID) + " with startup timeout of " + std::to_string(timeout) + " ms.");
            // A server whose occurrences do not describe its data says why.
            // A start that fails once the server's thread runs (an address
            // that cannot be found or taken) has been reported by the
            // listener when startServer returns, and the server is idle
            // again, so that the next command can change and start it. A
            // server that a peer's stop or an error is stopping is started
            // once it has stopped.
            runCommandBody(shell, FailureLines("Node server " + quoteID(nodeID) + " could not be started."), [&]() {
                (void)nodeServer.waitWhileStopping();
                if (!nodeServer.startServer(timeout, peerTimeout))
                    printLine(shell, "Node server " + quoteID(nodeID) + " could not be started: " + describeWhyNotIdle(nodeID, nodeServer));
            });
        }

        // Why a server is not idle, for a command that needs it idle.
        static std::string describeWhyNotIdle(uint32_t nodeID, const NodeServer& nodeServer) {
            switch (nodeServer.getState()) {
            case NodeServer::STARTING:
                return "it is starting already; 'server " + std::to_string(nodeID) + " waitready' waits until it is ready.";
            case NodeServer::RUNNING:
                return "it is running already.";
            case NodeServer::STOPPING: {
                // The reason is a sentence of its own, with its full stop.
                std::string reason = nodeServer.getStopReason();
                if (!reason.empty()) {
                    reason = ": " + printableText(reason, 1000);
                    if (!reason.ends_with('.'))
                        reason += '.';
                }
                return "it is still stopping" + (reason.empty() ? std::string(".") : reason) + " 'server " + std::to_string(nodeID) + " start' starts it again once it has stopped.";
            }
            case NodeServer::IDLE:
                break;
            }
            // It has stopped meanwhile.
            return "it has just stopped; 'server " + std::to_string(nodeID) + " start' starts it again.";
        }

        void waitReady(Shell& shell, uint32_t nodeID, NodeServer& nodeServer) const {
            // A running server has said that it is ready, or says it before
            // the command returns.
            if (nodeServer.getState() == NodeServer::RUNNING) {
                (void)nodeServer.waitForReady();
                return;
            }
            printLine(shell, "Waiting for node server " + quoteID(nodeID) + " to become ready.");
            // A server that did not get ready has stopped, and says so once
            // it is idle again: the command returns then, so that the next
            // one can change and start it.
            if (!nodeServer.waitForReady()) {
                (void)nodeServer.waitWhileStopping();
                printLine(shell, "Node server " + quoteID(nodeID) + " is not ready.");
            }
        }

        // A server that runs is stopped and removed; the listener says that
        // it has been terminated. One that does not run is removed all the
        // same, which the command says, since its settings go with it.
        void stop(Shell& shell, uint32_t nodeID, NodeServer& nodeServer) const {
            if (!nodeServer.stopServer())
                printLine(shell, "Node server " + quoteID(nodeID) + " was not running, so it has been removed with its settings and occurrences; 'server " + std::to_string(nodeID) + " init <number of threads> <number of nodes>' makes it again.");
            shell.removeShellObject(getNodeServerName(nodeID));
            if (NodeServerIDs* const nodeServerIDs = shell.getShellObject<NodeServerIDs>(NODE_SERVER_IDS_NAME))
                nodeServerIDs->m_nodeIDs.erase(nodeID);
        }

        void run(Shell& shell, Shell::ArgumentsTokenizer& arguments, uint32_t nodeID, NodeServer& nodeServer) const {
            const NodeServer::State state = nodeServer.getState();
            if (state != NodeServer::RUNNING) {
                refuse(shell, "Server " + quoteID(nodeID) + " is not ready to accept queries: " + (state == NodeServer::STARTING ? "it is still starting." : state == NodeServer::STOPPING ? "it is stopping." : "it is not running."));
                return;
            }
            // The text after "!" is the command's; a file's is charged as
            // it is read.
            std::string_view queryText;
            ChargedText fileText;
            // The answers are abbreviated with, and their output declares,
            // the prefixes that one store's 'run' of the same text uses. The
            // table lives as long as the query and grows with its text, so
            // it is charged, with the copy of the shell's table for "!".
            Prefixes answerPrefixes;
            answerPrefixes.chargeTo(getUnownedBufferMemory(), "the prefixes with which the answers of the query are printed");
            if (arguments.isPunctuation('!')) {
                queryText = arguments.takeRestOfLine();
                if (!runCommandBody(shell, FailureLines("There was an error evaluating the query."), [&]() { answerPrefixes = shell.getPrefixes(); }))
                    return;
            }
            else if (arguments.isFileNameToken()) {
                std::string fileName = arguments.getToken();
                arguments.nextToken();
                if (!allArgumentsRead(arguments))
                    return;
                shell.expandRelativeFileName(fileName, "dir.queries");
                if (!runCommandBody(shell, FailureLines("The query file '" + printableFileName(fileName) + "' cannot be loaded."), [&]() { readQueryFile(fileName, fileText); }))
                    return;
                queryText = fileText.getView();
            }
            else {
                printLine(shell, "Invalid query file name.");
                return;
            }
            if (!runCommandBody(shell, FailureLines("There was an error evaluating the query."), [&]() { (void)parseSPARQLQuery(answerPrefixes, queryText.data(), queryText.size()); }))
                return;
            std::ostream* output = nullptr;
            std::unique_ptr<OutputTarget> outputTarget;
            if (!shell.selectOutput(output, outputTarget))
                return;
            const std::string outputFileName = outputTarget == nullptr ? std::string() : outputTarget->getFileName();
            ShellQueryListener queryListener(shell, output, std::move(outputTarget), answerPrefixes);
            // A query of the node servers whose answers have not all
            // arrived ends early only when the server stops: Ctrl-C stops
            // it, as a failure of the server does.
            const InterruptibleSection section;
            runCommandBody(shell, FailureLines("There was an error evaluating the query."), [&]() {
                nodeServer.answerQuery(queryText.data(), queryText.size(), queryListener);
                // The listener hears the end of the query, or the teardown
                // interrupts it; a server that is idle again can tell it
                // nothing more. Ctrl-C is looked at every step, and the
                // stop it makes ends the query as a teardown does. A query
                // whose every answer has arrived ends by itself once its
                // listener has dropped those that wait for the output, so
                // the server goes on.
                bool interruptionSeen = false;
                while (!queryListener.waitForFinish()) {
                    if (!interruptionSeen && isInterruptionDue()) {
                        interruptionSeen = true;
                        queryListener.interrupt();
                        if (nodeServer.hasAllAnswersFor(queryListener))
                            continue;
                        printLine(shell, "Ctrl-C stops node server " + quoteID(nodeID) + ", since a query of the node servers ends early in no other way; 'server " + std::to_string(nodeID) + " start' starts it again.");
                        (void)nodeServer.stopServer();
                    }
                    if (nodeServer.getState() == NodeServer::IDLE) {
                        if (!queryListener.waitForFinish())
                            printLine(shell, "Node server " + quoteID(nodeID) + " stopped before the query finished.");
                        break;
                    }
                }
            });
            // A refused or failed query leaves no listener behind in the server.
            if (!outputFileName.empty() && !queryListener.isComplete()) {
                const ShellQueryListener::DiscardedOutput discarded = queryListener.discardOutputFile();
                if (!discarded.m_writtenDirectly)
                    printLine(shell, "The answers are incomplete, so the output file '" + printableFileName(outputFileName) + "' has been left as it was.");
                else {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "The answers written to the output file '" << printableFileName(outputFileName) << "' are incomplete";
                    if (discarded.m_writtenAnswerCount)
                        shell.getOutput() << ": it got " << *discarded.m_writtenAnswerCount << (*discarded.m_writtenAnswerCount == 1 ? " whole answer" : " whole answers");
                    shell.getOutput() << '.' << std::endl;
                    if (discarded.m_failure)
                        shell.getOutput() << *discarded.m_failure;
                    shell.getOutput().flush();
                }
            }
        }

        void stats(Shell& shell, uint32_t nodeID) const {
            NodeServerStatistics* const statistics = shell.getShellObject<NodeServerStatistics>(getStatisticsName(nodeID));
            if (statistics == nullptr) {
                if (shell.getShellObject<NodeServer>(getNodeServerName(nodeID)) == nullptr)
                    printLine(shell, "There is no node server with ID " + quoteID(nodeID) + "; 'server " + std::to_string(nodeID) + " init <number of threads> <number of nodes>' makes one.");
                else
                    printLine(shell, "Server " + quoteID(nodeID) + " is not tracking statistics.");
                return;
            }
            const StatisticsCounters counters = statistics->getStatisticsCounters();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Statistics for node " << quoteID(nodeID) << ":" << std::endl << counters << std::endl;
        }

    };

    const Server s_server;

}

void noteChangeUnderNodeServers(Shell& shell) {
    const NodeServerIDs* const nodeServerIDs = shell.getShellObject<NodeServerIDs>(NODE_SERVER_IDS_NAME);
    const DataStore* const dataStore = shell.getActiveDataStore();
    if (nodeServerIDs == nullptr || dataStore == nullptr)
        return;
    for (const uint32_t nodeID : nodeServerIDs->m_nodeIDs) {
        const NodeServer* const nodeServer = shell.getShellObject<NodeServer>(getNodeServerName(nodeID));
        // A server that starts has loaded its rows already.
        if (nodeServer != nullptr && &nodeServer->getDataStore() == dataStore && nodeServer->getState() != NodeServer::IDLE)
            printLine(shell, "Node server " + quoteID(nodeID) + " runs over this store, and the node servers answer over the occurrences loaded at their start, so this change reaches distributed answers only after the servers are started again with occurrences that describe the data.");
    }
}

bool findNodeServerOverDataStore(Shell& shell, const DataStore& dataStore, uint32_t& nodeID) {
    const NodeServerIDs* const nodeServerIDs = shell.getShellObject<NodeServerIDs>(NODE_SERVER_IDS_NAME);
    if (nodeServerIDs == nullptr)
        return false;
    for (const uint32_t candidateID : nodeServerIDs->m_nodeIDs) {
        const NodeServer* const nodeServer = shell.getShellObject<NodeServer>(getNodeServerName(candidateID));
        if (nodeServer != nullptr && &nodeServer->getDataStore() == &dataStore) {
            nodeID = candidateID;
            return true;
        }
    }
    return false;
}
