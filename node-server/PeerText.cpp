#include "node-server/PeerText.h"

#include <vector>

#include "util/PrintableText.h"

std::string printablePeerText(std::string_view text) {
    return printableText(text, MAXIMUM_PRINTED_PEER_TEXT);
}

RDFStoreException printablePeerException(const RDFStoreException& exception) {
    std::vector<RDFStoreException> causes;
    for (const RDFStoreException& cause : exception.getCauses())
        causes.push_back(printablePeerException(cause));
    return RDFStoreException(exception.getFile(), exception.getLine(), exception.getKind(), printablePeerText(exception.getMessage()), causes);
}
