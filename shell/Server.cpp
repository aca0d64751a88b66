// server: manages the node servers of distributed query answering. A node
// server holds its store (Shell::addDataStoreHold) while it exists.
// Until the node server is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Server : public ShellCommand {

    public:

        Server() : ShellCommand("server") {
        }

        std::string getOneLineHelp() const override {
            return "manages a node server";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "server <myID> [init [<number of threads> <number of nodes>] | set <ID> <node name> <service name> | occurrences (! <text> | <file>) | start | waitready | stop | run (! <query> | <file>)]", {
                "Manages the node server with the given ID."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Server s_server;

}
