/*
 * Compares the triples of two stores by value, since the two dictionaries may number the same
 * resource differently. The command takes shared holds on both stores, picks where the lines go,
 * and then runs one directional comparison twice with the stores swapped. A pass scans the first
 * store's table, translates IDs through a cache into representatives of the second store, and
 * probes the second table. When that quick probe does not settle a tuple, the tuple is expanded
 * over its equality classes and the combinations are checked one by one. A selected output target
 * is committed only after both passes, and the totals are printed last.
 */
#include "shell/Diff.h"

#include <memory>
#include <vector>

#include "dictionary/DatatypeID.h"
#include "dictionary/Dictionary.h"
#include "dictionary/ResourceValue.h"
#include "equality/EqualityManager.h"
#include "shell/CommandFailure.h"
#include "shell/OutputTarget.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ResourceText.h"
#include "util/ThreadContext.h"

namespace {

    // Marks a resource of the first store without a single counterpart class.
    constexpr ResourceID UNMATCHED = ~static_cast<ResourceID>(0);

    const char* const s_dashes = "----------------------------------------------------------------------";

    // The printed form of a value, built from the value itself.
    std::string getPrintedForm(const ResourceValue& resourceValue) {
        // The datatype decides how the text is shown: IRIs and blank nodes have their own resource
        // types, and whatever else comes in is a literal, which also needs its datatype IRI,
        // looked up by datatype ID.
        ResourceText resourceText;
        Dictionary::toLexicalForm(resourceValue, resourceText.m_lexicalForm);
        const DatatypeID datatypeID = resourceValue.getDatatypeID();
        if (datatypeID == D_IRI_REFERENCE)
            resourceText.m_resourceType = IRI_REFERENCE;
        else if (datatypeID == D_BLANK_NODE)
            resourceText.m_resourceType = BLANK_NODE;
        else {
            resourceText.m_resourceType = LITERAL;
            resourceText.m_datatypeIRI = Dictionary::getDatatypeIRIsByID()[datatypeID];
        }
        // The default prefixes are used here, so the printed form depends on the value alone and
        // not on which store it came from.
        return resourceText.toString(Prefixes::s_defaultPrefixes);
    }

    // The IDs passed in come from the first store's own table or equality chains, so a failed
    // lookup means inconsistent data rather than bad user input, hence the internal error.
    void getValueInFirst(const Dictionary& dictionary, ResourceID resourceID, ResourceValue& resourceValue) {
        if (!dictionary.getResource(resourceID, resourceValue))
            THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: cannot resolve resource from the first store in the first store's dictionary.");
    }

    // The members of the class of the resource, the resource first.
    std::vector<ResourceID> getClassFrom(const EqualityManager& equalityManager, ResourceID resourceID) {
        // The walk follows the links forward until INVALID_RESOURCE_ID, so it collects the start
        // and what comes after it in the chain. A resource without a successor gives a class of
        // one, which keeps the expansion products at least 1.
        std::vector<ResourceID> members{ resourceID };
        for (ResourceID member = equalityManager.getNextEquivalent(resourceID); member != INVALID_RESOURCE_ID; member = equalityManager.getNextEquivalent(member))
            members.push_back(member);
        return members;
    }

}

Diff::Diff() : ShellCommand("diff") {
}

std::string Diff::getOneLineHelp() const {
    return "compares the current store with a store in a file";
}

void Diff::printHelpPage(std::ostream& output) const {
    printHelpPageLines(output, "diff <store name> [edb]", {
        "Compares the active data store with the one with the specified name.",
        "The EDBs are compared if 'edb' is specified, and the IDBs are compared otherwise."
    });
}

