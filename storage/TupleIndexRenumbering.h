#ifndef ZARVO_STORAGE_TUPLEINDEXRENUMBERING_H
#define ZARVO_STORAGE_TUPLEINDEXRENUMBERING_H

// TupleIndexRenumbering: a map from one numbering of a table's tuples to
// another, for the sections of an unformatted store file that name tuples.
// Such a file holds the triples as records, in tuple-index order, and no
// tuple indexes: a section that names a triple names its position among the
// records (1 for the first). A store whose indexes below the first free one
// are all triples numbers them the same way; a store with holes (the
// unused slots of import windows) does not, and a load that adds the
// records on several threads hands out indexes in another order. So a save
// maps the store's indexes to positions, and a load maps positions to the
// indexes it handed out.
//
// A map that was never initialised is the identity: nothing needs to be
// translated. An initialised map sends every source below its source end
// to a target, 0 where the source has no tuple in the other numbering.
//
// Threading: set may be called by several threads at once for different
// sources (the loading threads of an unformatted file, each for its own
// records); everything else by one thread.
//
// Ownership: the map is charged to the MemoryManager given at construction,
// which must outlive it.

#include <cstddef>
#include <cstdint>

#include "storage/TupleTypes.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Unmovable.h"

class TupleIndexRenumbering : private Unmovable {

public:

    // The identity.
    explicit TupleIndexRenumbering(MemoryManager& memoryManager) noexcept : m_targets(memoryManager), m_sourceEnd(0) {
    }

    // Returns true iff the map is the identity.
    bool isIdentity() const noexcept { return !m_targets.isInitialized(); }

    // Makes the map send every source below sourceEnd to 0 (and nothing
    // else anywhere); returns false, leaving the identity, when the budget
    // or the address space cannot hold it.
    [[nodiscard]] bool initialize(TupleIndex sourceEnd) {
        m_targets.deinitialize();
        m_sourceEnd = 0;
        if (sourceEnd == 0)
            sourceEnd = 1;
        if (!m_targets.initialize(static_cast<size_t>(sourceEnd)) || m_targets.getMaximumNumberOfItems() < sourceEnd || !m_targets.ensureEndAtLeast(static_cast<size_t>(sourceEnd))) {
            m_targets.deinitialize();
            return false;
        }
        m_sourceEnd = sourceEnd;
        return true;
    }

    // Requires: an initialised map and source < getSourceEnd().
    void set(TupleIndex source, TupleIndex target) noexcept { m_targets[static_cast<size_t>(source)] = target; }

    // The target of the source: the source itself for the identity; 0 for
    // a source at or beyond the source end of an initialised map.
    TupleIndex get(TupleIndex source) const noexcept {
        if (isIdentity())
            return source;
        return source < m_sourceEnd ? m_targets[static_cast<size_t>(source)] : 0;
    }

    // The sources below it may have targets; 0 for the identity.
    TupleIndex getSourceEnd() const noexcept { return m_sourceEnd; }

private:

    MemoryRegion<TupleIndex> m_targets;     // by source; written by set, read after the writers are joined
    TupleIndex m_sourceEnd;                 // written only by initialize

};

#endif // ZARVO_STORAGE_TUPLEINDEXRENUMBERING_H
