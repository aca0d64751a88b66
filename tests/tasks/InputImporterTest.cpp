// The importers: resolution and its errors, counts, the three kinds of
// store update, rules, the rule-collecting importer, and the addition with
// equality normalisation.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "equality/EqualityManager.h"
#include "logic/LogicFactory.h"
#include "tasks/Tasks.h"
#include "util/InputImporter.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

#include "ImportTestSupport.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/ProcessBudgetSqueeze.h"

namespace {

// These terms are shared by the triple tests. S, P, O and O2 resolve in any store the tests open,
// so a test can tell a new triple (S, P, O2) from a repeated one (S, P, O). Expected results are
// mostly read back from the store: as the tests use them, status 0x8200 marks an explicit fact,
// 0x8400 one that holds, and 0x8600 one that is both.
const ResourceText S(IRI_REFERENCE, "http://e/s");
const ResourceText P(IRI_REFERENCE, "http://e/p");
const ResourceText O(IRI_REFERENCE, "http://e/o");
const ResourceText O2(IRI_REFERENCE, "http://e/o2");
// Fails to resolve because of its datatype IRI, whatever the lexical form is.
const ResourceText UNKNOWN_LITERAL(LITERAL, "x", "http://e/unknownType");
// Fails for the opposite reason to the literal above: the datatype is known, but "abc" is not a
// lexical form of an integer.
const ResourceText BAD_INTEGER(LITERAL, "abc", XSD_INTEGER);

// Builds a rule with one body atom, (X p X), under a head that differs only in its predicate. With
// the same factory, two calls for the same head predicate give the same rule object, which the
// rule collector test relies on when it compares pointers.
SmartPointer<const _Rule> makeRule(const SmartPointer<_LogicFactory>& factory, const std::string& headPredicate) {
    const SmartPointer<const _Variable> x = factory->getVariable("X");
    const SmartPointer<const _Atom> head = factory->getRDFAtom(x, factory->getIRIReference(headPredicate), x);
    const SmartPointer<const _Atom> body = factory->getRDFAtom(x, factory->getIRIReference("http://e/p"), x);
    return factory->getRule(head, std::vector<SmartPointer<const _AtomicFormula>>{ body });
}

// Reads the rules back through a factory of its own, so the count comes from what the store holds
// and not from rule objects the test still keeps.
size_t countRules(DataStore& dataStore) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    return rules.size();
}

// ---- Resolution and errors

TEST(InputImporterTest, AddsResolvedTriplesAsExplicitHoldingFactsAndCountsChanges) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.start();
    importer.consumeTriple(1, 1, S, P, O);
    // The repeated triple counts as processed but not as changed, which is why three triples give
    // the counts 3 and 2.
    importer.consumeTriple(2, 1, S, P, O);
    importer.consumeTriple(3, 1, S, P, ResourceText(LITERAL, "7", XSD_INTEGER));
    importer.finish();
    EXPECT_EQ(3u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(2u, importer.getNumberOfChangedItems());
    EXPECT_EQ(0u, importer.getNumberOfErrors());
    // The plain importer makes the fact explicit and holding in one step. The scheduling importers
    // tested further down set or clear only the explicit part and queue the tuple.
    EXPECT_EQ(0x8600, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o"));
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8600, 0x8600));
    EXPECT_EQ("", errors.str());
}

