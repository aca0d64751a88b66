// sample: draws a sample S from the explicitly given triples E of a store of
// the shell or of a data file, and schedules S, or with "-" the rest E\S,
// for addition to the active store. The sample is drawn by random walks
// from subject to object (the default) or uniformly, as the variable
// "sampling-method" says. A seed makes a run repeatable: walks start from
// subjects sorted by their texts and leave a node along edges sorted the
// same way, so the choice does not depend on how the store enumerates its
// triples.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "dictionary/Dictionary.h"
#include "dictionary/ResourceValue.h"
#include "logic/LogicFactory.h"
#include "shell/CommandFailure.h"
#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "tasks/Tasks.h"
#include "util/Interruption.h"
#include "util/Platform.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Random.h"
#include "util/ThreadContext.h"

namespace {

    // The largest size of a sample, in its unit: a size in percent or per
    // mille is multiplied by the number of triples in 64 bits.
    constexpr uint64_t MAXIMUM_SAMPLE_SIZE = UINT32_MAX;

    // The explicitly given triples, whether or not they hold.
    const TupleStatus EXPLICIT_MASK = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_SKIPPED;
    const TupleStatus EXPLICIT_VALUE = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT;

    // The walk goes back to its start when a draw is below this: 0.15 x 2^64.
    const uint64_t RETURN_THRESHOLD = 2767011611056432640ULL;

    // Passes everything on to another stream and remembers whether anything
    // was written: the loader throws once a file's errors are reported, and
    // a file with errors must be told from one that cannot be read at all.
    class WriteNoticingBuffer : public std::streambuf {

    public:

        explicit WriteNoticingBuffer(std::ostream& target) : m_target(target), m_written(false) {
        }

        bool wasWritten() const noexcept { return m_written; }

    protected:

        int_type overflow(int_type character) override {
            if (traits_type::eq_int_type(character, traits_type::eof()))
                return traits_type::not_eof(character);
            m_written = true;
            m_target.put(traits_type::to_char_type(character));
            return character;
        }

        std::streamsize xsputn(const char* text, std::streamsize length) override {
            m_written = m_written || length > 0;
            m_target.write(text, length);
            return length;
        }

        int sync() override {
            m_target.flush();
            return 0;
        }

    private:

        std::ostream& m_target;
        bool m_written;

    };

    class Sample : public ShellCommand {

    public:

        // One out-edge of a walk node.
        struct Edge {
            TupleIndex m_tupleIndex;
            ResourceID m_predicate;
            ResourceID m_object;
        };

        // The order of resources: by datatype IRI, then lexical form, each
        // compared as a NUL-terminated byte string, then by resource type
        // (which only an IRI and a blank node with the same text need), so
        // that distinct resources never tie.
        class ResourceIDComparer {

        public:

            explicit ResourceIDComparer(const Dictionary& dictionary) : m_dictionary(dictionary) {
            }

            bool operator()(ResourceID left, ResourceID right) const {
                return compare(left, right) < 0;
            }

            bool operator()(const Edge& left, const Edge& right) const {
                if (left.m_predicate != right.m_predicate)
                    return compare(left.m_predicate, right.m_predicate) < 0;
                return compare(left.m_object, right.m_object) < 0;
            }

        private:

            struct Key {
                std::string m_datatypeIRI;
                std::string m_lexicalForm;
                ResourceType m_resourceType = UNDEFINED_RESOURCE;
            };

            const Key& getKey(ResourceID resourceID) const {
                auto iterator = m_keys.find(resourceID);
                if (iterator == m_keys.end()) {
                    Key key;
                    m_dictionary.getResource(resourceID, key.m_resourceType, key.m_lexicalForm, key.m_datatypeIRI);
                    iterator = m_keys.emplace(resourceID, std::move(key)).first;
                }
                return iterator->second;
            }

