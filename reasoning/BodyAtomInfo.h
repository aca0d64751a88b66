#ifndef ZARVO_REASONING_BODYATOMINFO_H
#define ZARVO_REASONING_BODYATOMINFO_H

// The shared steps of the pivot plans of a rule index.
//
// A PivotBodyAtomInfo is the first step of a plan: how a fact matches the
// pivot triple atom (the fact's values at repeated variables must agree)
// and which of its values go to which slots of the rule index's argument
// buffer. A NonPivotBodyAtomInfo is a later step with a prepared iterator
// over the buffer that enumerates the matches of one body literal (a triple
// atom, a BIND or a FILTER) given the values bound before it. Every node
// lists the nodes that continue it and the rules whose whole body is
// matched when it is reached. Equal nodes, (parent, literal, type), exist
// once per rule index (BodyAtomInfoIndex), so the plans form a forest whose
// roots the reasoner finds by the constants of a fact
// (PivotBodyAtomInfoPatternIndex, at most eight probes per fact).
//
// Lifetime: nodes are counted (SmartPointer) by plan leaves, by their
// children and by callers of the lookups; the last release destroys a node,
// which then unlinks itself from its parent, its pattern chain and the node
// index, unless the rule index is clearing (being emptied whole), when it
// only releases its own members.
//
// Threading: nodes, both indexes and the rule index's buffer belong to one
// rule index and are used by one thread at a time; nothing is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logic/Logic.h"
#include "reasoning/BitVector.h"
#include "storage/TupleIterator.h"
#include "util/MemoryManager.h"
#include "util/SequentialHashTable.h"
#include "util/Unmovable.h"

class RuleIndex;
class RuleInfo;
class NonPivotBodyAtomInfo;
class PivotBodyAtomInfo;

class BodyAtomInfo : public ReferenceCountedObject {

public:

    // Where a step stands relative to the pivot in the rule body; the
    // numbers take part in the node hash.
    enum Type : uint8_t {
        BEFORE_PIVOT = 0,
        PIVOT = 1,
        AFTER_PIVOT = 2
    };

    virtual ~BodyAtomInfo();

    virtual BodyAtomInfo* getParent() const = 0;

    virtual Type getType() const = 0;

    RuleIndex& getRuleIndex() const noexcept { return m_ruleIndex; }

    const SmartPointer<const _AtomicFormula>& getAtom() const noexcept { return m_atom; }

    uint64_t getHashCode() const noexcept { return m_hashCode; }

    NonPivotBodyAtomInfo* getFirstChild() const noexcept { return m_firstChild; }

    const std::vector<uint32_t>& getArgumentIndexes() const noexcept { return m_argumentIndexes; }

    // The buffer positions bound once this step has matched.
    const ArgumentIndexSet& getBoundSet() const noexcept { return m_boundSet; }

    // The active rules whose plan ends here, in order of activation.
    const std::vector<RuleInfo*>& getRules() const noexcept { return m_rules; }

    void addRule(RuleInfo* ruleInfo) { m_rules.push_back(ruleInfo); }

    void removeRule(RuleInfo* ruleInfo) noexcept;

    static uint64_t getPivotHashCode(const _AtomicFormula& atom) noexcept { return static_cast<uint64_t>(atom.getHashCode()) * 23 + 7; }

    static uint64_t getNonPivotHashCode(const BodyAtomInfo& parent, const _AtomicFormula& atom, Type type) noexcept {
        return (parent.getHashCode() * 23 + static_cast<uint64_t>(atom.getHashCode())) * 23 + static_cast<uint64_t>(type) * 7;
    }

protected:

    friend class NonPivotBodyAtomInfo;

    BodyAtomInfo(RuleIndex& ruleIndex, const SmartPointer<const _AtomicFormula>& atom, uint64_t hashCode, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundSet);

    RuleIndex& m_ruleIndex;                         // the owner
    const SmartPointer<const _AtomicFormula> m_atom;
    const uint64_t m_hashCode;
    NonPivotBodyAtomInfo* m_firstChild;             // newest child first
    const std::vector<uint32_t> m_argumentIndexes;
    const ArgumentIndexSet m_boundSet;
    std::vector<RuleInfo*> m_rules;

};