TEST(InputImporterTest, TermsThatDifferOnlyInTypeOrDatatypeAreDifferentResources) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
    const ResourceID s = resolveIRI(*dataStore, "http://e/s");
    ASSERT_TRUE(dataStore->getEqualityManager().merge(s, resolveIRI(*dataStore, "http://e/r")));
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.start();
    // Consecutive triples repeat the lexical forms with other types, and the
    // merged subject is rewritten in the buffer by every addition.
    const std::vector<ResourceText> objects{ ResourceText(LITERAL, "1", XSD_INTEGER), ResourceText(LITERAL, "1", XSD_STRING), ResourceText(LITERAL, "01", XSD_INTEGER), ResourceText(IRI_REFERENCE, "1"), ResourceText(BLANK_NODE, "1"), ResourceText(LITERAL, "1", XSD_STRING) };
    // In order, the six objects give: new, new, the same integer as the first, new, new, the same
    // string as the second. That is six processed and four changed. A lookup that compared only
    // the lexical form with the previous triple's would wrongly reuse a resource here.
    for (const ResourceText& object : objects)
        importer.consumeTriple(1, 1, S, P, object);
    EXPECT_EQ(0u, importer.getNumberOfErrors());
    EXPECT_EQ(6u, importer.getNumberOfProcessedItems());
    // "1" and "01" are one integer; the string repeats.
    EXPECT_EQ(4u, importer.getNumberOfChangedItems());
    // The four distinct facts are stored twice: four explicit triples with the written subject s,
    // and four holding triples with its representative r. No triple carries both marks, because
    // the merge separates them.
    EXPECT_EQ(4u, countTriples(*dataStore, 0x8200, 0x8200));
    EXPECT_EQ(4u, countTriples(*dataStore, 0x8400, 0x8400));
    // The triple as written, with the IRI object "1", is explicit but does not hold itself;
    // holding belongs to the triple with the representative subject.
    EXPECT_EQ(0x8200, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "1"));
}

TEST(InputImporterTest, UnresolvableTermIsReportedWithFileLineAndColumnAndTheTripleSkipped) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.setFileName("data.ttl");
    importer.start();
    importer.consumeTriple(1, 1, S, P, O);
    // Only this triple is lost. The one after it is still imported, so the counts are two
    // processed, two changed and one error.
    importer.consumeTriple(2, 5, S, P, UNKNOWN_LITERAL);
    importer.consumeTriple(3, 1, S, P, O2);
    // Triples reach the store as they are consumed, so the counts can be checked without a call to
    // finish(). Rules behave differently: they wait for it.
    EXPECT_EQ(2u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(2u, importer.getNumberOfChangedItems());
    EXPECT_EQ(1u, importer.getNumberOfErrors());
    EXPECT_EQ(2u, countTriples(*dataStore, 0x8000, 0x8000));
    const std::string text = errors.str();
    const std::string expectedStart = "Error in file 'data.ttl' at line = 2, column = 5: Invalid resource \"x\"^^<http://e/unknownType>: RDFStoreException: Datatype IRI 'http://e/unknownType' is unknown. (file: ";
    // Only the start is compared, because the text after "(file: " tells where the exception was
    // raised in the sources and changes with them.
    EXPECT_EQ(expectedStart, text.substr(0, expectedStart.size())) << text;
    // The printed exception ends its line; the error line adds one more.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(")\n\n", text.substr(text.size() - 3));
}

TEST(InputImporterTest, EveryUnresolvableTermOfATripleIsReported) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.start();
    // The subject and the object are both bad. Resolution goes on after the first failure, so one
    // triple gives two errors with the same position, and the triple is neither counted as
    // processed nor stored.
    importer.consumeTriple(4, 2, UNKNOWN_LITERAL, P, BAD_INTEGER);
    EXPECT_EQ(2u, importer.getNumberOfErrors());
    EXPECT_EQ(0u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(0u, countTriples(*dataStore, 0x8000, 0x8000));
    const std::string text = errors.str();
    EXPECT_NE(std::string::npos, text.find("at line = 4, column = 2: Invalid resource \"x\"^^<http://e/unknownType>: "));
    // An integer literal is printed bare, without quotes or datatype, unlike the literal of
    // unknown type above.
    EXPECT_NE(std::string::npos, text.find("at line = 4, column = 2: Invalid resource abc: "));
}

TEST(InputImporterTest, ErrorWithoutFileNameShowsEmptyQuotes) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.start();
    importer.reportError(7, 9, "Resource expected.");
    // A plain message ends with a single newline. The blank line seen after a resolution error
    // comes from the printed exception, not from reportError.
    EXPECT_EQ("Error in file '' at line = 7, column = 9: Resource expected.\n", errors.str());
    EXPECT_EQ(1u, importer.getNumberOfErrors());
}

