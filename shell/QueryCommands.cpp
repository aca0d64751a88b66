#include "shell/QueryCommands.h"

#include <fstream>
#include <ios>
#include <sys/stat.h>
#include <ostream>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "querying/CompiledQuery.h"
#include "querying/IteratorPrinting.h"
#include "querying/PlanValues.h"
#include "querying/TermArray.h"
#include "shell/CommandFailure.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/HeapBytes.h"
#include "util/Interruption.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ResourceText.h"
#include "util/UTF8.h"

namespace {

    // A query file is read in blocks of this size.
    constexpr size_t QUERY_FILE_BLOCK_SIZE = size_t(64) << 10;

    // The option lines: label (31 characters), the variable and the option.
    void printOptionLine(std::ostream& output, const char* label, bool value) {
        output << label << (value ? "on" : "off") << std::endl;
    }

    // One answer: the printed form of each value followed by a blank, then
    // ". ", and the multiplicity after "# " when it is above 1.
    void printAnswerLine(std::ostream& output, const PlanResources& planResources, const Prefixes& prefixes, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, size_t multiplicity) {
        ResourceText resourceText;
        for (const uint32_t argumentIndex : argumentIndexes) {
            const ResourceID resourceID = argumentsBuffer[argumentIndex];
            if (resourceID != INVALID_RESOURCE_ID && planResources.getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
                output << resourceText.toString(prefixes) << ' ';
            else
                output << "UNDEF ";
        }
        output << ". ";
        if (multiplicity > 1)
            output << "# " << multiplicity;
        output << '\n';
    }

}

void readQueryFile(const std::string& fileName, ChargedText& text) {
    // A FIFO's writer may never come and a pipe's writer may be slow: Ctrl-C
    // stops the open and the read, before the query starts.
    const InterruptibleSection section;
    File file;
    file.open(nullptr, fileName.data(), fileName.data() + fileName.size(), File::OPEN_EXISTING, true, false, true, false);
    const std::string textName = "The query file '" + printableFileName(fileName) + "'";
    // A file of known size is held in one buffer of its size when that
    // fits; otherwise the buffer grows as the file is read, until it does
    // not fit, so that the failure names the line reached.
    struct stat status;
    if (::fstat(file.getFileDescriptor(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        (void)text.tryReserve(static_cast<size_t>(status.st_size));
    // A file in another encoding is refused before it is read on: its bytes
    // would be read as characters of their own.
    bool encodingChecked = false;
    const auto checkEncoding = [&]() {
        encodingChecked = true;
        const char* const foreignEncoding = getForeignEncodingOfByteOrderMark(text.getView());
        if (foreignEncoding != nullptr)
            THROW_RDF_STORE_EXCEPTION(textName, " is encoded in ", foreignEncoding, ": queries are read in UTF-8 only, so convert it to UTF-8 first.");
    };
    {
        FileDescriptorInputStream input(file);
        char block[QUERY_FILE_BLOCK_SIZE];
        for (size_t count; (count = input.read(block, sizeof(block))) != 0;) {
            text.append(std::string_view(block, count), textName);
            if (!encodingChecked && text.size() >= 4)
                checkEncoding();
        }
    }
    file.close();
    if (text.empty())
        THROW_RDF_STORE_EXCEPTION(textName, " is empty.");
    if (!encodingChecked)
        checkEncoding();
    // A leading byte-order mark is no part of the query's text.
    if (text.getView().starts_with("\xEF\xBB\xBF"))
        text.eraseFront(3);
}

void QueryText::finishParse(const Prefixes& prefixes) {
    if (m_heldText != nullptr) {
        m_heldText->release();
        m_heldText = nullptr;
        m_text = std::string_view();
    }
    // A charged table (the shell's, for the text after "!") holds its own
    // charge.
    if (prefixes.isCharged())
        return;
    const uint64_t prefixBytes = prefixes.getBindingsBytes();
    if (!m_prefixesCharge.tryChargeTo(prefixBytes))
        THROW_MEMORY_SHORTAGE("The prefix declarations with which the answers of the query are printed hold ", prefixBytes, " bytes, and ", m_prefixesCharge.describeShortage(prefixBytes - m_prefixesCharge.getChargedBytes()), ".");
}

QueryOptions getQueryOptions(Shell& shell) {
    return QueryOptions{
        .m_bushy = shell.getBooleanVariable("bushy"),
        .m_rootHasAnswers = shell.getBooleanVariable("root-has-answers"),
        .m_distinctThroughout = shell.getBooleanVariable("distinct"),
        .m_exactCardinality = shell.getBooleanVariable("cardinality"),
        .m_expandEquality = shell.getBooleanVariable("expand-equality")
    };
}

std::unique_ptr<TupleIterator> compileQuery(Shell& shell, const SmartPointer<const _Query>& query, TermArray& termArray, bool silent) {
    const QueryOptions options = getQueryOptions(shell);
    if (!silent) {
        Shell::OutputProtector protector(shell);
        std::ostream& output = shell.getOutput();
        printOptionLine(output, "Use bushy joins:               ", options.m_bushy);
        printOptionLine(output, "Distinct throughout:           ", options.m_distinctThroughout);
        printOptionLine(output, "Exact cardinality:             ", options.m_exactCardinality);
        printOptionLine(output, "Root has all answer variables: ", options.m_rootHasAnswers);
        printOptionLine(output, "Expand equality:               ", options.m_expandEquality);
    }
    return compileParsedQuery(*shell.getActiveDataStore(), query, termArray, options);
}

bool PreparedQuery::isResultFileWritten() const {
    return m_resultTarget == nullptr || !m_resultTarget->hasFailed();
}

bool PreparedQuery::closeResultFile(Shell& shell) {
    if (m_resultTarget == nullptr)
        return true;
    const bool written = commitWrittenOutput(shell, *m_resultTarget, "The results");
    m_resultTarget.reset();
    return written;
}

void PreparedQuery::printSummary(std::ostream& output, uint64_t numberOfReturnedTuples, uint64_t totalNumberOfAnswers, uint64_t evaluationStart, uint64_t evaluationEnd) const {
    output << "Number of returned tuples: " << numberOfReturnedTuples << std::endl;
    output << "Total number of answers:   " << totalNumberOfAnswers << std::endl;
    output << "Query compilation time:    " << getElapsedSeconds(m_compilationStart, m_compilationEnd) << " s" << std::endl;
    output << "Query evaluation time:     " << getElapsedSeconds(evaluationStart, evaluationEnd) << " s" << std::endl;
}

bool prepareQuery(Shell& shell, Prefixes& prefixes, QueryText& queryText, PreparedQuery& preparedQuery) {
    const SmartPointer<const _Query> query = parseSPARQLQuery(prefixes, queryText.getText().data(), queryText.getText().size());
    queryText.finishParse(prefixes);
    if (!shell.selectOutput(preparedQuery.m_resultOutput, preparedQuery.m_resultTarget))
        return false;
    preparedQuery.m_compilationStart = getTimeMilliseconds();
    preparedQuery.m_queryIterator = compileQuery(shell, query, preparedQuery.m_termArray, false);
    preparedQuery.m_compilationEnd = getTimeMilliseconds();
    return true;
}

void executeQuery(Shell& shell, Prefixes& prefixes, QueryText& queryText) {
    // A query only reads the store; what it built goes with it. A query
    // for which memory ran out, while it was compiled or while its
    // duplicates were removed, is no invalid one.
    runCommandBody(shell, FailureLines("The supplied query is invalid.", "The query could not be evaluated.").onResources("The query could not be evaluated."), [&]() {
        PreparedQuery preparedQuery;
        if (!prepareQuery(shell, prefixes, queryText, preparedQuery))
            return;
        std::ostream* const resultOutput = preparedQuery.m_resultOutput;
        TupleIterator* const queryIterator = preparedQuery.m_queryIterator.get();
        DataStore& dataStore = *shell.getActiveDataStore();
        if (shell.getBooleanVariable("explain")) {
            IteratorPrinting iteratorPrinting(prefixes, preparedQuery.m_termArray, dataStore.getDictionary());
            Shell::OutputProtector protector(shell);
            iteratorPrinting.printIteratorSubtree(*queryIterator, shell.getOutput());
            shell.getOutput() << std::flush;
        }
        const bool resultsOnShellOutput = (resultOutput == &shell.getOutput());
        // The answers may name values that the query made.
        const PlanResources planResources(dataStore.getDictionary(), *queryIterator);
        const std::vector<ResourceID>& argumentsBuffer = queryIterator->getArgumentsBuffer();
        const std::vector<uint32_t>& argumentIndexes = queryIterator->getArgumentIndexes();
        uint64_t numberOfReturnedTuples = 0;
        uint64_t totalNumberOfAnswers = 0;
        // Ctrl-C stops the answers between two of them; a query only reads.
        const InterruptibleSection section;
        bool interrupted = false;
        const uint64_t evaluationStart = getTimeMilliseconds();
        size_t multiplicity = queryIterator->open();
        if (multiplicity != 0 && resultOutput != nullptr) {
            std::unique_ptr<Shell::OutputProtector> protector;
            if (resultsOnShellOutput)
                protector = std::make_unique<Shell::OutputProtector>(shell);
            for (const auto& binding : prefixes.getPrefixIRIsByPrefixNames())
                *resultOutput << "@prefix " << binding.first << " <" << binding.second << "> .\n";
        }
        while (multiplicity != 0) {
            if (resultOutput != nullptr) {
                if (resultsOnShellOutput) {
                    Shell::OutputProtector protector(shell);
                    printAnswerLine(*resultOutput, planResources, prefixes, argumentsBuffer, argumentIndexes, multiplicity);
                }
                else
                    printAnswerLine(*resultOutput, planResources, prefixes, argumentsBuffer, argumentIndexes, multiplicity);
            }
            // A file that refuses an answer ends the evaluation, and the
            // answer is not counted: the file ends before it. So does Ctrl-C
            // when it ended the file at the line before (util/OutputTarget.h),
            // and a reader of a FIFO that has taken nothing for the
            // stalled-write timeout, so that a query waits for it no longer
            // than an export does.
            if (!preparedQuery.isResultFileWritten()) {
                interrupted = isInterruptionDue();
                break;
            }
            ++numberOfReturnedTuples;
            totalNumberOfAnswers += multiplicity;
            // Between two answers: the file then holds every answer counted.
            if (isInterruptionDue()) {
                interrupted = true;
                break;
            }
            multiplicity = queryIterator->advance();
        }
        if (resultOutput != nullptr)
            resultOutput->flush();
        const uint64_t evaluationEnd = getTimeMilliseconds();
        if (!preparedQuery.closeResultFile(shell))
            return;
        Shell::OutputProtector protector(shell);
        std::ostream& output = shell.getOutput();
        const std::streamsize oldPrecision = output.precision(3);
        preparedQuery.printSummary(output, numberOfReturnedTuples, totalNumberOfAnswers, evaluationStart, evaluationEnd);
        output.precision(oldPrecision);
        if (interrupted)
            output << "The query was stopped by Ctrl-C, so its answers are incomplete." << std::endl;
    });
}

void runQueryArguments(Shell& shell, Shell::ArgumentsTokenizer& arguments, void (*evaluate)(Shell& shell, Prefixes& prefixes, QueryText& queryText), void (*reportReadFailure)(Shell& shell)) {
    if (arguments.isFileNameToken()) {
        std::vector<std::string> fileNames;
        while (arguments.isFileNameToken()) {
            fileNames.push_back(arguments.getToken());
            arguments.nextToken();
        }
        if (!ShellCommand::allArgumentsRead(arguments))
            return;
        for (std::string& fileName : fileNames) {
            // After Ctrl-C the files still to come are not run.
            if (isInterruptionRequested())
                return;
            shell.expandRelativeFileName(fileName, "dir.queries");
            try {
                ChargedText fileText;
                readQueryFile(fileName, fileText);
                {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << fileText.getView() << std::endl;
                }
                // Only the file's own PREFIX declarations are known. The
                // text's hold goes after them, with their charge.
                QueryText queryText(fileText);
                struct FilePrefixes {
                    Prefixes m_prefixes;
                    // A table that held much gives the heap's pages back as
                    // it goes (util/HeapBytes.h), also after a parse that
                    // failed: the next command would otherwise find them
                    // held where no budget counts them.
                    ~FilePrefixes() {
                        if (m_prefixes.getBindingsBytes() > HEAP_TRIM_THRESHOLD) {
                            m_prefixes.clear();
                            releaseFreeHeapPages();
                        }
                    }
                } filePrefixes;
                evaluate(shell, filePrefixes.m_prefixes, queryText);
            }
            catch (...) {
                // The file's failure is reported, or passes on.
                reportReadFailure(shell);
            }
        }
    }
    else if (arguments.getTokenType() == TOKEN_PUNCTUATION && arguments.getToken() == "!") {
        QueryText queryText(arguments.takeRestOfLine());
        evaluate(shell, shell.getPrefixes(), queryText);
    }
    else if (arguments.getTokenType() == TOKEN_EOF) {
        Shell::OutputProtector protector(shell);
        shell.getOutput() << "The query is missing: give query files, which are looked for in dir.queries, or '!' and the query text after it, as in: ! SELECT ?s WHERE { ?s ?p ?o }" << std::endl;
    }
}
