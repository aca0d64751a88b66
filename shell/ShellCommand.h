#ifndef ZARVO_SHELL_SHELLCOMMAND_H
#define ZARVO_SHELL_SHELLCOMMAND_H

// ShellCommand: the base of every shell command. Each command class has
// exactly one instance, a static object named s_<command>, whose
// constructor registers it in the shell's command map before main runs.
// Commands keep no state between calls: what survives lives in the Shell
// or in the stores.
//
// Calling order: the shell has advanced the tokenizer onto the first
// argument when execute is called. A command consumes the tokens it
// accepts and leaves the tokenizer at TOKEN_EOF; whatever it leaves is
// reported by the shell. Problems are printed under the output lock, or
// thrown as RDFStoreException, which the shell reports.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "shell/Shell.h"
#include "util/Unmovable.h"

class DataStore;

class ShellCommand : private Unmovable {

public:

    // Registers the command under the name.
    explicit ShellCommand(const char* name);

    // Does not unregister: commands live until the process ends.
    virtual ~ShellCommand();

    const std::string& getName() const noexcept { return m_name; }

    virtual std::string getOneLineHelp() const = 0;

    virtual void printHelpPage(std::ostream& output) const = 0;

    virtual void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const = 0;

    // True when the command has read all of its arguments. A command asks
    // after reading them and before it changes anything (writes a file,
    // starts a server, changes a store, a variable or the prefixes): when
    // it is false, the command returns having done nothing, and the shell
    // reports the first argument that was not read.
    static bool allArgumentsRead(const Shell::ArgumentsTokenizer& arguments) noexcept {
        return arguments.getTokenType() == TOKEN_EOF;
    }

    // True when the shell has an active store; otherwise prints "No data
    // store is currently active." under the output lock, and the arguments
    // the command leaves unread are not reported (Shell::abandonArguments).
    bool isDataStoreActive(Shell& shell) const;

    // For a command that stops for a reason other than its arguments (the
    // state of the store or of a service, a setting): prints the line under
    // the output lock, and the arguments the command leaves unread are not
    // reported, since that report would blame a correct text.
    static void refuse(Shell& shell, const std::string& line);

protected:

    // Prints the synopsis line, then each description line indented by
    // four blanks, every line ended by a line end.
    static void printHelpPageLines(std::ostream& output, const char* synopsis, std::initializer_list<const char*> descriptionLines);

    // For commands whose subsystem is not in this build: prints "The
    // command '<name>' is not available in this build." and consumes the
    // rest of the command.
    void reportNotAvailable(Shell& shell, Shell::ArgumentsTokenizer& arguments) const;

    // For the commands that change the active store in one call: when a
    // store is active, holds it exclusively for the whole command (no
    // endpoint request may read it while it changes), prints startLine, runs
    // the change and prints finishedPrefix, the elapsed seconds and " s.".
    void runTimedStoreChange(Shell& shell, const char* startLine, void (DataStore::*change)(), const char* finishedPrefix) const;

private:

    const std::string m_name;     // immutable after construction

};

// Wall-clock milliseconds: seconds x 1000 + microseconds / 1000.
uint64_t getTimeMilliseconds();

// The elapsed seconds between two readings, (end - start) / 1000.
inline double getElapsedSeconds(uint64_t startMilliseconds, uint64_t endMilliseconds) {
    return static_cast<double>(endMilliseconds - startMilliseconds) / 1000.0;
}

// Prints the seconds with precision 3 and restores the stream's precision.
void printSecondsWithPrecision3(std::ostream& output, double seconds);

// The text converted to lower case byte by byte.
std::string toLowerCase(const std::string& text);

#endif // ZARVO_SHELL_SHELLCOMMAND_H
