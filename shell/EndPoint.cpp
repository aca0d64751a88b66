// endpoint: starts and stops the HTTP SPARQL endpoint over the active store.
// The running endpoint is the shell object "SPARQLEndPoint"; it serves the
// store that is active when each request arrives, holding that store's lock
// for the request (a DataStoreQueryHold on its slot), so it holds no store
// for its whole life: dropping or replacing a store waits for its requests
// instead, at most the request time limit. It listens on 127.0.0.1 unless an
// address follows the port. The request limits are read from the variables
// "endpoint-time-limit" and "endpoint-answer-limit" when it starts.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <dlib/sockets.h>

#include "shell/SPARQLEndPoint.h"
#include "shell/ShellCommand.h"

namespace {

    const char SHELL_OBJECT_NAME[] = "SPARQLEndPoint";

    constexpr long long MAXIMUM_PORT_NUMBER = 65535;

    const char TIME_LIMIT_VARIABLE[] = "endpoint-time-limit";

    const char ANSWER_LIMIT_VARIABLE[] = "endpoint-answer-limit";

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
                "The server listens on 127.0.0.1 unless an IP address follows the port, as in: endpoint start 8080 \"0.0.0.0\".",
                "A request may take at most endpoint-time-limit milliseconds and return at most endpoint-answer-limit answers",
                "(0 for no limit); the two variables are read when the server starts. A request also ends when its client",
                "goes, and stopping the server (or quit) cancels the requests that run."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() != TOKEN_BARE_WORD) {
                printLine(shell, "A server command is missing.");
                return;
            }
            const std::string word = arguments.getToken();
            arguments.nextToken();
            if (word == "start")
                start(shell, arguments);
            else if (word == "stop") {
                if (shell.removeShellObject(SHELL_OBJECT_NAME))
                    printLine(shell, "The SPARQL end point was successfully stopped.");
                else
                    printLine(shell, "The SPARQL end point is not running.");
            }
            else
                printLine(shell, "Invalid command '" + word + "'.");
        }

    private:

        static void start(Shell& shell, Shell::ArgumentsTokenizer& arguments) {
            if (arguments.getTokenType() != TOKEN_NUMBER) {
                printLine(shell, "A port number for the end point is missing.");
                return;
            }
            const std::string portText = arguments.getToken();
            arguments.nextToken();
            char* end = nullptr;
            errno = 0;
            const long long port = std::strtoll(portText.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || port < 0 || port > MAXIMUM_PORT_NUMBER) {
                printLine(shell, "The port number '" + portText + "' is not an integer between 0 and 65535.");
                return;
            }
            // The address to listen on, given as a quoted string or a word.
            std::string address = ShellSPARQLEndPoint::DEFAULT_LISTENING_ADDRESS;
            if (arguments.getTokenType() == TOKEN_QUOTED_STRING || arguments.getTokenType() == TOKEN_BARE_WORD) {
                address = arguments.getToken();
                arguments.nextToken();
                if (!dlib::is_ip_address(address)) {
                    printLine(shell, "The address '" + address + "' for the end point is not an IP address.");
                    return;
                }
            }
            if (shell.getShellObject<ShellSPARQLEndPoint>(SHELL_OBJECT_NAME) != nullptr) {
                printLine(shell, "A SPARQL end point is already running.");
                return;
            }
            SPARQLEndPoint::RequestLimits requestLimits;
            if (!getLimit(shell, TIME_LIMIT_VARIABLE, "a number of milliseconds", requestLimits.m_timeLimitMilliseconds) || !getLimit(shell, ANSWER_LIMIT_VARIABLE, "a number of answers", requestLimits.m_answerLimit))
                return;
            std::unique_ptr<ShellSPARQLEndPoint> endPoint = std::make_unique<ShellSPARQLEndPoint>(shell);
            endPoint->set_listening_port(static_cast<int>(port));
            endPoint->set_listening_ip(address);
            endPoint->setRequestLimits(requestLimits);
            try {
                endPoint->start_async();
            }
            catch (const dlib::socket_error& error) {
                endPoint->stop();
                printLine(shell, std::string("Error starting the SPARQL end point: ") + error.what());
                return;
            }
            // With port 0 the system chooses one; that is the port to report.
            const int listeningPort = endPoint->waitForListeningPort();
            shell.setShellObject(SHELL_OBJECT_NAME, std::move(endPoint));
            printLine(shell, "The SPARQL end point was successfully started at port " + std::to_string(listeningPort) + ".");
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