TEST(InputImporterTest, WithoutAnErrorStreamTheFirstErrorThrowsItsLine) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    InputImporter importer(*dataStore, nullptr);
    importer.setFileName("f");
    importer.start();
    try {
        importer.reportError(1, 2, "Oops.");
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        // The thrown message has the same text as the line a stream would receive, but without the
        // newline at its end.
        EXPECT_EQ("Error in file 'f' at line = 1, column = 2: Oops.", exception.getMessage());
    }
    // The error is counted before the exception leaves, so the count is right even when the import
    // is abandoned.
    EXPECT_EQ(1u, importer.getNumberOfErrors());
}

TEST(InputImporterTest, ErrorsOfTheTablePassThrough) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    importer.start();
    // The undefined resource resolves to 0, which no table accepts.
    EXPECT_THROW(importer.consumeTriple(1, 1, S, P, ResourceText()), RDFStoreException);
    // The table's exception reaches the caller although an error stream is present; it is not
    // turned into an error line and not counted.
    EXPECT_EQ(0u, importer.getNumberOfErrors());
}

// A resource that the store has no room for ends the import at once, with
// one failure that names where it was read, instead of an error line for
// every triple after it; what was imported before stays.
TEST(InputImporterTest, AResourceThatTheStoreHasNoRoomForEndsTheImport) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    InputImporter importer(*dataStore, &errors);
    // The newline in the name is deliberate: the message below must show it escaped as \n, so that
    // a file name cannot break the message into two lines.
    importer.setFileName("data\n.nt");
    importer.start();
    importer.consumeTriple(1, 1, S, P, O);
    // Set up after the first triple is stored, so that there is something imported before the
    // failure. It lives to the end of the test, and the two later importers therefore meet the
    // same full store.
    const ProcessBudgetSqueeze squeeze(uint64_t(64) << 20);
    // With the line number in front, every literal is a new resource of more than 64 KiB, so the
    // store cannot reuse one and has to find room again each time.
    const std::string pad(65536, 'x');
    // Declared outside the try block because the checks after it need the line where the import
    // stopped.
    uint64_t line = 2;
    try {
        // The throw skips the increment, so line keeps the number of the triple that failed. The
        // upper bound is only a stop for the loop: reaching it would take more than 6 GB of
        // literals.
        for (; line < 100000; ++line)
            importer.consumeTriple(line, 7, S, P, ResourceText(LITERAL, std::to_string(line) + pad, XSD_STRING));
        FAIL() << "the store took every literal";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
        EXPECT_EQ("Memory exhausted. The resource at line " + std::to_string(line) + ", column 7 of the file 'data\\n.nt' does not fit into the store; the import ends here. "
                  "What it imported before stays, but the store may not have the memory to materialise it.", exception.getMessage());
        // The original failure of the store is kept as the single cause, so a caller can still see
        // what lies under the message that names the place.
        ASSERT_EQ(1u, exception.getCauses().size());
        EXPECT_EQ(FailureKind::RESOURCES, exception.getCauses()[0].getKind());
    }
    EXPECT_LT(100u, line);
    // Running out of room is not an input error: nothing is written to the stream and nothing is
    // counted, although this importer has a stream and would go on after a bad term.
    EXPECT_EQ("", errors.str());
    EXPECT_EQ(0u, importer.getNumberOfErrors());
    EXPECT_EQ(line - 1, importer.getNumberOfProcessedItems());
    EXPECT_EQ(line - 1, countTriples(*dataStore, 0x8600, 0x8600));
    // The next import, which cannot store its first triple, says that it
    // imported nothing.
    InputImporter next(*dataStore, &errors);
    next.setFileName("one.nt");
    next.start();
    EXPECT_EQ("Memory exhausted. The resource at line 1, column 3 of the file 'one.nt' does not fit into the store; the import ends here, before it imported anything.",
              getExceptionMessage([&]() { next.consumeTriple(1, 3, S, P, ResourceText(LITERAL, "next" + pad, XSD_STRING)); }));
    // An importer that takes over from earlier files of its import says that
    // what the import imported stays, though it imported nothing itself;
    // the place is kept for a message made later.
    InputImporter later(*dataStore, &errors);
    later.setFileName("two.nt");
    // Stands for the changes made by earlier files of the same import. With a value above zero the
    // message says that imported data stays, although this importer's own first triple fails.
    later.setChangedItemsBefore(1);
    later.start();
    EXPECT_EQ("Memory exhausted. The resource at line 1, column 3 of the file 'two.nt' does not fit into the store; the import ends here. What it imported before stays, but the store may not have the memory to materialise it.",
              getExceptionMessage([&]() { later.consumeTriple(1, 3, S, P, ResourceText(LITERAL, "later" + pad, XSD_STRING)); }));
    ASSERT_TRUE(later.getFullStoreStop().has_value());
    // The recorded stop holds the place but not the choice of ending. The caller passes that to
    // describe(), so the same stop can give the "before it imported anything" form here and the
    // other form in the exception above.
    EXPECT_EQ("Memory exhausted. The resource at line 1, column 3 of the file 'two.nt' does not fit into the store; the import ends here, before it imported anything.", later.getFullStoreStop()->describe(false).getMessage());
}