// Arguments are read completely before a store is touched. Both guards live until the method
// returns, so the store references taken from them stay valid through both passes.
void Diff::execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const {
    if (!arguments.isFileNameToken())
        return;
    const std::string otherName = arguments.getToken();
    arguments.nextToken();
    // Without the extra word the comparison covers the facts that hold. Any other trailing text is
    // left for allArgumentsRead to deal with.
    bool edb = false;
    if (arguments.isBareWordIgnoreCase("edb")) {
        edb = true;
        arguments.nextToken();
    }
    if (!allArgumentsRead(arguments))
        return;
    if (!isDataStoreActive(shell)) {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << "No data store is active." << std::endl;
        return;
    }
    // Both stores are only read; the same name twice shares one hold.
    Shell::DataStoreGuard activeGuard(shell, Shell::SHARED_ACCESS);
    Shell::DataStoreGuard otherGuard(shell, otherName, Shell::SHARED_ACCESS);
    DataStore& activeDataStore = *activeGuard.getDataStore();
    DataStore* const otherDataStore = otherGuard.getDataStore();
    // A null store is how the guard reports an unknown name, so this test must come before the
    // pointer is dereferenced below.
    if (otherDataStore == nullptr) {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << "A data store with name '" << printableText(otherName) << "' has not been loaded." << std::endl;
        return;
    }
    // After a successful selection the stream may still be null, meaning that no lines are wanted;
    // the differences are then only counted. The target is declared at this level so that it
    // outlives the printer, which keeps just a raw stream pointer.
    std::ostream* output = nullptr;
    std::unique_ptr<OutputTarget> outputTarget;
    if (!shell.selectOutput(output, outputTarget))
        return;
    const std::string activeName = shell.getStringVariable("active");
    const bool toShell = (output == &shell.getOutput());
    // Lines on the shell's output are printed one at a time under the lock;
    // a result file needs none.
    LinePrinter printLine;
    if (toShell)
        printLine = [&shell](const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        };
    else if (output != nullptr)
        printLine = [output](const std::string& line) { *output << line << '\n'; };
    // Calling an empty std::function throws std::bad_function_call, so the frame lines need this
    // test when no output is selected.
    auto printFrameLine = [&printLine](const std::string& line) {
        if (printLine)
            printLine(line);
    };
    // The names as messages show them.
    const std::string shownActiveName = printableText(activeName);
    const std::string shownOtherName = printableText(otherName);
    // An exception from either pass leaves this body before the commit, so a partial list is not
    // committed as a result.
    runCommandBody(shell, FailureLines("An error occurred while comparing stores."), [&]() {
        {
            // The inner block ends the protector before the comparison starts; the shell printer
            // takes its own for each line.
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Analyzing differences between '" << shownActiveName << "' and '" << shownOtherName << "'." << std::endl;
        }
        printFrameLine(s_dashes);
        printFrameLine("    IN '" + shownActiveName + "', BUT NOT IN '" + shownOtherName + "'");
        printFrameLine(s_dashes);
        const uint64_t inActiveOnly = printInFirstNotInSecond(activeDataStore, *otherDataStore, edb, printLine);
        printFrameLine(s_dashes);
        printFrameLine("   IN '" + shownOtherName + "', BUT NOT IN '" + shownActiveName + "'");
        printFrameLine(s_dashes);
        const uint64_t inOtherOnly = printInFirstNotInSecond(*otherDataStore, activeDataStore, edb, printLine);
        printFrameLine(s_dashes);
        // The commit comes before the summary, so a failed commit ends the command without
        // printing totals.
        if (outputTarget != nullptr && !commitWrittenOutput(shell, *outputTarget, "The differences"))
            return;
        // One protector spans the whole summary, which keeps its lines together on the shell's
        // output.
        Shell::OutputProtector protector(shell);
        std::ostream& shellOutput = shell.getOutput();
        if (inActiveOnly == 0 && inOtherOnly == 0)
            shellOutput << "No differences between '" << shownActiveName << "' and '" << shownOtherName << "' encountered." << std::endl;
        else {
            if (inActiveOnly != 0)
                shellOutput << inActiveOnly << " tuples were found in '" << shownActiveName << "', but not in '" << shownOtherName << "'." << std::endl;
            if (inOtherOnly != 0)
                shellOutput << inOtherOnly << " tuples were found in '" << shownOtherName << "', but not in '" << shownActiveName << "'." << std::endl;
        }
    });
}

