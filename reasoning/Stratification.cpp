/*
 * Splits a rule program into strata and finds the stratum of a single fact. Atoms are reduced to
 * patterns; a graph joins body patterns to head patterns and ties together patterns that can match
 * a common fact, so that a strongly connected component is the unit that gets a stratum. Component
 * heights over the reversed edges number the strata and place the rules. The pattern strata are
 * then spread over lookup tables keyed by resource ID, which answer for a fact without any
 * unification. stratify must run before strata are read, and fill before getStratum can return
 * anything but 0.
 */
#include "reasoning/Stratification.h"

#include <algorithm>

#include "dictionary/Dictionary.h"
#include "reasoning/DerivationManager.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

// ---- Graph

template<typename T>
uint64_t Graph<T>::computeComponents(const T& vertex, std::vector<T>& stack, std::unordered_map<T, uint64_t>& indexByVertex, std::unordered_map<T, uint64_t>& componentByVertex, std::vector<std::vector<T>>& components) const {
    // One frame per vertex on the search path, in place of a recursive call.
    struct Frame {
        T m_vertex;
        // A copy of the successor set, so that the search can resume at a plain index after a
        // deeper vertex is finished.
        std::vector<T> m_successors;
        size_t m_nextSuccessor;
        // Smallest stack index found so far that the vertex can reach among the vertices still on
        // the stack; it starts as the vertex's own index.
        uint64_t m_low;
    };
    // This is Tarjan's algorithm with an explicit stack of frames, so the depth of the search is
    // bounded by the heap and not by the call stack.
    std::vector<Frame> frames;
    const auto enter = [&](const T& entered) {
        // The index is the position on the stack, not a running count, so it is used again after a
        // component is popped. The old entries of popped vertices stay in indexByVertex but are
        // not read, because the test on componentByVertex comes first.
        const uint64_t index = stack.size();
        indexByVertex[entered] = index;
        stack.push_back(entered);
        const SuccessorSet& successors = getSuccessors(entered);
        frames.push_back(Frame{ entered, std::vector<T>(successors.begin(), successors.end()), 0, index });
    };
    enter(vertex);
    uint64_t result = 0;
    while (!frames.empty()) {
        // The frame is addressed by index because enter appends to frames and may move them, which
        // would leave a reference dangling.
        const size_t top = frames.size() - 1;
        if (frames[top].m_nextSuccessor < frames[top].m_successors.size()) {
            const T successor = frames[top].m_successors[frames[top].m_nextSuccessor++];
            // A successor with a finished component cannot lead back to the current path, so it
            // must not lower the low value.
            if (componentByVertex.find(successor) != componentByVertex.end())
                continue;
            // A successor with an index but no component is still on the stack and may close a
            // cycle, so its index lowers the low value. One without an index is entered, and its
            // low value reaches this frame when its own frame is popped.
            const auto indexIterator = indexByVertex.find(successor);
            if (indexIterator != indexByVertex.end())
                frames[top].m_low = std::min(frames[top].m_low, indexIterator->second);
            else
                enter(successor);
            continue;
        }
        const uint64_t low = frames[top].m_low;
        const T finished = frames[top].m_vertex;
        // The vertex reaches nothing below itself on the stack, so it and everything above it form
        // one component. With edges a to b, b to a and b to c, a search from a gives the indexes
        // 0, 1 and 2: c is popped alone, b keeps low value 0 and stays, and a then pops both b and
        // a.
        if (low == indexByVertex[finished]) {
            // Numbers are given in order of completion, so a component gets a higher number than
            // the others it can reach.
            const uint64_t componentNumber = components.size();
            components.emplace_back();
            for (;;) {
                const T member = stack.back();
                stack.pop_back();
                componentByVertex[member] = componentNumber;
                components.back().push_back(member);
                if (member == finished)
                    break;
            }
        }
        frames.pop_back();
        if (frames.empty())
            result = low;
        else
            frames.back().m_low = std::min(frames.back().m_low, low);
    }
    // The low value of the start vertex. If the stack was empty on entry, this is 0 and the stack
    // is empty again on return.
    return result;
}

// The member is defined in this source file, so a further vertex type that needs computeComponents
// must get its own line here, or the linker finds no definition.
template class Graph<SmartPointer<const _AtomicFormula>>;
template class Graph<uint64_t>;

