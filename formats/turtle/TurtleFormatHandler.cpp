/*
 * Connects the Turtle family of formats to the data store. Loading hands the input to the parser
 * and names the format from the syntax the parser met. Saving walks the stored triples subject by
 * subject, turns their IDs into texts through the dictionary and passes them to an exporter, which
 * does the writing. For Turtle, the prefix table is filled before the exporter starts, because
 * starting it writes that table out. Formats with quads can be loaded but not saved.
 */
#include "formats/turtle/TurtleFormatHandler.h"

#include "formats/turtle/NTriplesFormatExporter.h"
#include "formats/turtle/TurtleFormatExporter.h"
#include "formats/turtle/TurtleParser.h"
#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

const TurtleFormatHandler TurtleFormatHandler::s_turtleFormatHandler;

TurtleFormatHandler::TurtleFormatHandler() :
    FormatHandler(2, "Turtle handler", std::set<std::string>{ "Turtle", "TriG", "N-Triples", "N-Quads" })
{
}

bool TurtleFormatHandler::storesFacts() const {
    return true;
}

bool TurtleFormatHandler::storesRules() const {
    return false;
}

void TurtleFormatHandler::load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>&, InputConsumer& inputConsumer, std::string& formatName) const {
    TurtleParser parser(prefixes);
    bool usesTurtleSyntax;
    bool usesGraphs;
    bool usesQuads;
    parser.parse(inputSource, inputConsumer, usesTurtleSyntax, usesGraphs, usesQuads);
    // The order of the tests matters, as an input may use several features: graphs decide before
    // quads, and quads before Turtle syntax. N-Triples is left for input that uses none of them.
    if (usesGraphs)
        formatName = "TriG";
    else if (usesQuads)
        formatName = "N-Quads";
    else if (usesTurtleSyntax)
        formatName = "Turtle";
    else
        formatName = "N-Triples";
}

[[noreturn]] static void reportQuadsNotSupported(const std::string& formatName) {
    THROW_RDF_STORE_EXCEPTION("Zarvo does not support quads and thus cannot save data in format '", quotedInput(formatName), "'.");
}

