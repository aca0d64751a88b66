#ifndef ZARVO_LOGIC_LOGICFACTORY_H
#define ZARVO_LOGIC_LOGICFACTORY_H

// _LogicFactory: makes and interns every logic object. For each of the
// sixteen kinds it keeps one InterningManager of the live objects, so asking
// twice for the same components gives the same object. Nothing is validated,
// flattened or reordered: the components are taken exactly as given.
//
// A factory is made with new and shared through SmartPointer<_LogicFactory>;
// every object it made holds a counted reference to it, so it is destroyed
// only after the last of its objects. There is no global factory: each user
// (an engine, a command, a request, a thread) makes its own.
//
// Threading: none; a factory and all its objects are used by one thread at a
// time. Only the memory budget of its bucket arrays is updated atomically.
//
// Failures: the first buckets that cannot be reserved make the constructor
// throw std::bad_alloc. A table whose growth failed stays over its threshold,
// and a get that would create an object there, or one whose bytes the
// budget of the process cannot take, throws RDFStoreException "Memory
// exhausted."; existing objects are still found.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "logic/Atom.h"
#include "logic/BindFilter.h"
#include "logic/BuiltinExpressions.h"
#include "logic/Connectives.h"
#include "logic/LogicObject.h"
#include "logic/OptionalMinus.h"
#include "logic/Query.h"
#include "logic/Rule.h"
#include "logic/Terms.h"
#include "logic/Values.h"
#include "util/InterningManager.h"
#include "util/MemoryManager.h"
#include "util/ResourceID.h"
#include "util/ResourceText.h"
#include "util/ResourceType.h"

class _LogicFactory : public ReferenceCountedObject {

public:

    // The name of the predicate of triple atoms; also the name under which a
    // store registers its triple table.
    static constexpr const char RDF_PREDICATE_NAME[] = "internal$rdf";

    // Empty tables of 16 buckets each. Throws std::bad_alloc when their
    // memory cannot be reserved.
    _LogicFactory();

    // Requires: no object of the factory is alive (guaranteed by the counts).
    ~_LogicFactory();

    SmartPointer<const _Predicate> getPredicate(const char* name);

    SmartPointer<const _Predicate> getPredicate(const std::string& name);

    // The predicate "internal$rdf".
    SmartPointer<const _Predicate> getRDFPredicate();

    // The name without its leading "?" or "$".
    SmartPointer<const _Variable> getVariable(const char* name);

    SmartPointer<const _Variable> getVariable(const std::string& name);

    SmartPointer<const _ResourceByID> getResourceByID(ResourceID resourceID);

    SmartPointer<const _ResourceByName> getResourceByName(const ResourceText& resourceText);

    SmartPointer<const _ResourceByName> getResourceByName(ResourceType resourceType, const char* lexicalForm, const char* datatypeIRI);

    SmartPointer<const _ResourceByName> getResourceByName(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI);

    SmartPointer<const _ResourceByName> getIRIReference(const char* iri);

    SmartPointer<const _ResourceByName> getIRIReference(const std::string& iri);

    SmartPointer<const _ResourceByName> getBlankNode(const char* label);

    SmartPointer<const _ResourceByName> getBlankNode(const std::string& label);

    SmartPointer<const _ResourceByName> getLiteral(const char* lexicalForm, const char* datatypeIRI);

    SmartPointer<const _ResourceByName> getLiteral(const std::string& lexicalForm, const std::string& datatypeIRI);

    SmartPointer<const _BuiltinFunctionCall> getBuiltinFunctionCall(const char* functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments);

    SmartPointer<const _BuiltinFunctionCall> getBuiltinFunctionCall(const std::string& functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments);

    // positive: true for EXISTS, false for NOT EXISTS.
    SmartPointer<const _ExistenceExpression> getExistenceExpression(bool positive, const SmartPointer<const _Formula>& formula);

    SmartPointer<const _Atom> getAtom(const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments);

    // The same object as getAtom of getRDFPredicate() and the three terms.
    SmartPointer<const _Atom> getRDFAtom(const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicate, const SmartPointer<const _Term>& object);

    SmartPointer<const _Bind> getBind(const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable);

    SmartPointer<const _Filter> getFilter(const SmartPointer<const _BuiltinExpression>& builtinExpression);

    SmartPointer<const _Conjunction> getConjunction(const std::vector<SmartPointer<const _Formula>>& conjuncts);

    // The same object as the vector form over the two formulas in this order.
    SmartPointer<const _Conjunction> getConjunction(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second);

    SmartPointer<const _Disjunction> getDisjunction(const std::vector<SmartPointer<const _Formula>>& disjuncts);

