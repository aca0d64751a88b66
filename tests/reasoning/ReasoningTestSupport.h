/*
 * Gives the tests a store they can drive with short names, and a second way to compute what the
 * store should hold. Rule text runs through parseRules into rule objects, which go to the store
 * and can also be handed to NaiveEvaluator. Both sides resolve names in the store's dictionary, so
 * their triple sets can be compared directly. Scheduled facts take part only once materialize has
 * run, so a test schedules first, then materialises, then reads the holding facts.
 */
#ifndef ZARVO_TESTS_REASONING_REASONINGTESTSUPPORT_H
#define ZARVO_TESTS_REASONING_REASONINGTESTSUPPORT_H

// A "seq" store with names for resources ("ex:" IRIs), rules read from
// Datalog text, the three ways facts become explicit (scheduled, added at
// once, made explicit), and a naive evaluator of rule programs over sets
// of ID triples that shares no code with the reasoner: the oracle of the
// tests.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/DatalogParser.h"
#include "formats/InputOutput.h"
#include "formats/sources/MemorySource.h"
#include "logic/LogicFactory.h"
#include "reasoning/DatalogEngine.h"
#include "reasoning/MaterializationMonitor.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

#include "../triple-storage/TripleStorageTestSupport.h"

namespace {

using Triple = std::array<ResourceID, 3>;
using TripleSet = std::set<Triple>;

// Position i of a triple sits at position i of the buffer; the table calls below rely on this
// order.
const std::vector<uint32_t> SPO_INDEXES{ 0, 1, 2 };

// Used for the "ex:" prefix of rule texts and for the names given to id; if the two differed,
// rules and facts would speak of different resources.
inline const char* const EXAMPLE_NAMESPACE = "http://example.org/";


// Collects the rules of a Datalog text; any error fails the test.
class RuleCollector : public InputConsumer {

public:

    // Errors are gathered and not thrown here, so one message can list several of them with their
    // positions.
    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        m_errors << line << ":" << column << ": " << errorDescription << "\n";
    }

    void consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>& rule) override {
        m_rules.push_back(rule);
    }

    std::vector<SmartPointer<const _Rule>> m_rules;
    std::ostringstream m_errors;

};

// Returns the rules in the order of the text, or throws if there was any error, so a caller never
// goes on with part of a program.
inline std::vector<SmartPointer<const _Rule>> parseRules(const std::string& text, const SmartPointer<_LogicFactory>& logicFactory) {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    (void)prefixes.declarePrefix("ex:", EXAMPLE_NAMESPACE);
    DatalogParser parser(prefixes);
    // The source gets the address and length of the text, which therefore has to stay alive until
    // parse returns; both happen within this function.
    MemorySource source(text.data(), text.size());
    RuleCollector collector;
    parser.parse(source, logicFactory, collector);
    if (!collector.m_errors.str().empty())
        throw RDF_STORE_EXCEPTION("Rules do not parse: ", collector.m_errors.str());
    return collector.m_rules;
}

// Owns the data store, so references obtained from the getters must not be used after this object
// is gone.
class TestStore {

public:

    // Other store types can be named, which lets a test run the same steps on a parallel store.
    // Initialisation happens here, before any helper touches the table or the dictionary.
    explicit TestStore(const char* storeType = "seq") :
        m_dataStore(newDataStore(storeType, false)),
        m_logicFactory(new _LogicFactory())
    {
        m_dataStore->initialize(0, 0);
    }

    DataStore& getDataStore() { return *m_dataStore; }

    // The one table that the scheduling, adding and reading helpers of this class work on.
    TupleTable& getTable() { return m_dataStore->getTupleTable("internal$rdf"); }

    DatalogEngine& getEngine() { return m_dataStore->getDatalogEngine(); }

    const SmartPointer<_LogicFactory>& getLogicFactory() const { return m_logicFactory; }

