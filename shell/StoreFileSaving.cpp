#include "shell/StoreFileSaving.h"

#include <memory>
#include <string>

#include "shell/CommandFailure.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

void saveStoreFile(Shell& shell, Shell::ArgumentsTokenizer& arguments, DataStore& dataStore, const StoreFileSavingMessages& messages, void (*save)(DataStore& dataStore, OutputStream& output)) {
    if (!arguments.isFileNameToken()) {
        // A name that is there but not one token (a '/' outside double
        // quotes, say) is left for the shell to report with its column.
        if (arguments.getTokenType() == TOKEN_EOF) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "The name of the file into which to save the data store is missing." << std::endl;
        }
        return;
    }
    std::string fileName = arguments.getToken();
    arguments.nextToken();
    if (!ShellCommand::allArgumentsRead(arguments))
        return;
    shell.expandRelativeFileName(fileName, "dir.stores");
    {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << messages.announcement << printableFileName(fileName) << "'." << std::endl;
    }
    // The store is written into a temporary file next to the target, which
    // replaces the target only once the save and the close succeeded: a
    // failed save leaves the previous file as it was.
    std::unique_ptr<OutputTarget> target;
    if (!runCommandBody(shell, FailureLines(messages.openFailure), [&]() { target = std::make_unique<OutputTarget>(fileName); }))
        return;
    // After a failure the temporary file goes with the target; the old file
    // stays. So it does after Ctrl-C, which stops the writing.
    const std::string interruptionLine = "The save was stopped by Ctrl-C, so the file '" + printableFileName(fileName) + "' is as it was.";
    const InterruptibleSection section;
    runCommandBody(shell, FailureLines::withMemory(messages.saveFailure).onInterruption(interruptionLine), [&]() {
        const uint64_t start = getTimeMilliseconds();
        {
            // Exclusive: a query compiled meanwhile could add resources to
            // the dictionary between its counts and its arrays.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            OutputStream& output = target->getOutputStream();
            save(dataStore, output);
            output.flush();
        }
        target->commit();
        const uint64_t end = getTimeMilliseconds();
        Shell::OutputProtector protector(shell);
        shell.getOutput() << messages.timeReport;
        printSecondsWithPrecision3(shell.getOutput(), getElapsedSeconds(start, end));
        shell.getOutput() << " s." << std::endl;
    });
}
