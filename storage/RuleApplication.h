#ifndef ZARVO_STORAGE_RULEAPPLICATION_H
#define ZARVO_STORAGE_RULEAPPLICATION_H

// The one way the front ends (mat, tramat, the C interface, the Java
// bridge) apply a store's rules: DataStore::applyRules returns false for a
// materialisation that did not run, because the derivation counts of its
// strata could not be set up, and that is a failure, never a success with
// unchanged counts.
//
//     applyRulesOrFail(dataStore, monitor, stratify);
//
// Threading: the caller's; it holds the store as applyRules requires.

class DataStore;
class MaterializationMonitor;

// Applies the rules. A materialisation that did not run throws "Memory
// exhausted." with the reason, and below it the refused reservation of the
// address space that the attempt met (util/MemoryLimits.h); what applyRules
// throws passes on.
void applyRulesOrFail(DataStore& dataStore, MaterializationMonitor& materializationMonitor, bool stratify);

#endif // ZARVO_STORAGE_RULEAPPLICATION_H
