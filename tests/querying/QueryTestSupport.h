#ifndef ZARVO_TESTS_QUERYING_QUERYTESTSUPPORT_H
#define ZARVO_TESTS_QUERYING_QUERYTESTSUPPORT_H

// A store ("seq" unless a suite chooses another type) filled from Turtle
// text, SPARQL queries parsed into the logic model, compiled with chosen
// options and run; answers as rows of printed resources ("UNDEF" for
// unbound) with their summed multiplicities; plans as printed text; and a
// naive reference evaluator that walks the logic formula over all stored
// triples.
//
// The reference follows SPARQL 1.1's algebra, bottom-up: every group, UNION
// branch, OPTIONAL part, MINUS subtrahend and subquery is evaluated on its
// own and joined with the rest by compatibility; the FILTERs of a group see
// only what the group binds, and those at the top of an OPTIONAL's group
// are the left join's condition; a BIND extends the patterns before it in
// its group; EXISTS substitutes the solution's values into its pattern;
// DISTINCT keeps each answer once. Where the system departs from SPARQL 1.1
// on purpose, so does the reference: MINUS removes a solution whenever a
// subtrahend has a compatible one (also without a shared variable), and a
// BIND whose expression has no value drops the solution. Expressions are
// evaluated with the builtin evaluators (EXISTS and NOT EXISTS at the top
// of a FILTER by the reference itself). An answer's multiplicity is its
// number of derivations.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IteratorTestSupport.h"
#include "builtins/BuiltinExpressionEvaluator.h"
#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "formats/InputOutput.h"
#include "formats/SPARQLParser.h"
#include "formats/sources/InputSource.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleParser.h"
#include "logic/Logic.h"
#include "querying/IteratorPrinting.h"
#include "querying/PlanValues.h"
#include "querying/QueryCompiler.h"
#include "querying/TermArray.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "util/File.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ResourceText.h"
#include "util/ThreadContext.h"

namespace {

// Answer rows (the printed resources, separated by blanks) to the sum of
// their multiplicities.
using Answers = std::map<std::string, size_t>;

// Adds every triple of a text, with the status of facts that hold.
class StoreLoader : public InputConsumer {

public:

    explicit StoreLoader(DataStore& dataStore) : m_dataStore(dataStore), m_buffer(3, 0), m_argumentIndexes{ 0, 1, 2 } { }

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        ADD_FAILURE() << "Line " << line << ", column " << column << ": " << errorDescription;
    }

    void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_buffer[0] = resolve(subject);
        m_buffer[1] = resolve(predicate);
        m_buffer[2] = resolve(object);
        m_dataStore.getTupleTable("internal$rdf").addTuple(m_buffer, m_argumentIndexes, 0, 0x0600);
        ++m_numberOfTriples;
    }

    size_t m_numberOfTriples = 0;

private:

    ResourceID resolve(const ResourceText& resource) {
        return m_dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI);
    }

    DataStore& m_dataStore;
    std::vector<ResourceID> m_buffer;
    const std::vector<uint32_t> m_argumentIndexes;

};

inline size_t loadTurtle(DataStore& dataStore, const std::string& text) {
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    MemorySource source(text.data(), text.size());
    StoreLoader loader(dataStore);
    bool usesTurtleSyntax;
    bool usesGraphs;
    bool usesQuads;
    parser.parse(source, loader, usesTurtleSyntax, usesGraphs, usesQuads);
    return loader.m_numberOfTriples;
}

// Loads a Turtle-family file, compressed ones through their command.
inline size_t loadTurtleFile(DataStore& dataStore, const std::string& fileName) {
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    const std::unique_ptr<InputSource> source = createInputSource(file);
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    StoreLoader loader(dataStore);
    bool usesTurtleSyntax;
    bool usesGraphs;
    bool usesQuads;
    parser.parse(*source, loader, usesTurtleSyntax, usesGraphs, usesQuads);
    return loader.m_numberOfTriples;
}

class QueryTest : public ::testing::Test {

protected:

    // A store of the given type ("seq" unless a suite runs over the types).
    explicit QueryTest(const std::string& storeType = "seq") : factory(new _LogicFactory()), prefixes(Prefixes::StandardPrefixesTag{}) {
        dataStore = newDataStore(storeType.c_str(), true);
        dataStore->initialize(0, 0);
        (void)prefixes.declarePrefix(":", "http://e/");
        (void)prefixes.declarePrefix("ex:", "http://e/");
    }

    void load(const std::string& turtle) {
        loadTurtle(*dataStore, "@prefix : <http://e/> .\n" + turtle);
    }

    SmartPointer<const _Query> parse(const std::string& text) {
        SPARQLParser parser(prefixes);
        const std::string fullText = "PREFIX : <http://e/> " + text;
        return parser.parse(factory, fullText.data(), fullText.size());
    }