class PivotBodyAtomInfo : public BodyAtomInfo {

public:

    // A repeated variable: the fact's values at both positions must agree.
    struct CompareVariables {
        uint64_t m_firstPosition;
        uint64_t m_secondPosition;
    };

    // A first occurrence of a variable: the fact's value there goes to the slot.
    struct ArgumentToBuffer {
        uint64_t m_argumentPosition;
        uint32_t m_bufferPosition;
    };

    // Builds the node and links it into the rule index's pattern index.
    PivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom);

    ~PivotBodyAtomInfo() override;

    BodyAtomInfo* getParent() const override { return nullptr; }

    Type getType() const override { return PIVOT; }

    const std::vector<CompareVariables>& getCompareVariables() const noexcept { return m_compareVariables; }

    const std::vector<ArgumentToBuffer>& getArgumentsToBuffer() const noexcept { return m_argumentsToBuffer; }

    // Per argument: the constant's resource ID, 0 for a variable.
    const std::vector<uint64_t>& getPattern() const noexcept { return m_pattern; }

    // 4: constant subject, 2: constant predicate, 1: constant object.
    uint64_t getPatternCode() const noexcept { return m_patternCode; }

    PivotBodyAtomInfo* getNext() const noexcept { return m_next; }

    // Returns true iff the fact matches the atom's repeated variables.
    bool matches(const std::vector<uint64_t>& tuple) const noexcept {
        for (const CompareVariables& compareVariables : m_compareVariables)
            if (tuple[static_cast<size_t>(compareVariables.m_firstPosition)] != tuple[static_cast<size_t>(compareVariables.m_secondPosition)])
                return false;
        return true;
    }

    // Writes the fact's values into the rule index's buffer.
    void copyToBuffer(const std::vector<uint64_t>& tuple, std::vector<uint64_t>& argumentsBuffer) const noexcept {
        for (const ArgumentToBuffer& argumentToBuffer : m_argumentsToBuffer)
            argumentsBuffer[argumentToBuffer.m_bufferPosition] = tuple[static_cast<size_t>(argumentToBuffer.m_argumentPosition)];
    }

private:

    friend class PivotBodyAtomInfoPatternIndex;

    std::vector<CompareVariables> m_compareVariables;
    std::vector<ArgumentToBuffer> m_argumentsToBuffer;
    std::vector<uint64_t> m_pattern;
    uint64_t m_patternCode;
    PivotBodyAtomInfo* m_previous;                  // the chain of nodes with the same pattern
    PivotBodyAtomInfo* m_next;
    bool m_inPatternIndex;

};

class NonPivotBodyAtomInfo : public BodyAtomInfo {

public:

    // Builds the node as the newest child of the parent, with the iterator
    // of the literal over the rule index's buffer; the errors of compiling a
    // BIND or FILTER expression pass on.
    NonPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom, BodyAtomInfo* parent, Type type);

    ~NonPivotBodyAtomInfo() override;

    BodyAtomInfo* getParent() const override { return m_parent.get(); }

    Type getType() const override { return m_type; }

    NonPivotBodyAtomInfo* getNextSibling() const noexcept { return m_nextSibling; }

    // Null for a literal that is neither a triple atom, a BIND nor a FILTER.
    TupleIterator* getTupleIterator() const noexcept { return m_tupleIterator.get(); }

    // Returns true iff the literal is a triple atom, whose matches are facts
    // that the reasoner tests against its sets; a BIND or FILTER match
    // stands for no fact.
    bool isTripleAtom() const noexcept { return m_isTripleAtom; }

    bool isBeforePivot() const noexcept { return m_type == BEFORE_PIVOT; }

    // Returns true iff the literal is a join step (JoinArrays.h): a triple
    // atom with one constant, one variable bound before it (the key) and
    // one other variable, which it binds (the value).
    bool isJoinStep() const noexcept { return m_isJoinStep; }

    // The argument-buffer slots of a join step's key and value.
    uint32_t getJoinKeyIndex() const noexcept { return m_joinKeyIndex; }

    uint32_t getJoinValueIndex() const noexcept { return m_joinValueIndex; }

    // How the reasoner matched a join step in the last stage it reached the
    // step in (that of JoinArrays generation m_generation): opens, matches
    // visited, and opens answered from an array. From them it chooses
    // between walking and copying for the next stage. Written only by the
    // materialising thread, which alone uses the rule index.
    struct JoinFigures {
        uint64_t m_generation;
        uint64_t m_opens;
        uint64_t m_steps;
        uint64_t m_arrayOpens;
        bool m_copying;             // the arrays serve the step in this generation
    };

    JoinFigures& getJoinFigures() const noexcept { return m_joinFigures; }