// A component without successors gets height 0, another one more than its highest successor: edges
// 2 to 1, 2 to 0 and 1 to 0 give the heights 2, 1 and 0 to the components 2, 1 and 0. The graph
// must be acyclic, self-loops included, or the walk would not end, and its vertices must lie below
// numberOfComponents. heights is overwritten, while levels is only added to.
void computeVertexHeights(const Graph<uint64_t>& dependencyGraph, uint64_t numberOfComponents, std::vector<uint16_t>& heights, std::vector<std::vector<uint64_t>>& levels) {
    heights.assign(static_cast<size_t>(numberOfComponents), INVALID_STRATUM);
    std::vector<bool> computed(static_cast<size_t>(numberOfComponents), false);
    // Level 0 has to exist even without components, because rules with an empty body are placed
    // there.
    if (levels.empty())
        levels.emplace_back();
    struct Frame {
        uint64_t m_component;
        std::vector<uint64_t> m_successors;
        size_t m_nextSuccessor;
        uint64_t m_height;
    };
    std::vector<Frame> frames;
    const auto enter = [&](uint64_t component) {
        std::vector<uint64_t> successors;
        // A component that the graph does not know counts as one without successors and ends up at
        // height 0.
        if (dependencyGraph.containsVertex(component)) {
            const Graph<uint64_t>::SuccessorSet& set = dependencyGraph.getSuccessors(component);
            successors.assign(set.begin(), set.end());
        }
        frames.push_back(Frame{ component, std::move(successors), 0, 0 });
    };
    for (uint64_t start = 0; start < numberOfComponents; ++start) {
        if (computed[static_cast<size_t>(start)])
            continue;
        enter(start);
        while (!frames.empty()) {
            // Fetched anew in each round: enter may move the frames, so this reference must not be
            // used after that call.
            Frame& frame = frames.back();
            if (frame.m_nextSuccessor < frame.m_successors.size()) {
                const uint64_t successor = frame.m_successors[frame.m_nextSuccessor++];
                if (computed[static_cast<size_t>(successor)])
                    frame.m_height = std::max<uint64_t>(frame.m_height, heights[static_cast<size_t>(successor)] + static_cast<uint64_t>(1));
                else
                    // The graph is acyclic, so the successor is not on the path.
                    enter(successor);
                continue;
            }
            const uint64_t height = frame.m_height;
            const uint64_t component = frame.m_component;
            // The height is kept in 64 bits up to this point, so the check sees the true value
            // before it is narrowed. 65534 is the greatest height accepted.
            if (height > UINT16_MAX - 1)
                THROW_RDF_STORE_EXCEPTION("The rule program has more strata than can be numbered.");
            heights[static_cast<size_t>(component)] = static_cast<uint16_t>(height);
            computed[static_cast<size_t>(component)] = true;
            if (levels.size() <= height)
                levels.resize(static_cast<size_t>(height + 1));
            levels[static_cast<size_t>(height)].push_back(component);
            frames.pop_back();
            // The parent has already stepped past this successor and will not look at it again, so
            // the height must be handed up here.
            if (!frames.empty())
                frames.back().m_height = std::max<uint64_t>(frames.back().m_height, height + 1);
        }
    }
}

// ---- DatalogProgramStratifier

DatalogProgramStratifier::DatalogProgramStratifier(DataStore& dataStore) :
    m_dataStore(dataStore),
    m_resolvedConstants(),
    m_componentByPattern(),
    m_components(),
    m_heights(),
    m_levels(1),
    m_componentGraph(),
    m_rulesByStratum()
{
}

// Replaces the free variables by one shared variable, so that atoms differing only in their
// variables give the same pattern: [?X, p, ?Y] and [?Z, p, ?Z] both turn into p between two copies
// of that variable. The demand that two positions be equal is lost, which can make patterns
// overlap more but never less.
SmartPointer<const _AtomicFormula> DatalogProgramStratifier::getPattern(const SmartPointer<const _AtomicFormula>& formula) {
    const SmartPointer<const _Variable> patternVariable = formula->getFactory()->getVariable(s_patternVariableName);
    Substitution substitution;
    for (const SmartPointer<const _Variable>& variable : formula->getFreeVariables())
        substitution << std::make_pair(variable, SmartPointer<const _Term>(patternVariable));
    size_t renamingCounter = 0;
    return static_pointer_cast<const _AtomicFormula>(formula->doApply(substitution, false, renamingCounter));
}

