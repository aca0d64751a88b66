// import: schedules the facts of files, of text after "!" or of another store
// for addition or deletion, and adds or removes the rules they hold. A batch
// of files goes to several importer threads only when the store is
// concurrent (DataStore::isConcurrent); a sequential store is filled on the
// shell thread whatever its thread count, and the messages say so.
//
// The shell's output is both the message and the error stream of the import
// functions; the output lock is never held while they run, since importer
// threads print under a mutex of their own.

#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "logic/LogicFactory.h"
#include "shell/CommandFailure.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "tasks/Tasks.h"
#include "util/Interruption.h"
#include "util/Platform.h"
#include "util/Prefixes.h"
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
                "or removes (if '-') the specified files into the store."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *shell.getActiveDataStore();
            ImportSettings settings;
            const int64_t logFrequency = shell.getIntegerVariable("log-frequency");
            if (logFrequency < 0) {
                print(shell, "Log frequency cannot be negative.");
                return;
            }
            settings.m_logPeriod = logFrequency * 1000;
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

        // The two lines of a successful import, or the failure line.
        static void printReport(Shell& shell, bool succeeded, uint64_t startTime, uint64_t processed, uint64_t changed, const char* itemsName) {
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            if (succeeded) {
                output << "Import operation took ";
                printSecondsWithPrecision3(output, getElapsedSeconds(startTime, endTime));
                output << " s." << std::endl << processed << ' ' << itemsName << " were updated, of which " << changed << " were unique." << std::endl;
            }
            else
                output << "Errors were encountered during import." << std::endl;
        }

        // Runs the task, which returns whether it succeeded, and prints its
        // report. A task that Ctrl-C stopped has set the counts to what it
        // scheduled before; they are reported, and the interruption passes
        // on, so that no further file is imported.
        template<typename Task>
        static void runTask(Shell& shell, uint64_t startTime, const uint64_t& processed, const uint64_t& changed, const char* itemsName, Task&& task) {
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
            printReport(shell, succeeded, startTime, processed, changed, itemsName);
        }

        static void importText(Shell& shell, DataStore& dataStore, Shell::ArgumentsTokenizer& arguments, const ImportSettings& settings) {
            const std::string text = arguments.takeRestOfLine();
            print(shell, std::string(getAction(settings)) + " data sequentially." + getDecomposeNote(settings));
            uint64_t processed = 0;
            uint64_t changed = 0;
            const uint64_t startTime = getTimeMilliseconds();
            // The shell's own prefixes: the text may use them, and what it
            // declares stays declared.
            runTask(shell, startTime, processed, changed, "data items", [&]() {
                return ::importText(dataStore, text.data(), text.size(), settings.m_logPeriod, settings.m_updateType, settings.m_decomposeRules, shell.getPrefixes(), settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed);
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
                print(shell, "Data store with name '" + storeName + "' does not exist.");
                return;
            }
            print(shell, "Importing EDB facts from data store '" + storeName + "'.");
            uint64_t processed = 0;
            uint64_t changed = 0;
            const uint64_t startTime = getTimeMilliseconds();
            runTask(shell, startTime, processed, changed, "EDB facts", [&]() {
                return importEDB(dataStore, *sourceDataStore, settings.m_logPeriod, settings.m_updateType, settings.m_decomposeRules, shell.getOutput(), shell.getOutput(), processed, changed);
            });
        }

        static bool fileExists(const std::string& fileName) {
            return ::access(fileName.c_str(), F_OK) == 0;
        }

        // The name as given when it exists, else (for a relative name) the
        // name under "dir.facts" or under "dir.dlog"; empty when none exists.
        static std::string findFile(Shell& shell, const std::string& fileName) {
            if (fileExists(fileName))
                return fileName;
            if (isAbsoluteFileName(fileName))
                return std::string();
            for (const char* variableName : { "dir.facts", "dir.dlog" }) {
                std::string resolved = shell.expandRelativeFileNameEx(fileName, variableName);
                if (fileExists(resolved))
                    return resolved;
            }
            return std::string();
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
                if (found.empty())
                    print(shell, "File with name '" + fileName + "' cannot be found.");
                else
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
                runTask(shell, startTime, processed, changed, "data items", [&]() {
                    return importFiles(dataStore, fileNames, settings.m_logPeriod, settings.m_logProxies, settings.m_updateType, settings.m_decomposeRules, prefixes, settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed);
                });
                return;
            }
            for (const std::string& fileName : fileNames) {
                print(shell, std::string(getAction(settings)) + " data in file '" + fileName + "' sequentially." + getDecomposeNote(settings));
                // Every file declares the prefixes it uses.
                Prefixes prefixes;
                const uint64_t startTime = getTimeMilliseconds();
                runTask(shell, startTime, processed, changed, "data items", [&]() {
                    return importFiles(dataStore, std::vector<std::string>{ fileName }, settings.m_logPeriod, settings.m_logProxies, settings.m_updateType, settings.m_decomposeRules, prefixes, settings.m_logicFactory, shell.getOutput(), shell.getOutput(), processed, changed);
                });
            }
        }

    };

    const Import s_import;

}
