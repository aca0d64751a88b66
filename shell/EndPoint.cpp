// endpoint: starts and stops the HTTP SPARQL endpoint over the active store.
// A running endpoint holds its store (Shell::addDataStoreHold) until it
// stops, so that the store commands cannot drop or replace it.
// Until the SPARQL endpoint is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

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
            reportNotAvailable(shell, arguments);
        }

    };

    const EndPoint s_endPoint;

}
