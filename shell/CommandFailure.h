#ifndef ZARVO_SHELL_COMMANDFAILURE_H
#define ZARVO_SHELL_COMMANDFAILURE_H

// How a shell command reports a failure: the one helper that runs a
// command's body and, when the body throws, prints the command's own line
// and then the failure's printed form (util/ExceptionConversion.h) on the
// shell's output, under the output lock, flushed.
//
//     if (!runCommandBody(shell, FailureLines{ "Cannot open the specified file." }, [&]() { file.open(...); }))
//         return;
//
// Every kind of failure is printed; the line a command prints depends on
// what was thrown. An interruption (Ctrl-C, util/Interruption.h) is no
// error: it prints the command's interruption line, which says what the
// stop left, or "The command was stopped by Ctrl-C.", and nothing more. A command reports the RDFStoreExceptions of its body, and
// memory exhaustion or another standard exception only where its lines say
// so; what it does not report passes on to the shell's loop, which reports
// every failure ("Error while executing command.") but one of no known type,
// which ends the shell.
//
// Threading: the shell thread; the caller does not hold the output lock.

#include <optional>
#include <string_view>

class DataStore;
class Shell;

// The lines printed before a failure's printed form; an empty line prints
// nothing. The views refer to text that outlives the report.
struct FailureLines {
    std::string_view m_storeExceptionLine;                  // before an RDFStoreException
    std::optional<std::string_view> m_memoryLine;           // before memory exhaustion; none: it passes on
    std::optional<std::string_view> m_standardLine;         // before another standard exception; none: it passes on

    // RDFStoreExceptions only.
    FailureLines(std::string_view storeExceptionLine) noexcept : m_storeExceptionLine(storeExceptionLine) {
    }

    FailureLines(std::string_view storeExceptionLine, std::string_view memoryLine) noexcept : m_storeExceptionLine(storeExceptionLine), m_memoryLine(memoryLine) {
    }

    FailureLines(std::string_view storeExceptionLine, std::string_view memoryLine, std::string_view standardLine) noexcept : m_storeExceptionLine(storeExceptionLine), m_memoryLine(memoryLine), m_standardLine(standardLine) {
    }

    std::optional<std::string_view> m_interruptionLine;     // in place of an interruption (empty: nothing); none: the general line
    std::optional<std::string_view> m_resourcesLine;        // before an RDFStoreException of RESOURCES; none: m_storeExceptionLine

    // The same line before an RDFStoreException and memory exhaustion.
    static FailureLines withMemory(std::string_view line) noexcept {
        return FailureLines(line, line);
    }

    // These lines, with the line that an interruption prints.
    FailureLines onInterruption(std::string_view interruptionLine) const noexcept {
        FailureLines lines(*this);
        lines.m_interruptionLine = interruptionLine;
        return lines;
    }

    // These lines, with the line before an RDFStoreException that says
    // that memory or another resource ran out: a command whose general line
    // blames what was asked would name the wrong problem.
    FailureLines onResources(std::string_view resourcesLine) const noexcept {
        FailureLines lines(*this);
        lines.m_resourcesLine = resourcesLine;
        return lines;
    }
};

// The interruption line of a materialisation (mat, tramat): a stopped run
// is rolled back as a failed one is.
inline constexpr char MATERIALIZATION_STOPPED_LINE[] = "Materialization has been stopped by Ctrl-C; the store is as it was before it.";

// After a materialisation that did not succeed: when none has succeeded
// yet, the rules (if any) are not fixed, and the line says how to change
// them.
void printWhetherRulesCanChange(Shell& shell, const DataStore& dataStore);

// Reports the exception being handled as the lines say, or rethrows it when
// they leave it to the caller. Requires: called inside a handler.
void reportCommandFailure(Shell& shell, const FailureLines& lines);

// Runs the body; true when it returned, false when it failed and the
// failure was reported.
template<typename Body>
bool runCommandBody(Shell& shell, const FailureLines& lines, Body&& body) {
    try {
        body();
        return true;
    }
    catch (...) {
        // The command's boundary: the failure is printed, or passes on.
        reportCommandFailure(shell, lines);
        return false;
    }
}

#endif // ZARVO_SHELL_COMMANDFAILURE_H
