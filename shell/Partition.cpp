// partition: cuts a data file into parts for the node servers. The first
// pass builds the resource graph and METIS cuts it; the second pass writes
// every triple to the part of its subject ("<file>.p<k>", as Turtle) and
// records where every resource occurs; last, the occurrence file
// "<file>.ocr" is written. Everything runs on the shell thread over a
// private dictionary that is dropped at the end.
//
// The files are written through OutputTargets, which replace the earlier
// files only once every file has been written whole, so a run that fails
// while writing leaves the files of an earlier run as they were. The
// occurrence file declares the prefixes its lines use, so that it reads back
// in any shell.

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "dictionary/Dictionary.h"
#include "formats/BlankNodeLabels.h"
#include "logic/LogicFactory.h"
#include "node-server/OccurrenceManager.h"
#include "partition/AdjacencyGraph.h"
#include "partition/GraphPartitioner.h"
#include "partition/PartitionBuilder.h"
#include "partition/PartitionPassFilter.h"
#include "shell/NumberArguments.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "tasks/Tasks.h"
#include "util/File.h"
#include "util/Interruption.h"
#include "util/MemoryManager.h"
#include "util/Platform.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    // The budgets of the private dictionary and of the occurrence rows.
    constexpr uint64_t DICTIONARY_MEMORY_SIZE = 100000000;
    constexpr uint64_t OCCURRENCE_MEMORY_SIZE = 10000000;

    class Partition : public ShellCommand {

    public:

        Partition() : ShellCommand("partition") {
        }

        std::string getOneLineHelp() const override {
            return "partitions data into m sets";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "partition <number of partitions> <file name>", {
                "Partitions an RDF graph into m subgraphs."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isAtNumberArgument(arguments)) {
                print(shell, "Expected an integer for specifying the number of partitions.");
                return;
            }
            const NumberArgument parts = takeNumberArgument(arguments, UINT64_MAX);
            if (parts.m_reading == WholeNumberReading::NOT_WHOLE) {
                refuse(shell, describeRefusedNumber("The number of partitions", parts, UINT64_MAX));
                return;
            }
            std::string fileName;
            if (arguments.isFileNameToken()) {
                fileName = arguments.getToken();
                arguments.nextToken();
            }
            if (!allArgumentsRead(arguments))
                return;
            // Refused before the file is read: METIS would refuse it only
            // after the whole graph was built, and not say why.
            if (parts.isWholeNumber() && parts.m_value < 1) {
                print(shell, "The number of partitions must be at least 1.");
                return;
            }
            if (!parts.isWholeNumber() || parts.m_value > MAXIMUM_NUMBER_OF_NODES) {
                print(shell, "The number of partitions must not be larger than " + std::to_string(MAXIMUM_NUMBER_OF_NODES) + ".");
                return;
            }
            const int32_t numberOfParts = static_cast<int32_t>(parts.m_value);
            if (!fileName.empty())
                fileName = findFile(shell, fileName);
            if (fileName.empty()) {
                print(shell, "There is no file to partition.");
                return;
            }
            // Ctrl-C stops the passes over the file and the writing, which
            // leave the files of an earlier run as they were, as a failure
            // does; the graph partitioner cannot be stopped, and the command
            // stops after it.
            try {
                const InterruptibleSection section;
                partition(shell, numberOfParts, fileName);
            }
            catch (...) {
                if (!isCurrentExceptionInterruption())
                    throw;
                print(shell, "The partitioning was stopped by Ctrl-C; the files of an earlier run are as they were.");
            }
        }

    private:

        static void partition(Shell& shell, int32_t numberOfParts, const std::string& fileName) {
            print(shell, "Building underlying graph from input file.");
            MemoryManager dictionaryMemory(DICTIONARY_MEMORY_SIZE);
            Dictionary dictionary(dictionaryMemory, false);
            dictionary.initialize(0);
            SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
            Prefixes prefixes;
            prefixes.declareStandardPrefixes();
            AdjacencyGraph graph;
            // The blank nodes of the input are named in this document in
            // both passes, the part files and the occurrence file.
            const std::string documentName = createDocumentName();
            {
                AdjacencyGraphBuilder graphBuilder(dictionary, graph);
                PartitionPassFilter filter(graphBuilder, dictionary, documentName);
                parseInputFile(fileName, prefixes, logicFactory, filter);
                if (filter.getNumberOfErrors() != 0)
                    print(shell, "The input file has " + std::to_string(filter.getNumberOfErrors()) + (filter.getNumberOfErrors() == 1 ? " faulty statement" : " faulty statements") + ", which both passes skip; the first is at " + filter.getFirstError());
            }
            const uint64_t edges = graph.getEdgeCount() / 2;
            print(shell, "Underlying graph has been constructed with " + std::to_string(graph.getNodeCount()) + (graph.getNodeCount() < 2 ? " node" : " nodes") + " and " + std::to_string(edges) + (edges < 2 ? " edge." : " edges."));
            std::vector<uint32_t> partNumbers;
            int64_t edgeCut = 0;
            const int32_t result = partitionGraph(graph, numberOfParts, partNumbers, edgeCut);
            if (result == GRAPH_PARTITIONER_INPUT_ERROR || result == GRAPH_PARTITIONER_OUT_OF_MEMORY || result == GRAPH_PARTITIONER_ERROR) {
                print(shell, "Metis exited with an error.");
                return;
            }
            if (result == GRAPH_PARTITIONED)
                print(shell, "The graph has been partitioned by cutting " + std::to_string(edgeCut) + (edgeCut < 2 ? " edge." : " edges."));
            checkInterruption();
            print(shell, "Building partition files.");
            MemoryManager occurrenceMemory(OCCURRENCE_MEMORY_SIZE);
            OccurrenceManager occurrenceManager(occurrenceMemory, static_cast<uint32_t>(numberOfParts));
            occurrenceManager.initialize();
            std::vector<std::unique_ptr<OutputTarget>> files;
            std::vector<std::ostream*> partStreams;
            for (int32_t part = 0; part < numberOfParts; ++part) {
                files.push_back(openOutputFile(fileName + ".p" + std::to_string(part)));
                partStreams.push_back(&files.back()->getTextStream());
            }
            {
                PartitionBuilder partitionBuilder(prefixes, dictionary, occurrenceManager, partNumbers, partStreams);
                PartitionPassFilter filter(partitionBuilder, dictionary, documentName);
                parseInputFile(fileName, prefixes, logicFactory, filter);
            }
            for (const std::unique_ptr<OutputTarget>& file : files)
                closeOutputFile(*file);
            print(shell, "Writing occurrence file.");
            files.push_back(openOutputFile(fileName + ".ocr"));
            OutputTarget& occurrenceFile = *files.back();
            OccurrenceManager::savePrefixes(prefixes, occurrenceFile.getTextStream());
            occurrenceManager.save(prefixes, dictionary, occurrenceFile.getTextStream());
            closeOutputFile(occurrenceFile);
            for (const std::unique_ptr<OutputTarget>& file : files)
                file->commit();
        }

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static bool fileExists(const std::string& fileName) {
            struct stat status;
            return ::stat(fileName.c_str(), &status) == 0;
        }

        // The name unchanged when it names a file, else (when it is relative)
        // under "dir.facts" or "dir.dlog"; empty, with a message, when none
        // of these exists.
        static std::string findFile(Shell& shell, const std::string& fileName) {
            if (fileExists(fileName))
                return fileName;
            if (!isAbsoluteFileName(fileName))
                for (const char* const variableName : { "dir.facts", "dir.dlog" }) {
                    const std::string expandedName = shell.expandRelativeFileNameEx(fileName, variableName);
                    if (fileExists(expandedName))
                        return expandedName;
                }
            print(shell, "File with name '" + printableFileName(fileName) + "' cannot be found.");
            return std::string();
        }

        // One pass over the file. The parser skips a faulty statement and
        // goes on, so both passes see the same triples; the load's closing
        // complaint about the errors, once the whole input was read, is
        // not a failure of the pass.
        static void parseInputFile(const std::string& fileName, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, PartitionPassFilter& filter) {
            File file;
            file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
            try {
                parseFile(file, fileName, prefixes, logicFactory, filter);
            }
            catch (const RDFStoreException&) {
                if (!filter.isFinished() || filter.getNumberOfErrors() == 0)
                    throw;
            }
            file.close();
        }

    };

    const Partition s_partition;

}
