// partition: cuts a data file into parts for the node servers.
// Until the graph partitioner is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Partition : public ShellCommand {

    public:

        Partition() : ShellCommand("partition") {
        }

        std::string getOneLineHelp() const override {
            return "partitions data into m sets";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "partition <number of partitions> <file name>", {
                "Partitions an RDF graph into m subgraphs."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Partition s_partition;

}
