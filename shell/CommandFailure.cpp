/*
 * Turns the exception being handled into shell output, or rethrows it when the command's lines do
 * not cover it. The kind of failure selects the line first, and printing starts only after that,
 * so a rethrown failure leaves no partial message.
 */
#include "shell/CommandFailure.h"

#include <ostream>

#include "reasoning/DatalogEngine.h"
#include "shell/Shell.h"
#include "storage/DataStore.h"
#include "util/ExceptionConversion.h"
#include "util/Interruption.h"

void reportCommandFailure(Shell& shell, const FailureLines& lines) {
    const FailureReport report = getCurrentFailureReport();
    // Tested before the switch because an interruption is itself an RDFStoreException and would
    // otherwise print as an error. This path returns without abandoning the arguments.
    if (report.m_thrown == ExceptionKind::RDF_STORE_EXCEPTION && isInterruption(report.m_exception)) {
        const std::string_view interruptionLine = lines.m_interruptionLine.value_or(INTERRUPTION_MESSAGE);
        if (!interruptionLine.empty()) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << interruptionLine << std::endl;
        }
        return;
    }
    std::string_view line;
    switch (report.m_thrown) {
    case ExceptionKind::RDF_STORE_EXCEPTION:
        line = (report.getKind() == FailureKind::RESOURCES && lines.m_resourcesLine) ? *lines.m_resourcesLine : lines.m_storeExceptionLine;
        break;
    case ExceptionKind::MEMORY_EXHAUSTED:
        // The bare throw passes on the original exception with its type intact, so outer handlers
        // can still tell it apart.
        if (!lines.m_memoryLine)
            throw;
        line = *lines.m_memoryLine;
        break;
    case ExceptionKind::STANDARD_EXCEPTION:
        if (!lines.m_standardLine)
            throw;
        line = *lines.m_standardLine;
        break;
    case ExceptionKind::UNKNOWN_EXCEPTION:
        throw;
    }
    // The failure is the command's one message: the arguments it leaves
    // unread are not what failed.
    shell.abandonArguments();
    Shell::OutputProtector protector(shell);
    std::ostream& output = shell.getOutput();
    if (!line.empty())
        output << line << std::endl;
    output << report.m_exception << std::flush;
}

void printWhetherRulesCanChange(Shell& shell, const DataStore& dataStore) {
    const DatalogEngine& datalogEngine = dataStore.getDatalogEngine();
    // Silent when no compilation is pending or there are no rules to remove.
    if (!datalogEngine.needsCompilation() || datalogEngine.getNumberOfRules() == 0)
        return;
    Shell::OutputProtector protector(shell);
    shell.getOutput() << "No materialization has succeeded yet, so the rules are not fixed: 'import - <file>' removes the rules of a file." << std::endl;
}
