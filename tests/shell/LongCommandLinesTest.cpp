// Command texts have a bound: a line (continuations joined) longer than
// Shell::MAXIMUM_COMMAND_LENGTH is reported with its source and line, and
// skipped (the shell's own input) or ends the script; substitution makes no
// longer text of a shorter one. An endless line (exec "/dev/zero") is read
// in bounded memory, even where the address space is short.

#include "ShellTestSupport.h"
#include "tests/support/LimitedChild.h"
#include "tests/support/TextComparison.h"

namespace {

const std::string TOO_LONG(Shell::MAXIMUM_COMMAND_LENGTH + 1, 'x');

const std::string BOUND = std::to_string(Shell::MAXIMUM_COMMAND_LENGTH);

class LongCommandLinesTest : public ShellTest {

protected:

    // The shell's own loop over the text.
    static std::string runInput(const std::string& text) {
        std::istringstream input(text);
        std::ostringstream output;
        Shell shell(input, output);
        EXPECT_TRUE(shell.run());
        return output.str();
    }

};

TEST_F(LongCommandLinesTest, ALongLineOfTheShellInputIsSkippedAndTheNextOneRuns) {
    EXPECT_SAME_TEXT(runInput("# a comment\n" + TOO_LONG + "\necho after\n"),
                     "> > The command on line 2 of the input is longer than " + BOUND + " bytes, so it was skipped.\n> after\n> ");
    // Continuation lines that together exceed the bound: the lines that the
    // command goes on with (an empty one too) are skipped with it, and
    // none of them runs as a command of its own.
    const std::string part(Shell::MAXIMUM_COMMAND_LENGTH / 5, 'y');
    std::string joined;
    for (int line = 0; line < 5; ++line)
        joined += "echo " + part + " \\\n";
    EXPECT_SAME_TEXT(runInput(joined + "echo tail \\\n\necho end of it\necho after\n"),
                     "> > > > > The command on line 5 of the input is longer than " + BOUND + " bytes, so it was skipped.\n> > > > after\n> ");
    // A line of exactly the bound is read.
    const std::string longest = "echo " + std::string(Shell::MAXIMUM_COMMAND_LENGTH - 5, 'z');
    EXPECT_SAME_TEXT(runInput(longest + "\n"), "> " + longest.substr(5) + "\n> ");
}

TEST_F(LongCommandLinesTest, ALongLineEndsTheScriptThatHoldsIt) {
    writeFile(m_root / "script", "echo one\n" + TOO_LONG + "\necho two\n");
    EXPECT_SAME_TEXT(run("exec script"), "Executing script \"" + (m_root / "script") + "\".\none\n"
                     "The command on line 2 of script \"" + (m_root / "script") + "\" is longer than " + BOUND + " bytes, so the script stops there.\n");
}

TEST_F(LongCommandLinesTest, SubstitutionMakesNoTextLongerThanTheBound) {
    m_shell.setStringVariable("long", std::string(Shell::MAXIMUM_COMMAND_LENGTH / 8, 'v'));
    std::string command = "echo ";
    for (int reference = 0; reference < 9; ++reference)
        command += "$(long)";
    EXPECT_SAME_TEXT(withoutThrowLocations(run(command)), "Error while executing command.\nRDFStoreException: The variable references in the command expand to a text longer than " + BOUND + " bytes.\n");
    // Seven of them fit.
    EXPECT_EQ(7 * (Shell::MAXIMUM_COMMAND_LENGTH / 8) + 1, run("echo $(long)$(long)$(long)$(long)$(long)$(long)$(long)").size());
}

// In a child whose address space leaves a few bound's worth of room: an
// unbounded line would fail for memory there (in a memory cgroup the kernel
// would end the process), a bounded one is reported.
TEST_F(LongCommandLinesTest, AnEndlessScriptLineIsReadInBoundedMemory) {
    const LimitedChildResult result = runInLimitedChild(8 * Shell::MAXIMUM_COMMAND_LENGTH, []() {
        std::istringstream input;
        std::ostringstream output;
        Shell shell(input, output);
        shell.executeCommand("exec \"/dev/zero\"");
        return output.str();
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << "wait status " << result.m_exitStatus;
    const std::string& printed = result.m_output;
    EXPECT_SAME_TEXT(printed, "Executing script \"/dev/zero\".\nThe command on line 1 of script \"/dev/zero\" is longer than " + BOUND + " bytes, so the script stops there.\n");
}

}
