#ifndef ZARVO_SHELL_DIFF_H
#define ZARVO_SHELL_DIFF_H

// Diff: the diff command, which lists the facts that the active store has
// and another store of the shell lacks, and the other way round. Resources
// are matched by value, and equality classes are compared class by class.
// It reads both stores without a lock and adds nothing to either
// dictionary.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "shell/ShellCommand.h"

class DataStore;

class Diff : public ShellCommand {

public:

    Diff();

    std::string getOneLineHelp() const override;

    void printHelpPage(std::ostream& output) const override;

    void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override;

    // Lists on the result stream (none when null) the facts of the first
    // store that the second lacks, under the status filter of the mode
    // (edb: explicit facts; otherwise the facts that hold), and returns how
    // many tuples are missing. Throws RDFStoreException.
    uint64_t printInFirstNotInSecond(DataStore& first, DataStore& second, bool edb, std::ostream* output) const;

private:

    // Receives each printed line, without its line end.
    using LinePrinter = std::function<void(const std::string& line)>;

    // The same; lines go to the printer, or nowhere when it is empty.
    uint64_t printInFirstNotInSecond(DataStore& first, DataStore& second, bool edb, const LinePrinter& printLine) const;

};

#endif // ZARVO_SHELL_DIFF_H
