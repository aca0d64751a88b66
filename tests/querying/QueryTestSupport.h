#ifndef ZARVO_TESTS_QUERYING_QUERYTESTSUPPORT_H
#define ZARVO_TESTS_QUERYING_QUERYTESTSUPPORT_H

// A "seq" store filled from Turtle text, SPARQL queries parsed into the
// logic model, compiled with chosen options and run; answers as rows of
// printed resources ("UNDEF" for unbound) with their summed multiplicities;
// plans as printed text; and a naive reference evaluator that walks the
// logic formula by nested loops over all stored triples.
//
// The reference follows the semantics the plans implement: a part of a
// formula is evaluated on the bindings made before it (OPTIONAL parts,
// UNION branches, MINUS subtrahends and EXISTS patterns see the outer
// values of the variables they mention); FILTERs of a group apply after
// the rest of the group; MINUS removes a solution when a subtrahend has a
// solution on it; an answer's multiplicity is its number of derivations.
// Expressions are evaluated with the builtin evaluators (EXISTS and NOT
// EXISTS at the top of a FILTER by the reference itself).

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

// The options a test compiles with; the defaults are the compiler's.
struct CompilerOptions {
    bool bushy = true;
    bool rootHasAnswers = true;
    bool distinctThroughout = true;
    bool exactCardinality = true;
    bool expandEquality = true;
    bool normaliseConstants = true;
};

inline void applyOptions(QueryCompiler& queryCompiler, const CompilerOptions& options) {
    queryCompiler.m_bushy = options.bushy;
    queryCompiler.m_rootHasAnswers = options.rootHasAnswers;
    queryCompiler.m_distinctThroughout = options.distinctThroughout;
    queryCompiler.m_exactCardinality = options.exactCardinality;
    queryCompiler.m_expandEquality = options.expandEquality;
    queryCompiler.m_normaliseConstants = options.normaliseConstants;
}

class QueryTest : public ::testing::Test {

protected:

    QueryTest() : factory(new _LogicFactory()), prefixes(Prefixes::StandardPrefixesTag{}) {
        dataStore = newDataStore("seq", true);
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

    std::string printRow(const TupleIterator& root) {
        std::string row;
        for (uint32_t argumentIndex : root.getArgumentIndexes()) {
            if (!row.empty())
                row += ' ';
            row += printResource(root.getArgumentsBuffer()[argumentIndex]);
        }
        return row;
    }

    std::unique_ptr<TupleIterator> compile(const std::string& text, const CompilerOptions& options, TermArray& termArray) {
        QueryCompiler queryCompiler(*dataStore);
        applyOptions(queryCompiler, options);
        return queryCompiler.compileQuery(parse(text), termArray);
    }

    // Every answer of an open-advance run.
    Answers run(TupleIterator& root) {
        Answers answers;
        for (size_t multiplicity = root.open(); multiplicity != 0; multiplicity = root.advance())
            answers[printRow(root)] += multiplicity;
        return answers;
    }

    Answers answersOf(const std::string& text, const CompilerOptions& options = CompilerOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        return run(*root);
    }

    // The answers as they come, in order, with their multiplicities.
    std::vector<std::pair<std::string, size_t>> answerSequenceOf(const std::string& text, const CompilerOptions& options = CompilerOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        std::vector<std::pair<std::string, size_t>> answers;
        for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance())
            answers.emplace_back(printRow(*root), multiplicity);
        return answers;
    }

    std::string planOf(const std::string& text, const CompilerOptions& options = CompilerOptions()) {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(text, options, termArray);
        std::ostringstream output;
        IteratorPrinting(prefixes, termArray, dataStore->getDictionary()).printIteratorSubtree(*root, output);
        return output.str();
    }

