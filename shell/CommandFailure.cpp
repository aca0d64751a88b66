#include "shell/CommandFailure.h"

#include <ostream>

#include "shell/Shell.h"
#include "util/ExceptionConversion.h"

void reportCommandFailure(Shell& shell, const FailureLines& lines) {
    const FailureReport report = getCurrentFailureReport();
    std::string_view line;
    switch (report.m_thrown) {
    case ExceptionKind::RDF_STORE_EXCEPTION:
        line = lines.m_storeExceptionLine;
        break;
    case ExceptionKind::MEMORY_EXHAUSTED:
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