            int compare(ResourceID left, ResourceID right) const {
                if (left == right)
                    return 0;
                const Key& leftKey = getKey(left);
                const Key& rightKey = getKey(right);
                int result = std::strcmp(leftKey.m_datatypeIRI.c_str(), rightKey.m_datatypeIRI.c_str());
                if (result == 0)
                    result = std::strcmp(leftKey.m_lexicalForm.c_str(), rightKey.m_lexicalForm.c_str());
                if (result == 0)
                    result = static_cast<int>(leftKey.m_resourceType) - static_cast<int>(rightKey.m_resourceType);
                return result;
            }

            const Dictionary& m_dictionary;
            mutable std::unordered_map<ResourceID, Key> m_keys;  // the texts looked up so far

        };

        Sample() : ShellCommand("sample") {
        }

        std::string getOneLineHelp() const override {
            return "samples a dataset";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "sample [-] <size> [c|p|pm] <seed> (<store name> | <file name>)", {
                "Extracts a sample S of size <size> from the dataset E stored in <store name>/<file name>,     and adds to the current store the sample E\\S, if '-' is specified, or S, otherwise.     the size can be specified as a count 'c', as a percentage 'p' or as a permil \"pm\"."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            runCommandBody(shell, FailureLines("An error occurred while sampling data."), [&]() { sample(shell, arguments); });
        }

        // Sets exactly k bits of the selection by random walks over the
        // triples of the table: k < n, the number of those triples.
        void sampleUsingRandomWalk(const Dictionary& dictionary, const TupleTable& tripleTable, uint64_t n, uint64_t k, Random& random, std::vector<bool>& selection) const {
            struct WalkNode {
                int64_t m_outDegree = -1;       // -1 until the node is first visited
                std::vector<Edge> m_edges;
            };
            const ResourceIDComparer comparer(dictionary);
            std::vector<WalkNode> nodes(static_cast<size_t>(dictionary.getNextResourceID()));
            std::vector<bool> subjectBits(nodes.size(), false);
            std::vector<ResourceID> subjects;
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            {
                const std::unique_ptr<TupleIterator> tupleIterator = createScan(tripleTable, argumentsBuffer, ArgumentIndexSet());
                for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance()) {
                    const ResourceID subject = argumentsBuffer[0];
                    if (!subjectBits[static_cast<size_t>(subject)]) {
                        subjectBits[static_cast<size_t>(subject)] = true;
                        subjects.push_back(subject);
                    }
                }
            }
            std::sort(subjects.begin(), subjects.end(), comparer);
            ArgumentIndexSet subjectBound;
            subjectBound.add(0);
            const std::unique_ptr<TupleIterator> edgeIterator = createScan(tripleTable, argumentsBuffer, subjectBound);
            uint64_t selected = 0;
            bool restart = true;
            ResourceID startNode = INVALID_RESOURCE_ID;
            ResourceID currentNode = INVALID_RESOURCE_ID;
            uint64_t steps = 0;
            uint64_t duplicates = 0;
            while (selected < k) {
                if (restart) {
                    duplicates = 0;
                    steps = 0;
                    startNode = currentNode = subjects[static_cast<size_t>(random.next() % subjects.size())];
                }
                WalkNode& node = nodes[static_cast<size_t>(currentNode)];
                if (node.m_outDegree == -1) {
                    node.m_outDegree = 0;
                    if (subjectBits[static_cast<size_t>(currentNode)]) {
                        argumentsBuffer[0] = currentNode;
                        for (size_t multiplicity = edgeIterator->open(); multiplicity != 0; multiplicity = edgeIterator->advance()) {
                            node.m_edges.push_back(Edge{ edgeIterator->getCurrentTupleIndex(), argumentsBuffer[1], argumentsBuffer[2] });
                            ++node.m_outDegree;
                        }
                        std::sort(node.m_edges.begin(), node.m_edges.end(), comparer);
                    }
                }
                if (node.m_outDegree == 0) {
                    if (currentNode == startNode)
                        restart = true;
                    else {
                        currentNode = startNode;
                        restart = false;
                    }
                }
                else if (random.next() < RETURN_THRESHOLD) {
                    currentNode = startNode;
                    restart = false;
                }
                else {
                    const Edge& edge = node.m_edges[static_cast<size_t>(random.next() % static_cast<uint64_t>(node.m_outDegree))];
                    if (selection[static_cast<size_t>(edge.m_tupleIndex)]) {
                        restart = duplicates > 99;
                        ++duplicates;
                    }
                    else {
                        selection[static_cast<size_t>(edge.m_tupleIndex)] = true;
                        ++selected;
                        restart = false;
                    }
                    currentNode = edge.m_object;
                }
                if (steps > 100 * n)
                    restart = true;
                ++steps;
            }
        }

