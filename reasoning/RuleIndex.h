#ifndef ZARVO_REASONING_RULEINDEX_H
#define ZARVO_REASONING_RULEINDEX_H

// RuleIndex: a set of compiled rules, as the Datalog engine keeps them: one
// index for the recursive and one for the non-recursive rules of every
// stratum. Every rule gets a RuleInfo, which compiles one pivot plan per
// triple atom of its body: the pivot is matched against one fact taken from
// the set the reasoner scans, and the plan then evaluates the other body
// literals (triple atoms, BIND, FILTER) one after the other in an order
// chosen at compile time by count estimates: among the literals connected
// to what is bound, the one with the fewest facts matching its constants;
// a BIND or FILTER as soon as its inputs are bound. The steps of all plans
// are shared nodes (BodyAtomInfo.h). All rules of an index share one term
// array and one argument buffer: every distinct term has one slot, a
// constant's slot holds its resource ID, a variable's the value a match
// bound last.
//
// Marks: a rule info is created inactive with the ADDED mark and becomes
// active, unmarked, in propagateInsertions; only active rules are listed at
// the last node of their plans, so only they fire. The DELETED mark is only
// ever restored from a saved index.
//
// The rule-plan listing (getRulePlan) and the "RuleIndex" section (save,
// load; written in files: do not change) are the external forms.
//
// Values: the BIND and FILTER steps of all plans of an index compute into
// values charged to the index's PlanValues (querying/PlanValues.h), which
// make no values of their own: what a BIND makes is interned, as a derived
// fact may hold it. The plans live on between materialisations, so the
// reasoner frees their scratch buffers after each (releaseValueBuffers).
//
// Threading: one thread at a time (the compiling thread, then the one
// reasoning thread). Compiling resolves constants through the dictionary
// with the calling thread's context and interns them there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "logic/Logic.h"
#include "querying/PlanValues.h"
#include "querying/TermArray.h"
#include "reasoning/BodyAtomInfo.h"
#include "storage/TupleIterator.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

class DataStore;
class Prefixes;
class TupleTable;

class RuleInfo : private Unmovable {

public:

    // Compiles the rule (a clone in the index's factory) into the index:
    // one plan per triple atom of the body, and the whole-body iterator.
    // Throws "Cannot reorder atoms of the rule '<rule>' to satisfy the
    // binding requirements." when a plan cannot be completed; what was
    // built is then released.
    RuleInfo(RuleIndex& ruleIndex, const SmartPointer<const _Rule>& rule, bool active, bool added, bool deleted, uint64_t ruleID);

    ~RuleInfo();

    RuleIndex& getRuleIndex() const noexcept { return m_ruleIndex; }

    const SmartPointer<const _Rule>& getRule() const noexcept { return m_rule; }

    bool isActive() const noexcept { return m_active; }

    bool isAdded() const noexcept { return m_added; }

    bool isDeleted() const noexcept { return m_deleted; }

    RuleInfo* getNext() const noexcept { return m_next; }

    RuleInfo* getPrevious() const noexcept { return m_previous; }

    const std::vector<uint32_t>& getHeadArgumentIndexes() const noexcept { return m_headArgumentIndexes; }

    // For every triple atom of the body, in body order, the last node of
    // the plan that pivots on it.
    const std::vector<SmartPointer<BodyAtomInfo>>& getPlanLeaves() const noexcept { return m_planLeaves; }

    // The plan of the whole body answering the head's terms, over the
    // index's buffer (holding facts only).
    TupleIterator* getWholeBodyIterator() const noexcept { return m_wholeBodyIterator.get(); }

    uint64_t getRuleID() const noexcept { return m_ruleID; }

    // Lists the rule at the last node of each of its plans.
    void activate();

    // Takes the rule off the last node of each of its plans.
    void deactivate() noexcept;

private:

    friend class RuleIndex;

    // What compiling records for every body literal.
    struct LiteralInfo {
        std::vector<uint32_t> m_argumentIndexes;
        ArgumentIndexSet m_variableSet;
        ArgumentIndexSet m_constantSet;
        uint64_t m_atomEstimate = 0;        // an atom's, which depends on its constants only
    };

    void compileForPivot(TupleTable& tupleTable, const std::vector<LiteralInfo>& literalInfos, size_t pivotIndex);

    // The body position of the next plan step, or SIZE_MAX when no literal
    // not yet placed can be evaluated.
    size_t getNextBodyAtomIndex(TupleTable& tupleTable, std::vector<bool>& used, const std::vector<LiteralInfo>& literalInfos, const ArgumentIndexSet& boundSet) const;

    // The estimate of the literal given the bound set (its constants count
    // as bound too), or UINT64_MAX when it cannot be evaluated yet.
    uint64_t getCountEstimate(TupleTable& tupleTable, const LiteralInfo& literalInfo, const SmartPointer<const _AtomicFormula>& literal, const ArgumentIndexSet& boundSet) const;

    void compileWholeBodyIterator();

