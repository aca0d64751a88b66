#ifndef ZARVO_SHELL_QUERYCOMMANDS_H
#define ZARVO_SHELL_QUERYCOMMANDS_H

// The shell's entry into query answering, shared by run, analyze and the
// commands that generate queries of their own.
//
// getQueryOptions is the one place where the shell's query variables become
// options of the query compiler (querying/QueryOptions.h), and compileQuery
// compiles with them; prepareQuery does what run and analyze do
// before evaluating a query; executeQuery parses, compiles, evaluates and
// prints one query. All run on the shell thread and take the output lock
// themselves, so callers must not hold it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "logic/SmartPointer.h"
#include "querying/CompiledQuery.h"
#include "querying/TermArray.h"
#include "shell/OutputTarget.h"
#include "shell/Shell.h"
#include "util/ChargedText.h"
#include "util/MemoryCharge.h"
#include "util/Unmovable.h"

class TupleIterator;
class RDFStoreException;
class _Query;

// The query compiler's options as the variables "bushy", "distinct",
// "cardinality", "root-has-answers" and "expand-equality" set them.
QueryOptions getQueryOptions(Shell& shell);

// Compiles the query for the active store with the options read from the
// variables "bushy", "distinct", "cardinality", "root-has-answers" and
// "expand-equality", printing them first unless silent. Requires: a store is
// active. Compilation errors pass on, after the option lines.
std::unique_ptr<TupleIterator> compileQuery(Shell& shell, const SmartPointer<const _Query>& query, TermArray& termArray, bool silent);

// What one query of run or analyze holds beside its plan: its text, after
// "!" (which the command text holds) or of a query file (which a
// ChargedText holds, charged as it was read), and, once it has been parsed,
// the charge of the prefix table with which its answers are printed. A
// file's text is given back once the query has been parsed: what the parse
// made of it is charged on its own, and the text and the plan are not held
// at once. The prefix table, which the parse charged only while it read,
// stays charged for as long as this lives, so it is destroyed after the
// table.
class QueryText : private Unmovable {

public:

    explicit QueryText(std::string_view text) noexcept : m_text(text), m_heldText(nullptr) {
    }

    explicit QueryText(ChargedText& heldText) noexcept : m_text(heldText.getView()), m_heldText(&heldText) {
    }

    std::string_view getText() const noexcept { return m_text; }

    // Called once the query has been parsed with the prefixes: gives a
    // file's text back (afterwards the text is empty) and charges the
    // prefixes, unless they are charged by themselves (the shell's, for the
    // text after "!"); throws "Memory exhausted." when they do not fit.
    void finishParse(const Prefixes& prefixes);

private:

    std::string_view m_text;
    ChargedText* m_heldText;        // borrowed; null for the text after "!"
    MemoryCharge m_prefixesCharge;

};

// One query of run or analyze, ready to be evaluated.
struct PreparedQuery {
    std::ostream* m_resultOutput = nullptr;             // where the answers go; null for nowhere
    std::unique_ptr<OutputTarget> m_resultTarget;       // the file behind m_resultOutput, when it is one
    TermArray m_termArray;                              // the terms m_queryIterator names
    std::unique_ptr<TupleIterator> m_queryIterator;
    uint64_t m_compilationStart = 0;                    // milliseconds, as getTimeMilliseconds
    uint64_t m_compilationEnd = 0;

    // True while the result file, if any, has taken everything written.
    bool isResultFileWritten() const;

    // Closes the result file, if any, and puts what it took in place,
    // before the summary is printed. Returns false, having said so and why
    // on the shell's output, when the file did not take everything (a full
    // file system, a reader of a FIFO that stopped taking answers): the
    // answers are incomplete.
    bool closeResultFile(Shell& shell);

    // The lines "Number of returned tuples", "Total number of answers",
    // "Query compilation time" and "Query evaluation time", in the output's
    // precision.
    void printSummary(std::ostream& output, uint64_t numberOfReturnedTuples, uint64_t totalNumberOfAnswers, uint64_t evaluationStart, uint64_t evaluationEnd) const;
};

// Parses the text with the prefixes (which receive its PREFIX
// declarations) and finishes the parse of the text (QueryText), selects the
// result output
// from "output" and compiles the query as compileQuery does, printing the
// options. Returns false when the output file cannot be opened (the shell
// has said so). Parse and compilation errors pass on.
bool prepareQuery(Shell& shell, Prefixes& prefixes, QueryText& queryText, PreparedQuery& preparedQuery);

// Parses the text with the prefixes (which receive its PREFIX declarations),
// compiles and evaluates it, prints its answers where "output" says and its
// summary on the shell's output. An invalid query is reported ("The
// supplied query is invalid." and the exception) and the call returns.
void executeQuery(Shell& shell, Prefixes& prefixes, QueryText& queryText);

// Reads the whole query file into the text, which is empty before: a
// regular file, or a pipe or FIFO, read as it is (a name that ends in
// ".gz" names no compressed query), and charged as it is read, so that one
// that does not fit fails with "Memory exhausted." naming the line that it
// reached. A leading UTF-8 byte-order mark is dropped. Refuses an empty
// file as empty, and one in an encoding other than UTF-8 (by its
// byte-order mark) naming it. Ctrl-C stops the read.
void readQueryFile(const std::string& fileName, ChargedText& text);

// The arguments of run and analyze: for every file-name token, reads the
// file under "dir.queries", echoes its text and evaluates it with a new,
// empty prefix table; after "!" evaluates the rest of the line with the
// shell's prefixes. A file that cannot be read is reported by
// reportReadFailure, called inside the handler (shell/CommandFailure.h),
// and the next file follows. Nothing is run when a token after the names is
// not one (the shell reports it); without arguments, says that the query is
// missing.
void runQueryArguments(Shell& shell, Shell::ArgumentsTokenizer& arguments, void (*evaluate)(Shell& shell, Prefixes& prefixes, QueryText& queryText), void (*reportReadFailure)(Shell& shell));

#endif // ZARVO_SHELL_QUERYCOMMANDS_H