    private:

        enum SizeUnit {
            COUNT,
            PERCENT,
            PER_MILLE
        };

        static std::unique_ptr<TupleIterator> createScan(const TupleTable& tripleTable, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& boundArguments) {
            return tripleTable.createTupleIterator(argumentsBuffer, { 0, 1, 2 }, boundArguments, boundArguments, EXPLICIT_MASK, EXPLICIT_VALUE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        }

        static void printLine(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        // The name as given when a file has it, else (when it is relative)
        // under "dir.facts"; empty, having said where it was looked for,
        // when neither exists.
        static std::string findDataFile(Shell& shell, const std::string& name) {
            if (::access(name.c_str(), F_OK) == 0)
                return name;
            std::string message = "No store has the name '" + printableFileName(name) + "', and no file of that name was found: it was looked for as '";
            std::error_code error;
            const std::filesystem::path workingFolder = std::filesystem::current_path(error);
            message += printableFileName(error || isAbsoluteFileName(name) ? name : (workingFolder / name).string()) + "'";
            if (!isAbsoluteFileName(name)) {
                const std::string underFacts = shell.expandRelativeFileNameEx(name, "dir.facts");
                if (::access(underFacts.c_str(), F_OK) == 0)
                    return underFacts;
                message += " (the working folder) and '" + printableFileName(underFacts) + "' (dir.facts)";
            }
            printLine(shell, message + ".");
            return std::string();
        }

        static bool isSizeUnit(const Shell::ArgumentsTokenizer& arguments) noexcept {
            return arguments.isBareWordIgnoreCase("c") || arguments.isBareWordIgnoreCase("p") || arguments.isBareWordIgnoreCase("pm");
        }

        // True for a store or file name that ends the command: what comes
        // last, so that what should have come before it is missing.
        static bool isLastFileName(const Shell::ArgumentsTokenizer& arguments) noexcept {
            return arguments.isFileNameToken() && arguments.isLastToken();
        }

        void sample(Shell& shell, Shell::ArgumentsTokenizer& arguments) const {
            // The complement is asked for by a '-' of its own; one glued to
            // the size ("-10") makes a negative size, which is refused.
            bool complement = false;
            if (arguments.isPunctuation('-') && !arguments.isSignOfNumber()) {
                complement = true;
                arguments.nextToken();
            }
            // Whatever stands where the size and the seed do is meant as
            // them, and named when it is no number ("+1", "5" in quotes),
            // but for a unit, or a name with nothing after it, which comes
            // after them: then they are missing.
            if (arguments.getTokenType() == TOKEN_EOF || isSizeUnit(arguments) || isLastFileName(arguments)) {
                printLine(shell, "No size for the sample was specified");
                return;
            }
            const NumberArgument sizeArgument = takeNumberArgument(arguments, MAXIMUM_SAMPLE_SIZE);
            if (!sizeArgument.isWholeNumber()) {
                std::string refusal = describeRefusedNumber("The sample size", sizeArgument, MAXIMUM_SAMPLE_SIZE);
                if (sizeArgument.m_text.starts_with('-'))
                    refusal += " The rest of the data instead of the sample is asked for with a '-' of its own: sample - " + printableText(sizeArgument.m_text.substr(1), 100) + " ...";
                refuse(shell, refusal);
                return;
            }
            const uint64_t size = sizeArgument.m_value;
            SizeUnit sizeUnit = COUNT;
            if (arguments.getTokenType() == TOKEN_BARE_WORD) {
                if (arguments.isBareWordIgnoreCase("c"))
                    sizeUnit = COUNT;
                else if (arguments.isBareWordIgnoreCase("p"))
                    sizeUnit = PERCENT;
                else if (arguments.isBareWordIgnoreCase("pm"))
                    sizeUnit = PER_MILLE;
                else {
                    refuse(shell, "The unit of the sample size '" + printableText(arguments.getToken(), 100) + "' is none of c (a count), p (percent) and pm (per mille).");
                    return;
                }
                arguments.nextToken();
            }
            if (arguments.getTokenType() == TOKEN_EOF || isLastFileName(arguments)) {
                printLine(shell, "No seed was specified");
                return;
            }
            const NumberArgument seedArgument = takeNumberArgument(arguments, UINT64_MAX);
            if (!seedArgument.isWholeNumber()) {
                refuse(shell, describeRefusedNumber("The seed", seedArgument, UINT64_MAX));
                return;
            }
            const uint64_t seed = seedArgument.m_value;
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    printLine(shell, "No input was specified");
                return;
            }
            const std::string name = arguments.getToken();
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            // The sample is scheduled into the active store, which nothing may read meanwhile.
            Shell::DataStoreGuard activeGuard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& destination = *activeGuard.getDataStore();
            DataStore* source = shell.getDataStore(name);
            // A data file is looked for as import looks for it.
            const std::string fileName = source == nullptr ? findDataFile(shell, name) : std::string();
            if (source == nullptr && fileName.empty())
                return;
            const uint64_t startTime = getTimeMilliseconds();
            printLine(shell, "");
            std::unique_ptr<DataStore> temporaryStore;
            std::unique_ptr<Shell::DataStoreGuard> sourceGuard;
            if (source != nullptr) {
                sourceGuard = std::make_unique<Shell::DataStoreGuard>(shell, name, Shell::SHARED_ACCESS);
                printLine(shell, "Sampling from store " + name);
            }
            else {
                temporaryStore = newDataStore("seq", false);
                temporaryStore->initialize(0, 0);
                printLine(shell, "Sampling from file: " + printableFileName(fileName) + ". Importing file...");
                uint64_t numberOfProcessedItems = 0;
                uint64_t numberOfChangedItems = 0;
                bool imported;
                {
                    // The import reports its errors on the shell's output.
                    Shell::OutputProtector protector(shell);
                    WriteNoticingBuffer errorBuffer(shell.getOutput());
                    std::ostream errorStream(&errorBuffer);
                    try {
                        // A FIFO's writer may never come and a pipe's may be
                        // slow: Ctrl-C stops the import of the temporary
                        // store, which goes with the command.
                        const InterruptibleSection section;
                        imported = importFiles(*temporaryStore, { fileName }, 0, false, ADD_FACTS_AT_ONCE, false, shell.getPrefixes(), SmartPointer<_LogicFactory>(new _LogicFactory()),
                            shell.getOutput(), errorStream, numberOfProcessedItems, numberOfChangedItems);
                    }
                    catch (const RDFStoreException&) {
                        // Errors in the file were reported; anything else (a
                        // file that cannot be opened) is the command's error.
                        if (!errorBuffer.wasWritten())
                            throw;
                        imported = false;
                    }
                    errorStream.flush();
                }
                if (!imported) {
                    printLine(shell, "    Errors were encountered during import");
                    printLine(shell, "Input couldn't be initialized");
                    return;
                }
                printLine(shell, std::to_string((getTimeMilliseconds() - startTime) / 1000) + "s: Import finished.");
                source = temporaryStore.get();
            }
            const TupleTable& sourceTable = source->getTupleTable("internal$rdf");
            const Dictionary& sourceDictionary = source->getDictionary();
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            uint64_t n = 0;
            {
                const std::unique_ptr<TupleIterator> tupleIterator = createScan(sourceTable, argumentsBuffer, ArgumentIndexSet());
                for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance())
                    ++n;
            }
            uint64_t k = size;
            if (sizeUnit == PERCENT)
                k = size * n / 100;
            else if (sizeUnit == PER_MILLE)
                k = size * n / 1000;
            if (k >= n) {
                printLine(shell, "The number of imported tuples " + std::to_string(n) + " is less than the requested sample size " + std::to_string(k) + ".");
                return;
            }
            const uint64_t drawStart = getTimeMilliseconds();
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "    Generating a sample of size " << k << " from the input dataset of size " << n << " using seed " << seed << std::flush;
            }
            Random random(seed);
            std::vector<bool> selection(static_cast<size_t>(sourceTable.getFirstFreeTupleIndex()), false);
            if (shell.getStringVariable("sampling-method") == "random-walk") {
                printText(shell, " and sampling-method \"random-walk\"");
                sampleUsingRandomWalk(sourceDictionary, sourceTable, n, k, random, selection);
            }
            else {
                printText(shell, " and sampling-method \"uniform\"");
                sampleUniformly(sourceTable, n, k, random, selection);
            }
            printLine(shell, " (" + std::to_string(getTimeMilliseconds() - drawStart) + "ms)");
            const uint64_t importStart = getTimeMilliseconds();
            printText(shell, "    Importing sample into the current store ");
            importSample(sourceTable, sourceDictionary, destination, complement, selection);
            printLine(shell, "(" + std::to_string(getTimeMilliseconds() - importStart) + "ms)");
            printLine(shell, "Sampling Finished");
            printLine(shell, "");
        }

