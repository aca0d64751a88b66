/*
 * Gives the builtin tests one fixture that turns an expression into a short text to compare. A
 * case runs from expectEvaluations through evaluate, which builds the term array, fills a buffer
 * with one slot per term, compiles the expression against both and evaluates it. The order is
 * fixed, since the buffer takes its size and positions from the array and the compiler receives
 * both. These steps share the fixture's dictionary, which resolves constants to the IDs in the
 * buffer and is handed to the compiler.
 */
#ifndef ZARVO_TESTS_BUILTINS_BUILTINTESTSUPPORT_H
#define ZARVO_TESTS_BUILTINS_BUILTINTESTSUPPORT_H

// A small dictionary, a logic factory and shorthands for building
// expressions; evaluate compiles an expression over a term array of its own,
// puts the constants' IDs and the given bindings into the argument buffer
// and evaluates once. Results are described as short texts:
//   error            the expression has no value
//   UNDEF            the undefined value
//   <iri>  _:label   IRIs and blank nodes
//   "text"           an xsd:string;  "text"@tag a plain literal
//   7                an integer;  2.5f a float;  2.5d a double (shortest
//                    round-trip digits, so every bit counts)
//   true / false     a boolean
//   "form"^^local    a date/time or duration value, by its XML Schema local name

#include <charconv>
#include <cstdint>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "dictionary/Dictionary.h"
#include "logic/Logic.h"
#include "querying/TermArray.h"
#include "util/MemoryManager.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

using Expression = SmartPointer<const _BuiltinExpression>;
using Bindings = std::map<std::string, SmartPointer<const _Term>>;

// std::to_chars without a precision writes the fewest digits that read back as the same value. It
// adds no terminating null, so the string is built from the buffer's start up to the returned
// pointer. The shortest form of a double needs at most 24 characters, well under 64.
inline std::string shortestDigits(double value) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof(buffer), value).ptr);
}

// The separate overload matters: 0.1f gives 0.1 here, but widened to double first it would give
// 0.10000000149011612.
inline std::string shortestDigits(float value) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof(buffer), value).ptr);
}

inline std::string describeValue(const ResourceValue& value) {
    switch (value.getDatatypeID()) {
    case D_INVALID_DATATYPE_ID:
        return "UNDEF";
    case D_IRI_REFERENCE:
        return "<" + std::string(value.getStringView()) + ">";
    case D_BLANK_NODE:
        return "_:" + std::string(value.getStringView());
    case D_XSD_STRING:
        return "\"" + std::string(value.getStringView()) + "\"";
    case D_RDF_PLAIN_LITERAL: {
            const std::string stored(value.getStringView());
            // The last '@' separates the tag, because the text may contain one too: a@b@en splits
            // into a@b and en.
            const size_t at = stored.rfind('@');
            // Without this check npos + 1 would wrap to 0 and the whole text would be shown again
            // as its own tag.
            if (at == std::string::npos)
                return "\"" + stored + "\"@<none>";
            return "\"" + stored.substr(0, at) + "\"@" + stored.substr(at + 1);
        }
    case D_XSD_INTEGER:
        return std::to_string(value.getValue<int64_t>());
    case D_XSD_FLOAT:
        return shortestDigits(value.getValue<float>()) + "f";
    case D_XSD_DOUBLE:
        return shortestDigits(value.getValue<double>()) + "d";
    case D_XSD_BOOLEAN:
        return value.getValue<uint8_t>() == 1 ? "true" : (value.getValue<uint8_t>() == 0 ? "false" : "bad boolean");
    default: {
            std::string lexicalForm;
            Dictionary::toLexicalForm(value, lexicalForm);
            // The part after the last '#' is kept, so an IRI ending in #duration gives duration.
            // Without a '#', npos + 1 is 0 and the whole IRI is shown.
            const std::string& datatypeIRI = Dictionary::getDatatypeIRIsByID()[value.getDatatypeID()];
            return "\"" + lexicalForm + "\"^^" + datatypeIRI.substr(datatypeIRI.rfind('#') + 1);
        }
    }
}

// GoogleTest builds a new fixture object for each test, so no dictionary content carries over
// between tests, while the cases within one test share a dictionary.
class BuiltinTest : public ::testing::Test {

protected:

    BuiltinTest() : memoryManager(static_cast<uint64_t>(64) << 20), dictionary(memoryManager, false), factory(new _LogicFactory()) {
        dictionary.initialize(0);
    }

    // ---- Terms.

    SmartPointer<const _Term> v(const std::string& name) { return factory->getVariable(name); }

    SmartPointer<const _Term> i(int64_t value) { return factory->getLiteral(std::to_string(value), XSD_INTEGER); }

    SmartPointer<const _Term> d(const std::string& lexicalForm) { return factory->getLiteral(lexicalForm, XSD_DOUBLE); }

    SmartPointer<const _Term> f(const std::string& lexicalForm) { return factory->getLiteral(lexicalForm, XSD_FLOAT); }

    SmartPointer<const _Term> s(const std::string& text) { return factory->getLiteral(text, XSD_STRING); }

    SmartPointer<const _Term> l(const std::string& text, const std::string& tag) { return factory->getLiteral(text + "@" + tag, RDF_PLAIN_LITERAL); }

    SmartPointer<const _Term> b(bool value) { return factory->getLiteral(value ? "true" : "false", XSD_BOOLEAN); }

