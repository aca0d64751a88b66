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

// Why a query failed, as a node tells it in "Query failed": the message,
// then the message of every cause, depth-first, each on a line of its own,
// so that what a node says below its first line (what ran out) reaches the
// origin too.
std::string getFailureText(const RDFStoreException& reason);

// The failure that a peer's text tells: its first line the message, every
// other line a cause, each made printable. It is a shortage ("Memory
// exhausted." with what ran out as its causes) when the first line says
// so and more lines follow.
RDFStoreException getPeerFailure(std::string_view text);

#endif // ZARVO_NODESERVER_PEERTEXT_H
