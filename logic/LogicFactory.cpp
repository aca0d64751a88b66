/*
 * Makes the logic objects and keeps equal ones as a single shared object within a factory. A
 * getter passes its arguments as a key to the interning table for that kind of object, and the
 * object's destructor later comes back through the dispose overload for its type. Compound objects
 * take their components as finished pointers, so a formula is built from its terms upwards. The
 * tables share one memory manager and one charge for freed objects.
 */
#include "logic/LogicFactory.h"

#include <string_view>

// The bucket arrays of a factory may use at most 1 TiB.
static constexpr uint64_t LOGIC_FACTORY_MEMORY_BUDGET = static_cast<uint64_t>(1) << 40;

// The memory manager and the freed-object charge are handed to the tables, so they must be
// constructed before them. C++ initialises members in the order of their declaration in the class,
// not of this list, so moving a declaration in the header can break this. The factory is still
// incomplete when it passes itself on, so a table's constructor must not call back into it.
_LogicFactory::_LogicFactory() :
    m_memoryManager(LOGIC_FACTORY_MEMORY_BUDGET),
    m_freedObjectCharge(),
    m_predicates(new InterningManager<_Predicate>(m_memoryManager, this, &m_freedObjectCharge)),
    m_builtinFunctionCalls(new InterningManager<_BuiltinFunctionCall>(m_memoryManager, this, &m_freedObjectCharge)),
    m_existenceExpressions(new InterningManager<_ExistenceExpression>(m_memoryManager, this, &m_freedObjectCharge)),
    m_variables(new InterningManager<_Variable>(m_memoryManager, this, &m_freedObjectCharge)),
    m_resourcesByID(new InterningManager<_ResourceByID>(m_memoryManager, this, &m_freedObjectCharge)),
    m_resourcesByName(new InterningManager<_ResourceByName>(m_memoryManager, this, &m_freedObjectCharge)),
    m_atoms(new InterningManager<_Atom>(m_memoryManager, this, &m_freedObjectCharge)),
    m_binds(new InterningManager<_Bind>(m_memoryManager, this, &m_freedObjectCharge)),
    m_filters(new InterningManager<_Filter>(m_memoryManager, this, &m_freedObjectCharge)),
    m_conjunctions(new InterningManager<_Conjunction>(m_memoryManager, this, &m_freedObjectCharge)),
    m_disjunctions(new InterningManager<_Disjunction>(m_memoryManager, this, &m_freedObjectCharge)),
    m_optionals(new InterningManager<_Optional>(m_memoryManager, this, &m_freedObjectCharge)),
    m_minuses(new InterningManager<_Minus>(m_memoryManager, this, &m_freedObjectCharge)),
    m_values(new InterningManager<_Values>(m_memoryManager, this, &m_freedObjectCharge)),
    m_queries(new InterningManager<_Query>(m_memoryManager, this, &m_freedObjectCharge)),
    m_rules(new InterningManager<_Rule>(m_memoryManager, this, &m_freedObjectCharge))
{
}

_LogicFactory::~_LogicFactory() {
    // The members go in reverse order: the rule table first, the predicate
    // table last, then the charge of the objects that have gone, and the
    // memory manager after all of them.
}

// ------------------------------------------------------------------------
// Terms and predicates

SmartPointer<const _Predicate> _LogicFactory::getPredicate(const char* name) {
    // The const char* overloads find the length by scanning for the terminating zero, so the
    // pointer must not be null. The std::string overloads pass the stored length, and a zero
    // character inside the text stays part of the name.
    return m_predicates->get(std::string_view(name));
}

SmartPointer<const _Predicate> _LogicFactory::getPredicate(const std::string& name) {
    return m_predicates->get(std::string_view(name));
}

SmartPointer<const _Predicate> _LogicFactory::getRDFPredicate() {
    return m_predicates->get(std::string_view(RDF_PREDICATE_NAME));
}

SmartPointer<const _Variable> _LogicFactory::getVariable(const char* name) {
    return m_variables->get(std::string_view(name));
}

SmartPointer<const _Variable> _LogicFactory::getVariable(const std::string& name) {
    return m_variables->get(std::string_view(name));
}

SmartPointer<const _ResourceByID> _LogicFactory::getResourceByID(ResourceID resourceID) {
    // The ID is the whole key and is not resolved to a text here. Resources by ID and by name are
    // different classes in different tables, so they are never the same object, even when they
    // denote the same resource.
    return m_resourcesByID->get(resourceID);
}

SmartPointer<const _ResourceByName> _LogicFactory::getResourceByName(const ResourceText& resourceText) {
    // Type, lexical form and datatype together make the key. The texts are not parsed or
    // normalised here: "1" and "01" with the same datatype are passed on as different keys.
    return m_resourcesByName->get(resourceText.m_resourceType, std::string_view(resourceText.m_lexicalForm), std::string_view(resourceText.m_datatypeIRI));
}

