// root: sets the root directory of the data set.

#include "shell/ShellCommand.h"

namespace {

    class Root : public ShellCommand {

    public:

        Root() : ShellCommand("root") {
        }

        std::string getOneLineHelp() const override {
            return "sets the root directory";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "root <directory>", { "Sets the root directory." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!arguments.isFileNameToken())
                return;
            // Copied before nextToken moves on, and changed below.
            std::string directory = arguments.getToken();
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            shell.expandRelativeFileName(directory, "dir.root");
            // The root is stored with a closing separator: "/data" becomes "/data/", while a name
            // ending in either slash is kept. The test for empty comes first because back() needs
            // a character.
            if (directory.empty() || (directory.back() != '/' && directory.back() != '\\'))
                directory += '/';
            shell.setRootDirectory(directory);
            // Runs after the root has been set, so a directory reported here is already the
            // shell's root and is not taken back.
            shell.reportUnusableRootDirectory();
        }

    };

    const Root s_root;

}
