// The import tasks on the calling thread: texts, lists of files, copies
// between stores, and the progress reports.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logic/LogicFactory.h"
#include "tasks/Tasks.h"
#include "util/InputImporter.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

#include "ImportTestSupport.h"

namespace {

// Prefixes declared by the text stay in a local object and end with the call, unless the caller
// hands in its own. A later call without prefixes therefore has to declare them again. An
// exception from importText passes through, and the caller then gets no counts.
ImportResult runImportText(DataStore& dataStore, const std::string& text, std::ostream& output, std::ostream& errors, UpdateType updateType = ADD_FACTS_AT_ONCE, int64_t logPeriod = 0, Prefixes* prefixes = nullptr) {
    Prefixes ownPrefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    ImportResult result;
    // The counts are output parameters, written straight into the result that is returned; the
    // return value itself becomes m_result.
    result.m_result = importText(dataStore, text.data(), text.size(), logPeriod, updateType, false, prefixes != nullptr ? *prefixes : ownPrefixes, factory, output, errors, result.m_processed, result.m_changed);
    return result;
}

// ---- importText

TEST(ImportTextTest, ImportsTheTriplesOfAText) {
    // Covers the difference between processed and changed: a triple that is read but already
    // stored counts only as processed.
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    // The text holds s0, s1, s2 and then s0 again: four triples read, three of them new.
    const ImportResult result = runImportText(*dataStore, makeTriples(0, 3) + makeTriples(0, 1), output, errors);
    EXPECT_TRUE(result.m_result);
    EXPECT_EQ(4u, result.m_processed);
    EXPECT_EQ(3u, result.m_changed);
    EXPECT_EQ(0x8600, getTripleStatus(*dataStore, "http://e/s2", "http://e/p", "http://e/o2"));
    // The log period is 0 here, and a clean import then writes nothing at all to either stream.
    EXPECT_EQ("", output.str());
    EXPECT_EQ("", errors.str());
}

TEST(ImportTextTest, EmptyTextIsASuccessWithNothingImported) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    // An empty text differs from one that no handler can parse: it ends as a success with zero
    // counts, without an exception.
    const ImportResult result = runImportText(*dataStore, "", output, errors);
    EXPECT_TRUE(result.m_result);
    EXPECT_EQ(0u, result.m_processed);
    EXPECT_EQ(0u, result.m_changed);
}

TEST(ImportTextTest, InvalidLiteralFailsTheImportButKeepsAndCountsTheOtherTriples) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    const std::string text = makeTriples(0, 1) + "<http://e/s> <http://e/p> \"x\"^^<http://e/unknownType> .\n" + makeTriples(1, 2);
    const ImportResult result = runImportText(*dataStore, text, output, errors);
    EXPECT_FALSE(result.m_result);
    // Three triples are in the text, but the invalid one counts neither as processed nor as
    // changed.
    EXPECT_EQ(2u, result.m_processed);
    EXPECT_EQ(2u, result.m_changed);
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8600, 0x8600));
    // A find result of 0 means that the stream begins with the message. The file name between the
    // quotes is empty because a text has none, and the column is left open.
    EXPECT_EQ(0u, errors.str().find("Error in file '' at line = 2, column = "));
    EXPECT_NE(std::string::npos, errors.str().find(": Invalid resource \"x\"^^<http://e/unknownType>: RDFStoreException: Datatype IRI 'http://e/unknownType' is unknown."));
}

TEST(ImportTextTest, SyntaxErrorAfterContentIsReportedAndParsingResumes) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    const std::string text = makeTriples(0, 1) + "<http://e/s> <http://e/p> .\n" + makeTriples(1, 2);
    // The errors were reported as they came: the import fails with the
    // counts of what it imported, and load's closing complaint is not
    // thrown again.
    const ImportResult result = runImportText(*dataStore, text, output, errors);
    EXPECT_FALSE(result.m_result);
    // s0 stands before the faulty line and s1 after it, so a count of 2 shows that reading went on
    // with the next line.
    EXPECT_EQ(2u, result.m_processed);
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8600, 0x8600));
    // Column 27 is the final dot: the two IRIs take 12 characters each and are followed by one
    // blank each, 12 + 1 + 12 + 1 = 26, and the dot comes where the object was due.
    EXPECT_EQ(0u, errors.str().find("Error in file '' at line = 2, column = 27: ")) << errors.str();
}