    SmartPointer<const _Term> typed(const std::string& lexicalForm, const std::string& datatypeIRI) { return factory->getLiteral(lexicalForm, datatypeIRI); }

    SmartPointer<const _Term> iri(const std::string& text) { return factory->getIRIReference(text); }

    SmartPointer<const _Term> bnode(const std::string& label) { return factory->getBlankNode(label); }

    // ---- Calls.

    Expression call(const std::string& name, const std::vector<Expression>& arguments) { return factory->getBuiltinFunctionCall(name, arguments); }

    Expression op(const std::string& name, const Expression& left, const Expression& right) { return call("internal$" + name, { left, right }); }

    Expression un(const std::string& name, const Expression& operand) { return call("internal$" + name, { operand }); }

    // ---- Compilation and evaluation.

    // The term array of the expression alone (a FILTER walks it fully).
    TermArray termArrayOf(const Expression& expression) { return TermArray(SmartPointer<const _Formula>(factory->getFilter(expression))); }

    // Accepts constants only. A term that is not a resource by ID is cast to _ResourceByName
    // unchecked, so variables must be filtered out first, as bufferFor does; the values in the
    // bindings must be constants too.
    ResourceID resolve(const SmartPointer<const _Term>& term) {
        if (term->getType() == EXPRESSION_RESOURCE_BY_ID)
            return static_cast<const _ResourceByID&>(*term).getResourceID();
        const ResourceText& text = static_cast<const _ResourceByName&>(*term).getResourceText();
        return dictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, text.m_resourceType, text.m_lexicalForm, text.m_datatypeIRI);
    }

    // The buffer of the array: constants' IDs, and the bound variables'.
    std::vector<ResourceID> bufferFor(const TermArray& termArray, const Bindings& bindings) {
        // Slots start invalid, and a variable without a binding keeps that value, which is how a
        // test leaves it unbound.
        std::vector<ResourceID> buffer(termArray.getNumberOfTerms(), INVALID_RESOURCE_ID);
        for (uint32_t position = 0; position < termArray.getNumberOfTerms(); ++position) {
            const SmartPointer<const _Term>& term = termArray.getTerm(position);
            if (term->getType() != EXPRESSION_VARIABLE)
                buffer[position] = resolve(term);
            else {
                // Bindings are looked up from the expression's side, so surplus names do no harm
                // and one set can serve several expressions.
                const auto binding = bindings.find(static_cast<const _Variable&>(*term).getName());
                if (binding != bindings.end())
                    buffer[position] = resolve(binding->second);
            }
        }
        return buffer;
    }

    // Callers must keep the term array and the buffer alive while they use the evaluator; evaluate
    // does so with locals that outlast its temporary evaluator.
    std::unique_ptr<BuiltinExpressionEvaluator> compile(const TermArray& termArray, std::vector<ResourceID>& buffer, const Expression& expression) {
        const BuiltinCompilationContext context{ nullptr, nullptr, dictionary, termArray, nullptr, nullptr, buffer, m_argumentIndexes };
        return BuiltinExpressionEvaluator::compile(context, expression);
    }

    // The evaluator returns true on failure, and the result is then left unread. An undefined
    // value is no failure: it comes back with false and an invalid datatype, and is described as
    // UNDEF.
    std::string describeEvaluation(BuiltinExpressionEvaluator& evaluator) {
        ResourceValue result;
        if (evaluator.evaluate(result))
            return "error";
        return describeValue(result);
    }

    std::string evaluate(const Expression& expression, const Bindings& bindings = Bindings()) {
        const TermArray termArray = termArrayOf(expression);
        std::vector<ResourceID> buffer = bufferFor(termArray, bindings);
        return describeEvaluation(*compile(termArray, buffer, expression));
    }

    // The message of the exception that compiling the expression throws.
    std::string compilationError(const Expression& expression) {
        const TermArray termArray = termArrayOf(expression);
        // All slots stay invalid, constants included, since the expression is compiled but never
        // evaluated.
        std::vector<ResourceID> buffer(termArray.getNumberOfTerms(), INVALID_RESOURCE_ID);
        try {
            compile(termArray, buffer, expression);
        }
        catch (const RDFStoreException& exception) {
            return exception.getMessage();
        }
        return "no error";
    }

    std::string printed(const Expression& expression, const Prefixes& prefixes = Prefixes::s_emptyPrefixes) {
        std::ostringstream output;
        BuiltinExpressionEvaluator::toString(expression, prefixes, output);
        return output.str();
    }

    struct Case {
        Expression expression;
        std::string expected;
        Bindings bindings = Bindings();
    };

    // Evaluates every case, naming the failing ones by their printed form.
    void expectEvaluations(const std::vector<Case>& cases) {
        for (const Case& testCase : cases) {
            // The trace lasts for one iteration and EXPECT_EQ does not stop the test, so each
            // failing row is reported with its own expression.
            SCOPED_TRACE(printed(testCase.expression));
            EXPECT_EQ(testCase.expected, evaluate(testCase.expression, testCase.bindings));
        }
    }

    // Members are initialised in declaration order, so the memory manager must stay ahead of the
    // dictionary constructed from it; destruction runs the other way round.
    MemoryManager memoryManager;
    Dictionary dictionary;
    SmartPointer<_LogicFactory> factory;
    const std::vector<uint32_t> m_argumentIndexes;

};

}

#endif // ZARVO_TESTS_BUILTINS_BUILTINTESTSUPPORT_H