// ---- Scheduling

TEST(InputImporterTest, AdditionImporterSchedulesNewExplicitFactsOnly) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    AdditionInputImporter importer(*dataStore, &errors);
    importer.start();
    importer.consumeTriple(1, 1, S, P, O);
    importer.consumeTriple(2, 1, S, P, O);
    EXPECT_EQ(2u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(1u, importer.getNumberOfChangedItems());
    // Explicit but not yet holding: the addition is only scheduled, where the plain importer would
    // give 0x8600.
    EXPECT_EQ(0x8200, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o"));
    const TupleTable& table = dataStore->getTupleTable("internal$rdf");
    // The index is queued once although the triple was consumed twice, because the second time the
    // fact was already explicit.
    EXPECT_EQ(std::vector<TupleIndex>{ 1 }, readQueue(table.getTupleIndexesScheduledForAddition()));
}

TEST(InputImporterTest, DeletionImporterSchedulesExplicitFactsOnly) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    std::ostringstream errors;
    {
        // Stores the fact as 0x8600 with the plain importer, which gives the deletion importer
        // something explicit to act on.
        InputImporter adder(*dataStore, &errors);
        adder.start();
        adder.consumeTriple(1, 1, S, P, O);
    }
    DeletionInputImporter importer(*dataStore, &errors);
    importer.start();
    importer.consumeTriple(1, 1, S, P, O);
    importer.consumeTriple(2, 1, S, P, O);
    // This triple was never added. It counts as processed, but it is neither a change nor an
    // error.
    importer.consumeTriple(3, 1, S, P, O2);
    EXPECT_EQ(3u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(1u, importer.getNumberOfChangedItems());
    // The explicit mark is cleared at once (0x8600 becomes 0x8400), while the fact goes on holding
    // and its tuple waits in the deletion queue.
    EXPECT_EQ(0x8400, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o"));
    // Asking to delete an unknown triple must not leave a marked tuple behind.
    EXPECT_EQ(0, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o2"));
    const TupleTable& table = dataStore->getTupleTable("internal$rdf");
    EXPECT_EQ(std::vector<TupleIndex>{ 1 }, readQueue(table.getTupleIndexesScheduledForDeletion()));
}

// ---- Rules

TEST(InputImporterTest, RulesAreAddedAndRemovedThroughTheStore) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    const SmartPointer<const _Rule> rule = makeRule(factory, "http://e/q");
    std::ostringstream errors;
    InputImporter adder(*dataStore, &errors);
    adder.start();
    adder.consumeRule(1, 1, rule);
    adder.consumeRule(2, 1, rule);
    // Rules are held to the end of the input.
    EXPECT_EQ(0u, countRules(*dataStore));
    // The held rules go to the store here, and only now do the counts move: two processed, one
    // changed, since the second is the same rule.
    adder.finish();
    EXPECT_EQ(2u, adder.getNumberOfProcessedItems());
    EXPECT_EQ(1u, adder.getNumberOfChangedItems());
    EXPECT_EQ(1u, countRules(*dataStore));
    AdditionInputImporter scheduler(*dataStore, &errors);
    scheduler.start();
    scheduler.consumeRule(1, 1, makeRule(factory, "http://e/r"));
    scheduler.finish();
    EXPECT_EQ(1u, scheduler.getNumberOfChangedItems());
    DeletionInputImporter remover(*dataStore, &errors);
    remover.start();
    remover.consumeRule(1, 1, rule);
    // The second removal finds no such rule any more, so it is processed without being a change.
    remover.consumeRule(2, 1, rule);
    remover.finish();
    EXPECT_EQ(2u, remover.getNumberOfProcessedItems());
    EXPECT_EQ(1u, remover.getNumberOfChangedItems());
    EXPECT_EQ(1u, countRules(*dataStore));
}

// A rule program with an error is not imported at all; the next input
// is one of its own, and the issues keep the first error's place.
TEST(InputImporterTest, RulesOfAnInputWithAnErrorAreDroppedAndTheFirstErrorIsKept) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream errors;
    AdditionInputImporter importer(*dataStore, &errors);
    importer.setFileName("r.dlog");
    importer.start();
    importer.consumeRule(1, 1, makeRule(factory, "http://e/q"));
    importer.reportError(2, 7, "A fault.");
    importer.consumeRule(3, 1, makeRule(factory, "http://e/r"));
    importer.reportError(4, 1, "Another fault.");
    importer.finish();
    EXPECT_TRUE(importer.isInputFinished());
    EXPECT_EQ(0u, countRules(*dataStore));
    EXPECT_EQ(0u, importer.getNumberOfProcessedItems());
    const ImportIssues& issues = importer.getIssues();
    EXPECT_EQ(2u, issues.m_numberOfErrors);
    EXPECT_EQ(2u, issues.m_numberOfDroppedRules);
    EXPECT_EQ(0u, issues.m_numberOfRules);
    // The file, line, column and message all belong to the error at 2:7. The later one at 4:1
    // raises the number of errors but does not replace them.
    EXPECT_EQ("r.dlog", issues.m_firstErrorFileName);
    EXPECT_EQ(2u, issues.m_firstErrorLine);
    EXPECT_EQ(7u, issues.m_firstErrorColumn);
    EXPECT_EQ("A fault.", issues.m_firstErrorMessage);
    // Starting again opens a new input: the finished flag is reset and the earlier errors no
    // longer hold rules back. The issues are not reset, so they end with one rule imported and
    // still two dropped.
    importer.start();
    EXPECT_FALSE(importer.isInputFinished());
    importer.consumeRule(1, 1, makeRule(factory, "http://e/s"));
    importer.finish();
    EXPECT_EQ(1u, countRules(*dataStore));
    EXPECT_EQ(1u, importer.getIssues().m_numberOfRules);
    EXPECT_EQ(2u, importer.getIssues().m_numberOfDroppedRules);
}

// The chain (x q y), (y r z), (z s w) under the head (x p y) decomposes
// into three rules.
SmartPointer<const _Rule> makeChainRule(const SmartPointer<_LogicFactory>& factory) {
    const auto atom = [&](const char* subject, const char* predicate, const char* object) {
        return factory->getRDFAtom(factory->getVariable(subject), factory->getIRIReference(std::string("http://e/") + predicate), factory->getVariable(object));
    };
    return factory->getRule(atom("x", "p", "y"), std::vector<SmartPointer<const _AtomicFormula>>{ atom("x", "q", "y"), atom("y", "r", "z"), atom("z", "s", "w") });
}

// Gives the rules as text in the order in which the store returns them, and the tests compare that
// order too. The prefixes are declared to keep the expected strings short.
std::vector<std::string> printRules(DataStore& dataStore) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    Prefixes prefixes;
    EXPECT_TRUE(prefixes.declarePrefix("e:", "http://e/"));
    EXPECT_TRUE(prefixes.declarePrefix("zarvo:", ZARVO_NS));
    std::vector<std::string> printed;
    for (const SmartPointer<const _Rule>& rule : rules)
        printed.push_back(rule->toString(prefixes));
    return printed;
}

