// import and export: the kind of update, where files are found, which
// prefixes each import sees, when a batch goes to importer threads, what a
// bad input prints, and that a failed export keeps the previous file.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../tasks/ImportTestSupport.h"
#include "ShellTestSupport.h"
#include "../support/UnprivilegedUser.h"

namespace {

const char TRIPLES_OF_A[] =
    "@prefix ex: <http://e/> .\n"
    "ex:a ex:p ex:b .\n"
    "ex:b ex:p ex:c .\n";

class ImportExportCommandsTest : public ShellTest {

protected:

    uint64_t countExplicit() {
        return m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT);
    }

    std::vector<SmartPointer<const _Rule>> getRules() {
        std::vector<SmartPointer<const _Rule>> rules;
        SmartPointer<_LogicFactory> factory(new _LogicFactory());
        m_shell.getActiveDataStore()->getRules(rules, factory);
        return rules;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // The line for a relative name that is found nowhere.
    std::string describeMissing(const std::string& name) {
        return "File with name '" + name + "' cannot be found; it was looked for as '" + (std::filesystem::current_path() / name).string() + "' (the working folder), '" + (m_root / "facts/") + name + "' (dir.facts) and '" + (m_root / "dlog/") + name + "' (dir.dlog).";
    }

};

TEST_F(ImportExportCommandsTest, SignSchedulesForAdditionOrDeletion) {
    writeFile(m_root / "facts/a.ttl", TRIPLES_OF_A);
    writeFile(m_root / "dlog/r.dlog", "<http://e/q>(?x, ?z) :- <http://e/p>(?x, ?y), <http://e/p>(?y, ?z) .\n");
    run("init seq");
    for (const char* command : { "import a.ttl", "import + a.ttl" }) {
        run("init seq");
        const std::string printed = run(command);
        EXPECT_EQ("Scheduling for addition data in file '" + (m_root / "facts/a.ttl") + "' sequentially.\n", printed.substr(0, printed.find('\n') + 1)) << command;
        EXPECT_TRUE(contains(printed, "\n2 data items were updated, of which 2 were unique.\n")) << printed;
        EXPECT_EQ(2u, countExplicit()) << command;
    }
    const std::string deleted = run("import - a.ttl");
    EXPECT_TRUE(contains(deleted, "Scheduling for deletion data in file '")) << deleted;
    EXPECT_TRUE(contains(deleted, "\n2 data items were updated, of which 2 were unique.\n")) << deleted;
    EXPECT_EQ(0u, countExplicit());
    // Rules are added, and removed with "-", as they are read.
    run("import r.dlog");
    EXPECT_EQ(1u, getRules().size());
    run("import - r.dlog");
    EXPECT_EQ(0u, getRules().size());
}

TEST_F(ImportExportCommandsTest, FilesAreLookedForAsGivenThenUnderFactsThenUnderDlog) {
    run("init seq");
    writeFile(m_root / "dlog/p.dlog", "<http://e/q>(?x) :- <http://e/p>(?x, ?y) .\n");
    EXPECT_TRUE(contains(run("import p.dlog"), "data in file '" + (m_root / "dlog/p.dlog") + "' sequentially."));
    writeFile(m_root / "facts/p.dlog", "<http://e/r>(?x) :- <http://e/p>(?x, ?y) .\n");
    EXPECT_TRUE(contains(run("import p.dlog"), "data in file '" + (m_root / "facts/p.dlog") + "' sequentially."));
    // A name that exists as given is taken as it is.
    writeFile(m_root / "elsewhere.ttl", TRIPLES_OF_A);
    EXPECT_TRUE(contains(run("import \"" + (m_root / "elsewhere.ttl") + "\""), "data in file '" + (m_root / "elsewhere.ttl") + "' sequentially."));
    // An absolute name is never looked for in the folders.
    writeFile(m_root / "facts/only-here.ttl", TRIPLES_OF_A);
    EXPECT_EQ("File with name '/only-here.ttl' cannot be found.\nThere are no files to schedule for addition.\n", run("import \"/only-here.ttl\""));
    EXPECT_EQ(describeMissing("missing.ttl") + "\nThere are no files to schedule for deletion.\n", run("import - missing.ttl"));
    // A missing file is skipped and the others are imported.
    const std::string printed = run("import missing.ttl only-here.ttl");
    EXPECT_EQ(0u, printed.find(describeMissing("missing.ttl") + "\nScheduling for addition data in file '" + (m_root / "facts/only-here.ttl") + "' sequentially.\n")) << printed;
    // A name that repeats the folder is looked for under it, as it says.
    EXPECT_EQ(describeMissing("facts/only-here.ttl") + "\nThere are no files to schedule for addition.\n", run("import \"facts/only-here.ttl\""));
    // A query file is answered by run.
    writeFile(m_root / "queries/q.txt", "SELECT ?x WHERE { ?x ?p ?o }");
    const std::string queryHint = " Queries are not imported: 'run q.txt' answers a query file, which it looks for in dir.queries ('" + (m_root / "queries/") + "').";
    EXPECT_EQ(describeMissing("q.txt") + queryHint + "\nThere are no files to schedule for addition.\n", run("import q.txt"));
    EXPECT_EQ(0u, run("import other.sparql").find(describeMissing("other.sparql") + " Queries are not imported: 'run other.sparql' answers")) << run("import other.sparql");
}

// Folders are no files: the message names the folder.
TEST_F(ImportExportCommandsTest, AFolderIsRefusedByName) {
    run("init seq");
    std::filesystem::create_directory(m_root / "facts/folder");
    const std::string printed = withoutThrowLocations(run("import folder"));
    EXPECT_NE(std::string::npos, printed.find("An error occurred while loading data.\nRDFStoreException: Cannot open file '" + (m_root / "facts/folder") + "'; error 21: ")) << printed;
}

TEST_F(ImportExportCommandsTest, EveryFileDeclaresItsOwnPrefixesAndTextUsesTheShells) {
    run("init seq");
    writeFile(m_root / "facts/a.ttl", TRIPLES_OF_A);
    writeFile(m_root / "facts/b.ttl", "ex:c ex:p ex:d .\n");
    const std::string printed = run("import a.ttl b.ttl");
    EXPECT_TRUE(contains(printed, "Scheduling for addition data in file '" + (m_root / "facts/b.ttl") + "' sequentially.\nAn error occurred while loading data.\n")) << printed;
    // The file is Turtle by its name: its reader's message alone.
    EXPECT_TRUE(contains(printed, "RDFStoreException: The Turtle handler cannot parse the input: line 1, column 6: The prefix name in the local IRI 'ex:c' has not been bound. (file: ")) << printed;
    EXPECT_FALSE(m_shell.getPrefixes().getPrefixIRIsByPrefixNames().count("ex:"));
    EXPECT_EQ(2u, countExplicit());
    // Text after "!" sees the shell's prefixes and leaves its own declared.
    const std::string text = run("import ! @prefix ex: <http://e/> . ex:c owl:sameAs ex:d .");
    EXPECT_TRUE(contains(text, "Scheduling for addition data sequentially.\nImport operation took ")) << text;
    EXPECT_TRUE(contains(text, "\n1 data items were updated, of which 1 were unique.\n")) << text;
    EXPECT_EQ("http://e/", m_shell.getPrefixes().getPrefixIRIsByPrefixNames().at("ex:"));
    EXPECT_TRUE(isKnownIRI("http://www.w3.org/2002/07/owl#sameAs"));
    EXPECT_EQ(3u, countExplicit());
}

TEST_F(ImportExportCommandsTest, SettingsAreReadAtTheStartOfEveryImport) {
    run("init seq");
    writeFile(m_root / "dlog/r.dlog", "<http://e/q>(?x) :- <http://e/p>(?x, ?y) .\n");
    m_shell.setIntegerVariable("log-frequency", -1);
    // The setting is at fault, not the argument, which is not blamed.
    EXPECT_EQ("Log frequency cannot be negative.\n", run("import r.dlog"));
    EXPECT_EQ(0u, run("import - ! <a> <b> <c> .").find("Log frequency cannot be negative.\n"));
    EXPECT_TRUE(getRules().empty());
    m_shell.setIntegerVariable("log-frequency", 0);
    m_shell.setBooleanVariable("decompose-rules", true);
    EXPECT_TRUE(contains(run("import r.dlog"), "Scheduling for addition data in file '" + (m_root / "dlog/r.dlog") + "' sequentially. Rules will be decomposed.\n"));
    EXPECT_TRUE(contains(run("import - ! <a> <b> <c> ."), "Scheduling for deletion data sequentially. Rules will be decomposed.\n"));
}

TEST_F(ImportExportCommandsTest, BadInputIsReportedWithFileLineAndColumn) {
    run("init seq");
    writeFile(m_root / "facts/a.ttl", TRIPLES_OF_A);
    writeFile(m_root / "facts/literal.ttl", "<http://e/x> <http://e/q> \"abc\"^^<http://www.w3.org/2001/XMLSchema#integer> .\n<http://e/x> <http://e/q> 1 .\n");
    // A value the dictionary refuses is an error of the importer: the next
    // files are imported all the same.
    const std::string printed = withoutThrowLocations(run("import literal.ttl a.ttl"));
    EXPECT_TRUE(contains(printed, "Error in file '" + (m_root / "facts/literal.ttl") + "' at line = 1, column = 77: Invalid resource abc: ")) << printed;
    EXPECT_TRUE(contains(printed, "Errors were encountered during import: 1 error, the first at line 1 and column 77 of file '" + (m_root / "facts/literal.ttl") + "'; each faulty statement was skipped.\n1 data items were updated, of which 1 were unique.\nScheduling for addition data in file '" + (m_root / "facts/a.ttl") + "' sequentially.\n")) << printed;
    EXPECT_EQ(3u, countExplicit());
    // A syntax error skips its statement: the import says what it added,
    // how many errors it met and where the first is, and the files after
    // it are imported.
    writeFile(m_root / "facts/syntax.ttl", "<http://e/x> <http://e/q> <http://e/y> .\n<http://e/x> <http://e/q> \"open\n<http://e/x> <http://e/q> <http://e/z> .\n<http://e/x> <http://e/r> <http://e/z> .\n");
    const std::string syntax = withoutThrowLocations(run("import syntax.ttl a.ttl"));
    const std::string syntaxFile = m_root / "facts/syntax.ttl";
    EXPECT_TRUE(contains(syntax, "Scheduling for addition data in file '" + syntaxFile + "' sequentially.\nError in file '" + syntaxFile + "' at line = 2, column = 27: Invalid token: unterminated string.\n"
        "Errors were encountered during import: 1 error, the first at line 2 and column 27 of file '" + syntaxFile + "'; each faulty statement was skipped.\n2 data items were updated, of which 2 were unique.\n"
        "Scheduling for addition data in file '" + (m_root / "facts/a.ttl") + "' sequentially.\n")) << syntax;
    EXPECT_FALSE(contains(syntax, "An error occurred")) << syntax;
    // Text that no reader accepts, where every reader stops at the same
    // place, names the position for each.
    const std::string text = withoutThrowLocations(run("import ! <a> <b>"));
    EXPECT_TRUE(contains(text, "An error occurred while loading data.\nRDFStoreException: Could not find a format handler that can parse the input.\nDatalog handler: line 1, column 5: The predicate of an atom must be followed by '('.\nTurtle handler: line 1, column 5: Resource expected.\n")) << text;
    const std::string errors = withoutThrowLocations(run("import ! <http://e/a> <http://e/b> <http://e/c> . <http://e/a> <http://e/b> . <http://e/a> <http://e/b> 1 . <http://e/d> .\n"));
    EXPECT_TRUE(contains(errors, "Errors were encountered during import: 2 errors, the first at line 1 and column 68 of the text; each faulty statement was skipped.\n2 data items were updated, of which 2 were unique.\n")) << errors;
}

// Rules are imported whole or not at all: the rules before a fault would
// make a program that nobody wrote.
TEST_F(ImportExportCommandsTest, ARuleFileWithAnErrorAddsNoRule) {
    run("init seq");
    writeFile(m_root / "dlog/negation.dlog", "<http://e/q>(?x) :- <http://e/p>(?x, ?y) .\n<http://e/r>(?x) :- <http://e/p>(?x, ?y), NOT <http://e/s>(?x) .\n<http://e/t>(?x) :- <http://e/p>(?y, ?x) .\n");
    const std::string file = m_root / "dlog/negation.dlog";
    EXPECT_EQ("Scheduling for addition data in file '" + file + "' sequentially.\nError in file '" + file + "' at line = 2, column = 43: Negation ('NOT') is not supported: a rule body holds atoms, FILTER and BIND only.\n"
        "Errors were encountered during import: 1 error, the first at line 2 and column 43 of file '" + file + "'; each faulty statement was skipped.\n0 data items were updated, of which 0 were unique.\n"
        "2 rules were not added: rules are imported only from a rule file without errors, so that no part of a rule program is applied alone; mend the errors and import the file again.\n", run("import negation.dlog"));
    EXPECT_TRUE(getRules().empty());
    EXPECT_TRUE(contains(run("import - negation.dlog"), "\n2 rules were not removed: ")) << run("import - negation.dlog");
    // Triples of a data file with errors stay, as the count says.
    writeFile(m_root / "facts/p.ttl", "<http://e/a> <http://e/p> <http://e/b> .\n<http://e/a> <http://e/p> .\n");
    EXPECT_TRUE(contains(run("import p.ttl"), "\n1 data items were updated, of which 1 were unique.\n"));
    EXPECT_EQ(1u, countExplicit());
}

// The first mat fixes the rules: a rule imported later is not added, and
// the import says so and how to change the rules.
TEST_F(ImportExportCommandsTest, RulesImportedAfterTheFirstMatAreReportedAsNotAdded) {
    writeFile(m_root / "facts/a.ttl", TRIPLES_OF_A);
    writeFile(m_root / "dlog/r.dlog", "<http://e/q>(?x, ?z) :- <http://e/p>(?x, ?y), <http://e/p>(?y, ?z) .\n");
    runAll({ "init seq", "import a.ttl", "mat" });
    const std::string fixed = "The rule set of this store was fixed by its first materialisation, so 1 rule was not added. To change the rules, run 'explicate clr' (it makes every fact that holds explicit and removes all rules), import the whole rule set again and run 'mat'.\n";
    const std::string printed = run("import r.dlog");
    EXPECT_TRUE(contains(printed, "\n1 data items were updated, of which 0 were unique.\n" + fixed)) << printed;
    EXPECT_TRUE(getRules().empty());
    // Data is taken as before, without the note.
    EXPECT_FALSE(contains(run("import a.ttl"), "fixed"));
    // The way the note gives works.
    runAll({ "explicate clr" });
    EXPECT_FALSE(contains(run("import r.dlog"), "fixed"));
    EXPECT_NE(std::string::npos, run("mat").find("The number of IDB triples:      2 -> 3.\n"));
}

TEST_F(ImportExportCommandsTest, AnotherStoreGivesItsHoldingFacts) {
    runAll({ "set active other", "init seq" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    runAll({ "set active default", "init seq" });
    const std::string printed = run("import * other");
    EXPECT_TRUE(contains(printed, "Importing EDB facts from data store 'other'.\nImport operation took ")) << printed;
    EXPECT_TRUE(contains(printed, "\n1 EDB facts were updated, of which 1 were unique.\n")) << printed;
    EXPECT_EQ(1u, countExplicit());
    EXPECT_EQ("Data store with name 'nobody' does not exist.\n", run("import * nobody"));
    EXPECT_EQ("The name of the store from which to import the data from is missing.\nCommand 'import * \"other\"' contains an error at column 10.\n", run("import * \"other\""));
    EXPECT_EQ("The name of the store from which to import the data from is missing.\n", run("import - *"));
}

TEST_F(ImportExportCommandsTest, BatchGoesToImporterThreadsOnlyOnConcurrentStores) {
    writeFile(m_root / "facts/a.ttl", TRIPLES_OF_A);
    writeFile(m_root / "facts/b.ttl", "<http://e/c> <http://e/p> <http://e/d> .\n");
    // A sequential store is filled on the shell thread, file by file.
    runAll({ "init seq", "threads 4" });
    const std::string sequential = run("import a.ttl b.ttl");
    EXPECT_TRUE(contains(sequential, "data in file '" + (m_root / "facts/a.ttl") + "' sequentially.")) << sequential;
    EXPECT_TRUE(contains(sequential, "data in file '" + (m_root / "facts/b.ttl") + "' sequentially.")) << sequential;
    EXPECT_FALSE(contains(sequential, "in parallel")) << sequential;
    EXPECT_EQ(3u, countExplicit());
    // A concurrent store takes the batch on its threads, with one report.
    m_shell.replaceDataStore("default", std::make_unique<ConcurrentTestStore>(4));
    const std::string parallel = run("import a.ttl b.ttl");
    EXPECT_EQ(0u, parallel.find("Scheduling for addition data in 2 files in parallel using 4 threads.\n")) << parallel;
    EXPECT_TRUE(contains(parallel, "\n3 data items were updated, of which 3 were unique.\n")) << parallel;
    EXPECT_FALSE(contains(parallel, "sequentially")) << parallel;
    // One file is imported on the shell thread.
    EXPECT_TRUE(contains(run("import - a.ttl"), "Scheduling for deletion data in file '" + (m_root / "facts/a.ttl") + "' sequentially.\n"));
}

TEST_F(ImportExportCommandsTest, ExportWritesFactsUnderFactsAndRulesUnderDlog) {
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    writeFile(m_root / "dlog/r.dlog", "<http://e/q>(?x) :- <http://e/p>(?x, ?y) .\n");
    run("import r.dlog");
    const std::string printed = run("export out.nt N-Triples");
    EXPECT_EQ(0u, printed.find("Exporting data into file '" + (m_root / "facts/out.nt") + "' in format with name 'N-Triples'.\nExporting data took ")) << printed;
    EXPECT_EQ("<http://e/a> <http://e/p> <http://e/b> .\n", readFile(m_root / "facts/out.nt"));
    run("export out.ttl");
    EXPECT_TRUE(contains(readFile(m_root / "facts/out.ttl"), "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"));
    run("export \"rules.dlog\" \"Datalog\"");
    EXPECT_TRUE(contains(readFile(m_root / "dlog/rules.dlog"), "\n<http://e/q>(?x) :- <http://e/p>(?x,?y) .\n"));
    // The export's prefixes are a copy: the shell's stay as they were.
    EXPECT_EQ(8u, m_shell.getPrefixes().getPrefixIRIsByPrefixNames().size());
    EXPECT_EQ("The name of the file into which to export the data is missing.\n", run("export"));
    const std::string formats = "The formats that export writes are 'Turtle' (the default) and 'N-Triples' for the facts, and 'Datalog' for the rules; the names are written as here.\n";
    EXPECT_EQ("Format with name 'Foo' is unknown.\n" + formats, run("export x.ttl Foo"));
    EXPECT_EQ("Format with name 'nt' is unknown.\n" + formats, run("export out.nt nt"));
    EXPECT_EQ((std::vector<std::string>{ "out.nt", "out.ttl" }), listFolder(m_root / "facts"));
    EXPECT_EQ("Exporting data into file '" + (m_root / "missing/x.ttl") + "' in format with name 'Turtle'.\nThe file '" + (m_root / "missing/x.ttl") + "' cannot be written because the folder '" + (m_root / "missing") + "' does not exist.\n", run("export \"" + (m_root / "missing/x.ttl") + "\""));
}

TEST_F(ImportExportCommandsTest, ExportsWriteBothZerosTheInfinitiesAndNaNInTheirXMLSchemaForms) {
    // The forms read and the forms that both exports write for each.
    const struct {
        const char* read;
        const char* written;
    } forms[] = {
        { "-0.0e0", "-0" }, { "0.0e0", "0" }, { "+INF", "INF" }, { "-INF", "-INF" }, { "NaN", "NaN" }, { " NaN", "NaN" },
    };
    std::string data = "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";
    std::vector<std::string> expectedLines;
    size_t subject = 0;
    for (const auto& form : forms) {
        for (const char* type : { "double", "float" }) {
            const std::string name = "<http://e/s" + std::to_string(subject++) + ">";
            data += name + " <http://e/" + type + "> \"" + form.read + "\"^^xsd:" + type + " .\n";
            expectedLines.push_back(name + " <http://e/" + type + "> \"" + form.written + "\"^^<http://www.w3.org/2001/XMLSchema#" + type + "> .");
        }
    }
    writeFile(m_root / "facts/values.ttl", data);
    runAll({ "init seq", "import values.ttl", "mat", "export values.nt N-Triples", "export values-out.ttl" });
    std::vector<std::string> lines;
    std::istringstream exported(readFile(m_root / "facts/values.nt"));
    for (std::string line; std::getline(exported, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::sort(expectedLines.begin(), expectedLines.end());
    EXPECT_EQ(expectedLines, lines);
    const std::string turtle = readFile(m_root / "facts/values-out.ttl");
    for (const char* text : { "\"-0\"^^xsd:double", "\"0\"^^xsd:float", "\"INF\"^^xsd:double", "\"-INF\"^^xsd:float", "\"NaN\"^^xsd:double" })
        EXPECT_TRUE(contains(turtle, text)) << text << "\n" << turtle;
    for (const char* text : { "inf\"", "nan\"" })
        EXPECT_FALSE(contains(turtle, text)) << text << "\n" << turtle;
}

TEST_F(ImportExportCommandsTest, FailedExportKeepsThePreviousFile) {
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    writeFile(m_root / "facts/x.nq", "previous\n");
    const std::string refused = withoutThrowLocations(run("export x.nq N-Quads"));
    EXPECT_TRUE(contains(refused, "Error while executing command.\nRDFStoreException: ")) << refused;
    EXPECT_EQ("previous\n", readFile(m_root / "facts/x.nq"));
    // An export that fails half way, as on a full disk, leaves the file it
    // was to replace and no partial file.
    run("export big.nt N-Triples");
    const std::string previous = readFile(m_root / "facts/big.nt");
    for (int index = 0; index < 2000; ++index)
        addTriple("http://e/subject" + std::to_string(index), "http://e/p", "http://e/object");
    rlimit oldLimit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &oldLimit));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = oldLimit;
    limit.rlim_cur = 16384;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    const std::string failed = withoutThrowLocations(run("export big.nt N-Triples"));
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(contains(failed, "Error while executing command.\nRDFStoreException: ")) << failed;
    EXPECT_EQ(previous, readFile(m_root / "facts/big.nt"));
    EXPECT_EQ((std::vector<std::string>{ "big.nt", "x.nq" }), listFolder(m_root / "facts"));
    // Without the limit the same export replaces the file.
    run("export big.nt N-Triples");
    EXPECT_TRUE(contains(readFile(m_root / "facts/big.nt"), "<http://e/subject1999> <http://e/p> <http://e/object> .\n"));
}

// The export runs as a user to whom the file's mode applies, in a root
// folder given to that user.
TEST_F(ImportExportCommandsTest, FileThatCannotBeWrittenIsNotReplaced) {
    writeFile(m_root / "facts/read-only.ttl", "kept\n");
    ASSERT_EQ(0, ::chmod((m_root / "facts/read-only.ttl").c_str(), 0444));
    ASSERT_EQ("", giveToUnprivilegedUser(m_root.getPath()));
    const std::string printed = runAsUnprivilegedUser([&](int) {
        run("init seq");
        return run("export read-only.ttl");
    });
    EXPECT_EQ("Exporting data into file '" + (m_root / "facts/read-only.ttl") + "' in format with name 'Turtle'.\nThe file '" + (m_root / "facts/read-only.ttl") + "' cannot be written; error 13: Permission denied.\n", printed);
    EXPECT_EQ("kept\n", readFile(m_root / "facts/read-only.ttl"));
}

// One clear message: the arguments, which were never read, are not blamed.
TEST_F(ImportExportCommandsTest, NoActiveStoreStopsBothCommands) {
    for (const char* command : { "import a.ttl", "import - a.ttl b.ttl", "import ! <a> <b> <c> .", "import * other", "export a.ttl Turtle" })
        EXPECT_EQ("No data store is currently active.\n", run(command)) << command;
    // The next command is judged on its own.
    EXPECT_EQ("No data store is currently active.\nCommand 'quit now' contains an error at column 6.\n", runAll({ "import a.ttl", "quit now" }));
}

}