// Maps a constant term to its resource ID, going to the dictionary only the first time a named
// term is seen. A variable ends in the exception below, so callers must filter variables out
// first.
ResourceID DatalogProgramStratifier::resolveConstant(const SmartPointer<const _Term>& term) {
    const auto iterator = m_resolvedConstants.find(term);
    if (iterator != m_resolvedConstants.end())
        return iterator->second;
    ResourceID resourceID;
    switch (term->getType()) {
    case EXPRESSION_RESOURCE_BY_ID:
        resourceID = static_cast<const _ResourceByID&>(*term).getResourceID();
        break;
    case EXPRESSION_RESOURCE_BY_NAME: {
        const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
        resourceID = m_dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
        break;
    }
    default:
        THROW_RDF_STORE_EXCEPTION("Unsupported term type.");
    }
    m_resolvedConstants.emplace(term, resourceID);
    return resourceID;
}

// Edges run from body pattern to head pattern, the way facts are derived. Afterwards, pairs of
// patterns that can match a common fact are joined in both directions, which forces them into one
// component and therefore one stratum.
void DatalogProgramStratifier::buildGraph1(const std::vector<SmartPointer<const _Rule>>& rules, Graph<SmartPointer<const _AtomicFormula>>& graph) {
    for (const SmartPointer<const _Rule>& rule : rules) {
        if (rule->getNumberOfBodyAtoms() == 0)
            continue;
        const SmartPointer<const _AtomicFormula> headPattern = getPattern(rule->getHead());
        for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody())
            graph.addEdge(getPattern(bodyFormula), headPattern);
    }
    // Per vertex: its number of arguments and, for the first eight, the
    // resource a constant denotes (0 for a variable). Two patterns can match
    // a common fact when they have the same number of arguments and no
    // compared position holds two different resources. Constants are
    // compared by resource, not by object: an ID and a name, or two lexical
    // forms of one number, must land in one stratum.
    struct VertexKey {
        size_t m_numberOfArguments;
        ResourceID m_constants[8];
    };
    // The vertices are copied out so that pairs can be addressed by index and the loops below can
    // add edges without iterating over the graph they change.
    std::vector<SmartPointer<const _AtomicFormula>> vertices;
    std::vector<VertexKey> keys;
    vertices.reserve(graph.getNumberOfVertices());
    keys.reserve(graph.getNumberOfVertices());
    for (const auto& entry : graph.getVertices()) {
        const _AtomicFormula& pattern = *entry.first;
        VertexKey key{ pattern.getNumberOfArguments(), { 0, 0, 0, 0, 0, 0, 0, 0 } };
        // Constants past the eighth position are not recorded and cannot tell two patterns apart.
        // Such patterns are merged rather than separated, which is coarser but misses no overlap.
        for (size_t position = 0; position < key.m_numberOfArguments && position < 8; ++position) {
            const SmartPointer<const _Term>& argument = pattern.getArgument(position);
            if (argument->getType() != EXPRESSION_VARIABLE)
                key.m_constants[position] = resolveConstant(argument);
        }
        vertices.push_back(entry.first);
        keys.push_back(key);
    }
    // Visits each unordered pair once, so the work grows with the square of the number of
    // patterns.
    for (size_t second = 0; second < vertices.size(); ++second)
        for (size_t first = 0; first < second; ++first) {
            const VertexKey& secondKey = keys[second];
            const VertexKey& firstKey = keys[first];
            if (secondKey.m_numberOfArguments != firstKey.m_numberOfArguments)
                continue;
            bool unifiable = true;
            // Positions past the last argument hold 0 on both sides and pass. The keys (0, 5, 0)
            // and (7, 0, 0) are unifiable, since a fact with 7 and 5 matches both; (0, 5, 0) and
            // (0, 6, 0) are not, since 5 and 6 clash.
            for (size_t position = 0; position < 8 && unifiable; ++position)
                unifiable = secondKey.m_constants[position] == 0 || firstKey.m_constants[position] == 0 || secondKey.m_constants[position] == firstKey.m_constants[position];
            if (unifiable) {
                graph.addEdge(vertices[second], vertices[first]);
                graph.addEdge(vertices[first], vertices[second]);
            }
        }
}