// Wraps the stream in a line printer and hands over to the private overload. A null stream leaves
// the printer empty, so the call just counts.
uint64_t Diff::printInFirstNotInSecond(DataStore& first, DataStore& second, bool edb, std::ostream* output) const {
    LinePrinter printLine;
    if (output != nullptr)
        printLine = [output](const std::string& line) { *output << line << '\n'; };
    return printInFirstNotInSecond(first, second, edb, printLine);
}

uint64_t Diff::printInFirstNotInSecond(DataStore& first, DataStore& second, bool edb, const LinePrinter& printLine) const {
    // Tested once, then used to skip building printed forms when nobody reads them. The count is
    // the same either way.
    const bool printing = static_cast<bool>(printLine);
    const EqualityManager& firstEqualityManager = first.getEqualityManager();
    const EqualityManager& secondEqualityManager = second.getEqualityManager();
    const Dictionary& firstDictionary = first.getDictionary();
    const Dictionary& secondDictionary = second.getDictionary();
    const TupleTable& firstTable = first.getTupleTable("internal$rdf");
    const TupleTable& secondTable = second.getTupleTable("internal$rdf");
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    // The mask picks the status bits to look at and the value says what they must be. With edb,
    // the complete and explicit bits must both be set. Otherwise complete and holds must be set
    // while skipped, present only in the mask, must be clear. The scan and the probes use the same
    // pair, so both stores are judged alike.
    const TupleStatus statusMask = edb ? (TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT) : (TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED);
    const TupleStatus statusValue = edb ? (TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT) : (TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS);
    // cache[x]: 0 unresolved; UNMATCHED; else x's counterpart class in the
    // second store, by its representative.
    std::vector<ResourceID> cache(static_cast<size_t>(firstDictionary.getNextResourceID()), INVALID_RESOURCE_ID);
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    const ArgumentIndexSet noArguments;
    // Kept apart from argumentsBuffer, which belongs to the running iterator and must not be
    // overwritten by a probe.
    std::vector<ResourceID> probe(3, INVALID_RESOURCE_ID);
    // Scratch value shared by the lambda below and the expansion loop; each lookup overwrites it,
    // so it must be used before the next one.
    ResourceValue resourceValue;

    // Returns the representative in the second store, so that resources equal there compare as the
    // same ID, or INVALID_RESOURCE_ID if the value is not in its dictionary.
    auto resolveInSecond = [&](ResourceID resourceID) -> ResourceID {
        getValueInFirst(firstDictionary, resourceID, resourceValue);
        const ResourceID counterpart = secondDictionary.tryResolveResource(threadContext, resourceValue);
        return counterpart == INVALID_RESOURCE_ID ? INVALID_RESOURCE_ID : secondEqualityManager.getRepresentative(counterpart);
    };
    auto resolveCached = [&](ResourceID resourceID) -> ResourceID {
        // Grows the cache for an ID past its initial size: with 100 entries, ID 120 resizes it to
        // 121. This must precede taking the reference below, because a resize can move the
        // entries.
        if (resourceID >= cache.size())
            cache.resize(static_cast<size_t>(resourceID) + 1, INVALID_RESOURCE_ID);
        ResourceID& entry = cache[static_cast<size_t>(resourceID)];
        if (entry != INVALID_RESOURCE_ID)
            return entry;
        const ResourceID representative = resolveInSecond(resourceID);
        if (representative == INVALID_RESOURCE_ID)
            return entry = UNMATCHED;
        // The shortcut is valid only if the whole class lands in one class of the second store. If
        // a and b are equal in the first store but separate in the second, b resolves to another
        // representative and the entry becomes UNMATCHED. A member absent from the second
        // dictionary has the same effect. UNMATCHED does not mean missing; it just sends the tuple
        // to the expansion.
        for (ResourceID member = firstEqualityManager.getNextEquivalent(resourceID); member != INVALID_RESOURCE_ID; member = firstEqualityManager.getNextEquivalent(member))
            if (resolveInSecond(member) != representative)
                return entry = UNMATCHED;
        return entry = representative;
    };

    uint64_t totalMissing = 0;
    const std::unique_ptr<TupleIterator> iterator = firstTable.createTupleIterator(argumentsBuffer, argumentIndexes, noArguments, noArguments, statusMask, statusValue, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    // A multiplicity of zero marks the end of the scan, also straight after open for an empty
    // result.
    for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance()) {
        const ResourceID tuple[3] = { argumentsBuffer[0], argumentsBuffer[1], argumentsBuffer[2] };
        bool fastTestPassed = true;
        for (size_t position = 0; position < 3 && fastTestPassed; ++position) {
            const ResourceID resolved = resolveCached(tuple[position]);
            if (resolved == UNMATCHED)
                fastTestPassed = false;
            else
                probe[position] = resolved;
        }
        // When the three classes each map to a single class, this one probe answers for all
        // combinations. If it fails, the expansion below finds them all missing and lists them.
        if (fastTestPassed && secondTable.containsTuple(threadContext, probe, argumentIndexes, statusMask, statusValue))
            continue;
        // Expansion over the classes of the three resources in the first store.
        const std::vector<ResourceID> classes[3] = {
            getClassFrom(firstEqualityManager, tuple[0]),
            getClassFrom(firstEqualityManager, tuple[1]),
            getClassFrom(firstEqualityManager, tuple[2])
        };
        // Counts expanded combinations, not stored tuples: one stored tuple with classes of 2, 1
        // and 3 members can add up to 6 to the total.
        uint64_t missing = 0;
        for (ResourceID subject : classes[0])
            for (ResourceID predicate : classes[1])
                for (ResourceID object : classes[2]) {
                    const ResourceID combination[3] = { subject, predicate, object };
                    std::string printedForms[3];
                    bool unmatched = false;
                    // The loop goes on after an unmatched position, so all three printed forms are
                    // ready for the line below. The probe may then hold a stale ID, which is
                    // harmless because the unmatched flag is tested before the probe is used.
                    for (size_t position = 0; position < 3; ++position) {
                        getValueInFirst(firstDictionary, combination[position], resourceValue);
                        if (printing)
                            printedForms[position] = getPrintedForm(resourceValue);
                        const ResourceID counterpart = secondDictionary.tryResolveResource(threadContext, resourceValue);
                        if (counterpart == INVALID_RESOURCE_ID) {
                            unmatched = true;
                            if (printing)
                                printLine("Resource '" + printedForms[position] + "' not found in the dictionary of the target store.");
                        }
                        else
                            probe[position] = secondEqualityManager.getRepresentative(counterpart);
                    }
                    if (unmatched || !secondTable.containsTuple(threadContext, probe, argumentIndexes, statusMask, statusValue)) {
                        if (printing)
                            printLine(printedForms[0] + ' ' + printedForms[1] + ' ' + printedForms[2] + ' ' + " .");
                        ++missing;
                    }
                }
        totalMissing += missing;
        // The summary relates the missing count to the class sizes. With classes of 2, 1 and 3
        // members and 4 combinations missing, it reads 4 out of 2 x 1 x 3 = 6; with 6 missing, it
        // takes the first form. An empty line closes the group.
        if (printing && first.usesOptimizedEquality() && missing != 0) {
            const uint64_t possible = classes[0].size() * classes[1].size() * classes[2].size();
            const std::string sizes = std::to_string(classes[0].size()) + " x " + std::to_string(classes[1].size()) + " x " + std::to_string(classes[2].size());
            if (possible == missing)
                printLine("# ALL OF " + sizes + " = " + std::to_string(missing) + " POSSIBLE TUPLES ARE MISSING");
            else
                printLine("# " + std::to_string(missing) + " TUPLES ARE MISSING OUT OF " + sizes + " = " + std::to_string(possible) + " POSSIBLE TUPLES");
            printLine(std::string());
        }
    }
    return totalMissing;
}

namespace {

    const Diff s_diff;

}