SmartPointer<const _ResourceByName> _LogicFactory::getResourceByName(ResourceType resourceType, const char* lexicalForm, const char* datatypeIRI) {
    return m_resourcesByName->get(resourceType, std::string_view(lexicalForm), std::string_view(datatypeIRI));
}

SmartPointer<const _ResourceByName> _LogicFactory::getResourceByName(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) {
    return m_resourcesByName->get(resourceType, std::string_view(lexicalForm), std::string_view(datatypeIRI));
}

SmartPointer<const _ResourceByName> _LogicFactory::getIRIReference(const char* iri) {
    return m_resourcesByName->get(IRI_REFERENCE, std::string_view(iri), std::string_view());
}

SmartPointer<const _ResourceByName> _LogicFactory::getIRIReference(const std::string& iri) {
    return m_resourcesByName->get(IRI_REFERENCE, std::string_view(iri), std::string_view());
}

SmartPointer<const _ResourceByName> _LogicFactory::getBlankNode(const char* label) {
    // Blank nodes, IRIs and literals share one table. The resource type in the key is what tells a
    // blank node from an IRI with the same text.
    return m_resourcesByName->get(BLANK_NODE, std::string_view(label), std::string_view());
}

SmartPointer<const _ResourceByName> _LogicFactory::getBlankNode(const std::string& label) {
    return m_resourcesByName->get(BLANK_NODE, std::string_view(label), std::string_view());
}

SmartPointer<const _ResourceByName> _LogicFactory::getLiteral(const char* lexicalForm, const char* datatypeIRI) {
    return m_resourcesByName->get(LITERAL, std::string_view(lexicalForm), std::string_view(datatypeIRI));
}

SmartPointer<const _ResourceByName> _LogicFactory::getLiteral(const std::string& lexicalForm, const std::string& datatypeIRI) {
    return m_resourcesByName->get(LITERAL, std::string_view(lexicalForm), std::string_view(datatypeIRI));
}

// Returns a variable whose name was not yet interned in this factory. With block tag "b", number 3
// and name "x" it tries "b3__x", then "b3_1__x", then "b3_2__x" and so on.
SmartPointer<const _Variable> _LogicFactory::getFreshVariable(const char* blockTag, size_t number, const std::string& name) {
    const std::string numberText = std::to_string(number);
    std::string candidate = blockTag + numberText + "__" + name;
    // Candidates are tested with find rather than getVariable, which would intern each name it was
    // asked about and so could not tell a new name from a used one.
    for (size_t attempt = 1; m_variables->find(std::string_view(candidate)) != nullptr; ++attempt)
        candidate = blockTag + numberText + "_" + std::to_string(attempt) + "__" + name;
    // Interning the name marks it as taken: while this variable stays in the table, a further call
    // with the same arguments moves on to another name.
    return getVariable(candidate);
}

// ------------------------------------------------------------------------
// Expressions and formulas

SmartPointer<const _BuiltinFunctionCall> _LogicFactory::getBuiltinFunctionCall(const char* functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) {
    return m_builtinFunctionCalls->get(std::string_view(functionName), arguments);
}

SmartPointer<const _BuiltinFunctionCall> _LogicFactory::getBuiltinFunctionCall(const std::string& functionName, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) {
    // The view only borrows the caller's text; the _BuiltinFunctionCall constructor copies it into
    // a string of its own. Neither the name nor the number of arguments is checked here.
    return m_builtinFunctionCalls->get(std::string_view(functionName), arguments);
}

SmartPointer<const _ExistenceExpression> _LogicFactory::getExistenceExpression(bool positive, const SmartPointer<const _Formula>& formula) {
    return m_existenceExpressions->get(positive, formula);
}

SmartPointer<const _Atom> _LogicFactory::getAtom(const SmartPointer<const _Predicate>& predicate, const std::vector<SmartPointer<const _Term>>& arguments) {
    return m_atoms->get(predicate, arguments);
}

SmartPointer<const _Atom> _LogicFactory::getRDFAtom(const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicate, const SmartPointer<const _Term>& object) {
    // The parameter called predicate is a term and becomes the second of the atom's three
    // arguments. The atom's own predicate is the fixed one from getRDFPredicate.
    return m_atoms->get(getRDFPredicate(), subject, predicate, object);
}

SmartPointer<const _Bind> _LogicFactory::getBind(const SmartPointer<const _BuiltinExpression>& builtinExpression, const SmartPointer<const _Variable>& boundVariable) {
    return m_binds->get(builtinExpression, boundVariable);
}