    // The ID of ex:<name> (or of rdf:type for "a").
    ResourceID id(const std::string& name) {
        // The name "a" stands for rdf:type in every position, not just as a predicate: triple("a",
        // "r", "b") has rdf:type as its subject.
        const std::string iri = name == "a" ? std::string("http://www.w3.org/1999/02/22-rdf-syntax-ns#type") : EXAMPLE_NAMESPACE + name;
        return m_dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, iri, std::string());
    }

    Triple triple(const std::string& subject, const std::string& predicate, const std::string& object) {
        // Braces evaluate from left to right, so names are resolved in the order subject,
        // predicate, object.
        return Triple{ id(subject), id(predicate), id(object) };
    }

    // The name of an ex: resource, else its ID in brackets.
    std::string name(ResourceID resourceID) const {
        ResourceType resourceType;
        std::string lexicalForm;
        std::string datatypeIRI;
        // An ID the dictionary does not know is still printable, so a failure message can show it:
        // 17 becomes <17>.
        if (!m_dataStore->getDictionary().getResource(resourceID, resourceType, lexicalForm, datatypeIRI))
            return "<" + std::to_string(resourceID) + ">";
        if (lexicalForm.rfind(EXAMPLE_NAMESPACE, 0) == 0)
            return lexicalForm.substr(std::string(EXAMPLE_NAMESPACE).size());
        if (lexicalForm == "http://www.w3.org/1999/02/22-rdf-syntax-ns#type")
            return "a";
        // Literals and other IRIs appear with their bare lexical form; the datatype is left out,
        // so two different resources can look alike. Meant for messages, not for comparing.
        return lexicalForm;
    }

    // Lists the triples in the order of their IDs, not of their names.
    std::string toString(const TripleSet& triples) const {
        std::string text;
        for (const Triple& triple : triples)
            text += "(" + name(triple[0]) + " " + name(triple[1]) + " " + name(triple[2]) + ") ";
        return text;
    }

    // Parsing comes first, so a text with errors throws before the store has received any rule.
    // The returned rules can be given to NaiveEvaluator; the caller has to keep the vector, as the
    // evaluator only refers to it.
    std::vector<SmartPointer<const _Rule>> addRules(const std::string& text) {
        const std::vector<SmartPointer<const _Rule>> rules = parseRules(text, m_logicFactory);
        m_dataStore->addRules(rules);
        return rules;
    }

    // Queues the fact for the next materialize and passes on the table's answer. The copy is
    // needed because the table takes a vector, not an array.
    bool scheduleAddition(const Triple& triple) {
        std::vector<ResourceID> buffer(triple.begin(), triple.end());
        return getTable().scheduleForAddition(buffer, SPO_INDEXES);
    }

    bool scheduleDeletion(const Triple& triple) {
        std::vector<ResourceID> buffer(triple.begin(), triple.end());
        return getTable().scheduleForDeletion(buffer, SPO_INDEXES);
    }

    // As an import at once does it: explicit and holding, nothing queued.
    void addAtOnce(const Triple& triple) {
        std::vector<ResourceID> buffer(triple.begin(), triple.end());
        (void)getTable().addTuple(buffer, SPO_INDEXES, 0, static_cast<TupleStatus>(TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS));
    }

    // For tests that care only about the resulting facts: the events go to a monitor that lives
    // for this call.
    bool materialize(bool stratify = true) {
        EmptyMaterializationMonitor monitor;
        return m_dataStore->applyRules(monitor, stratify);
    }

    bool materialize(MaterializationMonitor& monitor, bool stratify = true) {
        return m_dataStore->applyRules(monitor, stratify);
    }

    // The mask picks the status bits that matter and the value says how they must be set; other
    // bits are ignored.
    TripleSet getTriples(TupleStatus mask, TupleStatus value) {
        TripleSet triples;
        TupleTable& table = getTable();
        std::vector<ResourceID> tuple(3);
        const TupleIndex firstFree = table.getFirstFreeTupleIndex();
        // Indexes start at 1 and end before the first free one. The buffer is overwritten for each
        // index, so the IDs are copied into the set at once.
        for (TupleIndex tupleIndex = 1; tupleIndex < firstFree; ++tupleIndex)
            if ((table.getStatusAndTuple(tupleIndex, tuple) & mask) == value)
                triples.insert(Triple{ tuple[0], tuple[1], tuple[2] });
        return triples;
    }

    // Bits 0x8000 and 0x0400 must be set and 0x0800 clear. A status of 0x8600 masks to 0x8400 and
    // counts; 0x8E00 masks to 0x8C00 and does not.
    TripleSet getHoldingFacts() { return getTriples(0x8C00, 0x8400); }

    // Here 0x8000 and 0x0200 must be set and 0x0800 clear. Bit 0x0400 is not looked at, so this
    // set need not be a subset of the holding facts.
    TripleSet getExplicitFacts() { return getTriples(0x8A00, 0x8200); }

    // Saves into memory, so a test can pass the bytes to loadFormatted of another TestStore
    // without a file.
    std::vector<uint8_t> saveFormatted() {
        ByteOutputStream output;
        m_dataStore->saveFormatted(output);
        return output.m_bytes;
    }

    void loadFormatted(const std::vector<uint8_t>& bytes) {
        ByteInputStream input(bytes);
        m_dataStore->loadFormatted(input, false, false);
    }