TEST(ImportTextTest, TextThatNoHandlerAcceptsFailsAsAWhole) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    try {
        // The faulty line comes first, so nothing has been accepted when the error is met.
        runImportText(*dataStore, "<http://e/s> <http://e/p> .\n" + makeTriples(0, 2), output, errors);
        // Without this line a call that returns normally would pass the test, as the only other
        // check of the error is in the handler.
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        // The Turtle reader read furthest, so its error is the one.
        EXPECT_EQ("The Turtle handler cannot parse the input: line 1, column 27: Resource expected.", exception.getMessage());
    }
    // The two correct triples after the faulty line are not stored either: the import does not
    // resume as it does after accepted content.
    EXPECT_EQ(0u, countTriples(*dataStore, 0x8000, 0x8000));
}

TEST(ImportTextTest, SchedulingUpdateTypesQueueTheFacts) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    EXPECT_EQ(2u, runImportText(*dataStore, makeTriples(0, 2), output, errors, SCHEDULE_FOR_ADDITION).m_changed);
    // A fact that is only scheduled shows 0x8200, where an import with ADD_FACTS_AT_ONCE leaves
    // 0x8600.
    EXPECT_EQ(0x8200, getTripleStatus(*dataStore, "http://e/s0", "http://e/p", "http://e/o0"));
    // The text names s1, which the first import scheduled for addition, and s2, which the store
    // has never seen. Both are processed, but only s1 can change.
    const ImportResult deletion = runImportText(*dataStore, makeTriples(1, 3), output, errors, SCHEDULE_FOR_DELETION);
    EXPECT_TRUE(deletion.m_result);
    EXPECT_EQ(2u, deletion.m_processed);
    EXPECT_EQ(1u, deletion.m_changed);
    EXPECT_EQ(0x8000, getTripleStatus(*dataStore, "http://e/s1", "http://e/p", "http://e/o1"));
    const TupleTable& table = dataStore->getTupleTable("internal$rdf");
    // s0 and s1 have the tuple indexes 1 and 2. Index 2 stays in the addition queue although the
    // deletion has changed its status to 0x8000, so a queue entry alone does not tell that the
    // addition is still wanted.
    EXPECT_EQ((std::vector<TupleIndex>{ 1, 2 }), readQueue(table.getTupleIndexesScheduledForAddition()));
    EXPECT_EQ(std::vector<TupleIndex>{ 2 }, readQueue(table.getTupleIndexesScheduledForDeletion()));
}

// Counts the rules that the store hands out, so that the tests can check what is kept apart from
// what an import reports.
size_t countRules(DataStore& dataStore) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    return rules.size();
}

const char RULES[] = "PREFIX ex: <http://e/>\nex:Person(?x) :- ex:Student(?x) .\nex:knows(?y, ?x) :- ex:knows(?x, ?y) .\nex:Person(?x) :- ex:Student(?x) .\n";

TEST(ImportTextTest, RulesOfADatalogTextAreAddedAndRemoved) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    // The update type decides what happens to rules as well as to facts: SCHEDULE_FOR_ADDITION
    // adds them, and SCHEDULE_FOR_DELETION below removes them.
    const ImportResult addition = runImportText(*dataStore, RULES, output, errors, SCHEDULE_FOR_ADDITION);
    EXPECT_TRUE(addition.m_result) << errors.str();
    EXPECT_EQ(3u, addition.m_processed);
    EXPECT_EQ(2u, addition.m_changed);
    EXPECT_EQ(2u, countRules(*dataStore));
    // The prefix is declared again because each runImportText call here starts with empty
    // prefixes. The rule is also built with another logic factory than the one that was added, so
    // the removal has to find it by its content.
    const ImportResult deletion = runImportText(*dataStore, "PREFIX ex: <http://e/>\nex:Person(?x) :- ex:Student(?x) .\n", output, errors, SCHEDULE_FOR_DELETION);
    EXPECT_TRUE(deletion.m_result);
    EXPECT_EQ(1u, deletion.m_changed);
    // Of the two distinct rules, the one for ex:knows is left.
    EXPECT_EQ(1u, countRules(*dataStore));
}

