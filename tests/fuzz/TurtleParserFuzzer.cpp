// libFuzzer target: the Turtle-family reader (Turtle, N-Triples, TriG and
// N-Quads), with the printed form of every triple.

#include <cstddef>
#include <cstdint>
#include <sstream>

#include "formats/InputOutput.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleParser.h"
#include "util/RDFStoreException.h"
#include "util/ResourceText.h"

namespace {

    class PrintingConsumer : public InputConsumer {

    public:

        void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
            m_output.str(std::string());
            m_output << subject << ' ' << predicate << ' ' << object;
        }

    private:

        std::ostringstream m_output;

    };

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    MemorySource source(reinterpret_cast<const char*>(data), size);
    PrintingConsumer consumer;
    bool usesTurtleSyntax = false;
    bool usesGraphs = false;
    bool usesQuads = false;
    try {
        parser.parse(source, consumer, usesTurtleSyntax, usesGraphs, usesQuads);
    }
    catch (const RDFStoreException&) {
        // Errors go to the consumer; what the parser throws is the input's
        // fault as well.
    }
    return 0;
}
