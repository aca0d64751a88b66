// endpoint: starts and stops the HTTP SPARQL endpoint over the active store.
// The running endpoint is the shell object "SPARQLEndPoint"; it serves the
// store that is active when each request arrives, holding that store's lock
// for the request (a DataStoreQueryHold on its slot), so it holds no store
// for its whole life: dropping or replacing a store waits for its requests
// instead, at most the request time limit. It listens on 127.0.0.1 unless an
// address follows the port. The request limits are read from the variables
// "endpoint-time-limit" and "endpoint-answer-limit" when it starts.

#include "shell/EndPoint.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include <sys/socket.h>

#include "node-server/PeerText.h"
#include "shell/PortArguments.h"
#include "shell/Shell.h"
#include "shell/ShellCommand.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Socket.h"

namespace {

    constexpr const char* SHELL_OBJECT_NAME = ShellSPARQLEndPoint::SHELL_OBJECT_NAME;

    constexpr const char* TIME_LIMIT_VARIABLE = ShellSPARQLEndPoint::TIME_LIMIT_VARIABLE;

    constexpr const char* ANSWER_LIMIT_VARIABLE = ShellSPARQLEndPoint::ANSWER_LIMIT_VARIABLE;

    class EndPoint : public ShellCommand {

    public:

        EndPoint() : ShellCommand("endpoint") {
        }