private:

    std::unique_ptr<DataStore> m_dataStore;
    SmartPointer<_LogicFactory> m_logicFactory;

};

// ---- The oracle: naive bottom-up evaluation over ID triples. It knows
// triple atoms, FILTER with = and != over terms, and BIND of a term.

class NaiveEvaluator {

public:

    // Both arguments are kept by reference and must outlive the evaluator; a temporary rule vector
    // would leave it dangling.
    NaiveEvaluator(Dictionary& dictionary, const std::vector<SmartPointer<const _Rule>>& rules) : m_dictionary(dictionary), m_rules(rules) {
    }

    // The least fixpoint of the rules over the facts.
    TripleSet materialize(const TripleSet& facts) {
        TripleSet result = facts;
        // Ends with the first round that adds nothing. That round comes, because rules only
        // combine terms found in the facts and rules, so the possible triples are finite in
        // number.
        for (bool changed = true; changed;) {
            changed = false;
            // Collected apart from the result, so a round sees only facts of earlier rounds. For a
            // transitive rule on the chain 1-2-3-4-5, round one adds 1-3, 2-4 and 3-5, round two
            // 1-4, 2-5 and 1-5, round three nothing.
            std::vector<Triple> derived;
            for (const SmartPointer<const _Rule>& rule : m_rules) {
                std::map<const _Term*, ResourceID> binding;
                evaluateBody(*rule, 0, result, binding, derived);
            }
            // The insertion stands before "|| changed" on purpose: the other way round, the first
            // new triple would keep the rest from being inserted.
            for (const Triple& triple : derived)
                changed = result.insert(triple).second || changed;
        }
        return result;
    }

private:

