// exec: runs script files, each a number of times.

#include <cerrno>
#include <climits>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "util/File.h"
#include "util/FileDescriptorStreamBuffer.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    class Execute : public ShellCommand {

    public:

        Execute() : ShellCommand("exec") {
        }

        std::string getOneLineHelp() const override {
            return "executes scripts";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "exec [<repeat number>] <file name>*", {
                "Executes the contents of the specified scripts, each repeated the specified number of times."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            uint64_t count = 1;
            if (isAtNumberArgument(arguments)) {
                // A count beyond 32 bits would wrap to a count that never
                // ends, and "1.5" is no count at all.
                const NumberArgument argument = takeNumberArgument(arguments, INT_MAX);
                if (!argument.isWholeNumber()) {
                    refuse(shell, argument.m_reading == WholeNumberReading::OUT_OF_RANGE ? "The repetition count '" + printableText(argument.m_text, 100) + "' is out of range." : describeRefusedNumber("The repetition count", argument, INT_MAX));
                    return;
                }
                count = argument.m_value;
            }
            std::vector<std::string> scriptNames;
            while (arguments.isFileNameToken()) {
                scriptNames.push_back(arguments.getToken());
                arguments.nextToken();
            }
            if (!allArgumentsRead(arguments))
                return;
            // A count with nothing to repeat would pass for scripts run.
            if (scriptNames.empty()) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "No script file name was given, so nothing was executed." << std::endl;
                return;
            }
            for (std::string& scriptName : scriptNames) {
                // After a Ctrl-C the scripts still to come are not run.
                if (isInterruptionRequested())
                    return;
                shell.expandRelativeFileName(scriptName, "dir.root");
                runScript(shell, scriptName, count);
            }
        }

    private:

        // Says why the script is not run; the run of the shell then fails
        // (Shell::noteInputFailure).
        static void refuseScript(Shell& shell, const std::string& line) {
            shell.noteInputFailure();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static void runScript(Shell& shell, const std::string& scriptName, uint64_t count) {
            const std::string quotedName = "\"" + printableFileName(scriptName) + "\"";
            // A folder opens as a stream that reads nothing, so it would
            // pass for an empty script that ran.
            struct stat status;
            if (::stat(scriptName.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                refuseScript(shell, "Cannot open script " + quotedName + ": it is a folder.");
                return;
            }
            // Opening a FIFO waits for its writer, which may never come: it
            // is opened as every reader opens one (util/File.h), within the
            // bound of a stalled write, and Ctrl-C stops the wait before
            // anything of the script has run.
            File fifo;                                  // a FIFO's, which the script's buffer borrows
            std::unique_ptr<std::streambuf> scriptBuffer;
            if (::stat(scriptName.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                try {
                    const InterruptibleSection section;
                    fifo.open(scriptName, File::OPEN_EXISTING, true, false, true, false);
                    // Ctrl-C wakes its reads too, as those of the shell's
                    // own input.
                    scriptBuffer = std::make_unique<FileDescriptorStreamBuffer>(fifo.getFileDescriptor());
                }
                catch (const RDFStoreException& exception) {
                    if (isInterruption(exception))
                        throw;
                    refuseScript(shell, "Cannot open script " + quotedName + "; " + exception.getMessage());
                    return;
                }
            }
            else {
                errno = 0;
                std::unique_ptr<std::filebuf> fileBuffer = std::make_unique<std::filebuf>();
                if (fileBuffer->open(scriptName, std::ios::in | std::ios::binary) == nullptr) {
                    // The buffer keeps the system's reason in errno.
                    const int errorNumber = errno;
                    refuseScript(shell, "Cannot open script " + quotedName + (errorNumber == ENOENT ? ": it does not exist." : errorNumber != 0 ? "; " + describeSystemError(errorNumber) + "." : ": it cannot be read."));
                    return;
                }
                scriptBuffer = std::move(fileBuffer);
            }
            std::istream script(scriptBuffer.get());
            // A script that runs itself would nest until the stack is gone.
            if (shell.getScriptNestingDepth() >= Shell::MAXIMUM_SCRIPT_NESTING_DEPTH) {
                refuseScript(shell, "Script " + quotedName + " was not executed because scripts are nested more than " + std::to_string(Shell::MAXIMUM_SCRIPT_NESTING_DEPTH) + " levels deep.");
                return;
            }
            {
                Shell::OutputProtector protector(shell);
                if (count == 0) {
                    // Said as what it is, not as a script that runs.
                    shell.getOutput() << "Script \"" << printableFileName(scriptName) << "\" was not executed, since the repetition count is 0." << std::endl;
                    return;
                }
                if (count == 1)
                    shell.getOutput() << "Executing script \"" << printableFileName(scriptName) << "\"." << std::endl;
                else
                    shell.getOutput() << "Executing script \"" << printableFileName(scriptName) << "\" " << count << " times." << std::endl;
            }
            shell.enterScript();
            struct ScriptLeaver {
                Shell& m_shell;
                ~ScriptLeaver() { m_shell.leaveScript(); }
            } scriptLeaver{ shell };
            // Between its commands the script stops as soon as Ctrl-C asks.
            const InterruptibleSection section;
            for (uint64_t iteration = 1; iteration <= count; ++iteration) {
                // A FIFO is read once: it cannot go back to its start.
                if (iteration > 1) {
                    script.clear();
                    script.seekg(0);
                }
                // A script that Ctrl-C or an endless line stopped has said
                // so, and did not finish.
                if (!shell.run(script, false, scriptName))
                    return;
                Shell::OutputProtector protector(shell);
                if (count > 1)
                    shell.getOutput() << "Script \"" << printableFileName(scriptName) << "\" finished for iteration " << iteration << "." << std::endl;
                else
                    shell.getOutput() << "Script \"" << printableFileName(scriptName) << "\" finished." << std::endl;
            }
        }

    };

    const Execute s_execute;

}