        static void printText(Shell& shell, const std::string& text) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << text << std::flush;
        }

        static void sampleUniformly(const TupleTable& tripleTable, uint64_t n, uint64_t k, Random& random, std::vector<bool>& selection) {
            std::vector<TupleIndex> tupleIndexes;
            tupleIndexes.reserve(static_cast<size_t>(n));
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            const std::unique_ptr<TupleIterator> tupleIterator = createScan(tripleTable, argumentsBuffer, ArgumentIndexSet());
            for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance())
                tupleIndexes.push_back(tupleIterator->getCurrentTupleIndex());
            for (uint64_t selected = 0; selected < k;) {
                const TupleIndex tupleIndex = tupleIndexes[static_cast<size_t>(random.next() % n)];
                if (!selection[static_cast<size_t>(tupleIndex)]) {
                    selection[static_cast<size_t>(tupleIndex)] = true;
                    ++selected;
                }
            }
        }

        // Schedules the selected triples, or the others, for addition to the
        // destination, each resource resolved there once.
        static void importSample(const TupleTable& sourceTable, const Dictionary& sourceDictionary, DataStore& destination, bool complement, const std::vector<bool>& selection) {
            TupleTable& destinationTable = destination.getTupleTable("internal$rdf");
            Dictionary& destinationDictionary = destination.getDictionary();
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            std::unordered_map<ResourceID, ResourceID> resourceMapping;
            resourceMapping.max_load_factor(1.0f);
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            std::vector<ResourceID> mappedBuffer(3, INVALID_RESOURCE_ID);
            const std::unique_ptr<TupleIterator> tupleIterator = createScan(sourceTable, argumentsBuffer, ArgumentIndexSet());
            for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance()) {
                if (selection[static_cast<size_t>(tupleIterator->getCurrentTupleIndex())] == complement)
                    continue;
                for (size_t position = 0; position < 3; ++position) {
                    const ResourceID sourceID = argumentsBuffer[position];
                    const auto iterator = resourceMapping.find(sourceID);
                    if (iterator != resourceMapping.end())
                        mappedBuffer[position] = iterator->second;
                    else {
                        ResourceValue resourceValue;
                        sourceDictionary.getResource(sourceID, resourceValue);
                        const ResourceID destinationID = destinationDictionary.resolveResource(threadContext, nullptr, resourceValue);
                        resourceMapping.emplace(sourceID, destinationID);
                        mappedBuffer[position] = destinationID;
                    }
                }
                destinationTable.scheduleForAddition(threadContext, mappedBuffer, { 0, 1, 2 });
            }
        }

    };

    const Sample s_sample;

}