    // Takes constants only: a term that is not given by ID is cast to one given by name, so
    // variables must be handled before.
    ResourceID resolve(const SmartPointer<const _Term>& term) {
        if (term->getType() == EXPRESSION_RESOURCE_BY_ID)
            return static_cast<const _ResourceByID&>(*term).getResourceID();
        const ResourceText& text = static_cast<const _ResourceByName&>(*term).getResourceText();
        return m_dictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, text.m_resourceType, text.m_lexicalForm, text.m_datatypeIRI);
    }

    // The value of the term under the binding, 0 for an unbound variable.
    ResourceID valueOf(const SmartPointer<const _Term>& term, const std::map<const _Term*, ResourceID>& binding) {
        // Bindings are keyed by the term's address, which relies on all occurrences of a variable
        // in a rule being one object. The 0 for unbound means that no real resource may have ID 0.
        if (term->getType() == EXPRESSION_VARIABLE) {
            const auto iterator = binding.find(term.get());
            return iterator == binding.end() ? 0 : iterator->second;
        }
        return resolve(term);
    }

    ResourceID valueOfExpression(const SmartPointer<const _BuiltinExpression>& expression, const std::map<const _Term*, ResourceID>& binding) {
        // Throws because an oracle that ignored the call would give a wrong expected result;
        // whatever passes is treated as a term.
        if (expression->getType() == EXPRESSION_BUILTIN_FUNCTION_CALL)
            throw RDF_STORE_EXCEPTION("The oracle evaluates no function calls.");
        return valueOf(static_pointer_cast<const _Term>(expression), binding);
    }

    // Works through the body from left to right by recursion, one literal per level, and adds a
    // head for each way to satisfy them all. The same head may be added repeatedly; the result set
    // removes duplicates.
    void evaluateBody(const _Rule& rule, size_t position, const TripleSet& facts, std::map<const _Term*, ResourceID>& binding, std::vector<Triple>& derived) {
        // All literals are satisfied. A rule with an empty body gets here at once and yields its
        // head.
        if (position == rule.getNumberOfBodyAtoms()) {
            const Triple head{ valueOf(rule.getHead()->getArgument(0), binding), valueOf(rule.getHead()->getArgument(1), binding), valueOf(rule.getHead()->getArgument(2), binding) };
            derived.push_back(head);
            return;
        }
        const SmartPointer<const _AtomicFormula>& literal = rule.getBody(position);
        switch (literal->getType()) {
        case FORMULA_ATOM:
            for (const Triple& fact : facts) {
                // A fresh copy per fact, so bindings from a failed or finished match do not leak
                // into the next one.
                std::map<const _Term*, ResourceID> extended = binding;
                bool matches = true;
                for (size_t index = 0; index < 3 && matches; ++index) {
                    const SmartPointer<const _Term>& argument = literal->getArgument(index);
                    const ResourceID value = valueOf(argument, extended);
                    // Looked up in the extended binding, so a repeated variable is checked against
                    // itself: for [?x, ex:r, ?x] the subject binds ?x and the object must then
                    // equal it.
                    if (value == 0)
                        extended[argument.get()] = fact[index];
                    else
                        matches = value == fact[index];
                }
                if (matches)
                    evaluateBody(rule, position + 1, facts, extended, derived);
            }
            break;
        case FORMULA_FILTER: {
            const SmartPointer<const _BuiltinExpression>& expression = static_cast<const _Filter&>(*literal).getBuiltinExpression();
            const _BuiltinFunctionCall& call = static_cast<const _BuiltinFunctionCall&>(*expression);
            // Operands are compared by ID. An unbound variable counts as 0, so a filter has to
            // follow the literals that bind its variables.
            const ResourceID first = valueOfExpression(call.getArgument(0), binding);
            const ResourceID second = valueOfExpression(call.getArgument(1), binding);
            const bool equal = first == second;
            // Any function name other than internal$equal is taken as "not equal".
            if (call.getFunctionName() == "internal$equal" ? equal : !equal)
                evaluateBody(rule, position + 1, facts, binding, derived);
            break;
        }
        case FORMULA_BIND: {
            const _Bind& bind = static_cast<const _Bind&>(*literal);
            const ResourceID value = valueOfExpression(bind.getBuiltinExpression(), binding);
            const ResourceID bound = valueOf(bind.getBoundVariable(), binding);
            // An unbound variable receives the value in a copy of the binding; one that is already
            // bound turns the BIND into an equality test.
            if (bound == 0) {
                std::map<const _Term*, ResourceID> extended = binding;
                extended[bind.getBoundVariable().get()] = value;
                evaluateBody(rule, position + 1, facts, extended, derived);
            }
            else if (bound == value)
                evaluateBody(rule, position + 1, facts, binding, derived);
            break;
        }
        default:
            throw RDF_STORE_EXCEPTION("The oracle knows no such literal.");
        }
    }

    Dictionary& m_dictionary;
    const std::vector<SmartPointer<const _Rule>>& m_rules;

};

}

#endif // ZARVO_TESTS_REASONING_REASONINGTESTSUPPORT_H
