/*
 * Gives the failures of an OutputTarget a form that names the file. openOutputFile and
 * closeOutputFile throw them on as causes of a new exception, while commitWrittenOutput prints
 * them and returns false. closeOutputFile leaves the commit to its caller, so a command with
 * several files can close them all before it commits the first.
 */
#include "shell/OutputTarget.h"

#include <optional>
#include <vector>

#include "shell/Shell.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

void printOpenFailure(std::ostream& output, const RDFStoreException& exception) {
    output << exception.getMessage() << std::endl;
    for (const RDFStoreException& cause : exception.getCauses())
        printException(output, cause, 4);
    output.flush();
}

std::unique_ptr<OutputTarget> openOutputFile(const std::string& fileName) {
    try {
        return std::make_unique<OutputTarget>(fileName);
    }
    catch (const RDFStoreException& exception) {
        // The caught exception becomes the single cause, so the reason still reaches the user
        // below the line with the name. Exceptions of other types pass through unchanged.
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Cannot open the file '", printableFileName(fileName), "' for writing.");
    }
}

void closeOutputFile(OutputTarget& target) {
    try {
        target.close();
    }
    catch (const RDFStoreException& exception) {
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Cannot write the file '", printableFileName(target.getFileName()), "'.");
    }
}

bool commitWrittenOutput(Shell& shell, OutputTarget& target, std::string_view what) {
    // Closed before the output lock is taken, so the lock is held only for printing a failure.
    const std::optional<RDFStoreException> failure = closeWrittenOutput(target);
    if (!failure)
        return true;
    // The reason follows: a full file system, a reader that took nothing,
    // a command that failed; nothing is guessed.
    Shell::OutputProtector protector(shell);
    shell.getOutput() << what << " could not all be written to file '" << printableFileName(target.getFileName()) << "', so the file is incomplete." << std::endl << *failure;
    shell.getOutput().flush();
    return false;
}