SmartPointer<const _Filter> _LogicFactory::getFilter(const SmartPointer<const _BuiltinExpression>& builtinExpression) {
    return m_filters->get(builtinExpression);
}

SmartPointer<const _Conjunction> _LogicFactory::getConjunction(const std::vector<SmartPointer<const _Formula>>& conjuncts) {
    // A list of one is not reduced to its member: the list {A} gives a conjunction that holds A,
    // not A itself.
    return m_conjunctions->get(conjuncts);
}

SmartPointer<const _Conjunction> _LogicFactory::getConjunction(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) {
    // Looks the pair up without first making a vector. It matches only a stored list of exactly
    // these two in this order, so (A, B) and the list {A, B} give one object, while (B, A) gives
    // another if A and B differ.
    return m_conjunctions->get(first, second);
}

SmartPointer<const _Disjunction> _LogicFactory::getDisjunction(const std::vector<SmartPointer<const _Formula>>& disjuncts) {
    return m_disjunctions->get(disjuncts);
}

SmartPointer<const _Disjunction> _LogicFactory::getDisjunction(const SmartPointer<const _Formula>& first, const SmartPointer<const _Formula>& second) {
    return m_disjunctions->get(first, second);
}

SmartPointer<const _Optional> _LogicFactory::getOptional(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& optionals) {
    // The main formula is a separate part of the key, not the first element of the list.
    return m_optionals->get(main, optionals);
}

SmartPointer<const _Optional> _LogicFactory::getOptional(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& optional) {
    return m_optionals->get(main, optional);
}

SmartPointer<const _Minus> _LogicFactory::getMinus(const SmartPointer<const _Formula>& main, const std::vector<SmartPointer<const _Formula>>& subtrahends) {
    return m_minuses->get(main, subtrahends);
}

SmartPointer<const _Minus> _LogicFactory::getMinus(const SmartPointer<const _Formula>& main, const SmartPointer<const _Formula>& subtrahend) {
    return m_minuses->get(main, subtrahend);
}

SmartPointer<const _Values> _LogicFactory::getValues(const std::vector<SmartPointer<const _Variable>>& variables, const std::vector<std::vector<SmartPointer<const _GroundTerm>>>& data) {
    return m_values->get(variables, data);
}

SmartPointer<const _Query> _LogicFactory::getQuery(bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula) {
    // The distinct flag goes into the key along with the answer terms and the formula.
    return m_queries->get(distinct, answerTerms, queryFormula);
}

SmartPointer<const _Rule> _LogicFactory::getRule(const SmartPointer<const _Atom>& head, const std::vector<SmartPointer<const _AtomicFormula>>& body) {
    return m_rules->get(head, body);
}

// ------------------------------------------------------------------------
// Removal

void _LogicFactory::dispose(const _Predicate* object) noexcept { m_predicates->dispose(object); }
// The static type of the pointer picks the overload, which must use the same table as the getters
// for that type. These calls are made from destructors, so no exception may leave them. A new kind
// of object needs its own table, getter and overload.
void _LogicFactory::dispose(const _BuiltinFunctionCall* object) noexcept { m_builtinFunctionCalls->dispose(object); }
void _LogicFactory::dispose(const _ExistenceExpression* object) noexcept { m_existenceExpressions->dispose(object); }
void _LogicFactory::dispose(const _Variable* object) noexcept { m_variables->dispose(object); }
void _LogicFactory::dispose(const _ResourceByID* object) noexcept { m_resourcesByID->dispose(object); }
void _LogicFactory::dispose(const _ResourceByName* object) noexcept { m_resourcesByName->dispose(object); }
void _LogicFactory::dispose(const _Atom* object) noexcept { m_atoms->dispose(object); }
void _LogicFactory::dispose(const _Bind* object) noexcept { m_binds->dispose(object); }
void _LogicFactory::dispose(const _Filter* object) noexcept { m_filters->dispose(object); }
// The conjunction's member vector still exists during this call and is released after it. A member
// that loses its last reference then is destroyed too and enters its own dispose, so one release
// can run through several tables.
void _LogicFactory::dispose(const _Conjunction* object) noexcept { m_conjunctions->dispose(object); }
void _LogicFactory::dispose(const _Disjunction* object) noexcept { m_disjunctions->dispose(object); }
void _LogicFactory::dispose(const _Optional* object) noexcept { m_optionals->dispose(object); }
void _LogicFactory::dispose(const _Minus* object) noexcept { m_minuses->dispose(object); }
void _LogicFactory::dispose(const _Values* object) noexcept { m_values->dispose(object); }
void _LogicFactory::dispose(const _Query* object) noexcept { m_queries->dispose(object); }
void _LogicFactory::dispose(const _Rule* object) noexcept { m_rules->dispose(object); }
