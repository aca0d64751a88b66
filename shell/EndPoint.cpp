// endpoint: starts and stops the HTTP SPARQL endpoint over the active store.
// The running endpoint is the shell object "SPARQLEndPoint"; it serves the
// store that is active when each request arrives, holding that store's lock
// for the request (Shell::ServiceQueryGuard), so it holds no store for its
// whole life: dropping or replacing a store waits for its requests instead.
// It listens on 127.0.0.1 unless an address follows the port.

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dlib/sockets.h>

#include "shell/SPARQLEndPoint.h"
#include "shell/ShellCommand.h"

namespace {

    const char SHELL_OBJECT_NAME[] = "SPARQLEndPoint";

    constexpr long long MAXIMUM_PORT_NUMBER = 65535;

    class EndPoint : public ShellCommand {

    public:

        EndPoint() : ShellCommand("endpoint") {
        }

        std::string getOneLineHelp() const override {
            return "manages a SPARQL end point";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "endpoint [start <port> | stop ]", {
                "Starts the server (i.e., SPARQL end point) on the specified port, or stops the currently running one."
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
            std::unique_ptr<ShellSPARQLEndPoint> endPoint = std::make_unique<ShellSPARQLEndPoint>(shell);
            endPoint->set_listening_port(static_cast<int>(port));
            endPoint->set_listening_ip(address);
            try {
                endPoint->start_async();
            }
            catch (const dlib::socket_error& error) {
                endPoint->clear();
                printLine(shell, std::string("Error starting the SPARQL end point: ") + error.what());
                return;
            }
            // With port 0 the system chooses one; that is the port to report.
            const int listeningPort = endPoint->waitForListeningPort();
            shell.setShellObject(SHELL_OBJECT_NAME, std::move(endPoint));
            printLine(shell, "The SPARQL end point was successfully started at port " + std::to_string(listeningPort) + ".");
        }

        static void printLine(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const EndPoint s_endPoint;

}