TEST(InputImporterTest, DecomposedRuleIsImportedAsTheRulesOfItsDecomposition) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream errors;
    AdditionInputImporter importer(*dataStore, &errors);
    importer.setDecomposeRules(true);
    importer.start();
    importer.consumeRule(1, 1, makeChainRule(factory));
    importer.finish();
    // The counts are of the rules that reach the store, not of those read: one consumed rule gives
    // three.
    EXPECT_EQ(3u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(3u, importer.getNumberOfChangedItems());
    // The chain is folded from its far end. (z s w) becomes replace0(z), because w is used nowhere
    // else; (y r z) with replace0(z) becomes replace1(y); and (x q y) with replace1(y) gives the
    // original head. An auxiliary rule therefore comes before the rule that uses it.
    EXPECT_EQ((std::vector<std::string>{ "zarvo:replace0(?z) :- e:s(?z,?w) .", "zarvo:replace1(?y) :- e:r(?y,?z), zarvo:replace0(?z) .", "e:p(?x,?y) :- e:q(?x,?y), zarvo:replace1(?y) ." }), printRules(*dataStore));
    // The auxiliary predicates are the store's: a later import of the same
    // rule gets new ones rather than sharing them.
    AdditionInputImporter second(*dataStore, &errors);
    second.setDecomposeRules(true);
    second.start();
    second.consumeRule(1, 1, makeChainRule(factory));
    second.finish();
    // Had the second import reused the names of the first, its three rules would equal the stored
    // ones and the number would stay 3. Index 3 is the first rule of the second import, where the
    // numbering goes on with replace2.
    EXPECT_EQ(6u, printRules(*dataStore).size());
    EXPECT_EQ("zarvo:replace2(?z) :- e:s(?z,?w) .", printRules(*dataStore)[3]);
    EXPECT_EQ("", errors.str());
}

