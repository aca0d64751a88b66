#ifndef ZARVO_NODESERVER_PEERTEXT_H
#define ZARVO_NODESERVER_PEERTEXT_H

// Text that comes from a peer (the reason a peer gives for stopping, the
// parser's report on a query text that a peer sent) is shown to users on
// their console and read by scripts there, so it is printed as one line that
// cannot pass for the system's own output, by the rule of every text that
// the system prints but did not write (util/PrintableText.h), and text
// beyond MAXIMUM_PRINTED_PEER_TEXT bytes is cut, saying how much was left
// out. Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/RDFStoreException.h"

inline constexpr size_t MAXIMUM_PRINTED_PEER_TEXT = 1000;

// The text as one printable line, escaped and cut as above.
std::string printablePeerText(std::string_view text);

// The exception with its message and those of its causes made printable;
// file, line and kind stay.
RDFStoreException printablePeerException(const RDFStoreException& exception);

#endif // ZARVO_NODESERVER_PEERTEXT_H
