/*
 * Gives shell commands their registration and the steps they share: checking for an active store,
 * refusing with a message, printing help and timing a store change. Where a command stops early,
 * the unread arguments are abandoned first and the message is then printed under the output lock.
 * The timed change joins these pieces: it checks the store, holds it exclusively, and takes the
 * output lock only around its two messages.
 */
#include "shell/ShellCommand.h"

#include <ios>
#include <sys/time.h>

#include "storage/DataStore.h"

ShellCommand::ShellCommand(const char* name) : m_name(name) {
    // Only the base part of the object exists at this point, so registration can record the
    // reference but cannot call the pure virtual methods.
    Shell::registerCommand(m_name, *this);
}

ShellCommand::~ShellCommand() = default;

bool ShellCommand::isDataStoreActive(Shell& shell) const {
    if (shell.getActiveDataStore() != nullptr)
        return true;
    shell.abandonArguments();
    Shell::OutputProtector protector(shell);
    shell.getOutput() << "No data store is currently active." << std::endl;
    return false;
}

void ShellCommand::refuse(Shell& shell, const std::string& line) {
    shell.abandonArguments();
    Shell::OutputProtector protector(shell);
    shell.getOutput() << line << std::endl;
}

void ShellCommand::printHelpPageLines(std::ostream& output, const char* synopsis, std::initializer_list<const char*> descriptionLines) {
    output << synopsis << std::endl;
    for (const char* line : descriptionLines)
        output << "    " << line << std::endl;
}

void ShellCommand::reportNotAvailable(Shell& shell, Shell::ArgumentsTokenizer& arguments) const {
    // The arguments are not read: the command does not exist here, so
    // nothing about them is worth reporting.
    arguments.takeRestOfLine();
    Shell::OutputProtector protector(shell);
    shell.getOutput() << "The command '" << m_name << "' is not available in this build." << std::endl;
}

void ShellCommand::runTimedStoreChange(Shell& shell, const char* startLine, void (DataStore::*change)(), const char* finishedPrefix) const {
    if (!isDataStoreActive(shell))
        return;
    Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
    DataStore& dataStore = *shell.getActiveDataStore();
    {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << startLine << std::endl;
    }
    // If the change throws, the finishing line is never printed and the guard is released as the
    // stack unwinds.
    const uint64_t startTime = getTimeMilliseconds();
    (dataStore.*change)();
    const uint64_t endTime = getTimeMilliseconds();
    Shell::OutputProtector protector(shell);
    shell.getOutput() << finishedPrefix << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
}

uint64_t getTimeMilliseconds() {
    timeval timeOfDay;
    ::gettimeofday(&timeOfDay, nullptr);
    // For example, 12 s and 345678 microseconds give 12000 + 345 = 12345; the division drops the
    // remainder.
    return static_cast<uint64_t>(timeOfDay.tv_sec) * 1000 + static_cast<uint64_t>(timeOfDay.tv_usec) / 1000;
}

void printSecondsWithPrecision3(std::ostream& output, double seconds) {
    // In the stream's default notation this means three significant digits, not three decimals:
    // 12.3456 is printed as 12.3.
    const std::streamsize oldPrecision = output.precision(3);
    output << seconds;
    output.precision(oldPrecision);
}

std::string toLowerCase(const std::string& text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}