    ResourceID id(const std::string& localName) {
        return dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, "http://e/" + localName, std::string());
    }

    std::string printResource(ResourceID resourceID) {
        ResourceText resourceText;
        if (!dataStore->getDictionary().getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
            return "?" + std::to_string(resourceID);
        return resourceText.toString(prefixes);
    }

    // An answer of the plan, whose values it may have made.
    std::string printRow(const TupleIterator& root) {
        const PlanResources planResources(dataStore->getDictionary(), root);
        std::string row;
        for (uint32_t argumentIndex : root.getArgumentIndexes()) {
            if (!row.empty())
                row += ' ';
            const ResourceID resourceID = root.getArgumentsBuffer()[argumentIndex];
            ResourceText resourceText;
            if (planResources.getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
                row += resourceText.toString(prefixes);
            else
                row += "?" + std::to_string(resourceID);
        }
        return row;
    }

    std::unique_ptr<TupleIterator> compile(const std::string& text, const QueryOptions& options, TermArray& termArray) {
        return QueryCompiler(*dataStore, options).compileQuery(parse(text), termArray);
    }

    // Every answer of an open-advance run.
    Answers run(TupleIterator& root) {
        Answers answers;
        for (size_t multiplicity = root.open(); multiplicity != 0; multiplicity = root.advance())
            answers[printRow(root)] += multiplicity;
        return answers;
    }

    Answers answersOf(const std::string& text, const QueryOptions& options = QueryOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        return run(*root);
    }

    // The answers as they come, in order, with their multiplicities.
    std::vector<std::pair<std::string, size_t>> answerSequenceOf(const std::string& text, const QueryOptions& options = QueryOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        std::vector<std::pair<std::string, size_t>> answers;
        for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance())
            answers.emplace_back(printRow(*root), multiplicity);
        return answers;
    }

    std::string planOf(const std::string& text, const QueryOptions& options = QueryOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        std::ostringstream output;
        IteratorPrinting(prefixes, termArray, dataStore->getDictionary()).printIteratorSubtree(*root, output);
        return output.str();
    }

    std::string compilationError(const std::string& text, const QueryOptions& options = QueryOptions()) {
        return getExceptionMessage([&]() {
            TermArray termArray;
            compile(text, options, termArray);
        });
    }

    // ---- The reference evaluator.

    using Binding = std::vector<ResourceID>;   // by term-array position; 0 unbound

    struct Solution {
        Binding binding;
        size_t multiplicity;
    };

    using Solutions = std::vector<Solution>;

    Answers referenceAnswersOf(const std::string& text) {
        // The same renaming of local variables as the compiler's.
        const SmartPointer<const _Query> parsed = parse(text);
        size_t renamingCounter = 0;
        const SmartPointer<const _Query> query = factory->getQuery(parsed->isDistinct(), parsed->getAnswerTerms(), parsed->getQueryFormula()->doApply(Substitution(), true, renamingCounter));
        m_termArray = std::make_unique<TermArray>(SmartPointer<const _Formula>(query));
        m_constants.assign(m_termArray->getNumberOfTerms(), 0);
        for (uint32_t position = 0; position < m_termArray->getNumberOfTerms(); ++position) {
            const SmartPointer<const _Term>& term = m_termArray->getTerm(position);
            if (term->getType() == EXPRESSION_RESOURCE_BY_ID)
                m_constants[position] = static_cast<const _ResourceByID&>(*term).getResourceID();
            else if (term->getType() == EXPRESSION_RESOURCE_BY_NAME) {
                const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
                m_constants[position] = dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
            }
        }
        loadTriples();
        Answers answers;
        for (const Solution& solution : evaluateQuery(*query, Binding(m_termArray->getNumberOfTerms(), 0))) {
            std::string row;
            for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms()) {
                if (!row.empty())
                    row += ' ';
                row += printResource(valueOf(answerTerm, solution.binding));
            }
            answers[row] += solution.multiplicity;
        }
        return answers;
    }

    SmartPointer<_LogicFactory> factory;
    Prefixes prefixes;
    std::unique_ptr<DataStore> dataStore;