// Works in a fixed order: patterns, components, heights, and only then the rules, whose placement
// needs both the component and the height of the head.
void DatalogProgramStratifier::stratify(const std::vector<SmartPointer<const _Rule>>& rules) {
    Graph<SmartPointer<const _AtomicFormula>> patternGraph;
    buildGraph1(rules, patternGraph);
    // Shared by the searches below. Each search leaves the stack empty, and vertices reached by an
    // earlier start already have their component and are skipped.
    std::vector<SmartPointer<const _AtomicFormula>> stack;
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint64_t> indexByVertex;
    for (const auto& entry : patternGraph.getVertices())
        if (m_componentByPattern.find(entry.first) == m_componentByPattern.end())
            patternGraph.computeComponents(entry.first, stack, indexByVertex, m_componentByPattern, m_components);
    // Holds the edges of m_componentGraph reversed, from head component to body component, so that
    // the height of a component counts upwards from what it is derived from.
    Graph<uint64_t> dependencyGraph;
    for (const auto& entry : patternGraph.getVertices()) {
        const uint64_t component = m_componentByPattern.at(entry.first);
        m_componentGraph.addVertex(component);
        dependencyGraph.addVertex(component);
        for (const SmartPointer<const _AtomicFormula>& successor : entry.second) {
            const uint64_t successorComponent = m_componentByPattern.at(successor);
            m_componentGraph.addVertex(successorComponent);
            dependencyGraph.addVertex(successorComponent);
            // Edges inside a component are left out, as they would become self-loops and break the
            // acyclic graph that computeVertexHeights needs.
            if (component != successorComponent) {
                m_componentGraph.addEdge(component, successorComponent);
                dependencyGraph.addEdge(successorComponent, component);
            }
        }
    }
    // If q is in the body of a rule for p, and p in the body of a rule for r, and no two of these
    // patterns overlap, then q, p and r get the heights 0, 1 and 2.
    computeVertexHeights(dependencyGraph, m_components.size(), m_heights, m_levels);
    const size_t numberOfStrata = m_levels.size();
    // Index 0 takes the recursive rules and index 1 the others; what an earlier call stored is
    // discarded.
    m_rulesByStratum[0].assign(numberOfStrata, std::vector<SmartPointer<const _Rule>>());
    m_rulesByStratum[1].assign(numberOfStrata, std::vector<SmartPointer<const _Rule>>());
    for (const SmartPointer<const _Rule>& rule : rules) {
        if (rule->getNumberOfBodyAtoms() == 0) {
            // Its head pattern has no component; it joins the lowest stratum.
            m_rulesByStratum[1][0].push_back(rule);
            continue;
        }
        // The lookup needs getPattern to yield a key equal to the one built for the graph, as at()
        // throws for an unknown pattern.
        const uint64_t headComponent = m_componentByPattern.at(getPattern(rule->getHead()));
        bool recursive = false;
        // One body pattern in the head's component is enough. If p is derived from q and q from p,
        // both rules are recursive although neither repeats its own head in its body.
        for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody())
            if (m_componentByPattern.at(getPattern(bodyFormula)) == headComponent)
                recursive = true;
        // Body patterns of a nonrecursive rule lie in strictly lower strata than its head; those
        // of a recursive rule lie no higher than the head.
        m_rulesByStratum[recursive ? 0 : 1][m_heights[static_cast<size_t>(headComponent)]].push_back(rule);
    }
}

// Expects a result of getPattern that stratify has already seen, not a raw atom; for anything else
// at() throws std::out_of_range.
uint16_t DatalogProgramStratifier::getPatternStratum(const SmartPointer<const _AtomicFormula>& pattern) const {
    return m_heights[static_cast<size_t>(m_componentByPattern.at(pattern))];
}

// Returns a separate map from pattern to stratum, in the form that FactStratifier::fill takes.
std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t> DatalogProgramStratifier::getPatternStrata() const {
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t> patternStrata;
    for (const auto& entry : m_componentByPattern)
        patternStrata.emplace(entry.first, m_heights[static_cast<size_t>(entry.second)]);
    return patternStrata;
}

// ---- FactStratifier

FactStratifier::FactStratifier(MemoryManager& memoryManager) noexcept :
    m_subjectConstants(),
    m_predicateConstants(),
    m_objectConstants(),
    m_subjectPatterns(),
    m_predicatePatterns(),
    m_objectPatterns(),
    m_subjectStrata(memoryManager),
    m_predicateStrata(memoryManager),
    m_objectStrata(memoryManager),
    m_subjectPredicateStrata(),
    m_subjectObjectStrata(),
    m_predicateObjectStrata(),
    m_tripleStrata(),
    m_hasSubjectPredicateStrata(false),
    m_hasSubjectObjectStrata(false),
    m_hasPredicateObjectStrata(false),
    m_hasTripleStrata(false),
    m_isStratified(false),
    m_defaultStratum(0)
{
}

