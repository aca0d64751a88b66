#ifndef ZARVO_SHELL_QUERYCOMMANDS_H
#define ZARVO_SHELL_QUERYCOMMANDS_H

// The shell's entry into query answering, shared by run, analyze and the
// commands that generate queries of their own.
//
// compileQuery is the one place where the shell's query variables become
// options of the query compiler; executeQuery parses, compiles, evaluates and
// prints one query. Both run on the shell thread and take the output lock
// themselves, so callers must not hold it.

#include <cstddef>
#include <memory>

#include "logic/SmartPointer.h"
#include "shell/Shell.h"

class TupleIterator;
class RDFStoreException;
class TermArray;
class _Query;

// Compiles the query for the active store with the options read from the
// variables "bushy", "distinct", "cardinality", "root-has-answers" and
// "expand-equality", printing them first unless silent. Requires: a store is
// active. Compilation errors pass on, after the option lines.
std::unique_ptr<TupleIterator> compileQuery(Shell& shell, const SmartPointer<const _Query>& query, TermArray& termArray, bool silent);

// Parses the text with the prefixes (which receive its PREFIX declarations),
// compiles and evaluates it, prints its answers where "output" says and its
// summary on the shell's output. An invalid query is reported ("The
// supplied query is invalid." and the exception) and the call returns.
void executeQuery(Shell& shell, Prefixes& prefixes, const char* queryText, size_t queryTextLength);

// The arguments of run and analyze: for every file-name token, reads the
// file under "dir.queries", echoes its text and evaluates it with a new,
// empty prefix table; after "!" evaluates the rest of the line with the
// shell's prefixes. A file that cannot be read is reported through
// reportReadFailure, and the next file follows.
void runQueryArguments(Shell& shell, Shell::ArgumentsTokenizer& arguments, void (*evaluate)(Shell& shell, Prefixes& prefixes, const char* queryText, size_t queryTextLength), void (*reportReadFailure)(Shell& shell, const RDFStoreException& exception));

#endif // ZARVO_SHELL_QUERYCOMMANDS_H
