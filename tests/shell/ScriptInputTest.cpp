// How the shell takes the lines of a script (run by -shelld or exec) and of
// its own input, with the exit status of the run: a command that a
// backslash continues goes on past an empty line (of either line end), and
// the shell says so; an input that ends inside such a command does not run
// it and fails the run, unless what goes on is a comment;
// a script that cannot be opened says why and fails the run, as does one in
// an encoding other than UTF-8; and a variable reference to a name that no
// variable has is refused wherever it stands but in a comment of the command
// (after "!", a comment of the query is no comment of the command).

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "ShellTestSupport.h"
#include "tests/support/TextComparison.h"
#include "tests/support/UnprivilegedUser.h"

namespace {

// The texts that a run prints at the start and the end of the script
// "script" of the root, and the prompt of the input that follows.
const std::string STARTED = "Executing script \"@ROOT@script\".\n";
// Appears only where the script is read through to its end. A script that ends inside a continued
// command, or is refused for its encoding, goes from its message straight to the prompt.
const std::string FINISHED = "Script \"@ROOT@script\" finished.\n";
// There is no line end after it, because the input ends there. The shell prints one for every line
// it tries to read, continuation lines included, so two lines of input followed by the end give
// three prompts.
const std::string PROMPT = "> ";

// One run of the program and what it must give. The cases fill it with brace lists by position, so
// a change in the order of the fields changes what the lists mean.
struct InputCase {
    const char* name;
    // The bytes are written as they stand. Since an empty text selects -shell, an empty script
    // cannot be expressed here.
    std::string script;                                         // run as -shelld <root>/script; empty: -shell <root>
    // Left empty by the cases that have a script: the shell turns to this input after the script,
    // finds its end at once, and so prints a single prompt.
    std::string input;                                          // the standard input
    std::vector<std::pair<std::string, std::string>> files;     // more files of the root, by relative name
    // The whole of the standard output, not a part to be searched for.
    std::string printed;                                        // @ROOT@ stands for the root
    // A run can go on and still end with 1, as when exec names a script that does not exist and
    // the next echo is carried out. A refused variable reference or a query that cannot be
    // evaluated leaves it at 0.
    int status;
};

// Expected texts are written before the root of their case exists, so the marker is filled in only
// at the comparison. The path brings its own closing separator, which is why the texts say
// "@ROOT@script" without a slash.
std::string replaceRoot(std::string text, const std::string& root) {
    // The search resumes behind the inserted path, so a marker inside the path itself would not be
    // replaced again. With the root "/tmp/r/", "@ROOT@script" is matched at 0, becomes
    // "/tmp/r/script", and the search goes on from 7.
    for (size_t position = 0; (position = text.find("@ROOT@", position)) != std::string::npos; position += root.size())
        text.replace(position, 6, root);
    return text;
}

class ScriptInputTest : public ShellTest {

protected:

    static void runInputCases(const std::vector<InputCase>& cases);

};

// Checks use EXPECT, so a case that fails is reported and the ones after it still run.
void ScriptInputTest::runInputCases(const std::vector<InputCase>& cases) {
    for (const InputCase& testCase : cases) {
        // The checks below are the same lines for every case, so a failure can be told apart only
        // by this name.
        SCOPED_TRACE(testCase.name);
        // A new root in each round, apart from the fixture's m_root, keeps a case from finding the
        // "script" or "inner" that an earlier one wrote.
        const ScratchRoot root;
        for (const auto& [name, content] : testCase.files)
            writeFile(root / name, content);
        std::vector<std::string> commandLine{ "-shell", root.getPath() };
        if (!testCase.script.empty()) {
            writeFile(root / "script", testCase.script);
            // Only the script is named, not the root. Names inside it, such as "exec inner", are
            // still found in the folder of the script, as the expected paths show.
            commandLine = { "-shelld", root / "script" };
        }
        std::string output;
        std::string error;
        const int status = runProgram(commandLine, testCase.input, output, error);
        EXPECT_SAME_TEXT(withoutThrowLocations(output), replaceRoot(testCase.printed, root.getPath()));
        EXPECT_EQ(testCase.status, status);
        // Refusals and failures are reported on the standard output, in order with the results of
        // the commands, so nothing may arrive here.
        EXPECT_EQ("", error);
    }
}

TEST_F(ScriptInputTest, ContinuedCommandsEmptyLinesAndTheEndOfTheInput) {
    const std::string endsInside = "The command 'fsave' that line 2 of script \"@ROOT@script\" continues with a backslash was not run: the script ends before a line ends the command.\n";
    runInputCases({
        { "a last line that ends in a backslash is not run, and the script does not finish", "echo one\nfsave \"x.fs\" \\", "", {},
            STARTED + "one\n" + endsInside + PROMPT, 1 },
        { "so with a line end after the backslash", "echo one\nfsave \"x.fs\" \\  \n", "", {},
            STARTED + "one\n" + endsInside + PROMPT, 1 },
        { "an empty line does not end a continued command, and the shell says so once", "echo a \\\n\n\nb\necho next\n", "", {},
            STARTED + "Line 2 of script \"@ROOT@script\" is empty, which does not end the command 'echo' that line 1 continues with a backslash: it goes on with the next line that is not empty.\n"
            "a b\nnext\n" + FINISHED + PROMPT, 0 },
        { "a line of blanks ends it", "echo a \\\n   \necho b\n", "", {},
            STARTED + "a\nb\n" + FINISHED + PROMPT, 0 },
        { "a script run by exec that ends inside a command fails the run, and the script that runs it goes on", "exec inner\necho after\n", "", { { "inner", "echo x \\\n" } },
            STARTED + "Executing script \"@ROOT@inner\".\nThe command 'echo' that line 1 of script \"@ROOT@inner\" continues with a backslash was not run: the script ends before a line ends the command.\nafter\n" + FINISHED + PROMPT, 1 },
        { "the shell's own input that ends inside a command", "", "echo a\necho b \\\n", {},
            "> a\n> > The command 'echo' that line 2 of the input continues with a backslash was not run: the input ends before a line ends the command.\n", 1 },
        { "an empty line of the shell's own input", "", "echo a \\\n\nb\n", {},
            "> > Line 2 of the input is empty, which does not end the command 'echo' that line 1 continues with a backslash: it goes on with the next line that is not empty.\n> a b\n> ", 0 },
        { "an empty line that ends in CR LF is empty too", "", "echo a \\\r\n\r\necho b\r\n", {},
            "> > Line 2 of the input is empty, which does not end the command 'echo' that line 1 continues with a backslash: it goes on with the next line that is not empty.\n> a echo b\n> ", 0 },
        { "so in a script, and a line of blanks before CR LF still ends the command", "echo a \\\r\n\r\nb\r\necho c \\\r\n  \r\necho d\r\n", "", {},
            STARTED + "Line 2 of script \"@ROOT@script\" is empty, which does not end the command 'echo' that line 1 continues with a backslash: it goes on with the next line that is not empty.\n"
            "a b\nc\nd\n" + FINISHED + PROMPT, 0 },
        { "a last comment that ends in a backslash is no command", "echo a\n# the data lives in C:\\data\\", "", {},
            STARTED + "a\n" + FINISHED + PROMPT, 0 },
        { "a comment that ends in a backslash goes on with the next line, and an empty line after it is not named", "# C:\\data\\\n\necho b\n# C:\\data\\\r\n", "", {},
            STARTED + "b\n" + FINISHED + PROMPT, 0 },
        { "a command with a comment that ends in a backslash goes on", "echo a # C:\\\n", "", {},
            STARTED + "The command 'echo' that line 1 of script \"@ROOT@script\" continues with a backslash was not run: the script ends before a line ends the command.\n" + PROMPT, 1 },
    });
}

TEST_F(ScriptInputTest, AScriptThatCannotBeRunSaysWhyAndFailsTheRun) {
    // The encoded texts hold zero bytes, so they are built with a length. Without it the UTF-32
    // text of 8 bytes would end after FF FE and pass for the mark of UTF-16.
    runInputCases({
        { "a script that is not there", "exec nosuch\necho after\n", "", {},
            STARTED + "Cannot open script \"@ROOT@nosuch\": it does not exist.\nafter\n" + FINISHED + PROMPT, 1 },
        { "a folder", "exec facts\n", "", {},
            STARTED + "Cannot open script \"@ROOT@facts\": it is a folder.\n" + FINISHED + PROMPT, 1 },
        { "UTF-16", std::string("\xFF\xFEi\0n\0i\0t\0 \0s\0e\0q\0\n\0", 18), "", {},
            STARTED + "Script \"@ROOT@script\" is encoded in UTF-16 (little-endian), as its byte order mark FF FE says: the shell reads commands in UTF-8 only, so convert it to UTF-8 first; it was not run.\n" + PROMPT, 1 },
        { "UTF-32, whose mark starts as UTF-16's", std::string("\xFF\xFE\0\0q\0\0\0", 8), "", {},
            STARTED + "Script \"@ROOT@script\" is encoded in UTF-32 (little-endian), as its byte order mark FF FE 00 00 says: the shell reads commands in UTF-8 only, so convert it to UTF-8 first; it was not run.\n" + PROMPT, 1 },
        { "the shell's own input in UTF-16 is not read on", "", std::string("\xFE\xFF\0e\0c\0h\0o\0\n\0q\0u\0i\0t\0\n", 21), {},
            "> The input is encoded in UTF-16 (big-endian), as its byte order mark FE FF says: the shell reads commands in UTF-8 only, so convert it to UTF-8 first; it is not read on.\n", 1 },
        { "a query file in UTF-16 is refused, with its encoding, and the script goes on", "init seq\nrun q.sparql\necho after\n", "", { { "queries/q.sparql", std::string("\xFF\xFES\0E\0L\0E\0C\0T\0", 14) } },
            STARTED + "A data store of type \"seq\" was created and initialized.\nThe query could not be evaluated.\n"
            "RDFStoreException: The query file '@ROOT@queries/q.sparql' is encoded in UTF-16 (little-endian), as its byte order mark FF FE says: queries are read in UTF-8 only, so convert it to UTF-8 first.\nafter\n" + FINISHED + PROMPT, 0 },
    });
}

// Run as a user to whom the script's mode applies.
TEST_F(ScriptInputTest, AScriptThatCannotBeReadSaysWhy) {
    writeFile(m_root / "script", "echo never\n");
    // Mode 0 takes read permission from the owner too. If this failed, the script could be opened
    // and the test would show nothing, hence ASSERT.
    ASSERT_EQ(0, ::chmod((m_root / "script").c_str(), 0));
    ASSERT_EQ("", giveToUnprivilegedUser(m_root.getPath()));
    // Output, error and status are joined into one text, so that a single comparison covers the
    // whole run.
    const std::string printed = runAsUnprivilegedUser([&](int) {
        std::string output;
        std::string error;
        const int status = runProgram({ "-shelld", m_root / "script" }, "", output, error);
        return output + error + "status " + std::to_string(status);
    });
    // The line that announces a script is absent, since opening fails before it is printed. The
    // prompt shows that the shell still turns to its input, and the status keeps the failure.
    EXPECT_EQ("Cannot open script \"" + (m_root / "script") + "\"; error 13: Permission denied.\n> status 1", printed);
}

TEST_F(ScriptInputTest, AReferenceToNoVariableIsRefusedInQuotesAsOutsideThem) {
    // Builds the message for a command of one line; a continued command is reported by line and
    // column instead, so that case spells its text out. Columns count from 1 and point at the "$":
    // in 'set output "$(nosuch).txt"' the quote is at 12 and the reference at 13.
    const auto refused = [](const std::string& command, int column, const std::string& reference) {
        return "Command '" + command + "' contains an invalid token at column " + std::to_string(column) + ". '" + reference + "' refers to no variable.\n";
    };
    // A refused command has no effect and the script goes on: after the refused "set output", echo
    // still prints null. In the last case gg is named in a comment while it does not exist, then
    // set, and from there "x $(gg)" gives "x v".
    runInputCases({
        { "in quotes, in an IRI, after '!' and outside quotes; the value stays",
            "set output \"$(nosuch).txt\"\necho \"$(output)\"\nimport \"$(gg)\"\necho <http://e/$(gg)>\nrun ! SELECT ?x WHERE { ?x ?p \"$(gg)\" }\necho $(gg)\n", "", {},
            STARTED + refused("set output \"$(nosuch).txt\"", 13, "$(nosuch)") + "null\n" + refused("import \"$(gg)\"", 9, "$(gg)") + refused("echo <http://e/$(gg)>", 16, "$(gg)")
            + refused("run ! SELECT ?x WHERE { ?x ?p \"$(gg)\" }", 32, "$(gg)") + refused("echo $(gg)", 6, "$(gg)") + FINISHED + PROMPT, 0 },
        { "after '!', in a comment of the query as anywhere in its text", "run ! SELECT ?x WHERE { ?x ?p ?o } # $(gg)\n", "", {},
            STARTED + refused("run ! SELECT ?x WHERE { ?x ?p ?o } # $(gg)", 38, "$(gg)") + FINISHED + PROMPT, 0 },
        { "on a later line of a continued command", "echo \"a\" \\\n\"b $(gg)\"\n", "", {},
            STARTED + "Command 'echo \"a\" \\n\"b $(gg)\"' contains an invalid token at line 2, column 4. '$(gg)' refers to no variable.\n" + FINISHED + PROMPT, 0 },
        { "a comment may name one; a name that a variable has is replaced in quotes", "echo \"$(run)\" <http://e/$(active)> # $(gg) and \"$(gg)\"\nset gg \"v\"\necho \"x $(gg)\"\n", "", {},
            STARTED + "true http://e/default\ngg = \"v\" (was \"\")\nx v\n" + FINISHED + PROMPT, 0 },
    });
}

}
