// The command loop, variable substitution, the "!" rule, output selection,
// file-name resolution, named objects, service holds and the program's
// command line and exit status.

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "shell/CommandFailure.h"
#include "shell/EndPoint.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "ShellTestSupport.h"
#include "tests/support/TextComparison.h"

namespace {

// A shell command for these tests: its help says only "test".
class TestCommand : public ShellCommand {

public:

    explicit TestCommand(const char* name) : ShellCommand(name) {
    }

    std::string getOneLineHelp() const override { return "test"; }

    void printHelpPage(std::ostream& output) const override { output << "test" << std::endl; }

};

// Throws what kind names: std::bad_alloc, an RDFStoreException of the kind
// request ("store") or resources, a std::runtime_error ("other"), or the
// string itself (an exception of no known type).
void throwWhatIsNamed(const std::string& kind) {
    if (kind == "bad_alloc")
        throw std::bad_alloc();
    if (kind == "store")
        THROW_RDF_STORE_EXCEPTION("A reported failure.");
    if (kind == "resources")
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    if (kind == "other")
        throw std::runtime_error("unknown");
    throw kind;
}

// Prints the literal text after "!" between brackets.
class TestRestOfLine : public TestCommand {

public:

    TestRestOfLine() : TestCommand("test-rest-of-line") {
    }

    void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
        if (arguments.isPunctuation('!'))
            shell.getOutput() << "[" << arguments.takeRestOfLine() << "]" << std::endl;
    }

};

// Throws what its argument names: an exception of no known type ends the
// shell; the others fail the command.
class TestThrow : public TestCommand {

public:

    TestThrow() : TestCommand("test-throw") {
    }

    void execute(Shell& /* shell */, Shell::ArgumentsTokenizer& arguments) const override {
        const std::string kind = arguments.getToken();
        arguments.nextToken();
        throwWhatIsNamed(kind);
    }

};

// Runs a body that throws what its second argument names (as test-throw;
// "none" throws nothing) under the lines its first argument names, then
// says what the body gave.
class TestReport : public TestCommand {

public:

    TestReport() : TestCommand("test-report") {
    }

    void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
        const std::string lines = arguments.getToken();
        arguments.nextToken();
        const std::string kind = arguments.getToken();
        arguments.nextToken();
        const FailureLines failureLines = lines == "store" ? FailureLines("Store line.")
            : lines == "memory" ? FailureLines::withMemory("Line.")
            : lines == "all" ? FailureLines("Store line.", "Memory line.", "Standard line.")
            : FailureLines("");
        const bool returned = runCommandBody(shell, failureLines, [&]() {
            if (kind != "none")
                throwWhatIsNamed(kind);
        });
        shell.getOutput() << (returned ? "returned" : "failed") << std::endl;
    }

};

// Refuses for a reason of its own, leaving its arguments unread.
class TestRefuse : public TestCommand {

public:

    TestRefuse() : TestCommand("test-refuse") {
    }

    void execute(Shell& shell, Shell::ArgumentsTokenizer& /* arguments */) const override {
        refuse(shell, "Refused.");
    }

};

const TestRestOfLine s_testRestOfLine;
const TestThrow s_testThrow;
const TestReport s_testReport;
const TestRefuse s_testRefuse;

class ShellCoreTest : public ShellTest {
};

