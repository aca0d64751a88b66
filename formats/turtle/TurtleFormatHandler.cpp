#include "formats/turtle/TurtleFormatHandler.h"

#include "formats/turtle/NTriplesFormatExporter.h"
#include "formats/turtle/TurtleFormatExporter.h"
#include "formats/turtle/TurtleParser.h"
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
    THROW_RDF_STORE_EXCEPTION("Zarvo does not support quads and thus cannot save data in format '", formatName, "'.");
}

void TurtleFormatHandler::save(DataStore&, Prefixes&, std::ostream&, const std::string& formatName) const {
    if (formatName == "TriG" || formatName == "N-Quads")
        reportQuadsNotSupported(formatName);
    // Writing a store's facts needs the store's dictionary and triple-table
    // iterators; this build has no data store yet.
    THROW_RDF_STORE_EXCEPTION("Saving the facts of a data store is not available in this build.");
}

std::unique_ptr<InputConsumer> TurtleFormatHandler::newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const {
    if (formatName == "Turtle")
        return std::make_unique<TurtleFormatExporter>(prefixes, output);
    if (formatName == "N-Triples")
        return std::make_unique<NTriplesFormatExporter>(output);
    reportQuadsNotSupported(formatName);
}
