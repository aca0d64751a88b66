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

    // Writes every fact that holds (explicit or derived, not skipped; facts
    // scheduled but not yet materialised are left out) as "Turtle" or
    // "N-Triples", subject by subject in ascending ID order. In a store with
    // optimised equality, a stored (a, owl:sameAs, x) is followed by (a,
    // owl:sameAs, m) for every member m after a in its class list. For
    // Turtle the standard prefixes and an automatic prefix per namespace (at
    // most 256 in all) are declared in the caller's table first, which keeps
    // them. The stream is set to fixed notation with 9 digits. TriG and
    // N-Quads are refused before anything is written; a failing stream is
    // reported, so a truncated export never looks complete. The store must
    // not change meanwhile.
    void save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

    // A TurtleFormatExporter for "Turtle" (over the caller's prefixes,
    // unchanged), an NTriplesFormatExporter for "N-Triples"; any other name
    // throws "Zarvo does not support quads and thus cannot save data in
    // format '<name>'.".
    std::unique_ptr<InputConsumer> newExporter(Prefixes& prefixes, std::ostream& output, const std::string& formatName) const override;

};

#endif // ZARVO_FORMATS_TURTLE_TURTLEFORMATHANDLER_H