TEST(InputImporterTest, ImportTasksDecomposeWhenAsked) {
    // The same chain as in makeChainRule, but as program text, so that the option is tested on its
    // way through the parser and the import task.
    const std::string program = "<http://e/p>(?x, ?y) :- <http://e/q>(?x, ?y), <http://e/r>(?y, ?z), <http://e/s>(?z, ?w) .\n";
    for (const bool decompose : { false, true }) {
        const std::unique_ptr<DataStore> dataStore = newSeqStore();
        Prefixes prefixes;
        SmartPointer<_LogicFactory> factory(new _LogicFactory());
        std::ostringstream output;
        std::ostringstream errors;
        uint64_t processed = 0;
        uint64_t changed = 0;
        ASSERT_TRUE(importText(*dataStore, program.data(), program.size(), 0, SCHEDULE_FOR_ADDITION, decompose, prefixes, factory, output, errors, processed, changed)) << errors.str();
        // One input rule is processed as itself, or as the three rules of its decomposition.
        EXPECT_EQ(decompose ? 3u : 1u, processed);
        EXPECT_EQ(decompose ? 3u : 1u, countRules(*dataStore));
    }
}

TEST(InputImporterTest, RuleCollectorDecomposesWithAuxiliaryPredicatesFromZero) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    // The collector fills the vector and has no store to take auxiliary predicates from, so its
    // numbering starts at 0.
    DatalogProgramInputImporter importer(rules, nullptr);
    importer.setDecomposeRules(true);
    importer.start();
    importer.consumeRule(1, 1, makeChainRule(factory));
    importer.finish();
    ASSERT_EQ(3u, rules.size());
    // The class of the first auxiliary rule's head.
    EXPECT_EQ("<" + std::string(ZARVO_NS) + "replace0>", rules[0]->getHead()->getArguments()[2]->toString(Prefixes()));
    EXPECT_EQ(3u, importer.getNumberOfChangedItems());
}