private:

    const Type m_type;
    const bool m_isTripleAtom;
    bool m_isJoinStep;
    uint32_t m_joinKeyIndex;
    uint32_t m_joinValueIndex;
    mutable JoinFigures m_joinFigures;
    SmartPointer<BodyAtomInfo> m_parent;           // released last by the destructor
    NonPivotBodyAtomInfo* m_nextSibling;
    NonPivotBodyAtomInfo* m_previousSibling;
    std::unique_ptr<TupleIterator> m_tupleIterator;

};

// The nodes of a rule index by (parent, literal, type). Holds no counts.
class BodyAtomInfoIndex : private Unmovable {

public:

    explicit BodyAtomInfoIndex(MemoryManager& memoryManager);

    // A fresh, empty table of 32768 buckets; throws "Cannot initialize
    // BodyAtomInfoIndex." when it cannot be had.
    void initialize();

    // The shared pivot node of the atom, made when absent.
    SmartPointer<PivotBodyAtomInfo> getPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom);

    // The shared node of (parent, literal, type), made when absent.
    SmartPointer<NonPivotBodyAtomInfo> getNonPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom, BodyAtomInfo* parent, BodyAtomInfo::Type type);

    // Removes the node's entry. Requires: the node is in the index.
    void removeBodyAtomInfo(const BodyAtomInfo* bodyAtomInfo);

    uint64_t getNumberOfNodes() const noexcept { return m_table.getElementCount(); }

private:

    struct NodeKey {
        uint64_t m_hashCode;
        const BodyAtomInfo* m_parent;
        const _AtomicFormula* m_atom;
        BodyAtomInfo::Type m_type;
    };

    class BodyAtomInfoIndexPolicy {

    public:

        static constexpr size_t BUCKET_SIZE = sizeof(BodyAtomInfo*);

        static BodyAtomInfo* getNode(const uint8_t* bucket) noexcept { return *reinterpret_cast<BodyAtomInfo* const*>(bucket); }

        static void setNode(uint8_t* bucket, BodyAtomInfo* node) noexcept { *reinterpret_cast<BodyAtomInfo**>(bucket) = node; }

        static bool isEmpty(const uint8_t* bucket) noexcept { return getNode(bucket) == nullptr; }

        static uint64_t getBucketHashCode(const uint8_t* bucket) noexcept { return getNode(bucket)->getHashCode(); }

        static uint64_t getHashCode(const NodeKey& key) noexcept { return key.m_hashCode; }

        static uint64_t getHashCode(const BodyAtomInfo* node) noexcept { return node->getHashCode(); }

        static bool isMatch(const uint8_t* bucket, const NodeKey& key) noexcept {
            const BodyAtomInfo* node = getNode(bucket);
            return node->getParent() == key.m_parent && node->getAtom().get() == key.m_atom && node->getType() == key.m_type;
        }

        static bool isMatch(const uint8_t* bucket, const BodyAtomInfo* node) noexcept { return getNode(bucket) == node; }

        static const char* getTableFullMessage() noexcept { return "The index of body atoms is full."; }

    };

    template<class Node, typename MakeNode>
    SmartPointer<Node> findOrMake(const NodeKey& key, MakeNode&& makeNode);

    SequentialHashTable<BodyAtomInfoIndexPolicy> m_table;

};