private:

    void loadTriples() {
        m_triples.clear();
        const TupleTable& table = dataStore->getTupleTable("internal$rdf");
        std::vector<ResourceID> tuple(3);
        for (TupleIndex tupleIndex = 1; tupleIndex < table.getFirstFreeTupleIndex(); ++tupleIndex)
            if ((table.getStatusAndTupleIfComplete(tupleIndex, tuple) & 0x8C00) == 0x8400)
                m_triples.push_back({ tuple[0], tuple[1], tuple[2] });
    }

    ResourceID valueOf(const SmartPointer<const _Term>& term, const Binding& binding) const {
        const uint32_t position = m_termArray->getPosition(term);
        return term->getType() == EXPRESSION_VARIABLE ? binding[position] : m_constants[position];
    }

    // Binds the term to the value; false on a clash.
    bool unify(const SmartPointer<const _Term>& term, ResourceID value, Binding& binding) const {
        if (term->getType() != EXPRESSION_VARIABLE)
            return m_constants[m_termArray->getPosition(term)] == value;
        ResourceID& slot = binding[m_termArray->getPosition(term)];
        if (slot == 0) {
            slot = value;
            return true;
        }
        return slot == value;
    }

    // The union of two compatible bindings; false when a variable has two
    // values.
    static bool merge(const Binding& first, const Binding& second, Binding& result) {
        result = first;
        for (size_t position = 0; position < second.size(); ++position)
            if (second[position] != 0) {
                if (result[position] == 0)
                    result[position] = second[position];
                else if (result[position] != second[position])
                    return false;
            }
        return true;
    }

    static Solutions join(const Solutions& left, const Solutions& right) {
        Solutions result;
        Binding merged;
        for (const Solution& first : left)
            for (const Solution& second : right)
                if (merge(first.binding, second.binding, merged))
                    result.push_back({ merged, first.multiplicity * second.multiplicity });
        return result;
    }

    // Every solution below holds the outer binding: the values an EXISTS
    // test substitutes into its pattern (none at the top of a query).
    Solutions evaluate(const SmartPointer<const _Formula>& formula, const Binding& outer) {
        Solutions result;
        switch (formula->getType()) {
        case FORMULA_ATOM: {
                const _Atom& atom = static_cast<const _Atom&>(*formula);
                for (const std::vector<ResourceID>& triple : m_triples) {
                    Binding extended(outer);
                    if (unify(atom.getArgument(0), triple[0], extended) && unify(atom.getArgument(1), triple[1], extended) && unify(atom.getArgument(2), triple[2], extended))
                        result.push_back({ extended, 1 });
                }
            }
            break;
        case FORMULA_CONJUNCTION:
            result = evaluateGroup(static_cast<const _Conjunction&>(*formula).getConjuncts(), outer);
            break;
        case FORMULA_FILTER:
        case FORMULA_BIND:
            result = evaluateGroup({ formula }, outer);
            break;
        case FORMULA_DISJUNCTION:
            for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
                for (const Solution& solution : evaluate(disjunct, outer))
                    result.push_back(solution);
            break;
        case FORMULA_OPTIONAL: {
                const _Optional& optional = static_cast<const _Optional&>(*formula);
                result = evaluate(optional.getMain(), outer);
                for (const SmartPointer<const _Formula>& part : optional.getOptionals()) {
                    // The FILTERs at the top of the part's group are the
                    // condition of the left join, over both sides' values.
                    std::vector<SmartPointer<const _Formula>> patterns;
                    std::vector<SmartPointer<const _Formula>> conditions;
                    if (part->getType() == FORMULA_CONJUNCTION) {
                        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*part).getConjuncts())
                            (conjunct->getType() == FORMULA_FILTER ? conditions : patterns).push_back(conjunct);
                    }
                    else
                        (part->getType() == FORMULA_FILTER ? conditions : patterns).push_back(part);
                    const Solutions extensions = evaluateGroup(patterns, outer);
                    Solutions next;
                    Binding merged;
                    for (const Solution& solution : result) {
                        bool matched = false;
                        for (const Solution& extension : extensions)
                            if (merge(solution.binding, extension.binding, merged) && passesFilters(conditions, merged)) {
                                next.push_back({ merged, solution.multiplicity * extension.multiplicity });
                                matched = true;
                            }
                        if (!matched)
                            next.push_back(solution);
                    }
                    result.swap(next);
                }
            }
            break;
        case FORMULA_MINUS: {
                // A solution goes when a subtrahend has a compatible one,
                // also when the two share no variable.
                const _Minus& minus = static_cast<const _Minus&>(*formula);
                std::vector<Solutions> subtrahends;
                for (const SmartPointer<const _Formula>& subtrahend : minus.getSubtrahends())
                    subtrahends.push_back(evaluate(subtrahend, outer));
                Binding merged;
                for (const Solution& solution : evaluate(minus.getMain(), outer)) {
                    bool removed = false;
                    for (const Solutions& subtrahend : subtrahends)
                        for (const Solution& other : subtrahend)
                            removed = removed || merge(solution.binding, other.binding, merged);
                    if (!removed)
                        result.push_back(solution);
                }
            }
            break;
        case FORMULA_VALUES: {
                const _Values& values = static_cast<const _Values&>(*formula);
                for (const std::vector<SmartPointer<const _GroundTerm>>& row : values.getData()) {
                    Binding extended(outer);
                    bool compatible = true;
                    for (size_t column = 0; column < row.size() && compatible; ++column) {
                        const ResourceID value = m_constants[m_termArray->getPosition(row[column])];
                        if (value != 0)
                            compatible = unify(values.getVariable(column), value, extended);
                    }
                    if (compatible)
                        result.push_back({ extended, 1 });
                }
            }
            break;
        case FORMULA_QUERY:
            result = evaluateQuery(static_cast<const _Query&>(*formula), outer);
            break;
        default:
            ADD_FAILURE() << "The reference cannot evaluate " << formula->toString(prefixes);
            break;
        }
        return result;
    }

    // A group: its patterns joined in order, each BIND extending what comes
    // before it, then its FILTERs over the whole.
    Solutions evaluateGroup(const std::vector<SmartPointer<const _Formula>>& elements, const Binding& outer) {
        Solutions partial{ { outer, 1 } };
        std::vector<SmartPointer<const _Formula>> filters;
        for (const SmartPointer<const _Formula>& element : elements) {
            if (element->getType() == FORMULA_FILTER)
                filters.push_back(element);
            else if (element->getType() == FORMULA_BIND) {
                const _Bind& bind = static_cast<const _Bind&>(*element);
                const uint32_t position = m_termArray->getPosition(bind.getBoundVariable());
                Solutions next;
                for (const Solution& solution : partial) {
                    ResourceValue value;
                    // An expression without a value drops the solution; the
                    // undefined value leaves the variable unbound (agreeing
                    // with a value an EXISTS test substitutes).
                    if (evaluateExpression(bind.getBuiltinExpression(), solution.binding, value))
                        continue;
                    const ResourceID resourceID = dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, value);
                    Binding extended(solution.binding);
                    if (extended[position] == 0)
                        extended[position] = resourceID;
                    else if (resourceID != 0 && resourceID != extended[position])
                        continue;
                    next.push_back({ extended, solution.multiplicity });
                }
                partial.swap(next);
            }
            else
                partial = join(partial, evaluate(element, outer));
        }
        Solutions result;
        for (const Solution& solution : partial)
            if (passesFilters(filters, solution.binding))
                result.push_back(solution);
        return result;
    }

    // Only the answer variables leave a subquery; DISTINCT keeps one of each.
    Solutions evaluateQuery(const _Query& query, const Binding& outer) {
        std::map<Binding, size_t> projected;
        std::vector<Binding> order;
        for (const Solution& solution : evaluate(query.getQueryFormula(), outer)) {
            Binding binding(outer);
            for (const SmartPointer<const _Term>& answerTerm : query.getAnswerTerms())
                if (answerTerm->getType() == EXPRESSION_VARIABLE) {
                    const uint32_t position = m_termArray->getPosition(answerTerm);
                    binding[position] = solution.binding[position];
                }
            auto inserted = projected.emplace(binding, 0);
            if (inserted.second)
                order.push_back(binding);
            inserted.first->second = query.isDistinct() ? 1 : inserted.first->second + solution.multiplicity;
        }
        Solutions result;
        for (const Binding& binding : order)
            result.push_back({ binding, projected[binding] });
        return result;
    }

    bool passesFilters(const std::vector<SmartPointer<const _Formula>>& filters, const Binding& binding) {
        for (const SmartPointer<const _Formula>& filter : filters)
            if (!passesFilter(static_cast<const _Filter&>(*filter), binding))
                return false;
        return true;
    }

    // EXISTS substitutes the solution's values into its pattern.
    bool passesFilter(const _Filter& filter, const Binding& binding) {
        const SmartPointer<const _BuiltinExpression>& expression = filter.getBuiltinExpression();
        if (expression->getType() == EXPRESSION_EXISTENCE) {
            const _ExistenceExpression& existence = static_cast<const _ExistenceExpression&>(*expression);
            return evaluate(existence.getFormula(), binding).empty() != existence.isPositive();
        }
        ResourceValue value;
        return !evaluateExpression(expression, binding, value) && Dictionary::getEffectiveBooleanValue(value) == 1;
    }

    // Returns true iff the expression has no value.
    bool evaluateExpression(const SmartPointer<const _BuiltinExpression>& expression, const Binding& binding, ResourceValue& value) {
        std::vector<ResourceID> buffer(m_constants);
        for (size_t position = 0; position < buffer.size(); ++position)
            if (binding[position] != 0)
                buffer[position] = binding[position];
        const std::vector<uint32_t> argumentIndexes;
        const BuiltinCompilationContext context{ nullptr, nullptr, dataStore->getDictionary(), *m_termArray, nullptr, nullptr, buffer, argumentIndexes };
        return BuiltinExpressionEvaluator::compile(context, expression)->evaluate(value);
    }

    std::unique_ptr<TermArray> m_termArray;
    std::vector<ResourceID> m_constants;
    std::vector<std::vector<ResourceID>> m_triples;

};

}

#endif // ZARVO_TESTS_QUERYING_QUERYTESTSUPPORT_H
