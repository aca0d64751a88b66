/*
 * Implements the leaves of the logic model: how each is hashed for interning, cloned into another
 * factory, printed and treated by substitution. Interning needs hashCodeFor here and isEqual in
 * the header to cover the same inputs, and a destructor reports back to the factory that the
 * object came from. Among the terms, variables alone react to a substitution or count as free;
 * constants return themselves and add nothing. Printing holds most of the logic: a constant held
 * by name picks its form from type, datatype and text, and the small static checks decide whether
 * a shorter form may be used.
 */
#include "logic/Terms.h"

#include "logic/LogicFactory.h"
#include "logic/LogicHashing.h"
#include "logic/LogicObjectVisitor.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

// ------------------------------------------------------------------------
// _Predicate

_Predicate::_Predicate(_LogicFactory* factory, size_t hashCode, std::string_view name) :
    _LogicObject(factory, hashCode),
    m_name(name)
{
}

_Predicate::~_Predicate() {
    // The body of a destructor runs before members and bases are destroyed, so the factory is
    // handed an object whose name and hash code can still be read. The other classes here rely on
    // the same order.
    getFactory()->dispose(this);
}

// Must stay in step with isEqual: both look at the name alone, so equal names give equal hashes.
size_t _Predicate::hashCodeFor(std::string_view name) noexcept {
    return hashString(name);
}

// Asks the target factory for the name instead of copying the object, so the result is interned
// there and shared with an equal predicate that it already holds.
SmartPointer<const _LogicObject> _Predicate::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getPredicate(m_name);
}

// The static type of the pointer selects the visit overload, so each class needs its own accept
// although the bodies look alike.
void _Predicate::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Predicate>(this));
}

std::string _Predicate::toString(const Prefixes& prefixes) const {
    return prefixes.encodeIRI(m_name);
}

// ------------------------------------------------------------------------
// _Variable

_Variable::_Variable(_LogicFactory* factory, size_t hashCode, std::string_view name) :
    _Term(factory, hashCode),
    m_name(name)
{
}

_Variable::~_Variable() {
    getFactory()->dispose(this);
}

size_t _Variable::hashCodeFor(std::string_view name) noexcept {
    return hashString(name);
}

SmartPointer<const _LogicObject> _Variable::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getVariable(m_name);
}

void _Variable::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _Variable>(this));
}

std::string _Variable::toString(const Prefixes&) const {
    std::string text("?");
    text.append(m_name);
    return text;
}

// Replaces once and does not look into the result: with x mapped to y and y mapped to z, applying
// this to x gives y, not z.
SmartPointer<const _BuiltinExpression> _Variable::doApply(const Substitution& substitution, bool, size_t&) const {
    const SmartPointer<const _Variable> self(this);
    const Substitution::const_iterator iterator = substitution.find(self);
    if (iterator == substitution.end())
        return self;
    return iterator->second;
}

// Adds to the set without clearing it, so one set can gather the variables of several expressions.
void _Variable::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const {
    freeVariables.insert(SmartPointer<const _Variable>(this));
}

// ------------------------------------------------------------------------
// _ResourceByID

_ResourceByID::_ResourceByID(_LogicFactory* factory, size_t hashCode, ResourceID resourceID) :
    _GroundTerm(factory, hashCode),
    m_resourceID(resourceID)
{
}

_ResourceByID::~_ResourceByID() {
    getFactory()->dispose(this);
}

size_t _ResourceByID::hashCodeFor(ResourceID resourceID) noexcept {
    // The multiplier is odd, so the multiplication maps no two size_t values to the same result,
    // even when it wraps around.
    return static_cast<size_t>(resourceID) * 0x9e3779b1ULL;
}

SmartPointer<const _LogicObject> _ResourceByID::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getResourceByID(m_resourceID);
}

void _ResourceByID::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _ResourceByID>(this));
}

// Needs neither a dictionary nor the prefixes: ID 42 prints as |42|, and ID 0 as |0| rather than
// as a word.
std::string _ResourceByID::toString(const Prefixes&) const {
    std::string text("|");
    text.append(std::to_string(m_resourceID));
    text.push_back('|');
    return text;
}

SmartPointer<const _BuiltinExpression> _ResourceByID::doApply(const Substitution&, bool, size_t&) const {
    return SmartPointer<const _BuiltinExpression>(this);
}

void _ResourceByID::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>&) const {
}

// ------------------------------------------------------------------------
// _ResourceByName

_ResourceByName::_ResourceByName(_LogicFactory* factory, size_t hashCode, ResourceType resourceType, std::string_view lexicalForm, std::string_view datatypeIRI) :
    _GroundTerm(factory, hashCode),
    m_resourceText(resourceType, std::string(lexicalForm), std::string(datatypeIRI))
{
}

_ResourceByName::~_ResourceByName() {
    getFactory()->dispose(this);
}

// Chains all three parts that isEqual compares: the hash of the lexical form is mixed with the
// type and then seeds the hash of the datatype. The step between the texts keeps "ab" with "c"
// from being hashed simply as the run "abc".
size_t _ResourceByName::hashCodeFor(ResourceType resourceType, std::string_view lexicalForm, std::string_view datatypeIRI) noexcept {
    size_t hashCode = hashString(lexicalForm);
    hashCode = (hashCode ^ static_cast<size_t>(static_cast<uint32_t>(resourceType))) * FNV_PRIME;
    return hashString(datatypeIRI, hashCode);
}

SmartPointer<const _LogicObject> _ResourceByName::doClone(const SmartPointer<_LogicFactory>& logicFactory) const {
    return logicFactory->getResourceByName(m_resourceText);
}