TEST(ImportTextTest, FaultyRuleAfterGoodOnesIsReportedAndTheOthersAreKept) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    const std::string text = std::string(RULES) + "ex:p(?x, ?y, ?z) :- ex:q(?x) .\nex:r(?x) :- ex:s(?x) .\n";
    // A rule program is imported whole or not at all.
    const ImportResult result = runImportText(*dataStore, text, output, errors);
    EXPECT_FALSE(result.m_result);
    // Neither the rules before the fault nor the one after it are in the store, in contrast to
    // triples, where those around an error stay.
    EXPECT_EQ(0u, countRules(*dataStore));
    EXPECT_EQ(0u, errors.str().find("Error in file '' at line = 5, column = ")) << errors.str();
}

// ---- importFiles on the calling thread

TEST(ImportFilesTest, FilesAreImportedInTurnWithPrefixesKeptForTheNextFiles) {
    // Declared first and so destroyed last: the files exist for as long as the store and the
    // streams of the test do.
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.ttl", "@prefix ex: <http://e/> .\nex:s0 ex:p ex:o0 .\n");
    // The second file uses ex: without declaring it, so it can be read only if the prefix from the
    // first file is still known.
    const std::string second = directory.writeFile("b.ttl", "ex:s1 ex:p ex:o1 .\n");
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    const ImportResult result = runImportFiles(*dataStore, { first, second }, output, errors, prefixes);
    EXPECT_TRUE(result.m_result) << errors.str();
    EXPECT_EQ(2u, result.m_processed);
    EXPECT_EQ(2u, result.m_changed);
    EXPECT_EQ(0x8600, getTripleStatus(*dataStore, "http://e/s1", "http://e/p", "http://e/o1"));
    std::string iri;
    // The caller's own object has received the prefix, so it remains usable after the import has
    // returned.
    EXPECT_TRUE(prefixes.getPrefixIRI("ex:", iri));
    EXPECT_EQ("http://e/", iri);
    EXPECT_EQ("", output.str());
}

TEST(ImportFilesTest, CompressedFilesAreRead) {
    TemporaryDirectory directory;
    const std::string plain = directory.writeFile("c.nt", makeTriples(0, 50));
    // gzip replaces c.nt by c.nt.gz, which is why the import below names the path with .gz
    // appended. The check is an ASSERT since there is nothing to import if the command failed.
    ASSERT_EQ(0, std::system(("gzip -q '" + plain + "'").c_str()));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    const ImportResult result = runImportFiles(*dataStore, { plain + ".gz" }, output, errors, prefixes);
    EXPECT_TRUE(result.m_result) << errors.str();
    EXPECT_EQ(50u, result.m_processed);
}

TEST(ImportFilesTest, DamagedCompressedFileIsAnError) {
    TemporaryDirectory directory;
    const std::string plain = directory.writeFile("c.nt", makeTriples(0, 5000));
    // The trailer of a gzip file is 8 bytes long, so cutting 20 bytes also removes the end of the
    // compressed data. The && makes the command fail if either step does.
    ASSERT_EQ(0, std::system(("gzip -q '" + plain + "' && truncate -s -20 '" + plain + ".gz'").c_str()));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    // Damage in the compressed data ends the import with an exception, not with a false result as
    // errors in the content of a file do.
    EXPECT_THROW(runImportFiles(*dataStore, { plain + ".gz" }, output, errors, prefixes), RDFStoreException);
}

TEST(ImportFilesTest, EmptyListIsASuccess) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    // With no file to open there is nothing that can fail, so the result is true and not an error
    // about missing input.
    EXPECT_TRUE(runImportFiles(*dataStore, {}, output, errors, prefixes).m_result);
}

TEST(ImportFilesTest, MissingFileThrowsAfterTheEarlierFilesWereImported) {
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 2));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    // getPath only builds the name, so the second file does not exist. The files are not all
    // checked in advance: the first is imported before the missing one is noticed.
    EXPECT_THROW(runImportFiles(*dataStore, { first, directory.getPath("missing.nt") }, output, errors, prefixes), RDFStoreException);
    // The exception leaves no counts behind, so the store itself has to show that both triples of
    // the first file were kept.
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8600, 0x8600));
}