// The pivot nodes of a rule index by pattern (the atom's constants, 0 at a
// variable); a bucket holds the newest node of the chain of its pattern.
class PivotBodyAtomInfoPatternIndex : private Unmovable {

public:

    explicit PivotBodyAtomInfoPatternIndex(MemoryManager& memoryManager);

    // A fresh, empty table of 32768 buckets and all pattern counters 0;
    // throws "Cannot initialize AtomInfoByPatternIndex." when the table
    // cannot be had.
    void initialize();

    // The one-at-a-time hash of the three values.
    static uint64_t hashPattern(uint64_t subject, uint64_t predicate, uint64_t object) noexcept {
        uint64_t hash = 0;
        for (const uint64_t value : { subject, predicate, object }) {
            hash += value;
            hash += hash << 10;
            hash ^= hash >> 6;
        }
        hash += hash << 3;
        hash ^= hash >> 11;
        hash += hash << 15;
        return hash;
    }

    // The newest pivot node of the pattern, or null.
    PivotBodyAtomInfo* getFirst(uint64_t subject, uint64_t predicate, uint64_t object) const {
        const uint8_t* bucket = m_table.find(PatternKey{ subject, predicate, object });
        return bucket == nullptr ? nullptr : AtomInfoByPatternIndexPolicy::getNode(bucket);
    }

    // The number of linked pivot nodes with the pattern code.
    uint64_t getPatternCount(uint64_t patternCode) const noexcept { return m_patternCounts[patternCode]; }

    // Returns false only when no pivot node can match a fact with this
    // predicate: every linked node has a constant predicate, and none has
    // this one. A fact that fails the test needs no probe at all.
    bool mayMatchPredicate(uint64_t predicate) const noexcept {
        return m_variablePredicateCount != 0 || m_constantPredicates.contains(predicate);
    }

    // Links the node at the head of the chain of its pattern.
    void link(PivotBodyAtomInfo& node);

    // Unlinks the node from its chain; an emptied chain frees its bucket.
    void unlink(PivotBodyAtomInfo& node);

private:

    struct PatternKey {
        uint64_t m_subject;
        uint64_t m_predicate;
        uint64_t m_object;
    };

    class AtomInfoByPatternIndexPolicy {

    public:

        static constexpr size_t BUCKET_SIZE = sizeof(PivotBodyAtomInfo*);

        static PivotBodyAtomInfo* getNode(const uint8_t* bucket) noexcept { return *reinterpret_cast<PivotBodyAtomInfo* const*>(bucket); }

        static void setNode(uint8_t* bucket, PivotBodyAtomInfo* node) noexcept { *reinterpret_cast<PivotBodyAtomInfo**>(bucket) = node; }

        static bool isEmpty(const uint8_t* bucket) noexcept { return getNode(bucket) == nullptr; }

        static uint64_t getBucketHashCode(const uint8_t* bucket) noexcept {
            const std::vector<uint64_t>& pattern = getNode(bucket)->getPattern();
            return hashPattern(pattern[0], pattern[1], pattern[2]);
        }

        static uint64_t getHashCode(const PatternKey& key) noexcept { return hashPattern(key.m_subject, key.m_predicate, key.m_object); }

        static bool isMatch(const uint8_t* bucket, const PatternKey& key) noexcept {
            const std::vector<uint64_t>& pattern = getNode(bucket)->getPattern();
            return pattern[0] == key.m_subject && pattern[1] == key.m_predicate && pattern[2] == key.m_object;
        }

        static const char* getTableFullMessage() noexcept { return "The index of pivot atoms is full."; }

    };

    SequentialHashTable<AtomInfoByPatternIndexPolicy> m_table;
    uint64_t m_patternCounts[8];
    uint64_t m_variablePredicateCount;      // linked nodes whose predicate is a variable
    BitVector m_constantPredicates;         // the predicates of nodes ever linked since initialize

};

#endif // ZARVO_REASONING_BODYATOMINFO_H