        std::string getOneLineHelp() const override {
            return "manages a SPARQL end point";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "endpoint [start <port> | stop ]", {
                "Starts the server (i.e., SPARQL end point) on the specified port, or stops the currently running one.",
                "The server listens on 127.0.0.1 unless an IPv4 address in double quotes follows the port, as in: endpoint start 8080 \"0.0.0.0\".",
                "A request may take at most endpoint-time-limit milliseconds and return at most endpoint-answer-limit answers",
                "(0 for no limit); the two variables are read when the server starts. A request also ends when its client",
                "goes, and stopping the server (or quit) cancels the requests that run. An answer cut at a limit once it has",
                "begun to go out is reported here; its client sees it end unfinished."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (isAtNumberArgument(arguments)) {
                // The port before the command, as in "endpoint 8080 start",
                // named as written.
                shell.abandonArguments();
                const std::string portText = takeArgumentText(arguments);
                uint16_t port = 0;
                if (!readPortNumber(portText, port))
                    printLine(shell, describeRefusedPortNumber(portText));
                else
                    printLine(shell, "The end point command comes before the port: 'endpoint start " + portText + "' starts the SPARQL end point on port " + portText + ", and 'endpoint stop' stops it.");
                return;
            }
            if (arguments.getTokenType() != TOKEN_BARE_WORD) {
                printLine(shell, "A server command is missing.");
                return;
            }
            const std::string word = arguments.getToken();
            arguments.nextToken();
            if (word == "start")
                start(shell, arguments);
            else if (word == "stop") {
                if (!allArgumentsRead(arguments))
                    return;
                if (shell.removeShellObject(SHELL_OBJECT_NAME))
                    printLine(shell, "The SPARQL end point was successfully stopped.");
                else
                    printLine(shell, "The SPARQL end point is not running.");
            }
            else
                printLine(shell, "Invalid command '" + quotedInput(word) + "'.");
        }

    private:

        // Every argument is read and checked before anything starts; a
        // refused one is reported once, and the rest of the line with it.
        static void start(Shell& shell, Shell::ArgumentsTokenizer& arguments) {
            if (arguments.getTokenType() == TOKEN_EOF) {
                printLine(shell, "A port number for the end point is missing.");
                return;
            }
            const std::string portText = takeArgumentText(arguments);
            uint16_t port = 0;
            if (!readPortNumber(portText, port)) {
                shell.abandonArguments();
                printLine(shell, describeRefusedPortNumber(portText));
                return;
            }
            // The address to listen on, given as a quoted string or a word.
            std::string address = EndPointOptions().m_listeningAddress;
            if (arguments.getTokenType() == TOKEN_QUOTED_STRING || arguments.getTokenType() == TOKEN_BARE_WORD) {
                address = arguments.getToken();
                arguments.nextToken();
                const std::string problem = checkAddress(address);
                if (!problem.empty()) {
                    shell.abandonArguments();
                    printLine(shell, problem);
                    return;
                }
            }
            else if (arguments.getTokenType() == TOKEN_NUMBER) {
                // The tokenizer cuts an unquoted 127.0.0.1 into numbers.
                shell.abandonArguments();
                printLine(shell, "The address for the end point is written in double quotes, as in: endpoint start 8080 \"127.0.0.1\".");
                return;
            }
            if (!allArgumentsRead(arguments))
                return;
            if (shell.getShellObject<ShellSPARQLEndPoint>(SHELL_OBJECT_NAME) != nullptr) {
                printLine(shell, "A SPARQL end point is already running.");
                return;
            }
            // The one place where the shell's variables become the
            // endpoint's options; the rest keep their defaults.
            uint64_t timeLimitMilliseconds = 0;
            uint64_t answerLimit = 0;
            if (!getLimit(shell, TIME_LIMIT_VARIABLE, "a number of milliseconds", timeLimitMilliseconds) || !getLimit(shell, ANSWER_LIMIT_VARIABLE, "a number of answers", answerLimit))
                return;
            const EndPointOptions options{
                .m_listeningAddress = address,
                .m_listeningPort = port,
                .m_requestTimeLimit = std::chrono::milliseconds(timeLimitMilliseconds),
                .m_answerLimit = answerLimit
            };
            std::unique_ptr<ShellSPARQLEndPoint> endPoint = std::make_unique<ShellSPARQLEndPoint>(shell, options);
            try {
                endPoint->start();
            }
            catch (const RDFStoreException& exception) {
                printLine(shell, "Error starting the SPARQL end point: " + exception.getMessage());
                return;
            }
            // With port 0 the system chooses one; that is the port to report.
            const int listeningPort = endPoint->getListeningPort();
            shell.setShellObject(SHELL_OBJECT_NAME, std::move(endPoint));
            printLine(shell, "The SPARQL end point was successfully started at port " + std::to_string(listeningPort) + ".");
        }

        // Why the endpoint cannot listen on the address; empty when it can.
        static std::string checkAddress(const std::string& address) {
            const int family = getNumericAddressFamily(address);
            if (family == AF_INET)
                return std::string();
            if (family == AF_INET6)
                return "The address '" + printableText(address, 100) + "' for the end point is an IPv6 address; the end point supports IPv4 addresses only.";
            return "The address '" + printableText(address, 100) + "' for the end point is not an IP address.";
        }

        // The value of the limit variable, which must be an integer of 0 or
        // more; false when it is not (the shell has said so).
        static bool getLimit(Shell& shell, const char* variableName, const char* what, uint64_t& limit) {
            const Shell::Variable* const variable = shell.findVariable(variableName);
            if (variable == nullptr || variable->m_type != Shell::INTEGER || variable->m_integerValue < 0) {
                printLine(shell, std::string("The variable '") + variableName + "' must hold " + what + " of 0 or more (0 for no limit).");
                return false;
            }
            limit = static_cast<uint64_t>(variable->m_integerValue);
            return true;
        }

        static void printLine(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const EndPoint s_endPoint;

}

// ------------------------------------------------------------------------
// ShellSPARQLEndPoint

ShellSPARQLEndPoint::ShellSPARQLEndPoint(Shell& shell, const EndPointOptions& options) :
    SPARQLEndPoint(options),
    m_shell(shell)
{
}

ShellSPARQLEndPoint::~ShellSPARQLEndPoint() {
    stop();
}

DataStoreSlot* ShellSPARQLEndPoint::getDataStoreSlot() const {
    return m_shell.getPublishedActiveDataStoreSlot();
}

void ShellSPARQLEndPoint::reportFailure(const std::string& message) noexcept {
    // The listener reports at most once per kind of failure.
    printLine(message);
}

void ShellSPARQLEndPoint::reportCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const noexcept {
    try {
        printLine(describeCutAnswer(request, limit, numberOfAnswers));
    }
    catch (...) {
        // No memory for the report: it is lost; the request has ended.
    }
}

std::string ShellSPARQLEndPoint::describeCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const {
    // The query as one printable line, cut after its first words.
    constexpr size_t QUERY_EXCERPT_LENGTH = 100;
    const std::string excerpt = request.m_queryText.size() <= QUERY_EXCERPT_LENGTH ? printablePeerText(request.m_queryText) : printablePeerText(std::string_view(request.m_queryText).substr(0, QUERY_EXCERPT_LENGTH)) + "...";
    const EndPointOptions& options = getOptions();
    std::string reason;
    switch (limit) {
    case CutLimit::ANSWER_LIMIT:
        reason = "the query has more answers than " + std::string(ANSWER_LIMIT_VARIABLE) + " (" + std::to_string(options.m_answerLimit) + " when the end point started) allows";
        break;
    case CutLimit::TIME_LIMIT:
        reason = "the request took longer than " + std::string(TIME_LIMIT_VARIABLE) + " (" + std::to_string(options.m_requestTimeLimit.count()) + " ms when the end point started) allows";
        break;
    case CutLimit::HELD_TOO_MUCH:
        reason = "the client did not take it as it went out, and the end point holds at most " + std::to_string(options.m_wholeResponseLimit) + " bytes of an answer for such a client, within " + std::to_string(getWholeResponseMemory().getTotalBudget()) + " bytes for all of them";
        break;
    }
    return "The SPARQL end point cut its answer to the request of " + request.m_clientAddress + " port " + std::to_string(request.m_clientPort) + " for '" + excerpt + "' after " + std::to_string(numberOfAnswers) + " answers: " + reason + ". The client sees the answer end unfinished.";
}

void ShellSPARQLEndPoint::printLine(const std::string& line) const noexcept {
    // The listener and the requests' threads wait for the output lock. Its
    // holders keep it only while they print, and never while they stop the
    // endpoint or wait for anything that a thread of the endpoint holds: a
    // request lets its store go before it reports, so that a command that
    // holds the lock and waits for the store waits for a request that needs
    // nothing from it. So the wait ends however many requests report at once.
    try {
        Shell::OutputProtector protector(m_shell);
        m_shell.getOutput() << line << std::endl;
    }
    catch (...) {
    }
}
