// libFuzzer target: the SPARQL reader, then every walk over the query.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/SPARQLParser.h"
#include "util/RDFStoreException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    SPARQLParser parser(prefixes);
    const SmartPointer<_LogicFactory> factory(new _LogicFactory());
    try {
        const SmartPointer<const _Query> query = parser.parse(factory, reinterpret_cast<const char*>(data), size);
        exerciseLogicObject(query);
    }
    catch (const RDFStoreException&) {
        // A syntax error is the expected answer to most inputs.
    }
    return 0;
}
