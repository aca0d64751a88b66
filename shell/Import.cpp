// import: schedules the facts of files, of text after "!" or of another store
// for addition or deletion, and adds or removes the rules they hold. A batch
// of files goes to several importer threads only when the store is
// concurrent (DataStore::isConcurrent); a sequential store is filled on the
// shell thread whatever its thread count, and the messages say so.
//
// The shell's output is both the message and the error stream of the import
// functions; the output lock is never held while they run, since importer
// threads print under a mutex of their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "logic/LogicFactory.h"
#include "reasoning/DatalogEngine.h"
#include "shell/CommandFailure.h"
#include "shell/NodeServerNotice.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "tasks/Tasks.h"
#include "util/InputImporter.h"
#include "util/Interruption.h"
#include "util/Platform.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    class Import : public ShellCommand {

    public:

        Import() : ShellCommand("import") {
        }

        std::string getOneLineHelp() const override {
            return "imports/adds/removes data to/from the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "import [+|-]? (! <text> | * <store name> | <file name>*)", {
                "Imports (if neither '+' nor '-' is specified), adds (if '+' is specified),",
                "or removes (if '-') the specified files into the store.",
                "A relative file name is looked for in the working folder, then in dir.facts (the root's facts/) and in dir.dlog (the root's dlog/).",
                "Data files hold Turtle, N-Triples, TriG or N-Quads; a faulty statement is reported with its line and column and skipped.",
                "Rule files hold Datalog: PREFIX declarations and rules 'head :- body .', whose atoms are [s, p, o] for a triple, C(s) for the class atom [s, rdf:type, C] and P(s, o) for [s, P, o], with FILTER(<expression>) and BIND(<expression> AS ?v) in bodies, and atoms separated by ','; there is no negation.",
                "A rule file is imported whole or not at all. The first mat fixes the rules; 'explicate clr' clears them, so that a new rule set can be imported.",
                "set log-frequency <seconds> prints a progress line that often during a long import, and one at the end of each file (0, the default: none)."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            noteChangeUnderNodeServers(shell);
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *shell.getActiveDataStore();
            ImportSettings settings;
            const int64_t logFrequency = shell.getIntegerVariable("log-frequency");
            if (logFrequency < 0) {
                refuse(shell, "Log frequency cannot be negative.");
                return;
            }
            // In milliseconds; a period beyond what they count is longer
            // than any import, so it is held at the largest one.
            settings.m_logPeriod = logFrequency > INT64_MAX / 1000 ? INT64_MAX : logFrequency * 1000;
            settings.m_logProxies = shell.getBooleanVariable("log-proxies");
            settings.m_updateType = SCHEDULE_FOR_ADDITION;
            if (arguments.getTokenType() == TOKEN_PUNCTUATION) {
                const std::string sign = arguments.getToken();
                if (sign == "+") {
                    arguments.nextToken();
                    settings.m_updateType = SCHEDULE_FOR_ADDITION;
                }
                else if (sign == "-") {
                    arguments.nextToken();
                    settings.m_updateType = SCHEDULE_FOR_DELETION;
                }
            }
            settings.m_decomposeRules = shell.getBooleanVariable("decompose-rules");
            settings.m_logicFactory = SmartPointer<_LogicFactory>(new _LogicFactory());
            settings.m_rulesFixed = !dataStore.getDatalogEngine().needsCompilation();
            // What was imported before a failure stays, and so does what was
            // imported before Ctrl-C, which the import reports itself.
            const InterruptibleSection section;
            runCommandBody(shell, FailureLines::withMemory("An error occurred while loading data.").onInterruption(std::string_view()), [&]() {
                if (arguments.getTokenType() == TOKEN_PUNCTUATION && arguments.getToken() == "!")
                    importText(shell, dataStore, arguments, settings);
                else if (arguments.getTokenType() == TOKEN_PUNCTUATION && arguments.getToken() == "*")
                    importStore(shell, dataStore, arguments, settings);
                else
                    importFileList(shell, dataStore, arguments, settings);
            });
        }

    private:

        // What every form of the command passes on to the import functions.
        struct ImportSettings {
            int64_t m_logPeriod = 0;                    // milliseconds
            bool m_logProxies = false;
            UpdateType m_updateType = SCHEDULE_FOR_ADDITION;
            bool m_decomposeRules = false;
            SmartPointer<_LogicFactory> m_logicFactory; // one for the whole command
            bool m_rulesFixed = false;                  // the store was materialised: its rules cannot change
        };

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static const char* getAction(const ImportSettings& settings) {
            return settings.m_updateType == SCHEDULE_FOR_DELETION ? "Scheduling for deletion" : "Scheduling for addition";
        }

        static const char* getDecomposeNote(const ImportSettings& settings) {
            return settings.m_decomposeRules ? " Rules will be decomposed." : "";
        }

        // The two lines of a successful import, or the failure line; then
        // what the import kept and dropped when it met errors, and the rules
        // that a materialised store did not take.
        static void printReport(Shell& shell, const ImportSettings& settings, bool succeeded, uint64_t startTime, uint64_t processed, uint64_t changed, const char* itemsName, const ImportIssues& issues) {
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            if (succeeded) {
                output << "Import operation took ";
                printSecondsWithPrecision3(output, getElapsedSeconds(startTime, endTime));
                output << " s." << std::endl << processed << ' ' << itemsName << " were updated, of which " << changed << " were unique." << std::endl;
            }
            else if (issues.m_numberOfErrors == 0)
                output << "Errors were encountered during import." << std::endl;
            else {
                // Each faulty statement was skipped and the rest imported.
                output << "Errors were encountered during import: " << issues.m_numberOfErrors << (issues.m_numberOfErrors == 1 ? " error" : " errors")
                    << ", the first at line " << issues.m_firstErrorLine << " and column " << issues.m_firstErrorColumn
                    << (issues.m_firstErrorFileName.empty() ? std::string(" of the text") : " of file '" + printableFileName(issues.m_firstErrorFileName) + "'")
                    << "; each faulty statement was skipped." << std::endl;
                output << processed << ' ' << itemsName << " were updated, of which " << changed << " were unique." << std::endl;
            }
            if (issues.m_numberOfDroppedRules != 0)
                output << issues.m_numberOfDroppedRules << (issues.m_numberOfDroppedRules == 1 ? " rule was" : " rules were") << " not "
                    << (settings.m_updateType == SCHEDULE_FOR_DELETION ? "removed" : "added")
                    << ": rules are imported only from a rule file without errors, so that no part of a rule program is applied alone; mend the errors and import the file again." << std::endl;
            if (settings.m_rulesFixed && issues.m_numberOfRules != 0)
                output << "The rule set of this store was fixed by its first materialisation, so " << issues.m_numberOfRules << (issues.m_numberOfRules == 1 ? " rule was" : " rules were") << " not "
                    << (settings.m_updateType == SCHEDULE_FOR_DELETION ? "removed" : "added")
                    << ". To change the rules, run 'explicate clr' (it makes every fact that holds explicit and removes all rules), import the whole rule set again and run 'mat'." << std::endl;
        }

        // Runs the task, which returns whether it succeeded, and prints its
        // report. A task that Ctrl-C stopped has set the counts to what it
        // scheduled before; they are reported, and the interruption passes
        // on, so that no further file is imported.
        template<typename Task>
        static void runTask(Shell& shell, const ImportSettings& settings, uint64_t startTime, const uint64_t& processed, const uint64_t& changed, const char* itemsName, const ImportIssues& issues, Task&& task) {
            bool succeeded;
            try {
                succeeded = task();
            }
            catch (...) {
                if (isCurrentExceptionInterruption()) {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "The import was stopped by Ctrl-C; what it scheduled before stays: " << processed << ' ' << itemsName << " were updated, of which " << changed << " were unique." << std::endl;
                }
                throw;
            }
            printReport(shell, settings, succeeded, startTime, processed, changed, itemsName, issues);
        }

        static void importText(Shell& shell, DataStore& dataStore, Shell::ArgumentsTokenizer& arguments, const ImportSettings& settings) {
            const std::string_view text = arguments.takeRestOfLine();
            print(shell, std::string(getAction(settings)) + " data sequentially." + getDecomposeNote(settings));
            uint64_t processed = 0;
            uint64_t changed = 0;
            const uint64_t startTime = getTimeMilliseconds();
            // The shell's own prefixes: the text may use them, and what it
            // declares stays declared.
            ImportIssues issues;
            runTask(shell, settings, startTime, processed, changed, "data items", issues, [&]() {
                return ::importText(dataStore, text.data(), text.size(), settings.m_logPeriod, settings.m_updateType, settings.m_decomposeRules, shell.getPrefixes(), settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed, &issues);
            });
        }

        static void importStore(Shell& shell, DataStore& dataStore, Shell::ArgumentsTokenizer& arguments, const ImportSettings& settings) {
            arguments.nextToken();
            if (arguments.getTokenType() != TOKEN_BARE_WORD && arguments.getTokenType() != TOKEN_IRI) {
                print(shell, "The name of the store from which to import the data from is missing.");
                return;
            }
            const std::string storeName = arguments.getToken();
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            Shell::DataStoreGuard sourceGuard(shell, storeName, Shell::SHARED_ACCESS);
            const DataStore* const sourceDataStore = sourceGuard.getDataStore();
            if (sourceDataStore == nullptr) {
                print(shell, "Data store with name '" + printableText(storeName) + "' does not exist.");
                return;
            }
            print(shell, "Importing EDB facts from data store '" + printableText(storeName) + "'.");
            uint64_t processed = 0;
            uint64_t changed = 0;
            const uint64_t startTime = getTimeMilliseconds();
            runTask(shell, settings, startTime, processed, changed, "EDB facts", ImportIssues(), [&]() {
                return importEDB(dataStore, *sourceDataStore, settings.m_logPeriod, settings.m_updateType, settings.m_decomposeRules, shell.getOutput(), shell.getOutput(), processed, changed);
            });
        }

        static bool fileExists(const std::string& fileName) {
            return ::access(fileName.c_str(), F_OK) == 0;
        }

        // The name as given when it exists, else (for a relative name) the
        // name under "dir.facts" or under "dir.dlog"; empty, having said
        // where it was looked for, when none exists.
        static std::string findFile(Shell& shell, const std::string& fileName) {
            if (fileExists(fileName))
                return fileName;
            if (isAbsoluteFileName(fileName)) {
                print(shell, "File with name '" + printableFileName(fileName) + "' cannot be found.");
                return std::string();
            }
            std::vector<std::string> places{ getWorkingFolderName(fileName) };
            for (const char* variableName : { "dir.facts", "dir.dlog" }) {
                std::string resolved = shell.expandRelativeFileNameEx(fileName, variableName);
                if (fileExists(resolved))
                    return resolved;
                places.push_back(std::move(resolved));
            }
            std::string message = "File with name '" + printableFileName(fileName) + "' cannot be found; it was looked for as '" + printableFileName(places[0]) + "' (the working folder), '" + printableFileName(places[1]) + "' (dir.facts) and '" + printableFileName(places[2]) + "' (dir.dlog).";
            // A query file is the usual one to give the wrong command.
            const std::string queryFileName = shell.expandRelativeFileNameEx(fileName, "dir.queries");
            if (fileExists(queryFileName) || fileName.ends_with(".sparql") || fileName.ends_with(".rq"))
                message += " Queries are not imported: 'run " + printableFileName(fileName) + "' answers a query file, which it looks for in dir.queries ('" + shell.getStringVariable("dir.queries") + "').";
            print(shell, message);
            return std::string();
        }

        // The name under the working folder, for messages; as given when
        // the working folder cannot be told.
        static std::string getWorkingFolderName(const std::string& fileName) {
            std::error_code error;
            const std::filesystem::path folder = std::filesystem::current_path(error);
            return error ? fileName : (folder / fileName).string();
        }

        static void importFileList(Shell& shell, DataStore& dataStore, Shell::ArgumentsTokenizer& arguments, const ImportSettings& settings) {
            std::vector<std::string> givenNames;
            while (arguments.isFileNameToken()) {
                givenNames.push_back(arguments.getToken());
                arguments.nextToken();
            }
            if (!allArgumentsRead(arguments))
                return;
            std::vector<std::string> fileNames;
            for (const std::string& fileName : givenNames) {
                const std::string found = findFile(shell, fileName);
                if (!found.empty())
                    fileNames.push_back(found);
            }
            if (fileNames.empty()) {
                print(shell, settings.m_updateType == SCHEDULE_FOR_DELETION ? "There are no files to schedule for deletion." : "There are no files to schedule for addition.");
                return;
            }
            const size_t numberOfThreads = dataStore.getNumberOfThreads();
            uint64_t processed = 0;
            uint64_t changed = 0;
            // Only a concurrent store may take triples from several threads.
            if (dataStore.isConcurrent() && numberOfThreads != 1 && fileNames.size() > 1) {
                print(shell, std::string(getAction(settings)) + " data in " + std::to_string(fileNames.size()) + " files in parallel using " + std::to_string(numberOfThreads) + " threads." + getDecomposeNote(settings));
                Prefixes prefixes;
                const uint64_t startTime = getTimeMilliseconds();
                ImportIssues issues;
                runTask(shell, settings, startTime, processed, changed, "data items", issues, [&]() {
                    return importFiles(dataStore, fileNames, settings.m_logPeriod, settings.m_logProxies, settings.m_updateType, settings.m_decomposeRules, prefixes, settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed, &issues);
                });
                return;
            }
            // What the earlier files changed, so that a full store's message
            // tells what the whole command kept.
            uint64_t changedBefore = 0;
            for (const std::string& fileName : fileNames) {
                print(shell, std::string(getAction(settings)) + " data in file '" + printableFileName(fileName) + "' sequentially." + getDecomposeNote(settings));
                // Every file declares the prefixes it uses.
                Prefixes prefixes;
                const uint64_t startTime = getTimeMilliseconds();
                ImportIssues issues;
                runTask(shell, settings, startTime, processed, changed, "data items", issues, [&]() {
                    return importFiles(dataStore, std::vector<std::string>{ fileName }, settings.m_logPeriod, settings.m_logProxies, settings.m_updateType, settings.m_decomposeRules, prefixes, settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed, &issues, changedBefore);
                });
                changedBefore += changed;
            }
        }

    };

    const Import s_import;

}