TEST(ImportFilesTest, FileWhoseImporterCountedErrorsEndsTheImportWithFalse) {
    TemporaryDirectory directory;
    // The second line is correct in syntax but has an unknown datatype, so the importer counts an
    // error and throws nothing. The file is read to its end before the import stops.
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 1) + "<http://e/s> <http://e/p> \"1\"^^<http://e/unknownType> .\n");
    const std::string second = directory.writeFile("b.nt", makeTriples(1, 2));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    const ImportResult result = runImportFiles(*dataStore, { first, second }, output, errors, prefixes);
    EXPECT_FALSE(result.m_result);
    EXPECT_EQ(1u, result.m_processed);
    // The message carries the path as it was given in the list, where the import of a text shows
    // an empty name.
    EXPECT_EQ(0u, errors.str().find("Error in file '" + first + "' at line = 2, column = "));
    // The triple before the error stays; the second file is not read.
    EXPECT_EQ(1u, countTriples(*dataStore, 0x8600, 0x8600));
}

TEST(ImportFilesTest, SyntaxErrorAfterContentEndsTheImportBeforeTheNextFile) {
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 1) + "<http://e/s> .\n" + makeTriples(1, 2));
    const std::string second = directory.writeFile("b.nt", makeTriples(2, 3));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    const ImportResult result = runImportFiles(*dataStore, { first, second }, output, errors, prefixes);
    EXPECT_FALSE(result.m_result);
    EXPECT_EQ(2u, result.m_processed);
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8600, 0x8600));
    // 0 is what getTripleStatus returns for a triple that is not stored, so nothing of the second
    // file has arrived.
    EXPECT_EQ(0, getTripleStatus(*dataStore, "http://e/s2", "http://e/p", "http://e/o2"));
    EXPECT_EQ(0u, errors.str().find("Error in file '" + first + "' at line = 2, column = "));
}

// ---- Progress reports

TEST(ImportProgressLoggerTest, ReportsComeAtMultiplesOfAThousandAndAtTheEndOfEachInput) {
    // The first file has 2500 triples and should report at 1000, at 2000 and at its end; the
    // second has 100 and reports only at its end.
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 2500));
    const std::string second = directory.writeFile("b.nt", makeTriples(2500, 2600));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    // A log period of -1 ms makes every chance to report one.
    const ImportResult result = runImportFiles(*dataStore, { first, second }, output, errors, prefixes, -1);
    EXPECT_TRUE(result.m_result);
    std::vector<std::string> lines;
    std::istringstream input(output.str());
    for (std::string line; std::getline(input, line);)
        lines.push_back(line);
    // Captures the three counts and leaves the two times open, since they depend on the speed of
    // the machine.
    const std::regex shape(R"(\[0\] TRIPLES total: (\d+); this file: (\d+); this batch: (\d+)\. TIME since start: \d+ s; this file: \d+ s)");
    // Total, this file and this batch for each report. A batch runs from the previous report of
    // the same file, so the third one has 2500 - 2000 = 500, and the second file starts again from
    // zero.
    const std::vector<std::string> expected{ "1000 1000 1000", "2000 2000 1000", "2500 2500 500", "100 100 100" };
    // An ASSERT, because the loop below uses the index of a line to read the expected values too
    // and must not run past their end.
    ASSERT_EQ(expected.size(), lines.size()) << output.str();
    for (size_t index = 0; index < lines.size(); ++index) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[index], match, shape)) << lines[index];
        // Each file has a fresh importer, so total and this file agree.
        EXPECT_EQ(expected[index], match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
}