namespace {

// The facts that are written: complete, holding and not skipped.
const TupleStatus SAVED_STATUS_MASK = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;
// The skipped bit is in the mask but not in this value, so a fact with that bit set does not
// match.
const TupleStatus SAVED_STATUS_VALUE = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS;

// owl:sameAs, the resource with ID 1 in every dictionary.
const ResourceID OWL_SAME_AS_ID = 1;

// The maximum number of automatic prefixes of a Turtle export.
const size_t MAXIMUM_NUMBER_OF_AUTOMATIC_PREFIXES = 256;

// Overwrites all three fields of the given object, so callers can reuse one object for many
// resources. An ID without an entry stops the export with an exception instead of being written as
// an undefined resource.
void getResourceText(const Dictionary& dictionary, ResourceID resourceID, ResourceText& resourceText) {
    if (!dictionary.getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
        THROW_RDF_STORE_EXCEPTION("The resource with ID ", resourceID, " of a stored fact is not in the dictionary.");
}

// Binds an automatic prefix for the namespace of every IRI of a saved fact.
void createAutomaticPrefixes(const Dictionary& dictionary, const TupleTable& tripleTable, Prefixes& prefixes) {
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    // No argument is bound here, so the walk covers all saved facts. The iterator puts each fact's
    // IDs into argumentsBuffer, where the inner loop reads them; literals and blank nodes are
    // passed over.
    const std::unique_ptr<TupleIterator> tupleIterator = tripleTable.createTupleIterator(argumentsBuffer, argumentIndexes, ArgumentIndexSet(), ArgumentIndexSet(), SAVED_STATUS_MASK, SAVED_STATUS_VALUE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    std::string lexicalForm;
    DatatypeID datatypeID;
    for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance())
        for (const ResourceID resourceID : argumentsBuffer)
            if (dictionary.getResource(resourceID, lexicalForm, datatypeID) && datatypeID == D_IRI_REFERENCE)
                prefixes.createAutomaticPrefix(lexicalForm, MAXIMUM_NUMBER_OF_AUTOMATIC_PREFIXES);
}

}

void TurtleFormatHandler::save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) const {
    // Refused before the stream or the prefix table is touched.
    if (formatName == "TriG" || formatName == "N-Quads")
        reportQuadsNotSupported(formatName);
    output.setf(std::ios::fixed, std::ios::floatfield);
    output.precision(9);
    const Dictionary& dictionary = dataStore.getDictionary();
    const EqualityManager& equalityManager = dataStore.getEqualityManager();
    const TupleTable& tripleTable = dataStore.getTupleTable("internal$rdf");
    const bool usesOptimizedEquality = dataStore.usesOptimizedEquality();
    std::unique_ptr<InputConsumer> exporter;
    if (formatName == "Turtle") {
        // Both steps add to the caller's table and must come before start(), which writes the
        // prefix lines. A prefix bound later would be used in the triples without having been
        // declared in the output.
        prefixes.declareStandardPrefixes();
        createAutomaticPrefixes(dictionary, tripleTable, prefixes);
        exporter = std::make_unique<TurtleFormatExporter>(prefixes, output);
    }
    else
        exporter = std::make_unique<NTriplesFormatExporter>(output);
    exporter->start();
    // Subject by subject, in ascending ID order, so that the Turtle writer
    // can join the triples of one subject.
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    // Only argument 0, the subject, is bound: the loop below sets it in argumentsBuffer, and the
    // iterator fills in the predicate and object.
    ArgumentIndexSet subjectBound;
    subjectBound.add(0);
    const std::unique_ptr<TupleIterator> tupleIterator = tripleTable.createTupleIterator(argumentsBuffer, argumentIndexes, subjectBound, subjectBound, SAVED_STATUS_MASK, SAVED_STATUS_VALUE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    ResourceText subject;
    ResourceText predicate;
    ResourceText object;
    ResourceText sameAs;
    getResourceText(dictionary, OWL_SAME_AS_ID, sameAs);
    // Read once, so the range of subjects is fixed before the walk begins.
    const ResourceID nextResourceID = dictionary.getNextResourceID();
    for (ResourceID subjectID = 1; subjectID < nextResourceID; ++subjectID) {
        argumentsBuffer[0] = subjectID;
        // Each open starts the same iterator afresh for the subject just put into the buffer. A
        // multiplicity of 0 means that the resource is the subject of no saved fact, and its text
        // is then not looked up.
        size_t multiplicity = tupleIterator->open();
        if (multiplicity == 0)
            continue;
        getResourceText(dictionary, subjectID, subject);
        // Reset for each subject. Facts in a row with the same predicate share one dictionary
        // lookup, and the invalid ID makes the first fact fetch its text.
        ResourceID predicateID = INVALID_RESOURCE_ID;
        for (; multiplicity != 0; multiplicity = tupleIterator->advance()) {
            if (argumentsBuffer[1] != predicateID) {
                predicateID = argumentsBuffer[1];
                getResourceText(dictionary, predicateID, predicate);
            }
            getResourceText(dictionary, argumentsBuffer[2], object);
            exporter->consumeTriple(1, 1, subject, predicate, object);
            // Under optimized equality, a written owl:sameAs fact is followed by one triple for
            // each later member of the subject's class. Word 2 * ID + 1 links a member to the
            // next: for a list 5, 8, 12, word 11 gives 8, word 17 gives 12 and word 25 ends the
            // list, so 5 is written as the same as 8 and as 12. Subject and predicate stay the
            // same, so the Turtle exporter joins these with commas.
            if (predicateID == OWL_SAME_AS_ID && usesOptimizedEquality && equalityManager.isCovered(subjectID)) {
                // The members after the subject in its class list; a member
                // whose words lie beyond the manager's ends the walk.
                for (ResourceID member = equalityManager.getWord(2 * subjectID + 1); member != INVALID_RESOURCE_ID && equalityManager.isCovered(member); member = equalityManager.getWord(2 * member + 1)) {
                    getResourceText(dictionary, member, object);
                    exporter->consumeTriple(1, 1, subject, sameAs, object);
                }
            }
        }
    }
    // Needed for a complete output: in Turtle the last statement is still open here, and the
    // stream may hold unflushed data.
    exporter->finish();
}

// The caller drives the returned exporter and must keep the stream, and for Turtle also the
// prefixes, alive as long as it is used, since the exporter holds references to them. Unlike save,
// this adds no standard or automatic prefixes.
std::unique_ptr<InputConsumer> TurtleFormatHandler::newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const {
    if (formatName == "Turtle")
        return std::make_unique<TurtleFormatExporter>(prefixes, output);
    if (formatName == "N-Triples")
        return std::make_unique<NTriplesFormatExporter>(output);
    // Does not return, so no value is needed after it. Any name other than the two above ends
    // here.
    reportQuadsNotSupported(formatName);
}
