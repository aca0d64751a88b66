/*
 * Turns a false result from applyRules into an exception whose causes are nested from the general
 * message down to the refused reservation.
 */
#include "storage/RuleApplication.h"

#include <vector>

#include "storage/DataStore.h"
#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

void applyRulesOrFail(DataStore& dataStore, MaterializationMonitor& materializationMonitor, bool stratify) {
    // A reservation that an earlier operation was refused is not this
    // one's cause.
    clearReservationFailure();
    if (dataStore.applyRules(materializationMonitor, stratify))
        return;
    // Built from the inside out: the recorded reservation failure becomes the cause of this
    // reason, which in turn becomes the cause of the RESOURCES exception thrown below.
    const RDFStoreException reason = RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ getReservationFailure() }, "The derivation counts could not be set up, so no rule was applied: each stratum of the rules reserves address space for its derivation counts, so very many strata run out of address space before memory.");
    throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ reason }, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE);
}
