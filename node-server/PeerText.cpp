/*
 * Flattens a failure and its tree of causes into lines of text for a peer, and rebuilds a failure
 * from such text. The way back knows only lines, so nested causes return as direct causes of the
 * first line.
 */
#include "node-server/PeerText.h"

#include <vector>

#include "util/MemoryShortage.h"
#include "util/PrintableText.h"

namespace {

    void appendCauseLines(const RDFStoreException& exception, std::string& text) {
        for (const RDFStoreException& cause : exception.getCauses()) {
            text += '\n';
            text += cause.getMessage();
            appendCauseLines(cause, text);
        }
    }

}

std::string printablePeerText(std::string_view text) {
    return printableText(text, MAXIMUM_PRINTED_PEER_TEXT);
}

RDFStoreException printablePeerException(const RDFStoreException& exception) {
    std::vector<RDFStoreException> causes;
    for (const RDFStoreException& cause : exception.getCauses())
        causes.push_back(printablePeerException(cause));
    return RDFStoreException(exception.getFile(), exception.getLine(), exception.getKind(), printablePeerText(exception.getMessage()), causes);
}

std::string getFailureText(const RDFStoreException& reason) {
    std::string text = reason.getMessage();
    appendCauseLines(reason, text);
    return text;
}

RDFStoreException getPeerFailure(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        // The text is split before it is made printable, as that step yields a single line; the
        // length limit thus holds per line. Empty text gives one empty line, so lines.front()
        // exists.
        const size_t lineEnd = text.find('\n');
        lines.push_back(printablePeerText(text.substr(0, lineEnd)));
        if (lineEnd == std::string_view::npos)
            break;
        text.remove_prefix(lineEnd + 1);
    }
    // The shortage message alone, with no line saying what ran out, stays a REQUEST failure.
    const FailureKind kind = lines.front() == MEMORY_EXHAUSTED_MESSAGE && lines.size() > 1 ? FailureKind::RESOURCES : FailureKind::REQUEST;
    std::vector<RDFStoreException> causes;
    for (size_t index = 1; index < lines.size(); ++index)
        causes.push_back(RDFStoreException(__FILE__, __LINE__, kind, lines[index]));
    return RDFStoreException(__FILE__, __LINE__, kind, lines.front(), causes);
}
