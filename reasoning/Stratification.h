#ifndef ZARVO_REASONING_STRATIFICATION_H
#define ZARVO_REASONING_STRATIFICATION_H

// Stratification of a rule program over atom patterns (rule formulas whose
// variables are all replaced by the one variable "VAR"): patterns that can
// match a common fact are linked both ways, every body pattern feeds the
// head pattern of its rule, the strongly connected components of that graph
// are the units of recursion, and the height of a component in the acyclic
// graph of components (0 for one that depends on no other) is the stratum
// of its patterns. A rule is recursive when a body pattern lies in the
// component of its head.
//
// FactStratifier maps a fact to its stratum: the stratum of the patterns it
// matches. It keeps the triple patterns by their constants: bit sets and
// arrays by resource ID for patterns with one constant, hash maps for those
// with two or three that no one-constant pattern covers, and the stratum of
// the all-variable pattern, which every fact matches, as the default.
//
// Threading: a stratification runs on the thread that compiles the rules;
// the fact stratifier is then read by the materialising thread. The only
// shared service used is the dictionary, through the calling thread's
// context, when constants are resolved.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "logic/Logic.h"
#include "reasoning/BitVector.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class DataStore;
class Dictionary;

// The height of a component whose height is not known yet.
constexpr uint16_t INVALID_STRATUM = 255;

template<typename T>
class Graph {

public:

    using SuccessorSet = std::unordered_set<T>;

    // Makes the vertex exist; returns its successors.
    SuccessorSet& addVertex(const T& vertex) { return m_successors[vertex]; }

    void addEdge(const T& from, const T& to) {
        m_successors[from].insert(to);
        m_successors.try_emplace(to);
    }

    bool containsVertex(const T& vertex) const { return m_successors.find(vertex) != m_successors.end(); }

    // Requires: the vertex exists.
    const SuccessorSet& getSuccessors(const T& vertex) const { return m_successors.at(vertex); }

    const std::unordered_map<T, SuccessorSet>& getVertices() const noexcept { return m_successors; }

    size_t getNumberOfVertices() const noexcept { return m_successors.size(); }

    // Tarjan's search for strongly connected components from the vertex
    // (which must not be in componentByVertex yet), with the stack position
    // as index; stack and indexByVertex are shared by all starts. Every
    // completed component gets the next number and its vertices in
    // components. A component is numbered after every component reachable
    // from it. Iterative, so long chains need no deep recursion. Returns the
    // lowest stack index reached from the vertex.
    uint64_t computeComponents(const T& vertex, std::vector<T>& stack, std::unordered_map<T, uint64_t>& indexByVertex, std::unordered_map<T, uint64_t>& componentByVertex, std::vector<std::vector<T>>& components) const;

private:

    std::unordered_map<T, SuccessorSet> m_successors;

};

// The heights of the components of an acyclic graph over component numbers
// in which every edge leads from a component to one with a larger number
// (the dependency graph of a stratification): heights[k] is 0 for a
// component without successors and one more than the largest height of its
// successors otherwise; levels[h] lists the components of height h. levels
// keeps at least one (possibly empty) level.
void computeVertexHeights(const Graph<uint64_t>& dependencyGraph, uint64_t numberOfComponents, std::vector<uint16_t>& heights, std::vector<std::vector<uint64_t>>& levels);

class DatalogProgramStratifier : private Unmovable {

public:

    // The name of the variable that stands for every variable in a pattern.
    static constexpr const char* s_patternVariableName = "VAR";

    // Constants are compared by the resource they denote, resolved through
    // the store's dictionary (which interns them, as compiling the rules
    // does anyway).
    explicit DatalogProgramStratifier(DataStore& dataStore);

    // The formula with every variable replaced by "VAR".
    static SmartPointer<const _AtomicFormula> getPattern(const SmartPointer<const _AtomicFormula>& formula);

    // Adds the patterns of the rules and their edges to the pattern graph,
    // then links every two patterns that can match a common fact.
    void buildGraph1(const std::vector<SmartPointer<const _Rule>>& rules, Graph<SmartPointer<const _AtomicFormula>>& graph);

    // The whole stratification of the rules (in this order): pattern graph,
    // components, component and dependency graphs, heights, rules to strata.
    void stratify(const std::vector<SmartPointer<const _Rule>>& rules);

    // The number of strata, at least 1.
    uint16_t getNumberOfStrata() const noexcept { return static_cast<uint16_t>(m_levels.size()); }

