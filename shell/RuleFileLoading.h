#ifndef ZARVO_SHELL_RULEFILELOADING_H
#define ZARVO_SHELL_RULEFILELOADING_H

// Reading the rule files of the commands that convert a Datalog program
// into another file (decompose, owlim-rules), which write it through an
// OutputTarget (shell/OutputTarget.h). Shell thread only.

#include <string>
#include <vector>

#include "logic/Logic.h"

class InputSource;
class Prefixes;
class Shell;

// Reads the Datalog program of the source into rules, in file order, with
// the prefix declarations going into prefixes. A bad statement after the
// first rule is reported on the shell's output (under the output lock) by
// the importer, which names the file, and the other rules are still read:
// that is not a failure. Throws the exception of the loader when the input
// cannot be read as a rule program at all.
void loadRuleFile(Shell& shell, InputSource& inputSource, const std::string& fileName, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Rule>>& rules);

#endif // ZARVO_SHELL_RULEFILELOADING_H
