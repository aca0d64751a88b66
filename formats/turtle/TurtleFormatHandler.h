#ifndef ZARVO_FORMATS_TURTLE_TURTLEFORMATHANDLER_H
#define ZARVO_FORMATS_TURTLE_TURTLEFORMATHANDLER_H

// The handler of the Turtle family: "Turtle handler", priority 2, formats
// "Turtle", "TriG", "N-Triples" and "N-Quads". It reads all four with the
// Turtle-family parser and names the format from what the parser met; it
// writes facts as Turtle or N-Triples only, since the system keeps a single
// graph. The handler is stateless; its one instance registers itself while
// the program starts.

#include "formats/InputOutput.h"

class TurtleFormatHandler : public FormatHandler {

public:

    static const TurtleFormatHandler s_turtleFormatHandler;

    TurtleFormatHandler();

    bool storesFacts() const override;

    bool storesRules() const override;

    // Sets formatName to "TriG" when a graph block was read, else "N-Quads"
    // when a statement had a fourth term, else "Turtle" when a Turtle
    // feature was met, else "N-Triples". The logic factory is not used.
    void load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName) const override;

    void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

    // A TurtleFormatExporter for "Turtle" (over the caller's prefixes,
    // unchanged), an NTriplesFormatExporter for "N-Triples"; any other name
    // throws "Zarvo does not support quads and thus cannot save data in
    // format '<name>'.".
    std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

};

#endif // ZARVO_FORMATS_TURTLE_TURTLEFORMATHANDLER_H