// Restores the state set up by the constructor, so that getStratum answers 0 until the next fill.
// It also serves fill when the strata arrays cannot be initialized.
void FactStratifier::clear() noexcept {
    m_subjectConstants.release();
    m_predicateConstants.release();
    m_objectConstants.release();
    m_subjectPatterns.release();
    m_predicatePatterns.release();
    m_objectPatterns.release();
    m_subjectStrata.deinitialize();
    m_predicateStrata.deinitialize();
    m_objectStrata.deinitialize();
    m_subjectPredicateStrata.clear();
    m_subjectObjectStrata.clear();
    m_predicateObjectStrata.clear();
    m_tripleStrata.clear();
    m_hasSubjectPredicateStrata = false;
    m_hasSubjectObjectStrata = false;
    m_hasPredicateObjectStrata = false;
    m_hasTripleStrata = false;
    m_isStratified = false;
    m_defaultStratum = 0;
}

// Mixes the two values one after the other, so their order matters. The factors stand for a shift
// and an add: 1025 is 1 plus 2 to the 10th, 9 is 1 plus 2 to the 3rd, and 32769 is 1 plus 2 to the
// 15th. A first value of 1 gives 1025, then 1025 xor 16, which is 1041. Overflow wraps, as the
// type is unsigned.
uint64_t FactStratifier::hashPair(uint64_t first, uint64_t second) noexcept {
    uint64_t hash = 0;
    hash = (hash + first) * 1025;
    hash ^= hash >> 6;
    hash = (hash + second) * 1025;
    hash ^= hash >> 6;
    hash *= 9;
    hash ^= hash >> 11;
    hash *= 32769;
    return hash;
}

// The array is indexed directly by resource ID, so its end must be one past the ID before the
// write: ID 7 needs an end of at least 8.
void FactStratifier::writeStratum(MemoryRegion<uint16_t>& strata, ResourceID resourceID, uint16_t stratum) {
    if (!strata.ensureEndAtLeast(static_cast<size_t>(resourceID + 1)))
        reportReasoningMemoryExhausted("FactStratifier");
    strata[static_cast<size_t>(resourceID)] = stratum;
}

