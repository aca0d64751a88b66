#ifndef ZARVO_NODESERVER_DELIVEREDANSWERS_H
#define ZARVO_NODESERVER_DELIVEREDANSWERS_H

// DeliveredAnswers: the answers of a DISTINCT query that its origin has
// handed to the listener, so that it hands none over twice. Nodes match
// independently, so the answers can only be made distinct where they all
// arrive; this is the origin's duplicate cache, kept as a store keeps its
// own (querying/ValuationCache.h): in one pool over a reserved address
// range, charged to the store's memory budget page by page as it grows,
// and unmapped whole when it goes, so that its memory goes back to the
// system and its charge to the budget at once.
//
// The answers arrive as texts, not as resource IDs of this node's store
// (the other nodes' values need not be in it). Each distinct value (its
// datatype ID and lexical form) is kept once and named by its place in the
// pool, and an answer is kept as the list of its values' places: the
// answers of a cross product share their values, so an answer costs a few
// words, not its texts.
//
// Threading: one thread at a time (QueryInfo holds a mutex around it).
// Ownership: the memory manager is borrowed and outlives the set.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "querying/ValuationCache.h"
#include "util/Unmovable.h"

class MemoryManager;

class DeliveredAnswers : private Unmovable {

public:

    // Empty, with nothing reserved.
    explicit DeliveredAnswers(MemoryManager& memoryManager) noexcept;

    // Returns true iff no answer of these values was added before, and
    // keeps it. The lexical forms are zero-terminated, one per answer term
    // with its datatype ID (0 for an unbound term). Throws "Memory
    // exhausted." with what ran out below it when the address space cannot
    // be reserved or the budget cannot pay for the growth; the set then
    // holds what it held, or that and the answer's values.
    bool add(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

    uint64_t getNumberOfAnswers() const noexcept { return m_numberOfAnswers; }

    // Unmaps the pool and gives its charge back; the set is empty again.
    void release() noexcept;

private:

    // The pool first, then the tables, which keep their arrays in it.
    void initialize();

    // "Memory exhausted." with the kept answers as what ran out, for the
    // shortage that the pool threw: the budget, or the address space that
    // the limit leaves (with what holds it, from the pool's shortage).
    RDFStoreException describeShortage(const RDFStoreException& poolShortage) const;

    ValuationDataPool m_dataPool;
    BytesValuationManager m_values;         // tagged with the datatype ID: the lexical form
    BytesValuationManager m_answers;        // the places of an answer's values, in answer order
    std::vector<uint64_t> m_valuePlaces;    // of the answer being added; as long as the query's answer terms
    uint64_t m_numberOfAnswers;
    uint64_t m_numberOfValues;

};

#endif // ZARVO_NODESERVER_DELIVEREDANSWERS_H