    RuleIndex& m_ruleIndex;
    const SmartPointer<const _Rule> m_rule;
    bool m_active;
    bool m_added;
    bool m_deleted;
    RuleInfo* m_next;
    RuleInfo* m_previous;
    std::vector<uint32_t> m_headArgumentIndexes;
    std::vector<SmartPointer<BodyAtomInfo>> m_planLeaves;
    std::unique_ptr<TupleIterator> m_wholeBodyIterator;
    const uint64_t m_ruleID;

};

class RuleIndex : private Unmovable {

public:

    // Section tag; written in files: do not change.
    static constexpr const char* TAG = "RuleIndex";

    // An empty index with its own logic factory over the store; rule IDs
    // are drawn from the counter, which all indexes of one compilation
    // share. initialize must be called before use.
    RuleIndex(DataStore& dataStore, uint64_t& nextRuleID);

    ~RuleIndex();

    // Empties the index. Throws "Cannot initialize BodyAtomInfoIndex." or
    // "Cannot initialize AtomInfoByPatternIndex." when a table cannot get
    // its first buckets.
    void initialize();

    // Makes the argument buffer hold up to this many slots without moving,
    // so that iterators made over it never see it move as rules join.
    void reserveArgumentsBuffer(size_t numberOfSlots) { m_argumentsBuffer.reserve(numberOfSlots); }

    // Schedules the rule for addition; returns whether anything changed (a
    // rule that still carries the ADDED mark changes nothing).
    bool addRule(const SmartPointer<const _Rule>& rule);

    // Compiles the rule into a new rule info with these flags, replacing any
    // earlier one of the same rule.
    void addRuleInfo(const SmartPointer<const _Rule>& rule, bool active, bool added, bool deleted);

    // Activates every rule that carries the ADDED mark.
    void propagateInsertions();

    // Empties the index and compiles its rules again, keeping their order
    // and marks; the rules get new IDs.
    void recompileRules();

    bool hasRules() const noexcept { return !m_rules.empty(); }

    // Appends a clone of every rule that carries neither mark.
    void getRules(std::vector<SmartPointer<const _Rule>>& rules, const SmartPointer<_LogicFactory>& logicFactory) const;

    // Element ruleIndex of the rules given to addRuleInfo, in order.
    SmartPointer<const _Rule> getRuleByID(uint64_t ruleIndex) const;

    // Every rule with its marks and its plans, pivot first.
    void getRulePlan(std::ostream& output, const Prefixes& prefixes) const;

    void save(OutputStream& output) const;

    // Replaces the index by a saved section. Throws "Invalid input file:
    // cannot load RuleIndex." for another tag or a text that holds no rule.
    void load(InputStream& input);

    // ---- What the plan nodes and the reasoner read.

    DataStore& getDataStore() const noexcept { return m_dataStore; }

    bool isClearing() const noexcept { return m_clearing; }

    const TermArray& getTermArray() const noexcept { return m_termArray; }

    std::vector<ResourceID>& getArgumentsBuffer() noexcept { return m_argumentsBuffer; }

    const std::vector<ResourceID>& getArgumentsBuffer() const noexcept { return m_argumentsBuffer; }

    const SmartPointer<_LogicFactory>& getLogicFactory() const noexcept { return m_logicFactory; }

    BodyAtomInfoIndex& getBodyAtomInfoIndex() noexcept { return m_bodyAtomInfoIndex; }

    PivotBodyAtomInfoPatternIndex& getPivotPatternIndex() noexcept { return m_pivotPatternIndex; }

    // The values of the index's plans, under which its expressions are
    // compiled.
    PlanValues& getPlanValues() noexcept { return m_planValues; }

    // Frees the buffers of the scratch values of every plan, and gives the
    // heap's free pages back after values that held much. Requires: no plan
    // is running.
    void releaseValueBuffers() noexcept;

    const PivotBodyAtomInfoPatternIndex& getPivotPatternIndex() const noexcept { return m_pivotPatternIndex; }

    RuleInfo* getFirstRuleInfo() const noexcept { return m_first; }

    uint64_t getNumberOfRuleInfos() const noexcept { return m_ruleInfos.size(); }

    uint64_t getPendingAdditions() const noexcept { return m_pendingAdditions; }

    uint64_t getPendingDeletions() const noexcept { return m_pendingDeletions; }

private:

    // Destroys every rule info with the clearing flag set.
    void destroyRuleInfos() noexcept;

    void unlinkRuleInfo(RuleInfo& ruleInfo) noexcept;

    DataStore& m_dataStore;
    PlanValues m_planValues;        // before the plans, whose values it charges
    bool m_clearing;
    TermArray m_termArray;
    SmartPointer<_LogicFactory> m_logicFactory;
    std::vector<ResourceID> m_argumentsBuffer;
    BodyAtomInfoIndex m_bodyAtomInfoIndex;
    PivotBodyAtomInfoPatternIndex m_pivotPatternIndex;
    std::unordered_map<SmartPointer<const _Rule>, std::unique_ptr<RuleInfo>> m_ruleInfos;
    RuleInfo* m_first;
    RuleInfo* m_last;
    uint64_t m_pendingAdditions;
    uint64_t m_pendingDeletions;
    uint64_t& m_nextRuleID;
    std::vector<SmartPointer<const _Rule>> m_rules;

};

#endif // ZARVO_REASONING_RULEINDEX_H
