// libFuzzer target: the Datalog reader, then every walk over each rule.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/DatalogParser.h"
#include "formats/InputOutput.h"
#include "formats/sources/MemorySource.h"
#include "util/RDFStoreException.h"

namespace {

    class RuleWalkingConsumer : public InputConsumer {

    public:

        void consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>& rule) override {
            exerciseLogicObject(rule);
        }

    };

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    DatalogParser parser(prefixes);
    const SmartPointer<_LogicFactory> factory(new _LogicFactory());
    MemorySource source(reinterpret_cast<const char*>(data), size);
    RuleWalkingConsumer consumer;
    try {
        parser.parse(source, factory, consumer);
    }
    catch (const RDFStoreException&) {
        // Errors go to the consumer; what the parser throws is the input's
        // fault as well (an invalid prefix table entry, say).
    }
    return 0;
}