void _ResourceByName::accept(LogicObjectVisitor& visitor) const {
    visitor.visit(SmartPointer<const _ResourceByName>(this));
}

bool _ResourceByName::isRDFType() const noexcept {
    // The type is tested too, since a literal may carry the same characters as the IRI.
    return m_resourceText.m_resourceType == IRI_REFERENCE && m_resourceText.m_lexicalForm == RDF_TYPE;
}

// Only a lexical form that the readers take as a bare integer prints bare.
static bool isBareInteger(const std::string& lexicalForm) noexcept {
    size_t position = 0;
    // At most one sign is skipped, so "+5" and "-007" pass while "--5" fails at its second sign.
    if (position < lexicalForm.size() && (lexicalForm[position] == '+' || lexicalForm[position] == '-'))
        ++position;
    // Catches both the empty text and a lone sign, which the digit loop below would otherwise
    // accept without looking at a character.
    if (position == lexicalForm.size())
        return false;
    for (; position < lexicalForm.size(); ++position)
        if (lexicalForm[position] < '0' || lexicalForm[position] > '9')
            return false;
    return true;
}

// Compares ranges directly, so the answer does not depend on the locale and bytes of multibyte
// characters, which may be negative as char, are simply not letters.
static bool isASCIILetter(char character) noexcept {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// A Turtle LANGTAG without its '@': letters, then groups of '-' and letters or digits.
static bool isLanguageTag(std::string_view text) noexcept {
    // The first group takes letters only: "en" and "de-1996" pass, while "e1" stops at the digit
    // and fails the test for '-' below.
    size_t position = 0;
    while (position < text.size() && isASCIILetter(text[position]))
        ++position;
    if (position == 0)
        return false;
    while (position < text.size()) {
        if (text[position] != '-')
            return false;
        // Steps over the '-' and remembers where the group begins, so that an empty group, as in
        // "en-" or "en--US", is noticed below.
        const size_t groupStart = ++position;
        while (position < text.size() && (isASCIILetter(text[position]) || (text[position] >= '0' && text[position] <= '9')))
            ++position;
        if (position == groupStart)
            return false;
    }
    return true;
}

// Appends to what the output already holds, so callers can build a literal piece by piece; an
// empty text yields just the two quotes.
void appendQuotedLiteralText(std::string& output, std::string_view text) {
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    output.push_back('"');
    for (const char character : text) {
        switch (character) {
        case '"':
            output.append("\\\"");
            break;
        case '\\':
            output.append("\\\\");
            break;
        case '\n':
            output.append("\\n");
            break;
        case '\r':
            output.append("\\r");
            break;
        case '\t':
            output.append("\\t");
            break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and pass for a control character. Bytes from 0x80 up are copied unchanged.
            if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F) {
                output.append("\\u00");
                output.push_back(HEX_DIGITS[static_cast<unsigned char>(character) >> 4]);
                output.push_back(HEX_DIGITS[static_cast<unsigned char>(character) & 0x0F]);
            }
            else
                output.push_back(character);
            break;
        }
    }
    output.push_back('"');
}

std::string _ResourceByName::toString(const Prefixes& prefixes) const {
    const std::string& lexicalForm = m_resourceText.m_lexicalForm;
    const std::string& datatypeIRI = m_resourceText.m_datatypeIRI;
    std::string text;
    switch (m_resourceText.m_resourceType) {
    case IRI_REFERENCE:
        prefixes.encodeIRI(lexicalForm, text);
        break;
    case BLANK_NODE:
        text = "_:";
        text.append(lexicalForm);
        break;
    case LITERAL:
        // The order of the tests picks the shortest form that keeps the datatype. An xsd:integer
        // "42" prints bare, while an xsd:integer "4x" fails the check, is no string, and ends up
        // quoted with its datatype.
        if (datatypeIRI == XSD_INTEGER && isBareInteger(lexicalForm))
            text = lexicalForm;
        else if (datatypeIRI == XSD_STRING)
            appendQuotedLiteralText(text, lexicalForm);
        else {
            // The text, '@' and the tag print in the language form when the
            // tag reads back as one.
            size_t atSign = (datatypeIRI == RDF_PLAIN_LITERAL ? lexicalForm.rfind('@') : std::string::npos);
            // The last '@' is the one that counts, so "a@b@en" splits into "a@b" and "en". For
            // "hello@" the tag is empty and for "x@1" it starts with a digit; both give up the
            // split and print as typed.
            if (atSign != std::string::npos && !isLanguageTag(std::string_view(lexicalForm).substr(atSign + 1)))
                atSign = std::string::npos;
            if (atSign != std::string::npos) {
                appendQuotedLiteralText(text, std::string_view(lexicalForm).substr(0, atSign));
                // Copies from the '@' onwards, so the separator comes from the lexical form and is
                // not added again.
                text.append(lexicalForm, atSign, std::string::npos);
            }
            else {
                // A plain literal without a valid language tag prints as
                // typed, which reads back as the same text and datatype.
                appendQuotedLiteralText(text, lexicalForm);
                text.append("^^");
                text.append(prefixes.encodeIRI(datatypeIRI));
            }
        }
        break;
    default:
        text = "UNDEF";
        break;
    }
    return text;
}

SmartPointer<const _BuiltinExpression> _ResourceByName::doApply(const Substitution&, bool, size_t&) const {
    return SmartPointer<const _BuiltinExpression>(this);
}

// A constant holds no variables, so the caller's set stays as it is.
void _ResourceByName::getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>&) const {
}
