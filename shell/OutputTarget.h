#ifndef ZARVO_SHELL_OUTPUTTARGET_H
#define ZARVO_SHELL_OUTPUTTARGET_H

// The shell's lines about the files its commands write through an
// OutputTarget (util/OutputTarget.h): why a target cannot be opened, the
// failure of a command whose file must be whole, and the report of one
// whose file may be incomplete. Shell thread only.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "util/OutputTarget.h"

class RDFStoreException;
class Shell;

// Prints why a target cannot be opened, for commands that print the reason
// alone after a line of their own: the exception's message as a line, and
// its causes in their printed form below it. The caller holds the output
// lock when output is the shell's.
void printOpenFailure(std::ostream& output, const RDFStoreException& exception);

// The failure lines of the commands that write a file of their own
// (export, partition, decompose, owlim-rules).

// Opens the target; throws "Cannot open the file '<name>' for writing."
// with the reason as its cause when it cannot be opened.
std::unique_ptr<OutputTarget> openOutputFile(const std::string& fileName);

// Closes the target; throws "Cannot write the file '<name>'." with the
// failure as its cause when not all of it was written, so that no success
// is reported for a file that is not whole. The caller then commits it.
void closeOutputFile(OutputTarget& target);

// For the commands whose report says that a file is incomplete (run,
// analyze, diff, print, datastats, rulestats): closes the target and puts
// what was written in place (closeWrittenOutput). Returns false, having
// printed "<what> could not all be written to file '<name>', so the file
// is incomplete." and the reason on the shell's output, when not all of it
// was written or it could not be put in place. Ctrl-C's stop is no failure
// of the file: the command says what it left. The caller does not hold the
// output lock.
[[nodiscard]] bool commitWrittenOutput(Shell& shell, OutputTarget& target, std::string_view what);

#endif // ZARVO_SHELL_OUTPUTTARGET_H