    std::string compilationError(const std::string& text, const CompilerOptions& options = CompilerOptions()) {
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
        for (const Solution& solution : evaluate(query->getQueryFormula(), Binding(m_termArray->getNumberOfTerms(), 0))) {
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

    std::vector<Solution> evaluate(const SmartPointer<const _Formula>& formula, const Binding& binding) {
        std::vector<Solution> result;
        switch (formula->getType()) {
        case FORMULA_ATOM: {
                const _Atom& atom = static_cast<const _Atom&>(*formula);
                for (const std::vector<ResourceID>& triple : m_triples) {
                    Binding extended(binding);
                    if (unify(atom.getArgument(0), triple[0], extended) && unify(atom.getArgument(1), triple[1], extended) && unify(atom.getArgument(2), triple[2], extended))
                        result.push_back({ extended, 1 });
                }
            }
            break;
        case FORMULA_CONJUNCTION: {
                std::vector<Solution> partial{ { binding, 1 } };
                std::vector<SmartPointer<const _Formula>> filters;
                for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts()) {
                    if (conjunct->getType() == FORMULA_FILTER) {
                        filters.push_back(conjunct);
                        continue;
                    }
                    std::vector<Solution> next;
                    for (const Solution& solution : partial)
                        for (const Solution& extension : evaluate(conjunct, solution.binding))
                            next.push_back({ extension.binding, solution.multiplicity * extension.multiplicity });
                    partial.swap(next);
                }
                for (const SmartPointer<const _Formula>& filter : filters) {
                    std::vector<Solution> next;
                    for (const Solution& solution : partial)
                        if (passesFilter(static_cast<const _Filter&>(*filter), solution.binding))
                            next.push_back(solution);
                    partial.swap(next);
                }
                result.swap(partial);
            }
            break;
        case FORMULA_FILTER:
            if (passesFilter(static_cast<const _Filter&>(*formula), binding))
                result.push_back({ binding, 1 });
            break;
        case FORMULA_BIND: {
                const _Bind& bind = static_cast<const _Bind&>(*formula);
                ResourceValue value;
                if (!evaluateExpression(bind.getBuiltinExpression(), binding, value)) {
                    const ResourceID resourceID = dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, value);
                    Binding extended(binding);
                    ResourceID& slot = extended[m_termArray->getPosition(bind.getBoundVariable())];
                    // A bound variable must hold the value; an unbound one
                    // takes it, the undefined value included.
                    if (slot == 0)
                        slot = resourceID;
                    if (resourceID != 0 ? slot == resourceID : binding[m_termArray->getPosition(bind.getBoundVariable())] == 0)
                        result.push_back({ extended, 1 });
                }
            }
            break;
        case FORMULA_DISJUNCTION:
            for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
                for (const Solution& solution : evaluate(disjunct, binding))
                    result.push_back(solution);
            break;
        case FORMULA_OPTIONAL: {
                const _Optional& optional = static_cast<const _Optional&>(*formula);
                std::vector<Solution> partial = evaluate(optional.getMain(), binding);
                for (const SmartPointer<const _Formula>& part : optional.getOptionals()) {
                    std::vector<Solution> next;
                    for (const Solution& solution : partial) {
                        const std::vector<Solution> extensions = evaluate(part, solution.binding);
                        if (extensions.empty())
                            next.push_back(solution);
                        for (const Solution& extension : extensions)
                            next.push_back({ extension.binding, solution.multiplicity * extension.multiplicity });
                    }
                    partial.swap(next);
                }
                result.swap(partial);
            }
            break;
        case FORMULA_MINUS: {
                const _Minus& minus = static_cast<const _Minus&>(*formula);
                for (const Solution& solution : evaluate(minus.getMain(), binding)) {
                    bool removed = false;
                    for (const SmartPointer<const _Formula>& subtrahend : minus.getSubtrahends())
                        removed = removed || !evaluate(subtrahend, solution.binding).empty();
                    if (!removed)
                        result.push_back(solution);
                }
            }
            break;
        case FORMULA_VALUES: {
                const _Values& values = static_cast<const _Values&>(*formula);
                for (const std::vector<SmartPointer<const _GroundTerm>>& row : values.getData()) {
                    Binding extended(binding);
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
        case FORMULA_QUERY: {
                const _Query& query = static_cast<const _Query&>(*formula);
                // Only the answer variables come in and go out.
                Binding inner(binding.size(), 0);
                for (const SmartPointer<const _Term>& answerTerm : query.getAnswerTerms())
                    if (answerTerm->getType() == EXPRESSION_VARIABLE)
                        inner[m_termArray->getPosition(answerTerm)] = binding[m_termArray->getPosition(answerTerm)];
                for (const Solution& solution : evaluate(query.getQueryFormula(), inner)) {
                    Binding projected(binding);
                    for (const SmartPointer<const _Term>& answerTerm : query.getAnswerTerms())
                        if (answerTerm->getType() == EXPRESSION_VARIABLE)
                            projected[m_termArray->getPosition(answerTerm)] = solution.binding[m_termArray->getPosition(answerTerm)];
                    result.push_back({ projected, solution.multiplicity });
                }
            }
            break;
        default:
            ADD_FAILURE() << "The reference cannot evaluate " << formula->toString(prefixes);
            break;
        }
        return result;
    }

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