    SmartPointer<const _Disjunction> getDisjunction(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second);

    SmartPointer<const _Optional> getOptional(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals);

    // The same object as the vector form with a one-element vector.
    SmartPointer<const _Optional> getOptional(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional);

    SmartPointer<const _Minus> getMinus(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends);

    SmartPointer<const _Minus> getMinus(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend);

    SmartPointer<const _Values> getValues(const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data);

    SmartPointer<const _Query> getQuery(bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula);

    SmartPointer<const _Rule> getRule(const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body);

    // Gives back now the charge of the objects that have gone, which the
    // factory otherwise keeps until it holds FREED_CHARGE_LIMIT bytes
    // (util/MemoryCharge.h): for the owner of a factory that lives on after
    // an operation that made and dropped objects in it failed.
    void releaseFreedObjectCharge() noexcept { m_freedObjectCharge.releaseNow(); }

private:

    // The kinds' destructors remove them; subqueries and MINUS blocks make
    // their fresh variables.
    friend class _Predicate;
    friend class _BuiltinFunctionCall;
    friend class _ExistenceExpression;
    friend class _Variable;
    friend class _ResourceByID;
    friend class _ResourceByName;
    friend class _Atom;
    friend class _Bind;
    friend class _Filter;
    friend class _Conjunction;
    friend class _Disjunction;
    friend class _Optional;
    friend class _Minus;
    friend class _Values;
    friend class _Query;
    friend class _Rule;

    // Remove the object from its table; called only by its own destructor.
    void dispose(const _Predicate* object) noexcept;
    void dispose(const _BuiltinFunctionCall* object) noexcept;
    void dispose(const _ExistenceExpression* object) noexcept;
    void dispose(const _Variable* object) noexcept;
    void dispose(const _ResourceByID* object) noexcept;
    void dispose(const _ResourceByName* object) noexcept;
    void dispose(const _Atom* object) noexcept;
    void dispose(const _Bind* object) noexcept;
    void dispose(const _Filter* object) noexcept;
    void dispose(const _Conjunction* object) noexcept;
    void dispose(const _Disjunction* object) noexcept;
    void dispose(const _Optional* object) noexcept;
    void dispose(const _Minus* object) noexcept;
    void dispose(const _Values* object) noexcept;
    void dispose(const _Query* object) noexcept;
    void dispose(const _Rule* object) noexcept;

    // A variable for a renamed local variable of a subquery or MINUS block:
    // blockTag, the number, "__" and the name, unless a variable of that
    // name is alive in this factory (a user may have written one); then
    // blockTag, the number, "_", the first k = 1, 2, ... that gives a name
    // no live variable has, "__" and the name. Every variable of the formula
    // being renamed is alive, so the new name captures none of them.
    SmartPointer<const _Variable> getFreshVariable(const char* blockTag, size_t number, const std::string& name);

    MemoryManager m_memoryManager;   // the budget of the bucket arrays; atomic counter
    // The charge of gone objects, kept until the heap's pages have gone back,
    // so that a query that goes does not leave its pages uncharged for a
    // while (util/MemoryCharge.h).
    FreedMemoryCharge m_freedObjectCharge;
    // The tables, in this order; each is used by the factory's thread only.
    std::unique_ptr<InterningManager<_Predicate>> m_predicates;
    std::unique_ptr<InterningManager<_BuiltinFunctionCall>> m_builtinFunctionCalls;
    std::unique_ptr<InterningManager<_ExistenceExpression>> m_existenceExpressions;
    std::unique_ptr<InterningManager<_Variable>> m_variables;
    std::unique_ptr<InterningManager<_ResourceByID>> m_resourcesByID;
    std::unique_ptr<InterningManager<_ResourceByName>> m_resourcesByName;
    std::unique_ptr<InterningManager<_Atom>> m_atoms;
    std::unique_ptr<InterningManager<_Bind>> m_binds;
    std::unique_ptr<InterningManager<_Filter>> m_filters;
    std::unique_ptr<InterningManager<_Conjunction>> m_conjunctions;
    std::unique_ptr<InterningManager<_Disjunction>> m_disjunctions;
    std::unique_ptr<InterningManager<_Optional>> m_optionals;
    std::unique_ptr<InterningManager<_Minus>> m_minuses;
    std::unique_ptr<InterningManager<_Values>> m_values;
    std::unique_ptr<InterningManager<_Query>> m_queries;
    std::unique_ptr<InterningManager<_Rule>> m_rules;

};

#endif // ZARVO_LOGIC_LOGICFACTORY_H