// Rebuilds the tables from scratch. It relies on patterns that match a common fact having equal
// strata, as DatalogProgramStratifier arranges; this is what allows covered patterns to be dropped
// and lookups to stop at the first hit. Nothing here locks, so getStratum must not run at the same
// time.
void FactStratifier::fill(Dictionary& dictionary, const std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t>& patternStrata) {
    clear();
    struct TriplePattern {
        ResourceID m_subject;       // 0 for a variable
        ResourceID m_predicate;
        ResourceID m_object;
        uint16_t m_stratum;
        int m_numberOfConstants;
    };
    std::vector<TriplePattern> triplePatterns;
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const auto resolve = [&](const SmartPointer<const _Term>& term) -> ResourceID {
        switch (term->getType()) {
        case EXPRESSION_VARIABLE:
            return INVALID_RESOURCE_ID;
        case EXPRESSION_RESOURCE_BY_ID:
            return static_cast<const _ResourceByID&>(*term).getResourceID();
        case EXPRESSION_RESOURCE_BY_NAME: {
            const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
            return dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
        }
        default:
            THROW_RDF_STORE_EXCEPTION("Unsupported term type.");
        }
    };
    bool isStratified = false;
    for (const auto& entry : patternStrata) {
        // Only triple atoms match facts; BIND and FILTER patterns stay out.
        const _AtomicFormula& pattern = *entry.first;
        if (pattern.getType() != FORMULA_ATOM || pattern.getNumberOfArguments() != 3)
            continue;
        TriplePattern triplePattern{ 0, 0, 0, entry.second, 0 };
        bool undefinedConstant = false;
        // Lets one loop fill the three fields in argument order. The pointers refer to the local
        // pattern and are done with before it is copied into the vector.
        ResourceID* const values[3] = { &triplePattern.m_subject, &triplePattern.m_predicate, &triplePattern.m_object };
        for (size_t position = 0; position < 3; ++position) {
            const SmartPointer<const _Term>& argument = pattern.getArgument(position);
            if (argument->getType() == EXPRESSION_VARIABLE)
                continue;
            *values[position] = resolve(argument);
            ++triplePattern.m_numberOfConstants;
            // An UNDEF constant matches no fact.
            undefinedConstant = undefinedConstant || *values[position] == INVALID_RESOURCE_ID;
        }
        if (undefinedConstant)
            continue;
        // Reached only by patterns that can match a fact, so a dropped pattern with a high stratum
        // does not switch the lookup on.
        if (entry.second != 0)
            isStratified = true;
        triplePatterns.push_back(triplePattern);
    }
    // With all strata 0 the tables stay empty, and getStratum answers 0 from the flag alone.
    if (!isStratified)
        return;
    m_isStratified = true;
    // The reservation size is divided by the entry size to get a count of entries: 4096 bytes
    // would give 2048.
    const uint64_t numberOfEntries = m_subjectStrata.getMemoryManager().getRegionReservationSize() / sizeof(uint16_t);
    if (!m_subjectStrata.initialize(static_cast<size_t>(numberOfEntries)) || !m_predicateStrata.initialize(static_cast<size_t>(numberOfEntries)) || !m_objectStrata.initialize(static_cast<size_t>(numberOfEntries))) {
        clear();
        reportReasoningMemoryExhausted("FactStratifier");
    }
    // Patterns with at most one constant go first, because the later passes consult the sets
    // filled here to leave out what is already covered.
    for (const TriplePattern& pattern : triplePatterns) {
        if (pattern.m_numberOfConstants == 0)
            // Every fact matches it, and every triple pattern shares its
            // component: facts that no stored pattern covers belong here.
            m_defaultStratum = pattern.m_stratum;
        else if (pattern.m_numberOfConstants == 1) {
            // With exactly one constant, the field that is not 0 tells its position. The Constants
            // set records that an ID occurs there in some stored pattern, the Patterns set that
            // the ID alone decides the stratum.
            if (pattern.m_subject != 0) {
                m_subjectConstants.add(pattern.m_subject);
                m_subjectPatterns.add(pattern.m_subject);
                writeStratum(m_subjectStrata, pattern.m_subject, pattern.m_stratum);
            }
            else if (pattern.m_predicate != 0) {
                m_predicateConstants.add(pattern.m_predicate);
                m_predicatePatterns.add(pattern.m_predicate);
                writeStratum(m_predicateStrata, pattern.m_predicate, pattern.m_stratum);
            }
            else {
                m_objectConstants.add(pattern.m_object);
                m_objectPatterns.add(pattern.m_object);
                writeStratum(m_objectStrata, pattern.m_object, pattern.m_stratum);
            }
        }
    }
    // A pattern with two constants is stored only if neither constant has a pattern of its own. If
    // predicate 5 alone has stratum 1, then subject 7 with predicate 5 overlaps it, has stratum 1
    // as well, and would add nothing.
    for (const TriplePattern& pattern : triplePatterns) {
        if (pattern.m_numberOfConstants != 2)
            continue;
        // Two constants are present, so the one field that is 0 tells which pair map applies.
        if (pattern.m_object == 0) {
            if (!m_subjectPatterns.contains(pattern.m_subject) && !m_predicatePatterns.contains(pattern.m_predicate)) {
                m_subjectConstants.add(pattern.m_subject);
                m_predicateConstants.add(pattern.m_predicate);
                m_subjectPredicateStrata[ResourcePair(pattern.m_subject, pattern.m_predicate)] = pattern.m_stratum;
                m_hasSubjectPredicateStrata = true;
            }
        }
        else if (pattern.m_predicate == 0) {
            if (!m_subjectPatterns.contains(pattern.m_subject) && !m_objectPatterns.contains(pattern.m_object)) {
                m_subjectConstants.add(pattern.m_subject);
                m_objectConstants.add(pattern.m_object);
                m_subjectObjectStrata[ResourcePair(pattern.m_subject, pattern.m_object)] = pattern.m_stratum;
                m_hasSubjectObjectStrata = true;
            }
        }
        else {
            if (!m_predicatePatterns.contains(pattern.m_predicate) && !m_objectPatterns.contains(pattern.m_object)) {
                m_predicateConstants.add(pattern.m_predicate);
                m_objectConstants.add(pattern.m_object);
                m_predicateObjectStrata[ResourcePair(pattern.m_predicate, pattern.m_object)] = pattern.m_stratum;
                m_hasPredicateObjectStrata = true;
            }
        }
    }
    // Full triples come last and are kept only if no stored pattern with one or two constants
    // matches them. The triple (7, 5, 9) is dropped when the pair of subject 7 and predicate 5 is
    // in its map.
    for (const TriplePattern& pattern : triplePatterns) {
        if (pattern.m_numberOfConstants != 3)
            continue;
        if (m_subjectPatterns.contains(pattern.m_subject) || m_predicatePatterns.contains(pattern.m_predicate) || m_objectPatterns.contains(pattern.m_object))
            continue;
        // The flag and the constant sets are tested ahead of the map, so the pair is hashed only
        // when a hit is possible.
        const bool coveredBySubjectPredicate = m_subjectConstants.contains(pattern.m_subject) && m_hasSubjectPredicateStrata && m_predicateConstants.contains(pattern.m_predicate) && m_subjectPredicateStrata.count(ResourcePair(pattern.m_subject, pattern.m_predicate)) != 0;
        const bool coveredBySubjectObject = m_subjectConstants.contains(pattern.m_subject) && m_hasSubjectObjectStrata && m_objectConstants.contains(pattern.m_object) && m_subjectObjectStrata.count(ResourcePair(pattern.m_subject, pattern.m_object)) != 0;
        const bool coveredByPredicateObject = m_predicateConstants.contains(pattern.m_predicate) && m_hasPredicateObjectStrata && m_objectConstants.contains(pattern.m_object) && m_predicateObjectStrata.count(ResourcePair(pattern.m_predicate, pattern.m_object)) != 0;
        if (coveredBySubjectPredicate || coveredBySubjectObject || coveredByPredicateObject)
            continue;
        m_subjectConstants.add(pattern.m_subject);
        m_predicateConstants.add(pattern.m_predicate);
        m_objectConstants.add(pattern.m_object);
        m_tripleStrata[std::make_pair(pattern.m_subject, ResourcePair(pattern.m_predicate, pattern.m_object))] = pattern.m_stratum;
        m_hasTripleStrata = true;
    }
}