    // [0]: the recursive rules of each stratum; [1]: the non-recursive ones.
    const std::vector<std::vector<SmartPointer<const _Rule>>>& getRulesByStratum(bool recursive) const noexcept { return m_rulesByStratum[recursive ? 0 : 1]; }

    // Every pattern with the stratum of its component.
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t> getPatternStrata() const;

    uint16_t getPatternStratum(const SmartPointer<const _AtomicFormula>& pattern) const;

    const std::unordered_map<SmartPointer<const _AtomicFormula>, uint64_t>& getComponentByPattern() const noexcept { return m_componentByPattern; }

    const std::vector<std::vector<SmartPointer<const _AtomicFormula>>>& getComponents() const noexcept { return m_components; }

    const Graph<uint64_t>& getComponentGraph() const noexcept { return m_componentGraph; }

private:

    ResourceID resolveConstant(const SmartPointer<const _Term>& term);

    DataStore& m_dataStore;
    std::unordered_map<SmartPointer<const _Term>, ResourceID> m_resolvedConstants;
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint64_t> m_componentByPattern;
    std::vector<std::vector<SmartPointer<const _AtomicFormula>>> m_components;
    std::vector<uint16_t> m_heights;
    std::vector<std::vector<uint64_t>> m_levels;
    Graph<uint64_t> m_componentGraph;
    std::vector<std::vector<SmartPointer<const _Rule>>> m_rulesByStratum[2];

};

class FactStratifier : private Unmovable {

public:

    // Empty; the stratum arrays are reserved by the first fill.
    explicit FactStratifier(MemoryManager& memoryManager) noexcept;

    // Drops every pattern and gives back the memory they took: every fact
    // is in stratum 0.
    void clear() noexcept;

    // Fills the stratifier from the strata of the patterns of one
    // stratification. Triple patterns are entered by their constants (given
    // by ID, or by text resolved through the dictionary); other patterns
    // match no fact and are left out. Throws "Unsupported term type." for a
    // constant of another kind, the dictionary's errors, and "Memory
    // exhausted." when a stratum array cannot grow.
    void fill(Dictionary& dictionary, const std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t>& patternStrata);

    bool isStratified() const noexcept { return m_isStratified; }

    // The stratum of the fact (s, p, o).
    uint16_t getStratum(ResourceID subject, ResourceID predicate, ResourceID object) const noexcept;

private:

    using ResourcePair = std::pair<ResourceID, ResourceID>;

    struct PairHash {
        size_t operator()(const ResourcePair& pair) const noexcept { return static_cast<size_t>(hashPair(pair.first, pair.second)); }
    };

    struct TripleHash {
        size_t operator()(const std::pair<ResourceID, ResourcePair>& triple) const noexcept { return static_cast<size_t>(hashPair(triple.first, hashPair(triple.second.first, triple.second.second))); }
    };

    static uint64_t hashPair(uint64_t first, uint64_t second) noexcept;

    void writeStratum(MemoryRegion<uint16_t>& strata, ResourceID resourceID, uint16_t stratum);

    static uint16_t readStratum(const MemoryRegion<uint16_t>& strata, ResourceID resourceID) noexcept {
        return resourceID < strata.getEnd() ? strata[static_cast<size_t>(resourceID)] : 0;
    }

    BitVector m_subjectConstants;
    BitVector m_predicateConstants;
    BitVector m_objectConstants;
    BitVector m_subjectPatterns;
    BitVector m_predicatePatterns;
    BitVector m_objectPatterns;
    MemoryRegion<uint16_t> m_subjectStrata;
    MemoryRegion<uint16_t> m_predicateStrata;
    MemoryRegion<uint16_t> m_objectStrata;
    std::unordered_map<ResourcePair, uint16_t, PairHash> m_subjectPredicateStrata;
    std::unordered_map<ResourcePair, uint16_t, PairHash> m_subjectObjectStrata;
    std::unordered_map<ResourcePair, uint16_t, PairHash> m_predicateObjectStrata;
    std::unordered_map<std::pair<ResourceID, ResourcePair>, uint16_t, TripleHash> m_tripleStrata;
    bool m_hasSubjectPredicateStrata;
    bool m_hasSubjectObjectStrata;
    bool m_hasPredicateObjectStrata;
    bool m_hasTripleStrata;
    bool m_isStratified;
    uint16_t m_defaultStratum;      // the stratum of the pattern (VAR, VAR, VAR), else 0

};

// ------------------------------------------------------------------------

extern template class Graph<SmartPointer<const _AtomicFormula>>;
extern template class Graph<uint64_t>;

#endif // ZARVO_REASONING_STRATIFICATION_H