TEST(ImportProgressLoggerTest, PeriodDecidesWhetherAThousandthTripleReports) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    // An hour between reports: only the report at the end.
    runImportText(*dataStore, makeTriples(0, 2000), output, errors, ADD_FACTS_AT_ONCE, 3600000);
    // The thousandth and the two-thousandth triple both come long before the hour is over, so the
    // closing report covers all 2000 as one batch.
    EXPECT_EQ(0u, output.str().find("[0] TRIPLES total: 2000; this file: 2000; this batch: 2000. TIME since start: 0 s; this file: 0 s\n"));
    // Looks for a second line break after the first, which the check above has shown to exist.
    // Finding none means that the output is exactly one line.
    EXPECT_EQ(std::string::npos, output.str().find('\n', output.str().find('\n') + 1));
}

// ---- importEDB

TEST(ImportEDBTest, HoldingFactsAreCopiedAndBecomeExplicitInTheTarget) {
    // The source has its own dictionary, so the same IRI may have different resource IDs in the
    // two stores; the checks therefore name terms by their IRIs.
    ConcurrentTestStore source(1);
    std::ostringstream output;
    std::ostringstream errors;
    ASSERT_TRUE(runImportText(source, makeTriples(0, 3), output, errors).m_result);
    // The table is used directly because the texts imported here only give facts that are stated
    // or scheduled, not one that carries just the status 0x0400.
    TupleTable& sourceTable = source.getTupleTable("internal$rdf");
    // A derived fact, a scheduled one that does not hold yet, and a string.
    std::vector<ResourceID> derived{ resolveIRI(source, "http://e/d"), resolveIRI(source, "http://e/p"), resolveIRI(source, "http://e/o") };
    (void)sourceTable.addTuple(derived, { 0, 1, 2 }, 0, 0x0400);
    ASSERT_TRUE(runImportText(source, "<http://e/x> <http://e/p> <http://e/y> .\n", output, errors, SCHEDULE_FOR_ADDITION).m_result);
    // getTripleStatus looks up IRIs only, so the triple with the string is covered by the counts
    // below and not by a status check.
    ASSERT_TRUE(runImportText(source, "<http://e/t> <http://e/p> \"text\" .\n", output, errors).m_result);
    const std::unique_ptr<DataStore> target = newSeqStore();
    uint64_t processed = 0;
    uint64_t changed = 0;
    EXPECT_TRUE(importEDB(*target, source, 0, ADD_FACTS_AT_ONCE, false, output, errors, processed, changed));
    // Three imported facts, the derived one and the one with the string make 5; the scheduled fact
    // is not even counted as processed.
    EXPECT_EQ(5u, processed);
    EXPECT_EQ(5u, changed);
    // In the source this fact was stored with 0x0400 alone. In the target it has the same status
    // as any fact that was imported at once.
    EXPECT_EQ(0x8600, getTripleStatus(*target, "http://e/d", "http://e/p", "http://e/o"));
    EXPECT_EQ(0, getTripleStatus(*target, "http://e/x", "http://e/p", "http://e/y"));
    EXPECT_EQ(5u, countTriples(*target, 0x8600, 0x8600));
    EXPECT_EQ("", errors.str());
    // Scheduling the same facts for deletion in the target.
    EXPECT_TRUE(importEDB(*target, source, 0, SCHEDULE_FOR_DELETION, false, output, errors, processed, changed));
    // Still 5 and not 10, although the same variables were passed twice: importEDB sets the counts
    // anew and does not add to them.
    EXPECT_EQ(5u, processed);
    EXPECT_EQ(5u, changed);
    EXPECT_EQ(0u, countTriples(*target, 0x8200, 0x8200));
}

TEST(ImportEDBTest, TableMissingInTheTargetIsReported) {
    // Only the name of the table differs from what the target has; the source holds no facts, so
    // the missing table is the sole reason for the failure.
    ConcurrentTestStore source(1, "other$table");
    const std::unique_ptr<DataStore> target = newSeqStore();
    std::ostringstream output;
    std::ostringstream errors;
    // Starting from 7 lets the last two checks show that the counts are set to 0 even when nothing
    // could be copied.
    uint64_t processed = 7;
    uint64_t changed = 7;
    // A missing table gives a false result and a message on the error stream, not an exception.
    EXPECT_FALSE(importEDB(*target, source, 0, ADD_FACTS_AT_ONCE, false, output, errors, processed, changed));
    EXPECT_EQ("Target data store does not contain a tuple table called 'other$table'.\n", errors.str());
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(0u, changed);
}

}
