#ifndef ZARVO_LOGIC_TERMS_H
#define ZARVO_LOGIC_TERMS_H

// The leaf kinds of the logic model: predicates, variables and the two kinds
// of constant. A _ResourceByName carries the parsed text of a resource, which
// the query compiler resolves through a store's dictionary; a _ResourceByID
// carries a resource ID that is already known (0 stands for UNDEF).
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Names and lexical forms are compared
// and hashed with their lengths, so a zero byte inside them is kept.

#include <string>
#include <string_view>

#include "logic/LogicObject.h"
#include "util/ResourceID.h"
#include "util/ResourceText.h"
#include "util/ResourceType.h"

// The name of the relation of an atom; as a rule an IRI, or "internal$rdf",
// the name of the triple table.
class _Predicate final : public _LogicObject {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Predicate() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // The name through Prefixes::encodeIRI.
    std::string toString(const Prefixes& prefixes) const override;

    virtual const std::string& getName() const noexcept { return m_name; }

private:

    friend class InterningManager<_Predicate>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_name); }

    // Made, hashed and compared only by the factory's interning table.
    _Predicate(_LogicFactory* factory, size_t hashCode, std::string_view name);

    static size_t hashCodeFor(std::string_view name) noexcept;

    bool isEqual(std::string_view name) const noexcept { return m_name == name; }

    const std::string m_name;   // immutable after construction

};

class _Variable final : public _Term {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Variable() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "?" and the name.
    std::string toString(const Prefixes& prefixes) const override;

    // The image of the variable, or the variable itself when it is not mapped.
    SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    BuiltinExpressionType getType() const override { return EXPRESSION_VARIABLE; }

    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    // Without the leading "?" or "$".
    virtual const std::string& getName() const noexcept { return m_name; }

private:

    friend class InterningManager<_Variable>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_name); }

    // Made, hashed and compared only by the factory's interning table.
    _Variable(_LogicFactory* factory, size_t hashCode, std::string_view name);

    static size_t hashCodeFor(std::string_view name) noexcept;

    bool isEqual(std::string_view name) const noexcept { return m_name == name; }

    const std::string m_name;   // immutable after construction

};

class _ResourceByID final : public _GroundTerm {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_ResourceByID() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "|", the ID in decimal, "|".
    std::string toString(const Prefixes& prefixes) const override;

    // The constant itself.
    SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    BuiltinExpressionType getType() const override { return EXPRESSION_RESOURCE_BY_ID; }

    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual ResourceID getResourceID() const noexcept { return m_resourceID; }

private:

    friend class InterningManager<_ResourceByID>;

    // Made, hashed and compared only by the factory's interning table.
    _ResourceByID(_LogicFactory* factory, size_t hashCode, ResourceID resourceID);

    static size_t hashCodeFor(ResourceID resourceID) noexcept;

    bool isEqual(ResourceID resourceID) const noexcept { return m_resourceID == resourceID; }

    const ResourceID m_resourceID;   // immutable after construction

};

class _ResourceByName final : public _GroundTerm {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_ResourceByName() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "UNDEF"; an IRI abbreviated or in angle brackets; "_:" and the label;
    // a literal in a Turtle form that reads back as the same literal: an
    // xsd:integer whose lexical form is an integer token bare, an xsd:string
    // quoted, an rdf:PlainLiteral whose text after its last '@' is a language
    // tag as the quoted text, '@' and the tag, and every other literal quoted
    // with "^^" and its datatype. Quoted texts carry the Turtle string escapes.
    std::string toString(const Prefixes& prefixes) const override;

    // The constant itself.
    SmartPointer<const _BuiltinExpression> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    BuiltinExpressionType getType() const override { return EXPRESSION_RESOURCE_BY_NAME; }

    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual const ResourceText& getResourceText() const noexcept { return m_resourceText; }

    // Returns true iff this is the IRI reference rdf:type.
    virtual bool isRDFType() const noexcept;

private:

    friend class InterningManager<_ResourceByName>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_resourceText.m_lexicalForm) + ::getHeldBytes(m_resourceText.m_datatypeIRI); }

    // Made, hashed and compared only by the factory's interning table.
    _ResourceByName(_LogicFactory* factory, size_t hashCode, ResourceType resourceType, std::string_view lexicalForm, std::string_view datatypeIRI);

    static size_t hashCodeFor(ResourceType resourceType, std::string_view lexicalForm, std::string_view datatypeIRI) noexcept;

    bool isEqual(ResourceType resourceType, std::string_view lexicalForm, std::string_view datatypeIRI) const noexcept {
        return m_resourceText.m_resourceType == resourceType && m_resourceText.m_lexicalForm == lexicalForm && m_resourceText.m_datatypeIRI == datatypeIRI;
    }

    const ResourceText m_resourceText;   // immutable after construction

};

// Appends the text between double quotes with the Turtle string escapes:
// \" \\ \n \r \t, and \u00XX for the other control characters.
void appendQuotedLiteralText(std::string& output, std::string_view text);

#endif // ZARVO_LOGIC_TERMS_H