// Tries the stored patterns by subject, then predicate, then object. The order affects only the
// cost, since stored patterns matching the same fact share a stratum.
uint16_t FactStratifier::getStratum(ResourceID subject, ResourceID predicate, ResourceID object) const noexcept {
    if (!m_isStratified)
        return 0;
    if (m_subjectConstants.contains(subject)) {
        // The array is read only for IDs in the Patterns set, as these are the entries that fill
        // has written.
        if (m_subjectPatterns.contains(subject))
            return readStratum(m_subjectStrata, subject);
        if (m_hasSubjectPredicateStrata && m_predicateConstants.contains(predicate)) {
            const auto iterator = m_subjectPredicateStrata.find(ResourcePair(subject, predicate));
            if (iterator != m_subjectPredicateStrata.end())
                return iterator->second;
        }
        if (m_hasSubjectObjectStrata && m_objectConstants.contains(object)) {
            const auto iterator = m_subjectObjectStrata.find(ResourcePair(subject, object));
            if (iterator != m_subjectObjectStrata.end())
                return iterator->second;
        }
        // Looking up full triples in the subject branch is enough, because fill adds the subject
        // of each stored triple to m_subjectConstants.
        if (m_hasTripleStrata && m_predicateConstants.contains(predicate) && m_objectConstants.contains(object)) {
            const auto iterator = m_tripleStrata.find(std::make_pair(subject, ResourcePair(predicate, object)));
            if (iterator != m_tripleStrata.end())
                return iterator->second;
        }
    }
    // Also reached when the subject is known but none of its patterns fit the fact. Pairs of
    // subject and predicate need no second look here.
    if (m_predicateConstants.contains(predicate)) {
        if (m_predicatePatterns.contains(predicate))
            return readStratum(m_predicateStrata, predicate);
        if (m_hasPredicateObjectStrata && m_objectConstants.contains(object)) {
            const auto iterator = m_predicateObjectStrata.find(ResourcePair(predicate, object));
            if (iterator != m_predicateObjectStrata.end())
                return iterator->second;
        }
    }
    if (m_objectConstants.contains(object) && m_objectPatterns.contains(object))
        return readStratum(m_objectStrata, object);
    // No stored pattern matches: this is the stratum of the pattern without constants, or 0 if
    // there was none.
    return m_defaultStratum;
}