TEST_F(ShellCoreTest, SubstitutionExpandsNestedReferencesAndRefusesUnknownOnes) {
    struct Case {
        const char* command;
        const char* printed;
    };
    m_shell.setStringVariable("inner", "deep");
    m_shell.setStringVariable("outer", "[$(inner)]");
    m_shell.setStringVariable("twice", "$(inner)-$(inner)");
    m_shell.setIntegerVariable("number", -42);
    m_shell.setStringVariable("dollar", "$");
    m_shell.setStringVariable("opening", "(inner)");
    const Case cases[] = {
        { "echo $(outer)", "[ deep ]\n" },
        { "echo $(twice) $(twice)", "deep-deep deep-deep\n" },
        { "echo \"$(number)\" $(run)", "-42 true\n" },
        // One that refers to no variable is refused in quotes as outside.
        { "echo \"$(nosuch)\"", "Command 'echo \"$(nosuch)\"' contains an invalid token at column 7. '$(nosuch)' refers to no variable.\n" },
        { "echo \"$(unclosed\"", "Command 'echo \"$(unclosed\"' contains an invalid token at column 7. The variable reference '$(' has no closing ')'.\n" },
        // Inserted text is scanned again, also where it completes a
        // reference that began before it.
        { "echo \"$(dollar)$(opening)\"", "deep\n" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.printed, run(testCase.command)) << testCase.command;
    EXPECT_EQ(nullptr, m_shell.findVariable("nosuch"));
}

TEST_F(ShellCoreTest, SelfReferencingValuesAreRefusedAndTheShellGoesOn) {
    const std::vector<std::pair<std::string, std::string>> definitions[] = {
        { { "a", "$(a)" } },
        { { "a", "x $(b)" }, { "b", "y $(a)" } },
        { { "a", "$(b)$(b)" }, { "b", "$(c)" }, { "c", "$(a)" } },
    };
    for (const auto& variables : definitions) {
        for (const auto& [name, value] : variables)
            m_shell.setStringVariable(name, value);
        const std::string printed = run("echo $(a)");
        EXPECT_EQ(0u, printed.find("Error while executing command.\nRDFStoreException: The value of variable '")) << printed;
        EXPECT_NE(std::string::npos, printed.find("' refers to the variable itself, so its references cannot be expanded.")) << printed;
    }
    EXPECT_EQ("still here\n", run("echo still here"));
}

TEST_F(ShellCoreTest, SubstitutionIsBoundedWhenReferencesMultiply) {
    // Each level doubles the references without any cycle: 2^20 of them.
    for (int level = 0; level < 20; ++level)
        m_shell.setStringVariable("v" + std::to_string(level), "$(v" + std::to_string(level + 1) + ")$(v" + std::to_string(level + 1) + ")");
    m_shell.setStringVariable("v20", "x");
    EXPECT_EQ("Error while executing command.\nRDFStoreException: The variable references in the command expand to more than 10000 substitutions.\n", withoutThrowLocations(run("echo $(v0)")));
}

// Each character is read and copied once, however many references the text
// holds and however long their values are: a script of thousands of
// references to long values expands at once (it took minutes when every
// substitution rewrote the rest of the text).
TEST_F(ShellCoreTest, SubstitutionOfManyLongValuesGivesTheWholeText) {
    const std::string value(500, 'v');
    m_shell.setStringVariable("long", value);
    m_shell.setStringVariable("pair", "<$(long)|$(long)>");
    std::string command = "echo \"";
    std::string expected;
    for (int index = 0; index < 4000; ++index) {
        command += (index % 2 == 0 ? "$(long)" : "$(pair)");
        expected += (index % 2 == 0 ? value : "<" + value + "|" + value + ">");
    }
    command += "\"";
    EXPECT_SAME_TEXT(run(command), expected + "\n");
}

TEST_F(ShellCoreTest, ReportsUnknownCommandsInLowerCaseAndUnreadArguments) {
    EXPECT_EQ("Unknown command 'foo'.\n", run("Foo bar"));
    EXPECT_EQ("Command 'quit now' contains an error at column 6.\n", run("quit now"));
    EXPECT_EQ("Command '\"text\" first' contains an error at column 1.\n", run("\"text\" first"));
    EXPECT_EQ("", run("   # only a comment"));
    EXPECT_EQ("output = \"out\" (was \"null\")\n", run("SET output out"));
}

// The column report is for arguments that are wrong; a command that has
// said why it stopped (a reported failure, a refusal) gives the one message.
TEST_F(ShellCoreTest, UnreadArgumentsAreReportedOnlyWhenTheCommandSaidNothingOfItsStop) {
    const struct {
        const char* command;
        const char* output;
    } cases[] = {
        { "test-report store none extra", "returned\nCommand 'test-report store none extra' contains an error at column 24.\n" },
        { "test-report store store extra", "Store line.\nRDFStoreException: A reported failure.\nfailed\n" },
        { "test-refuse a b", "Refused.\n" },
        { "quit now", "Command 'quit now' contains an error at column 6.\n" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.output, withoutThrowLocations(run(testCase.command))) << testCase.command;
    // A failed command inside a script leaves the script's own report alone.
    writeFile(m_root / "failing", "test-report store store extra\n");
    EXPECT_EQ("Executing script \"" + (m_root / "failing") + "\".\nStore line.\nRDFStoreException: A reported failure.\nfailed\nScript \"" + (m_root / "failing") + "\" finished.\n", withoutThrowLocations(run("exec failing")));
}

// Any name takes any value; a value the system reads otherwise than it
// was meant, and a new name close to one the system reads, are said.
TEST_F(ShellCoreTest, SetSaysHowTheSystemReadsAValueAndNamesACloseVariable) {
    const std::string version = m_shell.getStringVariable("version");
    const struct {
        const char* command;
        std::string output;
    } cases[] = {
        // The previous value is shown as it was, in its own type.
        { "set distinct maybe", "distinct = \"maybe\" (was true)\ndistinct is read as true or false; the string \"maybe\" counts as false.\n" },
        { "set bushy 7", "bushy = 7 (was true)\nbushy is read as true or false; the number 7 counts as false.\n" },
        { "set explain TRUE", "explain = \"TRUE\" (was false)\nexplain is read as true or false; the string \"TRUE\" counts as false.\n" },
        { "set log-frequency on", "log-frequency = true (was 0)\nlog-frequency is read as an integer; the value true counts as 0.\n" },
        { "set endpoint-time-limit abc", "endpoint-time-limit = \"abc\" (was 30000)\nendpoint-time-limit is read as an integer; the end point refuses to start with the string \"abc\".\n" },
        { "set active 1", "active = 1 (was \"default\")\nactive is read as a string; the number 1 counts as the empty string. Write it in double quotes for the text: set active \"1\".\n" },
        { "set ouptut out", "ouptut = \"out\" (was \"\")\nouptut is not a variable the system reads; did you mean output?\n" },
        { "set distnct off", "distnct = false (was false)\ndistnct is not a variable the system reads; did you mean distinct?\n" },
        // Values of the type read, names the system does not read and is
        // not close to, and names set before, say nothing more.
        { "set distinct off", "distinct = false (was \"maybe\")\n" },
        { "set version 5", "version = 5 (was \"" + version + "\")\n" },
        { "set use-DRed maybe", "use-DRed = \"maybe\" (was false)\n" },
        { "set counter 42", "counter = 42 (was 0)\n" },
        { "set n 1", "n = 1 (was 0)\n" },
        { "set ouptut null", "ouptut = \"null\" (was \"out\")\n" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.output, run(testCase.command)) << testCase.command;
    // The values are set as given all the same.
    EXPECT_EQ("TRUE", m_shell.getStringVariable("explain"));
    EXPECT_EQ(7, m_shell.getIntegerVariable("bushy"));
}

TEST_F(ShellCoreTest, ReportsTheColumnInTheSubstitutedText) {
    m_shell.setStringVariable("long", "a-long-value");
    // The text is shown as typed; the column is that of the substituted text.
    EXPECT_EQ("Command 'quit $(long) x' contains an error at column 6.\n", run("quit $(long) x"));
}

// The invalid token is found where the tokenizer found it, whatever bytes
// come before it: each byte of a sequence that is not UTF-8 is a character
// of its own, as the tokenizer reads it, and a byte-order mark that starts
// the text is none.
TEST_F(ShellCoreTest, AnInvalidTokenIsDescribedAtTheTokenizersColumn) {
    const std::string escape = "It is the escape character (U+001B) that the arrow, Home, End and function keys send: the shell reads each line as it is typed and does not take these keys.\n";
    const std::string openQuote = "The quoted text that starts there has no closing quote; a quote inside it is written as \\\".\n";
    const struct {
        std::string before;         // the bytes in the first quoted argument
        std::string shown;          // as the report shows them
        int column;                 // of the second argument
    } cases[] = {
        { "e", "e", 10 },
        { "\xC3\xA9", "\xC3\xA9", 10 },                  // é: one character
        { "\xC0\xAF", "\\xC0\\xAF", 11 },              // an overlong form: two
        { "\xE2\x82", "\\xE2\\x82", 11 },              // a cut sequence: two
        { "\xED\xA0\x80", "\\xED\\xA0\\x80", 12 },      // a surrogate: three
        { "\xFF", "\\xFF", 10 },
        { "\xC0\xAF\xF0\x9F\x98\x80", "\\xC0\\xAF\xF0\x9F\x98\x80", 12 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.shown);
        const std::string prefix = "echo \"" + testCase.before + "\" ";
        const std::string shownPrefix = "echo \"" + testCase.shown + "\" ";
        EXPECT_EQ("Command '" + shownPrefix + "\\x1B[A' contains an invalid token at column " + std::to_string(testCase.column) + ". " + escape, run(prefix + "\x1B[A"));
        EXPECT_EQ("Command '" + shownPrefix + "\"abc' contains an invalid token at column " + std::to_string(testCase.column) + ". " + openQuote, run(prefix + "\"abc"));
    }
    EXPECT_EQ("Command '\xEF\xBB\xBF" "echo \"a\" \\x1B[A' contains an invalid token at column 10. " + escape, run("\xEF\xBB\xBF" "echo \"a\" \x1B[A"));
}

TEST_F(ShellCoreTest, RestOfLineStartsAfterTheCharacterFollowingTheMark) {
    EXPECT_EQ("[SELECT ?x]\n", run("test-rest-of-line ! SELECT ?x"));
    EXPECT_EQ("[ELECT ?x]\n", run("test-rest-of-line !SELECT ?x"));
    EXPECT_EQ("[]\n", run("test-rest-of-line !"));
    EXPECT_EQ("[a\nb $x]\n", run("test-rest-of-line ! a\nb $x"));
}

TEST_F(ShellCoreTest, LoopPromptsForEveryLineJoinsContinuationsAndStopsAtQuit) {
    std::istringstream input("echo a \\\n\nb\n   \n\necho c\\  \r\nd\nquit\necho never\n");
    m_output.str(std::string());
    m_shell.run(input, true);
    // The empty line does not end the command, and the shell says so.
    EXPECT_EQ("> > Line 2 of script \"the script\" is empty, which does not end the command 'echo' that line 1 continues with a backslash: it goes on with the next line that is not empty.\n"
              "> a b\n> > > > c d\n> ", m_output.str());
    EXPECT_TRUE(input.good());
    EXPECT_FALSE(m_shell.hasInputFailed());
}

TEST_F(ShellCoreTest, RootDirectoryAndRelativeNames) {
    m_shell.setRootDirectory("/r/");
    EXPECT_EQ("/r/output/", m_shell.getStringVariable("dir.output"));
    struct Case {
        const char* name;
        const char* expanded;
    };
    const Case cases[] = {
        { "a.txt", "/r/output/a.txt" },
        { "/abs/a.txt", "/abs/a.txt" },
        { "\\share\\a.txt", "\\share\\a.txt" },
        { "C:x", "C:x" },
        { "C:", "/r/output/C:" },
        { "", "/r/output/" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.expanded, m_shell.expandRelativeFileNameEx(testCase.name, "dir.output")) << testCase.name;
    // A root names its folder with or without the final separator.
    const struct {
        const char* root;
        const char* facts;
    } roots[] = {
        { "/r", "/r/facts/" },
        { "set1", "set1/facts/" },
        { ".", "./facts/" },
        { "..", "../facts/" },
        { "", "facts/" },
        { "c:\\data\\", "c:\\data\\facts/" },
    };
    for (const auto& root : roots) {
        m_shell.setRootDirectory(root.root);
        EXPECT_EQ(root.root, m_shell.getStringVariable("dir.root"));
        EXPECT_EQ(root.facts, m_shell.getStringVariable("dir.facts")) << root.root;
    }
}

// The folders of the dir.* variables and the numbers of the variables that
// the system reads, as set gives them: a folder with or without its final
// separator, one that does not exist (kept, and said), a number that is
// not whole or not in range (refused, and the value stays), and the value
// that each had before, in its own type.
TEST_F(ShellCoreTest, SetTakesFoldersInEitherFormAndWholeNumbersOnly) {
    const std::string root = m_root.getPath();
    writeFile(m_root / "a-file", "");
    const std::string version = m_shell.getStringVariable("version");
    const struct {
        std::string command;
        std::string printed;
        const char* variable;
        std::string value;          // printed as set prints it
        const char* fileName;       // null: no name to resolve
        std::string resolved;
    } cases[] = {
        { "set dir.stores \"" + root + "stores\"", "dir.stores = \"" + root + "stores\" (was \"" + root + "stores/\")\n", "dir.stores", "\"" + root + "stores\"", "x.fs", root + "stores/x.fs" },
        { "set dir.stores \"" + root + "stores/\"", "dir.stores = \"" + root + "stores/\" (was \"" + root + "stores\")\n", "dir.stores", "\"" + root + "stores/\"", "x.fs", root + "stores/x.fs" },
        { "set dir.facts \"" + root + "facts\"", "dir.facts = \"" + root + "facts\" (was \"" + root + "facts/\")\n", "dir.facts", "\"" + root + "facts\"", "family.ttl", root + "facts/family.ttl" },
        { "set dir.facts nosuch", "dir.facts = \"nosuch\" (was \"" + root + "facts\")\nThe folder 'nosuch' does not exist, so relative file names of dir.facts will not be found in it until it is made.\n", "dir.facts", "\"nosuch\"", "family.ttl", "nosuch/family.ttl" },
        { "set dir.output \"" + root + "a-file\"", "dir.output = \"" + root + "a-file\" (was \"" + root + "output/\")\nThe folder '" + root + "a-file' is not a folder, so relative file names of dir.output will not be found in it until it is made.\n", "dir.output", "\"" + root + "a-file\"", nullptr, "" },
        { "set dir.queries \"\"", "dir.queries = \"\" (was \"" + root + "queries/\")\n", "dir.queries", "\"\"", "q.sparql", "q.sparql" },
        // Numbers that the system reads: whole ones in digits only.
        { "set endpoint-answer-limit 1.5", "endpoint-answer-limit takes a whole number of answers from 0 to 9223372036854775807, written in digits; 1.5 is not one, so endpoint-answer-limit stays 1000000.\n", "endpoint-answer-limit", "1000000", nullptr, "" },
        { "set node-server-peer-timeout 1e3", "node-server-peer-timeout takes a whole number of milliseconds from 0 to 9223372036854775807, written in digits; 1e3 is not one, so node-server-peer-timeout stays 30000.\n", "node-server-peer-timeout", "30000", nullptr, "" },
        { "set log-frequency 0.5", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; 0.5 is not one, so log-frequency stays 0.\n", "log-frequency", "0", nullptr, "" },
        { "set endpoint-time-limit 9223372036854775808", "endpoint-time-limit takes a whole number of milliseconds from 0 to 9223372036854775807, written in digits; 9223372036854775808 is beyond that range, so endpoint-time-limit stays 30000.\n", "endpoint-time-limit", "30000", nullptr, "" },
        { "set endpoint-time-limit 9223372036854775807", "endpoint-time-limit = 9223372036854775807 (was 30000)\n", "endpoint-time-limit", "9223372036854775807", nullptr, "" },
        { "set log-frequency 5", "log-frequency = 5 (was 0)\n", "log-frequency", "5", nullptr, "" },
        { "set log-frequency \"soon\"", "log-frequency = \"soon\" (was 5)\nlog-frequency is read as an integer; the string \"soon\" counts as 0.\n", "log-frequency", "\"soon\"", nullptr, "" },
        { "set log-frequency 2.5", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; 2.5 is not one, so log-frequency stays \"soon\".\n", "log-frequency", "\"soon\"", nullptr, "" },
        // A name the system does not read keeps a number that no integer
        // holds as it was written.
        { "set counter 2.7", "counter = \"2.7\" (was \"\")\n", "counter", "\"2.7\"", nullptr, "" },
        // The value before, in its own type.
        { "set distinct true", "distinct = true (was true)\n", "distinct", "true", nullptr, "" },
        { "set distinct maybe", "distinct = \"maybe\" (was true)\ndistinct is read as true or false; the string \"maybe\" counts as false.\n", "distinct", "\"maybe\"", nullptr, "" },
        { "set distinct off", "distinct = false (was \"maybe\")\n", "distinct", "false", nullptr, "" },
        { "set version 94", "version = 94 (was \"" + version + "\")\n", "version", "94", nullptr, "" },
        { "set counter \"two\"", "counter = \"two\" (was \"2.7\")\n", "counter", "\"two\"", nullptr, "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        EXPECT_EQ(testCase.printed, run(testCase.command));
        ASSERT_NE(nullptr, m_shell.findVariable(testCase.variable));
        EXPECT_EQ(testCase.value, m_shell.findVariable(testCase.variable)->getPrintedValue());
        if (testCase.fileName != nullptr) {
            EXPECT_EQ(testCase.resolved, m_shell.expandRelativeFileNameEx(testCase.fileName, testCase.variable));
        }
    }
}

// What a user gives is taken as written or refused, never taken as
// something else: a port is a whole number from 0 to 65535 in digits
// (endpoint start, server ... set; the resolver would take 94837 modulo
// 65536), a number for a name the system does not read is an integer only
// when an integer prints it as it was written, a name that differs from one
// the system reads only in case is named as a slip, and a value is echoed
// with its control characters escaped.
TEST_F(ShellCoreTest, PortsNumbersAndNamesAreTakenAsWrittenOrRefused) {
    runAll({ "init seq noeq", "server 0 init 1 2" });
    const std::string portRefusal = "' is not an integer between 0 and 65535.\n";
    const struct {
        std::string command;
        std::string printed;
    } cases[] = {
        // Ports.
        { "endpoint start 94837", "The port number '94837" + portRefusal },
        { "endpoint start 65536", "The port number '65536" + portRefusal },
        { "endpoint start 99999999999", "The port number '99999999999" + portRefusal },
        { "endpoint start -1", "The port number '-1" + portRefusal },
        { "endpoint start +80", "The port number '+80" + portRefusal },
        { "endpoint start 80.0", "The port number '80.0" + portRefusal },
        { "endpoint start 8e3", "The port number '8e3" + portRefusal },
        { "endpoint start http", "The port number 'http" + portRefusal },
        // What was written up to the next blank is the port, not the
        // number it begins with and an address.
        { "endpoint start 0x73C0", "The port number '0x73C0" + portRefusal },
        { "endpoint start 80,80", "The port number '80,80" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" 94837", "The port number '94837" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" 65536", "The port number '65536" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" 99999999999", "The port number '99999999999" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" -1", "The port number '-1" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" 1.5", "The port number '1.5" + portRefusal },
        // A port is a number written alone: in double quotes, in angle
        // brackets or with text glued to it, it is none.
        { "server 0 set 1 \"127.0.0.1\" \"13001x\"", "The port number '\"13001x\"" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" \" 13001\"", "The port number '\" 13001\"" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" \"\"", "The port number '\"\"" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" \"13001\"", "The port number '\"13001\"' is not an integer between 0 and 65535, since a number is written without double quotes, as in 13001.\n" },
        { "server 0 set 1 \"127.0.0.1\" \"130\"01", "The port number '\"130\"01" + portRefusal },
        { "endpoint start \"8080\"", "The port number '\"8080\"' is not an integer between 0 and 65535, since a number is written without double quotes, as in 8080.\n" },
        { "endpoint start <8080>", "The port number '<8080>' is not an integer between 0 and 65535, since a number is written without angle brackets, as in 8080.\n" },
        { "endpoint start \"80\"80", "The port number '\"80\"80" + portRefusal },
        { "endpoint start 8080#0", "The port number '8080#0" + portRefusal },
        { "server 0 set 1 \"127.0.0.1\" 65535", "" },
        { "server 0 set 1 \"127.0.0.1\" 0", "" },
        { "server 0 set 1 \"127.0.0.1\" 013001", "" },
        // A service named by a word is the resolver's to look up.
        { "server 0 set 1 \"127.0.0.1\" http", "" },
        // Numbers for names the system does not read.
        { "set y 1.5", "y = \"1.5\" (was \"\")\n" },
        { "set z 2.5e3", "z = \"2.5e3\" (was \"\")\n" },
        { "set padded 007", "padded = \"007\" (was \"\")\n" },
        { "set large 9223372036854775808", "large = \"9223372036854775808\" (was \"\")\n" },
        { "set largest 9223372036854775807", "largest = 9223372036854775807 (was 0)\n" },
        { "set zero 0", "zero = 0 (was 0)\n" },
        { "set n 42", "n = 42 (was 0)\n" },
        { "set n 4.2", "n = \"4.2\" (was 42)\n" },
        { "set n 42", "n = 42 (was \"4.2\")\n" },
        { "echo $(y) $(z) $(padded) $(large) $(n)", "1.5 2.5e3 007 9223372036854775808 42\n" },
        // A signed number: an integer when the integer prints as written.
        { "set negative -5", "negative = -5 (was 0)\n" },
        { "set smallest -9223372036854775808", "smallest = -9223372036854775808 (was 0)\n" },
        { "set belowSmallest -9223372036854775809", "belowSmallest = \"-9223372036854775809\" (was \"\")\n" },
        { "set minusZero -0", "minusZero = \"-0\" (was \"\")\n" },
        { "set plus +5", "plus = \"+5\" (was \"\")\n" },
        { "set fraction -2.5", "fraction = \"-2.5\" (was \"\")\n" },
        { "set copy $(negative)", "copy = -5 (was 0)\n" },
        { "set copy $(plus)", "copy = \"+5\" (was -5)\n" },
        // A sign that no number follows at once is no value.
        { "set n - 5", "Value for variable 'n' is invalid.\nCommand 'set n - 5' contains an error at column 7.\n" },
        { "set n -", "Value for variable 'n' is invalid.\nCommand 'set n -' contains an error at column 7.\n" },
        // A count that the system reads is no negative number.
        { "set log-frequency -5", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; -5 is not one, so log-frequency stays 0.\n" },
        // A number is what was written up to the next blank: text glued to
        // it, a comment too, makes it none, and the value is named.
        { "set log-frequency 0x10", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; 0x10 is not one, so log-frequency stays 0.\n" },
        { "set log-frequency 5x", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; 5x is not one, so log-frequency stays 0.\n" },
        { "set log-frequency 7#0", "log-frequency takes a whole number of seconds from 0 to 9223372036854775807, written in digits; 7#0 is not one, so log-frequency stays 0.\n" },
        { "set n 5x", "Value '5x' for variable 'n' is invalid: it is a number with other text written right after it; a text is written in double quotes, as in: set n \"5x\".\n" },
        { "set n -5#x", "Value '-5#x' for variable 'n' is invalid: it is a number with other text written right after it; a text is written in double quotes, as in: set n \"-5#x\".\n" },
        { "set n 7 # a comment", "n = 7 (was 42)\n" },
        // A number for a variable the system reads as true or false.
        { "set distinct 1.5", "distinct = \"1.5\" (was true)\ndistinct is read as true or false; the string \"1.5\" counts as false.\n" },
        // Case: the name is a variable of its own, and is named as a slip.
        { "set OUTPUT out", "OUTPUT = \"out\" (was \"\")\nOUTPUT is not a variable the system reads; did you mean output?\n" },
        { "set Bushy off", "Bushy = false (was false)\nBushy is not a variable the system reads; did you mean bushy?\n" },
        { "set LOG-FREQUENCY 5", "LOG-FREQUENCY = 5 (was 0)\nLOG-FREQUENCY is not a variable the system reads; did you mean log-frequency?\n" },
        { "set OUPTUT out", "OUPTUT = \"out\" (was \"\")\nOUPTUT is not a variable the system reads; did you mean output?\n" },
        { "set Use-DRed on", "Use-DRed = true (was false)\n" },
        // Values are echoed with their control characters escaped.
        { "set output \"o\x1B[31mred\"", "output = \"o\\x1B[31mred\" (was \"null\")\n" },
        { "set output \"tab\there\"", "output = \"tab\\there\" (was \"o\\x1B[31mred\")\n" },
        { "set output", "output = \"tab\\there\" : " + m_shell.findVariable("output")->m_helpText + "\n" },
        { "set explain \"\x1B[0m\"", "explain = \"\\x1B[0m\" (was false)\nexplain is read as true or false; the string \"\\x1B[0m\" counts as false.\n" },
        { "endpoint start 8080 \"\x1B[31m\"", "The address '\\x1B[31m' for the end point is not an IP address.\n" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.printed, run(testCase.command)) << testCase.command;
    // What was refused or named as a slip left the variables as they were.
    EXPECT_EQ(nullptr, m_shell.getShellObject<ShellSPARQLEndPoint>(ShellSPARQLEndPoint::SHELL_OBJECT_NAME));
    EXPECT_TRUE(m_shell.getBooleanVariable("bushy"));
    EXPECT_EQ(0, m_shell.getIntegerVariable("log-frequency"));
    EXPECT_EQ("tab\there", m_shell.getStringVariable("output"));
    // The listing escapes as well.
    m_shell.setStringVariable("plain", "o\x1B[31mred");
    const std::string listing = run("set");
    EXPECT_NE(std::string::npos, listing.find(" = \"tab\\there\"")) << listing;
    EXPECT_NE(std::string::npos, listing.find(" = \"o\\x1B[31mred\"")) << listing;
    EXPECT_EQ(std::string::npos, listing.find('\x1B'));
    EXPECT_EQ(std::string::npos, listing.find('\t'));
}

// root sets a folder that does not exist all the same, and says so.
TEST_F(ShellCoreTest, RootNamesAFolderThatDoesNotExist) {
    std::filesystem::create_directory(m_root / "data");
    EXPECT_EQ("", run("root data"));
    EXPECT_EQ(m_root / "data/", m_shell.getStringVariable("dir.root"));
    EXPECT_EQ("The root directory '" + (m_root / "data/nosuchdir/") + "' does not exist, so relative file names will not be found in it.\n", run("root nosuchdir"));
    EXPECT_EQ(m_root / "data/nosuchdir/facts/", m_shell.getStringVariable("dir.facts"));
}

// Makes the folder the working folder for its lifetime.
class WorkingFolder {

public:

    explicit WorkingFolder(const std::string& folder) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }

    ~WorkingFolder() {
        std::error_code error;
        std::filesystem::current_path(m_previous, error);
    }

private:

    const std::filesystem::path m_previous;

};

TEST_F(ShellCoreTest, PathsSplitIntoRootAndScript) {
    // Names without a folder are looked up in the working folder.
    writeFile(m_root / "start", "echo started\n");
    std::filesystem::create_directory(m_root / "set1");
    const WorkingFolder workingFolder(m_root.getPath());
    struct Case {
        const char* path;
        const char* root;
        const char* script;
    };
    const Case cases[] = {
        // A file is a script in the folder that holds it, named with a
        // folder or not; a name without a folder that names nothing, or a
        // folder, is the root.
        { "start", "", "start" },
        { "./start", "./", "start" },
        { "set1", "set1", "" },
        { "nosuch", "nosuch", "" },
        { "stores", "stores", "" },
        { "/data/set1/", "/data/set1/", "" },
        { "/data/set1/init.txt", "/data/set1/", "init.txt" },
        { "/data/set1", "/data/", "set1" },
        { "c:\\data\\run.txt", "c:\\data\\", "run.txt" },
        // A folder is no script.
        { ".", ".", "" },
        { "..", "..", "" },
        { "/data/set1/..", "/data/set1/..", "" },
        { "data/.", "data/.", "" },
        { "/tmp", "/tmp", "" },
    };
    for (const Case& testCase : cases) {
        std::string root;
        std::string script;
        splitShellPath(testCase.path, root, script);
        EXPECT_EQ(testCase.root, root) << testCase.path;
        EXPECT_EQ(testCase.script, script) << testCase.path;
    }
}

TEST_F(ShellCoreTest, SelectOutputChoosesNothingTheShellOrAFile) {
    std::ostream* output = nullptr;
    std::unique_ptr<OutputTarget> target;
    EXPECT_TRUE(m_shell.selectOutput(output, target));
    EXPECT_EQ(nullptr, output);
    m_shell.setStringVariable("output", "out");
    EXPECT_TRUE(m_shell.selectOutput(output, target));
    EXPECT_EQ(&m_shell.getOutput(), output);
    m_shell.setStringVariable("output", "answers.txt");
    EXPECT_TRUE(m_shell.selectOutput(output, target));
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(&target->getTextStream(), output);
    *output << "answer";
    // The file is in place once its writer commits it.
    EXPECT_FALSE(std::filesystem::exists(m_root / "output/answers.txt"));
    target->commit();
    EXPECT_EQ("answer", readFile(m_root / "output/answers.txt"));
    // A file that cannot be opened leaves the choice as it was, and the
    // shell says why.
    const OutputTarget* const earlierTarget = target.get();
    m_shell.setStringVariable("output", "missing/answers.txt");
    EXPECT_FALSE(m_shell.selectOutput(output, target));
    EXPECT_EQ(earlierTarget, target.get());
    EXPECT_EQ(&target->getTextStream(), output);
    EXPECT_EQ("Output will not be printed.\nOutput will be printed.\nOutput will be printed to file \"" + (m_root / "output/answers.txt") + "\".\n"
              "Cannot open output file \"" + (m_root / "output/missing/answers.txt") + "\" for writing.\n"
              "The file '" + (m_root / "output/missing/answers.txt") + "' cannot be written because the folder '" + (m_root / "output/missing") + "' does not exist.\n", m_output.str());
}

// Records the order in which the objects go.
struct TestService {
    TestService(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) { }
    ~TestService() { m_log.push_back(m_name); }
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST_F(ShellCoreTest, NamedObjectsAreReplacedRemovedAndDestroyedNewestFirst) {
    std::vector<std::string> log;
    {
        std::istringstream input;
        std::ostringstream output;
        Shell shell(input, output);
        shell.setShellObject("first", std::make_unique<TestService>(log, "first"));
        shell.setShellObject("second", std::make_unique<TestService>(log, "second"));
        shell.setShellObject("third", std::make_unique<TestService>(log, "third"));
        shell.setShellObject("first", std::make_unique<TestService>(log, "first again"));
        EXPECT_EQ(std::vector<std::string>{ "first" }, log);
        EXPECT_EQ("first again", shell.getShellObject<TestService>("first")->m_name);
        EXPECT_TRUE(shell.removeShellObject("second"));
        EXPECT_FALSE(shell.removeShellObject("second"));
        EXPECT_EQ(nullptr, shell.getShellObject<TestService>("second"));
    }
    EXPECT_EQ((std::vector<std::string>{ "first", "second", "first again", "third" }), log);
}

TEST_F(ShellCoreTest, StoreHeldByAServiceIsNeitherDroppedNorReplaced) {
    runAll({ "init seq", "fsave copy.dat" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    DataStore* const dataStore = m_shell.getActiveDataStore();
    m_shell.addDataStoreHold(*dataStore);
    const std::string refusal = "The data store 'default' is used by a running service and cannot be dropped or replaced; stop the service first.\n";
    EXPECT_EQ(refusal, run("drop"));
    EXPECT_EQ(refusal, run("init seq"));
    EXPECT_EQ(refusal, run("load copy.dat"));
    EXPECT_EQ(dataStore, m_shell.getActiveDataStore());
    EXPECT_EQ(1u, getTripleCount());
    m_shell.removeDataStoreHold(*dataStore);
    EXPECT_EQ("The current data store has been dropped.\n", run("drop"));
}

TEST_F(ShellCoreTest, FailedCommandsAreReportedAndTheLoopGoesOn) {
    // Running out of memory or another failure of the runtime fails the
    // command like a reported failure; the stores stay.
    run("init seq");
    const DataStore* const dataStore = m_shell.getActiveDataStore();
    struct FailureCase {
        const char* kind;
        const char* message;
    };
    const FailureCase cases[] = {
        { "store", "A reported failure." },
        { "bad_alloc", "Memory exhausted." },
        { "other", "An unexpected error occurred: unknown" },
    };
    for (const FailureCase& failureCase : cases) {
        SCOPED_TRACE(failureCase.kind);
        EXPECT_EQ(std::string("Error while executing command.\nRDFStoreException: ") + failureCase.message + "\n", withoutThrowLocations(run(std::string("test-throw ") + failureCase.kind)));
        EXPECT_EQ(dataStore, m_shell.getActiveDataStore());
    }
    EXPECT_EQ("next\n", run("echo next"));
}

TEST_F(ShellCoreTest, ACommandReportsTheFailuresItsLinesNameAndPassesOnTheOthers) {
    struct ReportCase {
        const char* lines;
        const char* kind;
        std::string output;
    };
    const std::string passedOn = "Error while executing command.\nRDFStoreException: ";
    const ReportCase cases[] = {
        { "store", "none", "returned\n" },
        { "store", "store", "Store line.\nRDFStoreException: A reported failure.\nfailed\n" },
        // The line depends on what was thrown, not on the kind.
        { "store", "resources", "Store line.\nRDFStoreException: Memory exhausted.\nfailed\n" },
        { "store", "bad_alloc", passedOn + "Memory exhausted.\n" },
        { "store", "other", passedOn + "An unexpected error occurred: unknown\n" },
        { "memory", "store", "Line.\nRDFStoreException: A reported failure.\nfailed\n" },
        { "memory", "bad_alloc", "Line.\nRDFStoreException: Memory exhausted.\nfailed\n" },
        { "memory", "other", passedOn + "An unexpected error occurred: unknown\n" },
        { "all", "bad_alloc", "Memory line.\nRDFStoreException: Memory exhausted.\nfailed\n" },
        { "all", "other", "Standard line.\nRDFStoreException: An unexpected error occurred: unknown\nfailed\n" },
        // An empty line prints the exception alone.
        { "none", "store", "RDFStoreException: A reported failure.\nfailed\n" },
    };
    for (const ReportCase& reportCase : cases) {
        SCOPED_TRACE(std::string(reportCase.lines) + " " + reportCase.kind);
        EXPECT_EQ(reportCase.output, withoutThrowLocations(run(std::string("test-report ") + reportCase.lines + " " + reportCase.kind)));
    }
    // An exception of no known type passes through every command.
    EXPECT_THROW(run("test-report all foreign"), std::string);
}

TEST(CommandLineTest, WrongCommandLinesPrintTheUsageLine) {
    const std::vector<std::string> commandLines[] = {
        {},
        { "-shell" },
        { "-query", "/tmp/" },
        { "shell", "/tmp/" },
    };
    for (const auto& commandLine : commandLines) {
        std::string output;
        std::string error;
        EXPECT_EQ(1, runProgram(commandLine, "", output, error));
        EXPECT_EQ("Usage: CppZarvo -shell <root directory> | -shelld <directory or script>\n", output);
        EXPECT_EQ("", error);
    }
}

TEST(CommandLineTest, ShellRunsTheInputOnTheRootOfThePath) {
    const ScratchRoot root;
    std::string output;
    std::string error;
    EXPECT_EQ(0, runProgram({ "-shell", root.getPath() }, "echo \"$(dir.facts)\"\n", output, error));
    EXPECT_EQ("> " + root.getPath() + "facts/\n> ", output);
    EXPECT_EQ(0, runProgram({ "-shelld", root.getPath() }, "quit\n", output, error));
    EXPECT_EQ("> ", output);
}

// A script named without a folder runs in the working folder, whichever
// option names it.
TEST(CommandLineTest, AScriptNamedWithoutAFolderRunsOnTheWorkingFolder) {
    const ScratchRoot root;
    writeFile(root / "start", "echo \"$(dir.facts)\"\nquit\n");
    const WorkingFolder workingFolder(root.getPath());
    for (const char* option : { "-shell", "-shelld" }) {
        std::string output;
        std::string error;
        EXPECT_EQ(0, runProgram({ option, "start" }, "echo never\n", output, error)) << option;
        EXPECT_EQ("Executing script \"start\".\nfacts/\nScript \"start\" finished.\n", output) << option;
        EXPECT_EQ("", error);
    }
}

// A word after the path would be dropped without a word.
TEST(CommandLineTest, AWordAfterThePathIsRefusedWithTheUsageLine) {
    for (const char* option : { "-shell", "-shelld" }) {
        std::string output;
        std::string error;
        EXPECT_EQ(1, runProgram({ option, "/tmp/script", "extra" }, "echo never\n", output, error)) << option;
        EXPECT_EQ("The argument 'extra' after the path is not understood: " + std::string(option) + " takes one path.\nUsage: CppZarvo -shell <root directory> | -shelld <directory or script>\n", output);
        EXPECT_EQ("", error);
    }
}

// A root that names no folder would make every relative name fail, with
// nothing to say why; the shell says it and goes on.
TEST(CommandLineTest, ARootDirectoryThatIsNoFolderIsNamedAtStartUp) {
    const ScratchRoot root;
    writeFile(root / "plain", "");
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        { root / "nosuch/", "The root directory '" + (root / "nosuch/") + "' does not exist, so relative file names will not be found in it.\n" },
        { root / "plain/", "The root directory '" + (root / "plain/") + "' is not a folder, so relative file names will not be found in it.\n" },
        { root.getPath(), "" },
    };
    for (const auto& testCase : cases) {
        std::string output;
        std::string error;
        EXPECT_EQ(0, runProgram({ "-shell", testCase.path }, "echo on\n", output, error));
        EXPECT_EQ(testCase.line + "> on\n> ", output) << testCase.path;
    }
}

TEST(CommandLineTest, AnEscapingExceptionEndsTheRunAsAFailure) {
    struct Case {
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        { "test-throw foreign\n", "The program was terminated due to an uncaught unknown exception.\n" },
    };
    for (const Case& testCase : cases) {
        std::string output;
        std::string error;
        const ScratchRoot root;
        EXPECT_EQ(2, runProgram({ "-shell", root.getPath() }, std::string(testCase.command) + "echo never\n", output, error));
        EXPECT_EQ("> ", output);
        EXPECT_EQ(testCase.error, error);
    }
}

// A command that runs out of memory fails like any other command, and the
// shell and its stores go on.
TEST(CommandLineTest, ACommandThatRunsOutOfMemoryFailsAndTheShellGoesOn) {
    const ScratchRoot root;
    std::string output;
    std::string error;
    EXPECT_EQ(0, runProgram({ "-shell", root.getPath() }, "test-throw bad_alloc\necho still here\n", output, error));
    const size_t line = output.find(" (file: ");
    ASSERT_NE(std::string::npos, line) << output;
    EXPECT_EQ("> Error while executing command.\nRDFStoreException: Memory exhausted.", output.substr(0, line));
    EXPECT_EQ(")\n> still here\n> ", output.substr(output.find(')', line)));
    EXPECT_EQ("", error);
}

TEST(CommandLineTest, DebugModeLeavesAnEscapingExceptionToTheRuntime) {
    std::string output;
    std::string error;
    EXPECT_THROW(runProgram({ "-shelld", "/r/" }, "test-throw foreign\n", output, error), std::string);
}

TEST(CommandMapTest, HoldsTheThirtyNineCommandsAndALaterRegistrationReplaces) {
    static const char* const s_names[] = {
        "analyze", "datastats", "decompose", "diff", "drop", "echo", "endpoint", "exec", "explicate", "export",
        "fsave", "help", "import", "init", "isnorm", "load", "lookup", "mat", "owlim-rules", "partition",
        "prefix", "print", "quit", "recompilerules", "resolve", "root", "ruleplan", "rulestats", "run", "sample",
        "server", "set", "sleep", "stats", "threads", "tramat", "tstamp", "updatestats", "usave"
    };
    static_assert(std::size(s_names) == 39);
    for (const char* name : s_names) {
        const ShellCommand* const command = Shell::getCommand(name);
        ASSERT_NE(nullptr, command) << name;
        EXPECT_EQ(name, command->getName());
    }
    // Besides the commands of the tests, which are named "test-...", the
    // map holds these and no others.
    std::vector<std::string> systemCommands;
    for (const auto& [name, command] : Shell::getCommandMap())
        if (name.compare(0, 5, "test-") != 0)
            systemCommands.push_back(name);
    EXPECT_EQ(std::vector<std::string>(std::begin(s_names), std::end(s_names)), systemCommands);
    const ShellCommand* const echo = Shell::getCommand("echo");
    Shell::registerCommand("echo", s_testRestOfLine);
    EXPECT_EQ(&s_testRestOfLine, Shell::getCommand("echo"));
    Shell::registerCommand("echo", *echo);
    EXPECT_EQ(nullptr, Shell::getCommand("ECHO"));
}

}
