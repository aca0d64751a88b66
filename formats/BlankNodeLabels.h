#ifndef ZARVO_FORMATS_BLANKNODELABELS_H
#define ZARVO_FORMATS_BLANKNODELABELS_H

// The names under which blank nodes are kept. A blank node's label is
// resolved by the dictionary, which knows nothing of documents, and stores
// outlive processes (they are saved and loaded). So every parse of a
// document takes a document name that joins a token drawn once per process
// with a counter of the documents this process has named:
// "b<12 hex digits>d<number>". A parse names the labels written in its
// document "<document name>_<label>" and the nodes it generates
// "<document name>n<number>".
//
// Shared labels, "<document name>s<number>", name the blank nodes of one
// document that was cut into pieces (the parts that `partition` writes):
// every piece names a node alike, so a parser keeps a shared label as
// written, and the pieces read into several stores, or one, still agree on
// their blank nodes. Neither per-parse form can take the shared form, since
// a document's number ends at the first non-digit.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

// A document name that no other call in any run of the system returns.
std::string createDocumentName();

// The shared label of blank node `number` of the document.
std::string makeSharedBlankNodeLabel(const std::string& documentName, uint64_t number);

// True iff the label has the shared form.
bool isSharedBlankNodeLabel(const char* label, size_t labelLength) noexcept;

#endif // ZARVO_FORMATS_BLANKNODELABELS_H