TEST(InputImporterTest, RuleCollectorKeepsEveryRuleAndCountsDistinctOnes) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    DatalogProgramInputImporter importer(rules, nullptr);
    importer.start();
    importer.consumeRule(1, 1, makeRule(factory, "http://e/q"));
    importer.consumeRule(2, 1, makeRule(factory, "http://e/r"));
    importer.consumeRule(3, 1, makeRule(factory, "http://e/q"));
    importer.finish();
    ASSERT_EQ(3u, rules.size());
    // Both rules were built by one factory from equal parts, so they are one object. The vector
    // keeps the repetition, while the changed count below takes it once.
    EXPECT_EQ(rules[0].get(), rules[2].get());
    EXPECT_EQ(3u, importer.getNumberOfProcessedItems());
    EXPECT_EQ(2u, importer.getNumberOfChangedItems());
    try {
        importer.consumeTriple(4, 1, S, P, O);
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Triples were encountered unexpectedly.", exception.getMessage());
    }
    // The rejected triple is not counted as processed.
    EXPECT_EQ(3u, importer.getNumberOfProcessedItems());
}

// ---- Addition with equality normalisation

TEST(AddTupleTest, MergedResourceGivesAnExplicitWrittenTripleAndAHoldingRepresentativeTriple) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
    const ResourceID s = resolveIRI(*dataStore, "http://e/s");
    const ResourceID p = resolveIRI(*dataStore, "http://e/p");
    const ResourceID o = resolveIRI(*dataStore, "http://e/o");
    const ResourceID representative = resolveIRI(*dataStore, "http://e/r");
    ASSERT_TRUE(dataStore->getEqualityManager().merge(s, representative));
    TupleTable& table = dataStore->getTupleTable("internal$rdf");
    std::vector<ResourceID> arguments{ s, p, o };
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    // The arguments are passed to be rewritten: after the call they hold the normalised triple,
    // with s replaced by its representative.
    const std::pair<bool, TupleIndex> result = addTuple(table, dataStore->getEqualityManager(), arguments, argumentIndexes);
    EXPECT_TRUE(result.first);
    EXPECT_EQ(1u, result.second);
    EXPECT_EQ((std::vector<ResourceID>{ representative, p, o }), arguments);
    // The triple as written keeps the explicit mark, so that what was imported stays on record,
    // and the representative triple below carries the holding mark.
    EXPECT_EQ(0x8200, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o"));
    EXPECT_EQ(0x8400, getTripleStatus(*dataStore, "http://e/r", "http://e/p", "http://e/o"));
    // Again: the written triple is explicit already.
    arguments = { s, p, o };
    // The arguments had to be reset first, because the first call left the representative in them.
    // Without that, this call would ask for (r, p, o), which holds but is not explicit, and would
    // test something else.
    EXPECT_FALSE(addTuple(table, dataStore->getEqualityManager(), arguments, argumentIndexes).first);
}

TEST(AddTupleTest, TripleThatIsExplicitAndHoldingStaysUnchanged) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
    std::vector<ResourceID> arguments{ resolveIRI(*dataStore, "http://e/s"), resolveIRI(*dataStore, "http://e/p"), resolveIRI(*dataStore, "http://e/o") };
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    TupleTable& table = dataStore->getTupleTable("internal$rdf");
    EXPECT_TRUE(addTuple(table, dataStore->getEqualityManager(), arguments, argumentIndexes).first);
    // No reset is needed here: none of these resources is merged, so normalisation leaves the
    // arguments as they were.
    EXPECT_FALSE(addTuple(table, dataStore->getEqualityManager(), arguments, argumentIndexes).first);
    // When the written triple is its own normal form, one tuple takes both marks, where the merged
    // case splits them over two.
    EXPECT_EQ(0x8600, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/o"));
    // A derived-only triple becomes explicit: a change.
    std::vector<ResourceID> derived{ arguments[0], arguments[1], resolveIRI(*dataStore, "http://e/d") };
    (void)table.addTuple(derived, argumentIndexes, 0, 0x0400);
    // The tuple was put in with 0x0400 alone, so it holds without being explicit. Its presence in
    // the table is not enough to make the addition a no-op: gaining the explicit mark counts as a
    // change.
    EXPECT_TRUE(addTuple(table, dataStore->getEqualityManager(), derived, argumentIndexes).first);
    EXPECT_EQ(0x8600, getTripleStatus(*dataStore, "http://e/s", "http://e/p", "http://e/d"));
}

}
